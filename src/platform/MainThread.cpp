#include "platform/MainThread.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace mainthread {
namespace {

struct State {
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<Task> queue;
    Dispatcher dispatcher;
    std::thread::id mainId = std::this_thread::get_id();
};

State& state() {
    static State s;
    return s;
}

void post(Task fn) {
    State& s = state();
    Dispatcher d;
    {
        std::lock_guard lock(s.mutex);
        d = s.dispatcher;
        if (!d) {
            s.queue.push_back(std::move(fn));
            s.posted.notify_all();
            return;
        }
    }
    d(std::move(fn));
}

}  // namespace

void markCurrentThreadAsMain() {
    std::lock_guard lock(state().mutex);
    state().mainId = std::this_thread::get_id();
}

bool isMainThread() {
    std::lock_guard lock(state().mutex);
    return state().mainId == std::this_thread::get_id();
}

void setDispatcher(Dispatcher dispatcher) {
    std::lock_guard lock(state().mutex);
    state().dispatcher = std::move(dispatcher);
}

void performOnMainThread(Task fn, bool waitUntilDone) {
    if (isMainThread()) {
        fn();
        return;
    }
    if (!waitUntilDone) {
        post(std::move(fn));
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    post([fn = std::move(fn), done]() {
        fn();
        done->set_value();
    });
    finished.wait();
}

int pump() {
    State& s = state();
    int ran = 0;
    for (;;) {
        Task t;
        {
            std::lock_guard lock(s.mutex);
            if (s.queue.empty())
                return ran;
            t = std::move(s.queue.front());
            s.queue.pop_front();
        }
        t();
        ++ran;
    }
}

bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    State& s = state();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pump();
        if (pred())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return pred();
        std::unique_lock lock(s.mutex);
        s.posted.wait_for(lock, std::chrono::milliseconds(2), [&] { return !s.queue.empty(); });
    }
}

}  // namespace mainthread
