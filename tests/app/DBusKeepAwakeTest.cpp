/*
 * Tests DBusKeepAwake against fake services on a message bus started for each test. The fakes live
 * in the test's own thread, so their slots run only while events are processed; that is why
 * results that depend on a bus call are awaited with waitFor. The fakes record what they were
 * asked, and a pipe shows whether an inhibitor is still held. The last test needs no bus at all.
 */
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <memory>

#include "ShellFixture.h"
#include "app/DBusKeepAwake.h"
#include "platform/Log.h"
#include "platform/Power.h"

using namespace std::chrono_literals;

namespace {

// logind's manager as far as inhibitors go: each inhibitor is the write end of a pipe, so the
// test sees it let go when the read end reports a hang-up.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    ~FakeLogind() override {
        for (int fd : readEnds)
            ::close(fd);
    }
    QStringList asked;
    std::vector<int> readEnds;

    // Whether inhibitor n is still held by someone.
    bool held(size_t n) const {
        // Nothing is ever written to the pipe, so with a timeout of 0 poll returns 0 while some
        // write end is open and 1 for the hang-up once the last is closed. An n that was never
        // handed out throws from at().
        pollfd p{readEnds.at(n), POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode) {
        asked << what + "|" + who + "|" + why + "|" + mode;
        int ends[2];
        // Without O_CLOEXEC a child process started later could inherit the write end and keep the
        // inhibitor looking held.
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return {};
        readEnds.push_back(ends[0]);
        QDBusUnixFileDescriptor handed(ends[1]); // a copy of the write end goes to the caller
        ::close(ends[1]);
        // ends[1] is closed and handed goes with the reply, so afterwards only the caller's copy
        // keeps the pipe open.
        return handed;
    }
};

// Logs its calls in order; the cookie it hands out has to come back in UnInhibit.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QStringList calls;

public slots:
    uint Inhibit(const QString& who, const QString& why) {
        calls << "Inhibit " + who + "|" + why;
        return 41;
    }
    void UnInhibit(uint cookie) { calls << "UnInhibit " + QString::number(cookie); }
};

// A private message bus for one test, standing in for both the system and the session bus.
class PrivateBus {
public:
    explicit PrivateBus(const std::filesystem::path& dir) {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        // Leaves address_ empty, as does a daemon that fails to start or to answer in time;
        // running() is then false and SetUp skips the test.
        if (daemon.isEmpty())
            return;
        const QString socket = QString::fromStdString((dir / "bus").string());
        // The bus goes with the test program, however that ends.
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        // With --nofork the daemon stays the direct child, so kill() reaches it. It prints its
        // address on standard output, where the constructor reads it.
        process_.start(daemon, {"--session", "--nofork", "--nopidfile", "--print-address=1",
                                "--address=unix:path=" + socket});
        if (!process_.waitForStarted(5000) || !process_.waitForReadyRead(5000))
            return;
        address_ = QString::fromUtf8(process_.readLine()).trimmed();
    }
    ~PrivateBus() {
        // Qt keeps connections by name for the whole process. Left there, "services" would give
        // the next test its old connection to a bus that is gone.
        for (const QString& name : names_)
            QDBusConnection::disconnectFromBus(name);
        process_.kill();
        process_.waitForFinished(5000);
    }
    bool running() const { return !address_.isEmpty(); }
    QDBusConnection connect(const QString& name) {
        names_ << name;
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    QProcess process_;
    QString address_;
    QStringList names_;
};

class DBusKeepAwakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        testApplication();
        mainthread::markCurrentThreadAsMain();
        if (!bus.running())
            GTEST_SKIP() << "dbus-daemon is not installed (Debian package dbus-daemon)";
        services = bus.connect("services");
        ASSERT_TRUE(services.isConnected());
    }
    void TearDown() override { QCoreApplication::processEvents(); }

    // The ASSERT macros need a function returning void, and a failure leaves only offer, not the
    // test that called it.
    void offer(const char* name, const char* path, QObject* object) {
        ASSERT_TRUE(services.registerService(name));
        ASSERT_TRUE(services.registerObject(path, object, QDBusConnection::ExportAllSlots));
    }
    std::unique_ptr<DBusKeepAwake> keepAwake(std::chrono::milliseconds hold = 300ms) {
        return std::make_unique<DBusKeepAwake>(bus.connect("system"), bus.connect("session"), hold);
    }
    // Processes events while it waits, for at most 5 seconds.
    static bool waitFor(const std::function<bool()>& pred) { return QTest::qWaitFor(pred, 5000); }

    // The order matters: the bus puts its socket in dir, so dir is created before it and destroyed
    // after it.
    TempDir dir;
    PrivateBus bus{dir.path()};
    QDBusConnection services{QString()};
};

