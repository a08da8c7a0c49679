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
