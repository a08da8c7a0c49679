#pragma once

#include <QImage>
#include <QWidget>

// The bar of the signature screen that shows the share of marked signatures: its picture shows
// from the left over the marked share, the rest is covered with a plain light colour.
class ColorGradientView : public QWidget {
    Q_OBJECT
public:
    explicit ColorGradientView(QWidget* parent = nullptr);

    void setImage(const QImage& image);
    // Stores the figures; the caller repaints.
    void setNumMarkedSig(int32_t marked, int32_t total);
    int32_t numMarkedSig() const { return numMarkedSig_; }
    int32_t numTotalSig() const { return numTotalSig_; }
    // Where the covered part starts, for a bar of this width (the whole bar with no signatures).
    static qreal coverStart(int32_t marked, int32_t total, qreal width);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    int32_t numMarkedSig_ = 0;
    int32_t numTotalSig_ = 228;
};