TEST_F(DBusKeepAwakeTest, HoldsLogindsInhibitorWhileActivityIsReported) {
    FakeLogind logind;
    offer("org.freedesktop.login1", "/org/freedesktop/login1", &logind);
    // An hour is far longer than the test, so a release seen here cannot come from the hold time
    // running out.
    auto k = keepAwake(1h);

    k->systemActivity();
    k->systemActivity(); // while the first is being asked for
    ASSERT_TRUE(waitFor([&] { return k->inhibiting(); }));
    EXPECT_EQ(logind.asked, QStringList{"sleep:idle|Vemlo Recovery Software|Recovering data|block"});
    EXPECT_TRUE(logind.held(0));

    // Further reports keep the one inhibitor; it is let go when the program ends.
    k->systemActivity();
    QCoreApplication::processEvents();
    EXPECT_EQ(logind.asked.size(), 1);
    EXPECT_TRUE(logind.held(0));
    k.reset();
    // Needs no waiting: the pipe reports the hang-up as soon as the descriptor is closed, with no
    // bus message in between.
    EXPECT_FALSE(logind.held(0));
}

TEST_F(DBusKeepAwakeTest, LetsGoOnceReportsStopAndTakesItAgainOnTheNext) {
    FakeLogind logind;
    offer("org.freedesktop.login1", "/org/freedesktop/login1", &logind);
    auto k = keepAwake(200ms);
    k->systemActivity();
    // inhibiting() alone would not do, as it is also false before the inhibitor is granted. The
    // size is tested first so that held(0) has a pipe to look at.
    ASSERT_TRUE(waitFor([&] { return logind.asked.size() == 1 && !logind.held(0) && !k->inhibiting(); }));
    k->systemActivity();
    ASSERT_TRUE(waitFor([&] { return logind.asked.size() == 2; }));
}

TEST_F(DBusKeepAwakeTest, FallsBackToTheScreenSaverWithoutLogind) {
    FakeScreenSaver screenSaver;
    offer("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", &screenSaver);
    auto k = keepAwake(200ms);
    k->systemActivity();
    // Nothing offers logind's name on this bus. Two calls mean that the screen saver was both
    // inhibited and released again.
    ASSERT_TRUE(waitFor([&] { return screenSaver.calls.size() == 2; }));
    EXPECT_EQ(screenSaver.calls,
              (QStringList{"Inhibit Vemlo Recovery Software|Recovering data", "UnInhibit 41"}));
    EXPECT_FALSE(k->inhibiting());
}

TEST_F(DBusKeepAwakeTest, ReportsFromAnyThreadReachItThroughThePowerBackend) {
    FakeLogind logind;
    offer("org.freedesktop.login1", "/org/freedesktop/login1", &logind);
    auto k = std::shared_ptr<DBusKeepAwake>(keepAwake(1h));
    DBusKeepAwake::installAsPowerBackend(k);
    // The main thread is blocked in join, so the report must not wait for it; the request goes
    // ahead once waitFor processes events.
    std::thread([] { power::updateSystemActivity(); }).join();
    ASSERT_TRUE(waitFor([&] { return k->inhibiting(); }));
    k.reset(); // gone: later reports do nothing
    std::thread([] { power::updateSystemActivity(); }).join();
    QCoreApplication::processEvents();
    // Also shows that the installed backend does not keep the object alive after k is reset.
    EXPECT_FALSE(logind.held(0));
    EXPECT_EQ(logind.asked.size(), 1);
    // The backend is shared by the whole program, so it is taken out again for the tests that
    // follow.
    power::setBackend(nullptr);
}

// Does without the fixture, so it also runs where dbus-daemon is not installed.
TEST(DBusKeepAwake, DoesNothingQuietlyWithoutABus) {
    testApplication();
    mainthread::markCurrentThreadAsMain();
    // The sink holds its own share of the list, so the list lives as long as the sink may be
    // called.
    auto lines = std::make_shared<std::vector<std::string>>();
    const logging::Sink previous = logging::setSink([lines](const std::string& l) { lines->push_back(l); });
    TempDir dir;
    QDBusConnection none =
        QDBusConnection::connectToBus("unix:path=" + QString::fromStdString((dir / "none").string()), "none");
    ASSERT_FALSE(none.isConnected());
    {
        // The inner scope destroys k while the sink is still in place, so a line logged by its
        // destructor would be caught as well.
        DBusKeepAwake k(none, none, 1h);
        k.systemActivity();
        QCoreApplication::processEvents();
        EXPECT_FALSE(k.inhibiting());
    }
    QDBusConnection::disconnectFromBus("none");
    logging::setSink(previous);
    EXPECT_TRUE(lines->empty());
}

} // namespace

#include "DBusKeepAwakeTest.moc"
