/*
 * Implements the recording half of the controller: calls are appended to logs, and the read
 * methods return copies of them. One mutex guards the logs, the lists and the two callbacks, so
 * calls and reads may come from different threads. Callbacks are copied under the lock but run
 * outside it.
 */
#include "common/RecordingAppController.h"

#include <algorithm>

void RecordingAppController::record(const std::string& name) {
    std::lock_guard lock(mutex_);
    calls_.push_back(name);
}

void RecordingAppController::recordRequest(const std::string& name, const Value& request) {
    std::lock_guard lock(mutex_);
    // Both logs grow under one lock, so their relative order agrees. Calling record() here instead
    // would lock the non-recursive mutex twice.
    calls_.push_back(name);
    requests_.emplace_back(name, request);
}

std::vector<std::pair<std::string, Value>> RecordingAppController::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void RecordingAppController::updateProgress(const Value& update) {
    std::lock_guard lock(mutex_);
    calls_.push_back("updateProgress");
    progress_.push_back(update);
}

void RecordingAppController::updateVolumeScanProgress(const Value& progress) {
    std::lock_guard lock(mutex_);
    calls_.push_back("updateVolumeScanProgress");
    volumeScan_.push_back(progress);
}

void RecordingAppController::runAlertPanel(const AlertRequest& alert) {
    std::function<void(const AlertRequest&)> observer;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("runAlertPanel");
        alerts_.push_back(alert);
        observer = alertObserver_;
    }
    // Runs with the lock released and the alert already logged, so an observer can call alerts()
    // or calls() without blocking on itself.
    if (observer)
        observer(alert);
}

DictList RecordingAppController::driveDictArray() const {
    std::lock_guard lock(mutex_);
    // Hands out a share of the current list. A later setDriveDictArray installs a new list, so one
    // already held does not change.
    return drives_;
}

DictList RecordingAppController::volumeDictArray() const {
    std::lock_guard lock(mutex_);
    return volumes_;
}

int64_t RecordingAppController::childrenSelectedOfDir(const NewDir* dir) {
    std::function<int64_t(const NewDir*)> fn;
    {
        std::lock_guard lock(mutex_);
        fn = childrenSelected_;
    }
    // Called outside the lock for the same reason as the alert observer; 0 when no function is
    // set.
    return fn ? fn(dir) : 0;
}

void RecordingAppController::setDriveDictArray(Value::Array drives) {
    std::lock_guard lock(mutex_);
    drives_ = std::make_shared<const Value::Array>(std::move(drives));
}

void RecordingAppController::setVolumeDictArray(Value::Array volumes) {
    std::lock_guard lock(mutex_);
    volumes_ = std::make_shared<const Value::Array>(std::move(volumes));
}

void RecordingAppController::setAlertObserver(std::function<void(const AlertRequest&)> observer) {
    std::lock_guard lock(mutex_);
    alertObserver_ = std::move(observer);
}

void RecordingAppController::setChildrenSelectedOfDir(std::function<int64_t(const NewDir*)> fn) {
    std::lock_guard lock(mutex_);
    childrenSelected_ = std::move(fn);
}

std::vector<std::string> RecordingAppController::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<AlertRequest> RecordingAppController::alerts() const {
    std::lock_guard lock(mutex_);
    return alerts_;
}

std::vector<Value> RecordingAppController::progressUpdates() const {
    std::lock_guard lock(mutex_);
    return progress_;
}

std::vector<Value> RecordingAppController::volumeScanUpdates() const {
    std::lock_guard lock(mutex_);
    return volumeScan_;
}

bool RecordingAppController::called(const std::string& name) const {
    std::lock_guard lock(mutex_);
    // Matches the full method name, such as "updateButton", and forgets everything from before the
    // last clear().
    return std::find(calls_.begin(), calls_.end(), name) != calls_.end();
}

// Empties the five logs only; the drive and volume lists and both callbacks stay installed, so a
// test can go on with the same setup.
void RecordingAppController::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    alerts_.clear();
    progress_.clear();
    volumeScan_.clear();
    requests_.clear();
}
