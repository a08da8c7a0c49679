#include "platform/Thread.h"

#include <pthread.h>

#include <exception>

#include "common/AppController.h"
#include "platform/Log.h"

namespace threads {
namespace {

struct Failure {
    const char* logged; // "thread "<name>" <logged>: <why>"
    const char* title;
    const char* message; // the name, then why
};

const Failure kNotStarted{"not started", "! Could not start a task",
                          "The program could not start its task \"%@\" (%@). Close other programs to free "
                          "memory, then try again."};
const Failure kEnded{"ended by an error", "! A task stopped",
                     "The task \"%@\" stopped because of an unexpected error (%@). What it was doing is "
                     "incomplete."};

// The alert is posted, not waited for: the caller may hold what the main thread needs to
// show it.
void report(const Failure& f, const std::string& name, const std::string& why) {
    logging::logf("thread \"%s\" %s: %s", name.c_str(), f.logged, why.c_str());
    try {
        app::runAlertPanel({f.title, f.message, "OK", {}, {}, {Value(name), Value(why)}}, false);
    } catch (...) {
        // Out of memory even for the alert: the log line stays.
    }
}

// Named for debuggers and sanitizer reports; the kernel keeps 15 characters.
void nameThisThread(const std::string& name) {
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

template <class Make> bool guardedStart(const std::string& name, Make make) {
    try {
        make();
        return true;
    } catch (const std::exception& e) {
        report(kNotStarted, name, e.what());
    }
    return false;
}

} // namespace

void runEntry(const std::string& name, const std::function<void()>& body) noexcept {
    try {
        nameThisThread(name);
        body();
    } catch (const std::exception& e) {
        report(kEnded, name, e.what());
    } catch (...) {
        report(kEnded, name, "unknown error");
    }
}

std::thread start(std::string name, std::function<void()> body) {
    std::thread t;
    guardedStart(name, [&] { t = std::thread([name, body = std::move(body)] { runEntry(name, body); }); });
    return t;
}

bool startDetached(std::string name, std::function<void()> body) {
    return guardedStart(
        name, [&] { std::thread([name, body = std::move(body)] { runEntry(name, body); }).detach(); });
}

} // namespace threads
