/*
 * Runs a line edit whose text may equal its title and then counts as empty. Each text change
 * recolours the box through showAsPrompt, while a mouse press or focus first runs clearPrompt, so
 * the base class handles the event on an emptied box.
 */
#include "app/ClearingSearchField.h"

#include <QFocusEvent>
#include <QMouseEvent>
#include <QPalette>

ClearingSearchField::ClearingSearchField(QWidget* parent) : QLineEdit(parent) {
    setClearButtonEnabled(true);
    connect(this, &QLineEdit::textChanged, this, [this] { showAsPrompt(); });
}

void ClearingSearchField::setTitleString(const QString& title) {
    title_ = title;
    setPlaceholderText(title);
    // A new title emits no textChanged, yet it can change whether the present text counts as the
    // prompt.
    showAsPrompt();
}

QString ClearingSearchField::searchText() const {
    const QString t = text();
    return t == title_ || t.trimmed().isEmpty() ? QString() : t;
}

void ClearingSearchField::clearPrompt() {
    if (!title_.isEmpty() && (text() == title_ || text().trimmed().isEmpty()))
        clear();
}

void ClearingSearchField::mousePressEvent(QMouseEvent* event) {
    clearPrompt();
    QLineEdit::mousePressEvent(event);
}

void ClearingSearchField::focusInEvent(QFocusEvent* event) {
    clearPrompt();
    QLineEdit::focusInEvent(event);
}

// The prompt set as text looks like the placeholder it stands for.
void ClearingSearchField::showAsPrompt() {
    QPalette p = palette();
    const bool prompt = !title_.isEmpty() && text() == title_;
    // The normal colour comes from a default palette because p may still hold the grey set for an
    // earlier prompt.
    p.setColor(QPalette::Text, prompt ? p.color(QPalette::PlaceholderText) : QPalette().color(QPalette::Text));
    setPalette(p);
}
