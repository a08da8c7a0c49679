#pragma once

#include <QString>

class QWidget;

// Sets the text a control shows: a label's, a text field's or a button's title; other
// controls are left alone.
void setControlText(QWidget* control, const QString& text);
