#pragma once

class MainWindow;

// Arranges the controls of the wizard's screens and of the sheets (the results screen arranges
// its own): where each goes, its captions, sizes and the look that follows the desktop's
// palette. Controls keep their names; nothing here decides what they do.
void layOutScreens(MainWindow& window);
