/*
 * Keeps a locked queue of tasks that other threads fill and the main thread empties. A post
 * appends under the lock, signals pumpUntil and then calls the waker with the queue lock released;
 * pump takes tasks out one by one and runs them unlocked. Closing the queue turns later posts away
 * until it is opened again.
 */
#include "platform/MainThread.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace mainthread {
namespace {

struct State {
    std::mutex mutex; // queue, open, mainId
    std::condition_variable posted;
    std::deque<Task> queue;
    bool open = true;
    std::thread::id mainId = std::this_thread::get_id();
    std::mutex wakeMutex; // held while the waker runs or changes
    Waker waker;
};

// Never destroyed: a worker may post while the process exits.
State& state() {
    static State* s = new State;
    return *s;
}

void wake() {
    State& s = state();
    // Held through the call, so setWaker cannot return while the old waker still runs. The waker
    // must therefore not post or call setWaker itself.
    std::lock_guard lock(s.wakeMutex);
    if (s.waker)
        s.waker();
}

// False when the task was dropped (it is destroyed on the posting thread, after the lock).
bool post(Task fn) {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (!s.open)
            return false;
        s.queue.push_back(std::move(fn));
        s.posted.notify_all();
    }
    wake();
    return true;
}

} // namespace

void markCurrentThreadAsMain() {
    std::lock_guard lock(state().mutex);
    state().mainId = std::this_thread::get_id();
}

bool isMainThread() {
    std::lock_guard lock(state().mutex);
    return state().mainId == std::this_thread::get_id();
}

void setWaker(Waker waker) {
    State& s = state();
    {
        std::lock_guard lock(s.wakeMutex);
        s.waker = std::move(waker);
    }
    // Tasks queued before this waker was installed never woke it, so it is called once for them. A
    // post in between can only cause an extra wake.
    bool waiting = false;
    {
        std::lock_guard lock(s.mutex);
        waiting = !s.queue.empty();
    }
    if (waiting)
        wake();
}

bool close() {
    State& s = state();
    // Destroying a task may run code that takes the queue's mutex again, so the tasks are moved
    // here and outlive the lock.
    std::deque<Task> dropped;
    bool was = false;
    {
        std::lock_guard lock(s.mutex);
        was = s.open;
        s.open = false;
        dropped.swap(s.queue);
    }
    return was; // dropped goes here, outside the lock
}

void open() {
    std::lock_guard lock(state().mutex);
    state().open = true;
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
    // A dropped task destroys its promise unset, which ends the wait as well.
    auto done = std::make_shared<std::promise<void>>();
    // Taken before done moves into the task. Below, wait() is used because get() would throw for a
    // dropped task's broken promise.
    auto finished = done->get_future();
    auto task = [fn = std::move(fn), done = std::move(done)]() {
        fn();
        done->set_value();
    };
    if (post(std::move(task)))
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
        // Run without the lock, so a task may post more; those run in this same pump.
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
        // A post ends this wait early; the 2 ms limit lets pred() be asked again when it changes
        // without one.
        s.posted.wait_for(lock, std::chrono::milliseconds(2), [&] { return !s.queue.empty(); });
    }
}

} // namespace mainthread
