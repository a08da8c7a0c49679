#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "ShellFixture.h"
#include "app/QtAlertPresenter.h"

// The message box itself, answered by clicking one of its buttons once it is up.
TEST(QtAlertPresenter, ButtonsAnswerOneZeroMinusOneAndTextStaysPlain) {
    testApplication();
    struct Case {
        const char* click;
        int expected;
    };
    const Case cases[] = {{"Yes", 1}, {"No", 0}, {"Cancel", -1}};
    for (const Case& c : cases) {
        QString shownText;
        Qt::TextFormat format = Qt::RichText;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            shownText = box->text();
            format = box->textFormat();
            for (QAbstractButton* b : box->buttons())
                if (b->text() == c.click)
                    b->click();
        });
        QtAlertPresenter presenter;
        const int answer = presenter.runModal(
            {"Save?", "<b>disk</b> 100%", "Yes", std::string("No"), std::string("Cancel")});
        EXPECT_EQ(answer, c.expected) << c.click;
        EXPECT_EQ(shownText, "<b>disk</b> 100%");
        EXPECT_EQ(format, Qt::PlainText);
    }
}

TEST(QtAlertPresenter, FailuresWarnChoicesAskTheRestInform) {
    const auto panel = [](const char* title, std::optional<std::string> alternate) {
        return AlertPanel{title, "x", "OK", std::move(alternate), std::nullopt};
    };
    EXPECT_EQ(QtAlertPresenter::iconFor(panel("!Error", std::nullopt)), QMessageBox::Warning);
    EXPECT_EQ(QtAlertPresenter::iconFor(panel("! Could not start a task", "No")), QMessageBox::Warning);
    EXPECT_EQ(QtAlertPresenter::iconFor(panel("Important Tip", "Cancel")), QMessageBox::Question);
    EXPECT_EQ(QtAlertPresenter::iconFor(panel("Information", std::nullopt)), QMessageBox::Information);
}

// Escape and the box's close button answer the button the alert names for them, never the one Qt
// would guess from the buttons' roles; an alert that Escape only dismisses answers none of them.
TEST(QtAlertPresenter, EscapeAndCloseAnswerTheNamedButton) {
    testApplication();
    struct Case {
        AlertButton escape;
        bool other;
        int expected;
    };
    const Case cases[] = {
        {AlertButton::Default, true, 1}, {AlertButton::Alternate, true, 0},
        {AlertButton::Other, true, -1},  {AlertButton::None, true, kAlertDismissed},
        {AlertButton::Other, false, 1}, // no such button: the default's answer
    };
    for (const Case& c : cases)
        for (bool byKey : {true, false}) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(c.escape) << " key " << byKey);
            int visibleButtons = 0;
            QTimer::singleShot(0, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                ASSERT_NE(box, nullptr);
                for (QAbstractButton* b : box->buttons())
                    visibleButtons += b->isVisibleTo(box) ? 1 : 0;
                if (byKey)
                    QTest::keyClick(box, Qt::Key_Escape);
                else
                    box->close();
            });
            QtAlertPresenter presenter;
            std::optional<std::string> other;
            if (c.other)
                other = "Cancel";
            const int answer =
                presenter.runModal({"Save?", "Save first?", "Yes", std::string("No"), other, c.escape});
            EXPECT_EQ(answer, c.expected);
            EXPECT_EQ(visibleButtons, c.other ? 3 : 2);
        }
}
