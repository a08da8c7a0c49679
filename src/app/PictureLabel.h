#pragma once

#include <QLabel>

// A picture of the wizard screens. Whatever pixmap it is given is drawn scaled smoothly to the
// label, keeping its proportions: whole and centred (Fit), or filling the label and cut at
// the edges (Fill, for backgrounds). So pictures stay sharp at any size and pixel density.
class PictureLabel : public QLabel {
    Q_OBJECT
public:
    enum class Mode { Fit, Fill };
    explicit PictureLabel(Mode mode = Mode::Fit, QWidget* parent = nullptr);

    Mode mode() const { return mode_; }
    void setMode(Mode mode);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Mode mode_;
};
