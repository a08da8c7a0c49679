// The result finder over the 1,000,000-file tree (1,050,501 nodes): the time to the full hit
// list of a text with about 1,000 hits, as the window gets it (hits handed over in batches at
// most every 100 ms, posted without waiting), and, for comparison, with the three waited
// main-thread calls per hit that a literal port makes (add the hit, count it, set the text),
// served by a second thread standing for the interface's event loop.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "LargeResultTree.h"
#include "platform/MainThread.h"
#include "results/ResultFinder.h"

namespace {

// Names hold their number with eleven digits: this text is in about 1,000 of them.
constexpr std::u16string_view kText = u"0000123";

struct Shown {
    NewDir* root = largetree::build();
    ResultTreeViews views;
    Shown() { views.showTree(root); }
    ~Shown() { views.freeTree(root); }
};

// A thread that runs what is performed "on the main thread", as the event loop would.
class EventLoop {
public:
    EventLoop() {
        thread_ = std::thread([this] {
            mainthread::markCurrentThreadAsMain();
            std::unique_lock lock(mutex_);
            for (;;) {
                cv_.wait(lock, [&] { return stop_ || woken_; });
                woken_ = false;
                lock.unlock();
                mainthread::pump();
                lock.lock();
                if (stop_)
                    return;
            }
        });
        mainthread::setWaker([this] {
            std::lock_guard lock(mutex_);
            woken_ = true;
            cv_.notify_one();
        });
    }
    ~EventLoop() {
        mainthread::setWaker({});
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            cv_.notify_one();
        }
        thread_.join();
        mainthread::markCurrentThreadAsMain();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
    bool stop_ = false;
    std::thread thread_;
};

void BM_FindBatched(benchmark::State& state) {
    Shown shown;
    EventLoop loop;
    size_t hits = 0;
    for (auto _ : state) {
        std::vector<NewDir*> list; // the window's hit list, filled on the "main thread"
        std::atomic<bool> abort{false}, done{false};
        std::vector<NewDir*> pending;
        auto last = std::chrono::steady_clock::now();
        auto publish = [&] {
            performOnMainThread(
                [&list, batch = std::move(pending)] { list.insert(list.end(), batch.begin(), batch.end()); },
                false);
            pending.clear();
            last = std::chrono::steady_clock::now();
        };
        ResultFinder::findString(kText, shown.views.dirRootTemp(), abort, [&](NewDir* d) {
            pending.push_back(d);
            if (std::chrono::steady_clock::now() - last >= std::chrono::milliseconds(100))
                publish();
        });
        publish();
        performOnMainThread([&] { done = true; }, false);
        while (!done.load())
            std::this_thread::yield();
        hits = list.size();
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["nodes"] = static_cast<double>(largetree::kNodes);
}
BENCHMARK(BM_FindBatched)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FindThreeWaitedCallsPerHit(benchmark::State& state) {
    Shown shown;
    EventLoop loop;
    size_t hits = 0;
    for (auto _ : state) {
        std::vector<NewDir*> list;
        uint32_t count = 0;
        std::string text;
        std::atomic<bool> abort{false};
        ResultFinder::findString(kText, shown.views.dirRootTemp(), abort, [&](NewDir* d) {
            performOnMainThread([&] { list.push_back(d); }, true);
            performOnMainThread([&] { ++count; }, true);
            performOnMainThread([&] { text = std::to_string(count) + " Matches Found"; }, true);
        });
        hits = list.size();
    }
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_FindThreeWaitedCallsPerHit)->Unit(benchmark::kMillisecond)->Iterations(5);

// One waited call to the "main thread" and back: what each of the three per-hit calls costs.
void BM_OneWaitedMainThreadCall(benchmark::State& state) {
    EventLoop loop;
    int n = 0;
    for (auto _ : state)
        performOnMainThread([&] { ++n; }, true);
    benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_OneWaitedMainThreadCall)->Unit(benchmark::kMicrosecond);

} // namespace
