#include "core/ScanController.h"

#include "core/ScanEntries.h"
#include "core/Volume.h"
#include "platform/Thread.h"

struct ScanController::Run {
    std::shared_ptr<Volume> volume;
    std::atomic<bool> finished{false};
};

ScanController::~ScanController() {
    if (!worker_.joinable())
        return;
    if (finished()) {
        worker_.join();
        return;
    }
    // The registry joins it once the stop has reached it.
    stop();
    threads::adopt(std::move(worker_));
}

bool ScanController::start(std::shared_ptr<Volume> volume, ScanRequest request, ScanEnvironment environment) {
    if (!volume || (run_ && !finished()))
        return false;
    if (worker_.joinable())
        worker_.join();
    auto run = std::make_shared<Run>();
    run->volume = std::move(volume);
    worker_ = threads::start(
        "scan",
        [run, request = std::move(request), environment = std::move(environment)] {
            // Finished also when the entry throws (the thread's entry catches and reports it).
            struct Finished {
                Run& run;
                ~Finished() { run.finished.store(true, std::memory_order_release); }
            } finished{*run};
            ScanEntries(*run->volume, environment).run(request);
        },
        [run] { run->volume->setStopTreeThread(1); });
    // No thread could be made: that was logged and reported, and nothing runs.
    if (!worker_.joinable())
        return false;
    run_ = std::move(run);
    return true;
}

void ScanController::stop() {
    if (run_ && !finished())
        run_->volume->setStopTreeThread(1);
}

bool ScanController::finished() const {
    return !run_ || run_->finished.load(std::memory_order_acquire);
}

void ScanController::join() {
    if (worker_.joinable())
        worker_.join();
}
