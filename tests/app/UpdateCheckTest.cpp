/*
 * Tests the update check against a small HTTP server on the loopback address. A test writes an
 * Info.plist with the program's own version and the address of the list, sets the body to be
 * served and runs the check, whose callback gets true when the two version texts differ. A
 * missing, unreadable or late list gives false. The last test goes through the delegate and looks
 * at the alerts the user gets. Server and check share the main thread's event loop, so waiting
 * must be done with QTest calls that keep it running.
 */
#include <QTcpServer>
#include <QTcpSocket>

#include <QElapsedTimer>

#include <cstdlib>
#include <fstream>

#include "ShellFixture.h"
#include "app/UpdateCheck.h"
#include <plist/plist.h>

using namespace std::chrono_literals;

namespace {

// The body is inserted as it is, so callers must pass well-formed elements with any special
// characters already escaped.
std::string plistXml(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n" +
           body + "</dict>\n</plist>\n";
}

std::string versionList(const std::string& version) {
    return plistXml("<key>CFBundleShortVersionString</key><string>" + version + "</string>\n");
}

// Serves one answer to every request on 127.0.0.1, or none at all, and notes the paths asked for.
class ListServer : public QObject {
public:
    ListServer() {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* s = server.nextPendingConnection()) {
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, this, [this, s] {
                    // A request may arrive in pieces, so they are collected until the blank line
                    // that ends the headers. The buffer is shared by the connections, which works
                    // for requests that come one after another.
                    request += s->readAll();
                    if (!request.contains("\r\n\r\n") || silent)
                        return;
                    // The second word of a request line such as "GET /v.plist HTTP/1.1" is the
                    // path, still escaped as the client sent it.
                    paths.push_back(request.split(' ').value(1).toStdString());
                    request.clear();
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nConnection: close\r\n"
                             "Content-Length: " +
                             QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    // Closes only after the written answer has gone out.
                    s->disconnectFromHost();
                });
            }
        });
        // With no port given the system picks a free one, which address() then reads back.
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
    }
    std::string address(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server.serverPort()) + path;
    }

    QTcpServer server;
    QByteArray request;
    QByteArray body;
    bool silent = false;
    std::vector<std::string> paths;
};

class UpdateCheckTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        services.checkForUpdate = nullptr; // the real check
        listServer = std::make_unique<ListServer>(); // once the application's event loop exists
    }
    void TearDown() override {
        listServer.reset();
        ShellFixture::TearDown();
    }
    void install(const std::string& ownVersion, const std::string& address) {
        std::string keys = "<key>cloudPlistUrl</key><string>" + address + "</string>\n";
        // An empty version leaves the key out altogether, while an empty address is still written,
        // as an empty string.
        if (!ownVersion.empty())
            keys += "<key>CFBundleShortVersionString</key><string>" + ownVersion + "</string>\n";
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a check reads it.
        std::ofstream(dir / "Vemlo Recovery Software.app/Contents/Info.plist") << plistXml(keys);
    }
    // The check's answer, or none when it did not come within a few seconds.
    std::optional<bool> check(UpdateCheck& c) {
        std::optional<bool> answer;
        int calls = 0;
        c.checkForUpdate([&](bool newer) {
            answer = newer;
            ++calls;
        });
        (void)QTest::qWaitFor([&] { return calls > 0; }, 5000);
        // Gives a wrongly repeated callback time to arrive while the variables it refers to still
        // exist.
        QTest::qWait(20);
        EXPECT_LE(calls, 1);
        return answer;
    }
    // Half a second for the answer, and plain http allowed for the loopback address.
    UpdateCheck::Options local{500ms, true};
    std::unique_ptr<ListServer> listServer;
    ListServer& server() { return *listServer; }
};

TEST(UpdateCheckAddress, HttpsOnlyWithBlanksEscaped) {
    EXPECT_FALSE(UpdateCheck::publishedListAddress("", false));
    EXPECT_EQ(UpdateCheck::publishedListAddress("https://example.org/a b.plist", false)->toString(QUrl::FullyEncoded),
              "https://example.org/a%20b.plist");
    EXPECT_FALSE(UpdateCheck::publishedListAddress("http://example.org/v.plist", false));
    EXPECT_FALSE(UpdateCheck::publishedListAddress("http://example.org/v.plist", true)); // loopback only
    EXPECT_FALSE(UpdateCheck::publishedListAddress("http://127.0.0.1/v.plist", false));
    EXPECT_TRUE(UpdateCheck::publishedListAddress("http://127.0.0.1/v.plist", true));
    EXPECT_FALSE(UpdateCheck::publishedListAddress("file:///etc/passwd", true));
    EXPECT_FALSE(UpdateCheck::publishedListAddress("ftp://example.org/v.plist", false));
    // The texts are compared only for being different, not for which is higher; if either is
    // missing the result is false.
    EXPECT_TRUE(UpdateCheck::differs(std::string("2.1"), std::string("2.0")));
    EXPECT_FALSE(UpdateCheck::differs(std::string("2.0"), std::string("2.0")));
    EXPECT_FALSE(UpdateCheck::differs(std::nullopt, std::string("2.0")));
    EXPECT_FALSE(UpdateCheck::differs(std::string("2.0"), std::nullopt));
}

