#pragma once

#include <QLineEdit>
#include <QString>

// A search box whose prompt may stand in it as text: a click (or focus from the keyboard) while
// it shows the prompt empties it, so the user never types after the prompt or searches for it.
// The prompt is also its placeholder, shown grey whenever the box is empty.
class ClearingSearchField : public QLineEdit {
    Q_OBJECT
public:
    explicit ClearingSearchField(QWidget* parent = nullptr);

    void setTitleString(const QString& title);
    const QString& title() const { return title_; }
    // What to search for: nothing while the box shows its prompt or blanks.
    QString searchText() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void clearPrompt();
    void showAsPrompt();

    QString title_;
};
