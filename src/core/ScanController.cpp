#include "core/ScanController.h"

#include <system_error>

#include "core/ScanEntries.h"
#include "core/Volume.h"
#include "platform/Log.h"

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
    stop();
    worker_.detach();
}

bool ScanController::start(std::shared_ptr<Volume> volume, ScanRequest request, ScanEnvironment environment) {
    if (!volume || (run_ && !finished()))
        return false;
    if (worker_.joinable())
        worker_.join();
    auto run = std::make_shared<Run>();
    run->volume = std::move(volume);
    try {
        worker_ = std::thread([run, request = std::move(request), environment = std::move(environment)] {
            ScanEntries(*run->volume, environment).run(request);
            run->finished.store(true, std::memory_order_release);
        });
    } catch (const std::system_error& e) {
        logging::logLine(std::string("Cannot start the scan thread: ") + e.what());
        return false;
    }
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
