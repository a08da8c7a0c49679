#pragma once

class QWidget;

// The first control inside container that the Tab key would reach: shown, enabled and taking
// focus by Tab; null when there is none.
QWidget* firstTabControlIn(QWidget* container);

// An alert still open that waits for no answer: until it is answered the keyboard is its own,
// whatever the window behind it does. Null when there is none.
QWidget* openAlert();
