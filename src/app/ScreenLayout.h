#pragma once

#include <functional>
#include <span>

class MainWindow;
class QGridLayout;
class QWidget;

// Arranges the controls of the wizard's screens and of the sheets (the results screen arranges
// its own): where each goes, its captions, sizes and the look that follows the desktop's
// palette. Controls keep their names; nothing here decides what they do.
void layOutScreens(MainWindow& window);

// A figure of a progress screen: its caption's text and name, and the control showing it.
struct FigureRow {
    const char* caption;
    const char* captionName;
    const char* value;
};

// Puts each figure's caption (made by makeCaption) in column, and its control beside it, from the top row.
void addFigureColumn(QGridLayout& grid, int column, std::span<const FigureRow> figures, const MainWindow& window,
                     const std::function<QWidget*(const FigureRow&)>& makeCaption);
