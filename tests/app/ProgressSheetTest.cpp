#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "ShellFixture.h"
#include "app/ProgressSheet.h"

namespace {

// A window with a menu shortcut, a field and a button, and a progress sheet with an Abort.
class ProgressSheetTest : public testing::Test {
protected:
    void SetUp() override {
        window.resize(600, 400);
        open = window.menuBar()->addMenu(QStringLiteral("File"))->addAction(QStringLiteral("Open"));
        open->setShortcut(QKeySequence::Open);
        auto* page = new QWidget;
        auto* rows = new QVBoxLayout(page);
        field = new QLineEdit;
        button = new QPushButton(QStringLiteral("Back"));
        rows->addWidget(field);
        rows->addWidget(button);
        window.setCentralWidget(page);
        sheet = new ProgressSheet(&window);
        auto* sheetRows = new QVBoxLayout(sheet);
        abort = new QPushButton(QStringLiteral("Abort"));
        sheetRows->addWidget(abort);
        sheet->setMinimumWidth(300);
    }

    void showWindow() {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), field);
    }

    void type(QKeySequence keys) { QTest::keySequence(window.windowHandle(), keys); }
    // Where the user clicks: at the control's place in the window, whatever lies on top there.
    void click(QWidget* w) {
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, w->mapTo(&window, w->rect().center()));
    }

    QApplication& app = testApplication(); // before the first widget
    QMainWindow window;
    QAction* open = nullptr;
    QLineEdit* field = nullptr;
    QPushButton* button = nullptr;
    ProgressSheet* sheet = nullptr;
    QPushButton* abort = nullptr;
};

// While the sheet is up the window under it takes no key, click or shortcut, as under a modal
// sheet, but the sheet's own Abort does; Escape leaves it up. When it goes the keyboard is back
// where it was, with no window of its own ever having held it.
TEST_F(ProgressSheetTest, HoldsTheWindowBackWhileUpAndGivesTheKeyboardBack) {
    showWindow();
    EXPECT_TRUE(sheet->isHidden()) << "not shown with its window";
    QSignalSpy opened(open, &QAction::triggered);
    QSignalSpy backed(button, &QPushButton::clicked);
    QSignalSpy aborted(abort, &QPushButton::clicked);

    sheet->show();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(sheet->isWindow());
    EXPECT_EQ(QApplication::focusWidget(), abort);
    EXPECT_EQ(QApplication::activeWindow(), &window);
    // Hung from under the menu bar, in the middle, inside the window.
    EXPECT_EQ(sheet->geometry().top(), window.menuBar()->geometry().bottom() + 1);
    EXPECT_NEAR(sheet->geometry().center().x(), window.rect().center().x(), 1);
    EXPECT_TRUE(window.rect().contains(sheet->geometry()));

    type(QKeySequence::Open);
    QTest::keyClick(field, Qt::Key_A);
    click(button);
    type(QKeySequence(Qt::Key_Escape));
    EXPECT_EQ(opened.count(), 0);
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(backed.count(), 0);
    EXPECT_TRUE(sheet->isVisible()) << "Escape";
    type(QKeySequence(Qt::Key_Space));
    EXPECT_EQ(aborted.count(), 1) << "the sheet's own button takes its keys";
    click(abort);
    EXPECT_EQ(aborted.count(), 2);

    sheet->hide();
    EXPECT_EQ(QApplication::focusWidget(), field);
    type(QKeySequence::Open);
    EXPECT_EQ(opened.count(), 1);
    QTest::keyClick(field, Qt::Key_A);
    EXPECT_EQ(field->text(), QStringLiteral("a"));
    click(button);
    EXPECT_EQ(backed.count(), 1);
}

// Shown before its Abort is offered, as the saving sheet is: the keyboard waits on the sheet and
// goes to Abort once it is enabled, so Space and Return press it while Escape still leaves the
// sheet up. A control enabled while the sheet is down takes nothing.
TEST_F(ProgressSheetTest, AnAbortOfferedAfterTheSheetIsUpTakesTheKeyboard) {
    showWindow();
    QSignalSpy aborted(abort, &QPushButton::clicked);
    abort->setEnabled(false);
    sheet->show();
    EXPECT_EQ(QApplication::focusWidget(), sheet);
    abort->setEnabled(true);
    EXPECT_EQ(QApplication::focusWidget(), abort);
    type(QKeySequence(Qt::Key_Space));
    EXPECT_EQ(aborted.count(), 1) << "Space";
    type(QKeySequence(Qt::Key_Return));
    EXPECT_EQ(aborted.count(), 2) << "Return";
    type(QKeySequence(Qt::Key_Escape));
    EXPECT_TRUE(sheet->isVisible()) << "Escape";
    EXPECT_EQ(aborted.count(), 2) << "Escape";

    sheet->hide();
    EXPECT_EQ(QApplication::focusWidget(), field);
    abort->setEnabled(false);
    abort->setEnabled(true);
    EXPECT_EQ(QApplication::focusWidget(), field);
}

// Shown and taken down within a moment, again and again: the keyboard stays with the window.
// When the control that had it went meanwhile, it goes to the window's first control.
TEST_F(ProgressSheetTest, AFlashOfTheSheetLeavesTheKeyboardInTheWindow) {
    showWindow();
    QSignalSpy opened(open, &QAction::triggered);
    for (int i = 0; i < 5; ++i) {
        sheet->show();
        sheet->hide();
    }
    EXPECT_EQ(QApplication::focusWidget(), field);
    sheet->show();
    field->setEnabled(false);
    sheet->hide();
    EXPECT_EQ(QApplication::focusWidget(), button);
    type(QKeySequence::Open);
    EXPECT_EQ(opened.count(), 1);
}

// Asked to show before its window is: it comes up with the window and not before.
TEST_F(ProgressSheetTest, ShownBeforeItsWindowComesUpWithIt) {
    sheet->show();
    EXPECT_FALSE(sheet->isHidden());
    EXPECT_FALSE(sheet->isVisible());
    showWindow();
    EXPECT_TRUE(sheet->isVisible());
    sheet->hide();
    EXPECT_TRUE(sheet->isHidden());
}

} // namespace
