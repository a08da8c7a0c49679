#include "app/ControlText.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>

#include <algorithm>

namespace {

// A label marked "elide" shows each line cut in its middle to its width (names read from a
// disk can be of any length), with the whole text as its tool tip.
QString elidedLines(const QLabel& label, const QString& text) {
    const int width = label.minimumWidth() > 0 ? std::max(label.width(), label.minimumWidth()) : label.width();
    if (width <= 0)
        return text;
    const QFontMetrics metrics(label.font());
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = metrics.elidedText(line, Qt::ElideMiddle, width);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

void setControlText(QWidget* control, const QString& text) {
    if (auto* label = qobject_cast<QLabel*>(control)) {
        if (label->property("elide").toBool()) {
            label->setText(elidedLines(*label, text));
            label->setToolTip(text);
        } else {
            label->setText(text);
        }
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(text);
    }
}
