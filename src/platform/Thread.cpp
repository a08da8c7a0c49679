#include "platform/Thread.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include "common/AppController.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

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

struct Record {
    std::string name;
    Stop stop;
    std::thread::id id;
    std::thread thread; // held here when nobody else joins it
    bool ended = false;
};
using RecordPtr = std::shared_ptr<Record>;

constexpr auto kExitGrace = std::chrono::seconds(5);

// Never destroyed: a thread may end after the process has begun to exit.
class Registry {
public:
    static Registry& instance() {
        static Registry* r = [] {
            auto* made = new Registry;
            // The last chance for threads that no owner ended before the process exits.
            std::atexit([] {
                const auto stuck = instance().stopAll(kExitGrace);
                if (!stuck.empty())
                    exitLeavingStuck(stuck, EXIT_FAILURE);
            });
            return made;
        }();
        return *r;
    }

    // Null while the program stops.
    RecordPtr add(std::string name, Stop stop) {
        reap();
        std::lock_guard lock(mutex_);
        if (stopping_)
            return nullptr;
        auto rec = std::make_shared<Record>();
        rec->name = std::move(name);
        rec->stop = std::move(stop);
        records_.push_back(rec);
        return rec;
    }

    void started(const RecordPtr& rec, std::thread::id id) {
        std::lock_guard lock(mutex_);
        rec->id = id;
    }

    void hold(const RecordPtr& rec, std::thread thread) {
        std::lock_guard lock(mutex_);
        rec->thread = std::move(thread);
    }

    void ended(const RecordPtr& rec) {
        Stop stop; // what it holds goes with the thread, outside the lock
        std::lock_guard lock(mutex_);
        rec->ended = true;
        stop.swap(rec->stop);
        endedCv_.notify_all();
    }

    void drop(const RecordPtr& rec) {
        std::lock_guard lock(mutex_);
        std::erase(records_, rec);
    }

    void adopt(std::thread thread) {
        {
            std::lock_guard lock(mutex_);
            // The newest record first: an id may come again once its thread was joined.
            for (auto it = records_.rbegin(); it != records_.rend(); ++it)
                if ((*it)->id == thread.get_id() && !(*it)->thread.joinable()) {
                    (*it)->thread = std::move(thread);
                    return;
                }
        }
        // Not listed: it has ended already.
        thread.join();
    }

    std::vector<std::string> stopAll(std::chrono::milliseconds grace) {
        // The calling thread does not wait for itself (exit() called on a worker).
        const std::thread::id self = std::this_thread::get_id();
        auto others = [self](const RecordPtr& r) { return r->id != self; };
        std::vector<Stop> stops;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            for (const RecordPtr& rec : records_)
                if (!rec->ended && rec->stop && others(rec))
                    stops.push_back(rec->stop);
        }
        const bool wasOpen = mainthread::close();
        for (const Stop& stop : stops)
            stop();
        std::vector<std::string> stuck;
        {
            std::unique_lock lock(mutex_);
            endedCv_.wait_for(lock, grace, [&] {
                return std::none_of(records_.begin(), records_.end(),
                                    [&](const RecordPtr& r) { return !r->ended && others(r); });
            });
            for (const RecordPtr& rec : records_)
                if (!rec->ended && others(rec))
                    stuck.push_back(rec->name);
        }
        reap();
        if (wasOpen)
            mainthread::open();
        std::lock_guard lock(mutex_);
        stopping_ = false;
        return stuck;
    }

    int running() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(
            std::count_if(records_.begin(), records_.end(), [](const RecordPtr& r) { return !r->ended; }));
    }

private:
    // Joins the held threads that have ended and forgets every ended record.
    void reap() {
        std::vector<std::thread> done;
        {
            std::lock_guard lock(mutex_);
            std::erase_if(records_, [&](const RecordPtr& r) {
                if (!r->ended)
                    return false;
                if (r->thread.joinable())
                    done.push_back(std::move(r->thread));
                return true;
            });
        }
        for (std::thread& t : done)
            t.join();
    }

    std::mutex mutex_;
    std::condition_variable endedCv_;
    std::vector<RecordPtr> records_;
    bool stopping_ = false;
};

template <class Make> bool guardedStart(const std::string& name, Make make) {
    try {
        make();
        return true;
    } catch (const std::exception& e) {
        report(kNotStarted, name, e.what());
    }
    return false;
}

// Registers and starts the thread; not joinable when it was refused or could not be made.
std::thread launch(std::string name, std::function<void()> body, Stop stop) {
    Registry& registry = Registry::instance();
    RecordPtr rec = registry.add(name, std::move(stop));
    if (!rec) {
        logging::logf("thread \"%s\" not started: the program is ending", name.c_str());
        return {};
    }
    std::thread t;
    const bool made = guardedStart(name, [&] {
        t = std::thread([rec, body = std::move(body)]() mutable {
            runEntry(rec->name, body);
            // What the body holds goes before the thread counts as ended.
            body = nullptr;
            Registry::instance().ended(rec);
        });
    });
    if (!made) {
        registry.drop(rec);
        return {};
    }
    registry.started(rec, t.get_id());
    return t;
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

std::thread start(std::string name, std::function<void()> body, Stop stop) {
    return launch(std::move(name), std::move(body), std::move(stop));
}

bool startDetached(std::string name, std::function<void()> body, Stop stop) {
    std::thread t = launch(std::move(name), std::move(body), std::move(stop));
    if (!t.joinable())
        return false;
    adopt(std::move(t));
    return true;
}

void adopt(std::thread thread) {
    if (thread.joinable())
        Registry::instance().adopt(std::move(thread));
}

std::vector<std::string> stopAll(std::chrono::milliseconds grace) {
    return Registry::instance().stopAll(grace);
}

int running() {
    return Registry::instance().running();
}

void exitLeavingStuck(const std::vector<std::string>& stuck, int status) {
    for (const std::string& name : stuck)
        logging::logf("the task \"%s\" did not end in time; the program ends without waiting for it",
                      name.c_str());
    std::fflush(nullptr);
    ::_exit(status);
}

} // namespace threads
