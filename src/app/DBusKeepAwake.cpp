/*
 * Holds a desktop inhibitor for as long as activity reports keep coming. Each report restarts
 * hold_, and the first one in Idle sends an asynchronous request, moving state_ to Asking; the
 * answer leads to Held or back to Idle. When the timer runs out, a held inhibitor is released.
 * state_ and the timer are shared by all steps and have no lock, so everything must run on the
 * object's own thread.
 */
#include "app/DBusKeepAwake.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/Power.h"

namespace {

const QString kWho = QStringLiteral("Vemlo Recovery Software");
const QString kWhy = QStringLiteral("Recovering data");

QDBusMessage screenSaverCall(const QString& method) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                          QStringLiteral("/org/freedesktop/ScreenSaver"),
                                          QStringLiteral("org.freedesktop.ScreenSaver"), method);
}

} // namespace

DBusKeepAwake::DBusKeepAwake(QDBusConnection systemBus, QDBusConnection sessionBus,
                             std::chrono::milliseconds hold)
    : systemBus_(std::move(systemBus)), sessionBus_(std::move(sessionBus)) {
    hold_.setSingleShot(true);
    hold_.setInterval(hold);
    connect(&hold_, &QTimer::timeout, this, [this] {
        if (state_ == State::Held)
            release();
        // One still being asked for is let go when it arrives.
    });
}

DBusKeepAwake::~DBusKeepAwake() {
    hold_.stop();
    // A held screen-saver cookie needs its UnInhibit call; destroying the members would send none.
    if (state_ == State::Held)
        release();
}

void DBusKeepAwake::installAsPowerBackend(const std::shared_ptr<DBusKeepAwake>& keepAwake) {
    // The backend stores only a weak pointer, so it does not keep the object alive; a report that
    // arrives after the last owner is gone finds nothing to lock and does nothing.
    power::setBackend([weak = std::weak_ptr<DBusKeepAwake>(keepAwake)] {
        // Looked up on the main thread, where the object lives and goes.
        performOnMainThread(
            [weak] {
                if (auto k = weak.lock())
                    k->systemActivity();
            },
            false);
    });
}

std::shared_ptr<DBusKeepAwake> DBusKeepAwake::install() {
    auto keepAwake =
        std::make_shared<DBusKeepAwake>(QDBusConnection::systemBus(), QDBusConnection::sessionBus());
    installAsPowerBackend(keepAwake);
    return keepAwake;
}

void DBusKeepAwake::systemActivity() {
    // Starting a running timer begins its interval again. This comes before the state check so
    // that reports made while Asking or Held also push the release back.
    hold_.start();
    // A second request now could overwrite the cookie or descriptor of the first.
    if (state_ != State::Idle)
        return;
    // With neither bus connected the state stays Idle, so the next report looks again.
    if (systemBus_.isConnected())
        askLogind();
    else if (sessionBus_.isConnected())
        askScreenSaver();
}

void DBusKeepAwake::watch(QDBusConnection& bus, const QDBusMessage& call,
                          void (DBusKeepAwake::*answered)(QDBusPendingCallWatcher*)) {
    // Set before the call goes out, so that further reports do not ask twice; the answer handler
    // must move the state on.
    state_ = State::Asking;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, answered](QDBusPendingCallWatcher* w) {
        (this->*answered)(w);
        // The watcher is still emitting its signal here, so it can't be deleted at once.
        w->deleteLater();
    });
}

void DBusKeepAwake::askLogind() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    // The arguments are what to block, who asks, why, and the mode; logind answers with a file
    // descriptor, and the lock lasts while that is open.
    call << QStringLiteral("sleep:idle") << kWho << kWhy << QStringLiteral("block");
    watch(systemBus_, call, &DBusKeepAwake::logindAnswered);
}

void DBusKeepAwake::askScreenSaver() {
    QDBusMessage call = screenSaverCall(QStringLiteral("Inhibit"));
    call << kWho << kWhy;
    watch(sessionBus_, call, &DBusKeepAwake::screenSaverAnswered);
}

void DBusKeepAwake::logindAnswered(QDBusPendingCallWatcher* watcher) {
    QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
    if (reply.isValid() && reply.value().isValid()) {
        logindInhibitor_ = reply.value();
        taken();
        return;
    }
    // The second request goes through watch again, so the state stays Asking until the screen
    // saver has answered too.
    if (sessionBus_.isConnected()) {
        askScreenSaver();
        return;
    }
    notTaken(reply.error().message());
}

void DBusKeepAwake::screenSaverAnswered(QDBusPendingCallWatcher* watcher) {
    QDBusPendingReply<uint> reply = *watcher;
    if (!reply.isValid()) {
        notTaken(reply.error().message());
        return;
    }
    screenSaverCookie_ = reply.value();
    screenSaverHeld_ = true;
    taken();
}

void DBusKeepAwake::taken() {
    state_ = State::Held;
    // The timeout does nothing while Asking, so an answer that comes after it would otherwise stay
    // held with no timer left to end it.
    if (!hold_.isActive())
        release(); // the reports stopped while it was being asked for
}

void DBusKeepAwake::notTaken(const QString& why) {
    // Back to Idle, so a later report tries again, though only the first failure is logged.
    state_ = State::Idle;
    if (failureLogged_)
        return;
    failureLogged_ = true;
    logging::logf("keep-awake: no inhibitor from the desktop, the machine may sleep during a scan: %s",
                  why.toStdString().c_str());
}

void DBusKeepAwake::release() {
    state_ = State::Idle;
    logindInhibitor_ = QDBusUnixFileDescriptor();
    if (screenSaverHeld_) {
        // The flag, not the cookie's value, tells whether there is one to give back, so 0 can be a
        // real cookie.
        screenSaverHeld_ = false;
        QDBusMessage call = screenSaverCall(QStringLiteral("UnInhibit"));
        call << screenSaverCookie_;
        sessionBus_.send(call); // the answer is of no use
    }
}