TEST_F(UpdateCheckTest, AnswersFromTheListServedLocally) {
    UpdateCheck c(local);
    struct Case {
        const char* what;
        std::string own;
        QByteArray body;
        bool newer;
    };
    QByteArray binary;
    {
        plist_t dict = plist_new_dict();
        plist_dict_set_item(dict, "CFBundleShortVersionString", plist_new_string("3.0"));
        char* out = nullptr;
        uint32_t length = 0;
        plist_to_bin(dict, &out, &length);
        // Copies the bytes, so the buffer allocated by libplist can be freed right after. The
        // dictionary owns its string node and frees it along with itself.
        binary = QByteArray(out, static_cast<int>(length));
        std::free(out);
        plist_free(dict);
    }
    // The garbage body states its length of 14 because it starts with a zero byte, which would
    // otherwise end the text at once.
    const Case cases[] = {
        {"newer", "1.0", QByteArray::fromStdString(versionList("2.0")), true},
        {"older counts too: the texts differ", "2.1", QByteArray::fromStdString(versionList("2.0")), true},
        {"equal", "2.0", QByteArray::fromStdString(versionList("2.0")), false},
        {"missing key", "1.0", QByteArray::fromStdString(plistXml("<key>Other</key><string>9</string>\n")), false},
        {"not a dictionary", "1.0", "<?xml version=\"1.0\"?><plist><array><string>9</string></array></plist>", false},
        {"garbage", "1.0", QByteArray("\x00\xff garbage <<<", 14), false},
        {"own version missing", "", QByteArray::fromStdString(versionList("2.0")), false},
        {"binary list", "1.0", binary, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // One UpdateCheck serves all rows, so it has to read the rewritten Info.plist anew for
        // each check.
        install(k.own, server().address("/versions list.plist"));
        server().body = k.body;
        EXPECT_EQ(check(c), std::optional<bool>(k.newer));
    }
    EXPECT_EQ(server().paths.back(), "/versions%20list.plist");
}

TEST_F(UpdateCheckTest, NoAnswerWithinTheTimeoutAndNoAddressMeanNoUpdate) {
    UpdateCheck c(local);
    install("1.0", server().address("/v.plist"));
    server().silent = true;
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(check(c), std::optional<bool>(false));
    // The limit lies between the 500 ms timeout and the 5 s that check() waits, with room for a
    // slow machine.
    EXPECT_LT(t.elapsed(), 3000);

    install("1.0", "");
    EXPECT_EQ(check(c), std::optional<bool>(false));
    install("1.0", server().address("/v.plist")); // plain http is refused outside tests
    UpdateCheck strict;
    EXPECT_EQ(check(strict), std::optional<bool>(false));
}

TEST_F(UpdateCheckTest, LaunchCheckIsSilentAndTheUserIsAskedOnlyAboutANewerVersion) {
    create();
    delegate->updateCheck().setOptions(local);
    install("1.0", server().address("/v.plist"));
    server().body = QByteArray::fromStdString(versionList("1.0"));
    delegate->checkForUpdateClicked(false);
    // The absence of an alert cannot be waited for, so the check gets a fixed time to finish.
    QTest::qWait(300);
    EXPECT_TRUE(alerts->shown().empty());

    // Asked by the user with nothing newer: the updater would start, but none is installed.
    delegate->checkForUpdateClicked(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts->shown().empty(); }, 5000));
    EXPECT_EQ(alerts->shown().back().title, "No updater");

    server().body = QByteArray::fromStdString(versionList("2.0"));
    for (int answer : {0, ScriptedAlertPresenter::kEscape}) { // NO, and Escape as NO
        // Alerts pile up over the rounds, so each one waits for exactly one more than it started
        // with.
        const size_t before = alerts->shown().size();
        alerts->script({answer});
        delegate->checkForUpdateClicked(false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return alerts->shown().size() == before + 1; }, 5000));
        const AlertPanel asked = alerts->shown().back();
        EXPECT_EQ(asked.title, "A newer version of Vemlo Mac Data Recovery is available");
        EXPECT_EQ(asked.message, "Do you want to update");
        EXPECT_EQ(asked.defaultButton, "YES");
        EXPECT_EQ(asked.alternateButton, std::optional<std::string>("NO"));
        // Neither answer may lead to the program quitting for an update.
        EXPECT_EQ(log->count("quit"), 0);
    }
}

} // namespace
