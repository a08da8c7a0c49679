#include "platform/Thread.h"

#include <pthread.h>

#include <exception>

#include "common/AppController.h"
#include "platform/Log.h"

namespace threads {
namespace {

// Posted, not waited for: the caller may hold what the main thread needs to show it.
void report(const char* title, const char* format, const std::string& name, const std::string& why) {
    try {
        app::runAlertPanel({title, format, "OK", {}, {}, {Value(name), Value(why)}}, false);
    } catch (...) {
        // Out of memory even for the alert: the log line stays.
    }
}

void failedToStart(const std::string& name, const std::string& why) {
    logging::logf("thread \"%s\" not started: %s", name.c_str(), why.c_str());
    report("! Could not start a task",
           "The program could not start its task \"%@\" (%@). Close other programs to free memory, "
           "then try again.",
           name, why);
}

void ended(const std::string& name, const std::string& why) {
    logging::logf("thread \"%s\" ended by an error: %s", name.c_str(), why.c_str());
    report("! A task stopped",
           "The task \"%@\" stopped because of an unexpected error (%@). What it was doing is "
           "incomplete.",
           name, why);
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
        failedToStart(name, e.what());
    }
    return false;
}

}  // namespace

void runEntry(const std::string& name, const std::function<void()>& body) noexcept {
    try {
        nameThisThread(name);
        body();
    } catch (const std::exception& e) {
        ended(name, e.what());
    } catch (...) {
        ended(name, "unknown error");
    }
}

std::thread start(std::string name, std::function<void()> body) {
    std::thread t;
    guardedStart(name, [&] {
        t = std::thread([name, body = std::move(body)] { runEntry(name, body); });
    });
    return t;
}

bool startDetached(std::string name, std::function<void()> body) {
    return guardedStart(name, [&] {
        std::thread([name, body = std::move(body)] { runEntry(name, body); }).detach();
    });
}

}  // namespace threads
