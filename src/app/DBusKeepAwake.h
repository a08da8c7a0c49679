#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

class QDBusPendingCallWatcher;

// The desktop side of keep-awake. While a scan runs the engine reports activity every 25 s
// (platform/Power); the first report takes an inhibitor from the system and it is let go once
// no report has come for `hold`. logind's "sleep:idle" inhibitor (system bus) is asked first,
// the desktop's screen-saver inhibitor (session bus) next. Without a bus, or with neither
// service, nothing happens. Lives on the main thread.
class DBusKeepAwake : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultHold{60000};

    DBusKeepAwake(QDBusConnection systemBus, QDBusConnection sessionBus,
                  std::chrono::milliseconds hold = kDefaultHold);
    ~DBusKeepAwake() override;

    // Makes `keepAwake` platform/Power's backend: reports from any thread reach it on the main
    // thread for as long as it lives.
    static void installAsPowerBackend(const std::shared_ptr<DBusKeepAwake>& keepAwake);
    // One on the machine's own buses, installed as the backend.
    static std::shared_ptr<DBusKeepAwake> install();

    // Activity now: takes the inhibitor unless it is held, and holds it `hold` longer.
    void systemActivity();
    bool inhibiting() const { return state_ == State::Held; }

private:
    enum class State { Idle, Asking, Held };

    void askLogind();
    void askScreenSaver();
    void taken();
    void notTaken(const QString& why);
    void release();
    void watch(QDBusConnection& bus, const QDBusMessage& call,
               void (DBusKeepAwake::*answered)(QDBusPendingCallWatcher*));
    void logindAnswered(QDBusPendingCallWatcher* watcher);
    void screenSaverAnswered(QDBusPendingCallWatcher* watcher);

    QDBusConnection systemBus_;
    QDBusConnection sessionBus_;
    QTimer hold_;
    State state_ = State::Idle;
    QDBusUnixFileDescriptor logindInhibitor_; // closing the last copy lets go
    uint screenSaverCookie_ = 0;
    bool screenSaverHeld_ = false;
    bool failureLogged_ = false;
};
