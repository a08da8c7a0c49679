/*
 * Drives the help window through the delegate and checks which manual page it shows and what it
 * does with addresses that leave the manual. The fixture copies the real manual into the test
 * bundle and puts a recorder in place of services.openUrl, so each address handed to the desktop
 * lands in `asked` and `desktopOpens` decides whether it counts as opened. Tests call create()
 * first and then reach the window, its browser and its buttons through help(). The last test only
 * takes pictures and skips itself unless a folder is given.
 */
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ShellFixture.h"
#include "app/HelpWindow.h"
#include "app/SaveDataFlow.h"

namespace {

namespace fs = std::filesystem;

// A delegate whose bundle carries the program's real manual, on a desktop that opens an address
// only when the test says so.
class HelpWindowTest : public ShellFixture {
protected:
    // The lambda captures this and reads desktopOpens at each call, so a test can change the
    // desktop's answer halfway without installing a new function.
    void SetUp() override {
        ShellFixture::SetUp();
        fs::create_directories(resources);
        // Without the recursive option only the files directly inside Manual would be copied, and
        // the HTML pages lie in folders below it.
        fs::copy(fs::path(VEMLO_SOURCE_DIR) / "resources/bundle/Manual", resources / "Manual",
                 fs::copy_options::recursive);
        services.openUrl = [this](const std::string& url) {
            asked.push_back(url);
            return desktopOpens;
        };
    }
    // Replaces the whole Info.plist with one that holds this single key. The url goes in
    // unescaped, so it must not contain characters such as & or <. SetUp has already made the
    // Contents folder as the parent of Resources.
    void setSupportUrl(const std::string& url) {
        std::ofstream(dir / "Vemlo Recovery Software.app/Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>supportUrl</key><string>"
            << url << "</string></dict></plist>\n";
    }
    HelpWindow& help() { return delegate->helpWindow(); }
    std::string shownPage() { return help().browser().source().toLocalFile().toStdString(); }
    // The name must be that of an existing push button, because the result of findChild is used
    // unchecked.
    void click(const char* button) { help().findChild<QPushButton*>(QString::fromLatin1(button))->click(); }
    // A click on a link of the shown page, as the browser reports it.
    void follow(const QString& href) { emit help().browser().anchorClicked(help().browser().source().resolved(QUrl(href))); }

    // `dir` belongs to the base class and so is ready before this initializer runs; `manual` in
    // turn needs `resources` declared ahead of it.
    const fs::path resources = dir / "Vemlo Recovery Software.app/Contents/Resources";
    const fs::path manual = resources / "Manual/Vemlo Data Recovery/HTML";
    // Addresses in the order they were asked for, whether or not the desktop took them.
    std::vector<std::string> asked;
    bool desktopOpens = false;
};

TEST_F(HelpWindowTest, HelpShowsTheManualInItsOwnWindowAndGivesUnopenedAddressesToCopy) {
    create();
    delegate->help();
    ASSERT_TRUE(help().isVisible());
    EXPECT_EQ(shownPage(), (manual / "index.html").string());
    EXPECT_TRUE(help().browser().toPlainText().contains(QStringLiteral("Reading devices on Linux")));
    EXPECT_EQ(help().windowTitle(), QStringLiteral("Vemlo Recovery Software \u2014 Manual"));
    EXPECT_TRUE(asked.empty()) << "the manual needs no program of the desktop";
    EXPECT_TRUE(help().unopenedAddress().isEmpty());

    // Pages of the manual open in the window, with a way back.
    follow(QStringLiteral("support.html"));
    // follow() resolves the link against the page on show, so support.html from index.html becomes
    // the file beside it.
    EXPECT_EQ(shownPage(), (manual / "support.html").string());
    EXPECT_TRUE(help().browser().toPlainText().contains(QStringLiteral("A disk is missing from the list")));
    EXPECT_TRUE(asked.empty());
    click("helpBack");
    EXPECT_EQ(shownPage(), (manual / "index.html").string());
    follow(QStringLiteral("support.html"));
    click("helpContents");
    EXPECT_EQ(shownPage(), (manual / "index.html").string());

    // The page handed to a desktop without a browser, and a web link likewise: each stays
    // readable and copyable.
    const QString page = help().browser().source().toString();
    // The %20 is why addresses are compared as QUrl below: one side may spell it as a space and
    // the other as %20, and as strings these would differ.
    const QString web = QStringLiteral("https://example.org/a%20b");
    struct Case {
        std::function<void()> ask;
        QString address;
    };
    // The first case hands over the page itself by its button, the second comes from a link that
    // is not part of the manual.
    const Case cases[] = {{[&] { click("helpOpenInWebBrowser"); }, page}, {[&] { follow(web); }, web}};
    for (const Case& c : cases) {
        c.ask();
        EXPECT_EQ(QUrl(QString::fromStdString(asked.back())), QUrl(c.address));
        EXPECT_EQ(QUrl(help().unopenedAddress()), QUrl(c.address));
        auto* field = help().findChild<QLineEdit*>(QStringLiteral("helpUnopenedAddress"));
        EXPECT_TRUE(field->isReadOnly());
        EXPECT_TRUE(field->isVisible());
        click("helpCopyAddress");
        EXPECT_EQ(QUrl(QGuiApplication::clipboard()->text()), QUrl(c.address));
        EXPECT_EQ(shownPage(), (manual / "index.html").string()) << "the window stays on its page";
    }
    // Once the desktop takes addresses, none is left shown as unopened.
    desktopOpens = true;
    follow(web);
    // Two requests from the loop and this one; moving between manual pages added none.
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_TRUE(help().unopenedAddress().isEmpty());
}

// Esc closes the window, wherever its focus is, as it closes a dialog.
TEST_F(HelpWindowTest, EscapeClosesHelp) {
    create();
    desktopOpens = false;
    for (const char* focus : {"helpBrowser", "helpUnopenedAddress"}) {
        SCOPED_TRACE(focus);
        delegate->help();
        // The address field shows only after the desktop has refused an address, so one is refused
        // first.
        if (std::string(focus) == "helpUnopenedAddress")
            click("helpOpenInWebBrowser");
        help().activateWindow();
        // Activation is asynchronous, and a window shortcut works only in the active window, so
        // the key must not be sent earlier.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&help()));
        QWidget* target = help().findChild<QWidget*>(QString::fromLatin1(focus));
        ASSERT_TRUE(target && target->isVisible());
        QTest::keyClick(target, Qt::Key_Escape);
        EXPECT_FALSE(help().isVisible());
    }
}

TEST_F(HelpWindowTest, SupportIsTheManualsPageOrAWebAddressGivenToCopyWhenNothingOpensIt) {
    struct Case {
        const char* setting; // empty: none
        bool desktopOpens;
        bool windowShown;
        const char* unopened;
    };
    // The row without a setting has to come first, since nothing removes the plist that a later
    // row writes. The rows then cover no address, an address that opens, and an address that is
    // refused and shown above the manual's support page.
    const Case cases[] = {
        {"", false, true, ""},
        {"https://support.example.org/help", true, false, ""},
        {"https://support.example.org/help", false, true, "https://support.example.org/help"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        // The old delegate goes before the setting is written, so each row starts from a new one
        // created with its own plist in place.
        delegate.reset();
        asked.clear();
        desktopOpens = c.desktopOpens;
        if (*c.setting)
            setSupportUrl(c.setting);
        create();
        delegate->openSupportPage();
        EXPECT_EQ(help().isVisible(), c.windowShown);
        if (c.windowShown) {
            EXPECT_EQ(shownPage(), (manual / "support.html").string());
        }
        EXPECT_EQ(help().unopenedAddress().toStdString(), c.unopened);
        // Without a setting the desktop is never asked, not even with an empty address.
        EXPECT_EQ(asked, *c.setting ? std::vector<std::string>{c.setting} : std::vector<std::string>{});
    }
}

// Support after an address that nothing opened: its own page, without the earlier address.
TEST_F(HelpWindowTest, SupportShowsItsOwnPageNotAnEarlierUnopenedAddress) {
    create();
    delegate->help();
    follow(QStringLiteral("https://example.org/elsewhere"));
    // Makes sure there is an earlier address to clear; otherwise the checks after
    // openSupportPage() would prove nothing.
    ASSERT_FALSE(help().unopenedAddress().isEmpty());
    delegate->openSupportPage();
    EXPECT_EQ(shownPage(), (manual / "support.html").string());
    EXPECT_TRUE(help().unopenedAddress().isEmpty());
    EXPECT_FALSE(help().findChild<QWidget*>(QStringLiteral("helpUnopenedRow"))->isVisible());
}

// Pictures of the manual's window and of the dialogs that choose folders and files, for the
// folder VEMLO_SCREENSHOTS names (taken under a real X server, as scripts/screenshots does).
TEST_F(HelpWindowTest, Pictures) {
    const char* folder = std::getenv("VEMLO_SCREENSHOTS");
    if (!folder || !*folder)
        GTEST_SKIP() << "VEMLO_SCREENSHOTS names no folder";
    const QDir out(QString::fromLocal8Bit(folder));
    auto screenShot = [&](const char* name) {
        // Runs the event loop for a moment so that the window is painted before it is grabbed.
        QTest::qWait(400);
        // Window 0 stands for the whole screen, so dialogs and their placement are in the picture
        // too.
        EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(out.filePath(QString::fromLatin1(name))));
    };
    // A home without a desktop folder, as on many Linux machines.
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    // Only Documents is made, so the choosers meet a home that has no Desktop folder.
    fs::create_directories(dir / "home" / "Documents");
    ::setenv("HOME", (dir / "home").c_str(), 1);
    create();
    delegate->awakeFromNib();
    window().resize(delegate->initialWindowSize);
    window().show();

    delegate->help();
    help().move(80, 60);
    screenShot("6-help-01-manual.png");
    setSupportUrl("https://support.example.org/vemlo-recovery");
    delegate->openSupportPage();
    screenShot("6-help-02-support-unopened.png");
    help().close();

    const std::unique_ptr<QFileDialog> chooser = SaveDataFlow::makeFolderChooser(&window());
    // Modality has to be set while the dialog is hidden, as a change to a visible one has no
    // effect until it is shown again.
    chooser->setWindowModality(Qt::NonModal);
    chooser->show();
    screenShot("6-help-03-save-folder-chooser.png");
    // fileNameEdit is the name field inside Qt's own file dialog; a native dialog would not have
    // this child.
    chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("Recovered files"));
    screenShot("6-help-04-save-folder-chooser-new-name.png");
    chooser->reject();

    // The session dialogs run modally: each is pictured, then dismissed.
    auto pictureModal = [&](const char* name, const std::function<void()>& run) {
        // The timer is started before run() because run() blocks in the dialog's own event loop,
        // and the timer fires inside that loop. Closing the dialog there is what lets run()
        // return. `name` is captured by value since it is a parameter of this lambda.
        QTimer::singleShot(600, [&, name] {
            screenShot(name);
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        });
        run();
    };
    delegate->selectTabViewItemWithIdentifier("Main Screen");
    pictureModal("6-help-05-session-open-dialog.png", [&] {
        window().findChild<QAction*>(QStringLiteral("menuItemOpenRecoverySession"))->trigger();
    });
    pictureModal("6-help-06-session-save-dialog.png", [&] { delegate->save(); });
    ::setenv("HOME", savedHome.c_str(), 1);
}

} // namespace
