/*
 * Declares a controller that stands in for the interface by logging what it is asked to do. Calls
 * without data leave just their name, interface requests leave name and argument, and progress
 * updates and alerts also go to logs of their own. Set the lists and callbacks before the code
 * under observation runs, then read the logs through the copying getters.
 */
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/AppController.h"

// An AppController with no interface: it records every call, answers alerts at once, and
// serves the drive and volume lists it is given. Used by tests and the command-line tools.
class RecordingAppController : public AppController {
public:
    void updateProgress(const Value& update) override;
    void updateVolumeScanProgress(const Value& progress) override;
    void setUpTimer() override { record("setUpTimer"); }
    void setUpTimerForDMedia() override { record("setUpTimerForDMedia"); }
    void invalidateTimer() override { record("invalidateTimer"); }
    void runAlertPanel(const AlertRequest& alert) override;
    void previewClose() override { record("previewClose"); }
    void terminateApp() override { record("terminateApp"); }
    // The pointer is neither used nor kept, so the log says nothing about which volume was meant.
    void rawScanStarted(Volume*) override { record("rawScanStarted"); }
    void rawScanCompleted() override { record("rawScanCompleted"); }
    void destroyVolumeAndBackToPartList() override { record("destroyVolumeAndBackToPartList"); }
    void updateButton(const Value& r) override { recordRequest("updateButton", r); }
    void updateTextField(const Value& r) override { recordRequest("updateTextField", r); }
    void beginSheetWindow(const Value& r) override { recordRequest("beginSheetWindow", r); }
    void beginSheetWindowWithContextInfoAndOthers(const Value& r) override {
        recordRequest("beginSheetWindowWithContextInfoAndOthers", r);
    }
    void endSheetWindow(const Value& r) override { recordRequest("endSheetWindow", r); }
    void updateProgressIndicator(const Value& r) override { recordRequest("updateProgressIndicator", r); }
    // Answers the default button.
    int32_t showAlertPanelWithData(const Value& r) override {
        // Lands in requests(), not in alerts(), which holds only what came through runAlertPanel;
        // the alert observer is not called either.
        recordRequest("showAlertPanelWithData", r);
        return 1;
    }
    void selectTabViewItemWithIdentifier(const std::string& id) override {
        // Wrapped in a Value so that a plain identifier fits the same log as the request
        // dictionaries.
        recordRequest("selectTabViewItemWithIdentifier", Value(id));
    }

    // This read and the next two leave no entry in the call log, so called() cannot tell whether
    // they happened.
    DictList driveDictArray() const override;
    DictList volumeDictArray() const override;
    int64_t childrenSelectedOfDir(const NewDir* dir) override;

    void setDriveDictArray(Value::Array drives);
    void setVolumeDictArray(Value::Array volumes);
    // Called with each alert as it is "shown" (e.g. to print it).
    void setAlertObserver(std::function<void(const AlertRequest&)> observer);
    // Supplies the answer of childrenSelectedOfDir; passing an empty function brings back the
    // answer 0.
    void setChildrenSelectedOfDir(std::function<int64_t(const NewDir*)> fn);

    // The getters return snapshots: calls recorded later do not appear in a vector already
    // fetched.
    std::vector<std::string> calls() const;
    std::vector<AlertRequest> alerts() const;
    std::vector<Value> progressUpdates() const;
    std::vector<Value> volumeScanUpdates() const;
    // Interface requests in order, as (operation, argument).
    std::vector<std::pair<std::string, Value>> requests() const;
    bool called(const std::string& name) const;
    void clear();

private:
    void record(const std::string& name);
    void recordRequest(const std::string& name, const Value& request);

    // Mutable so that the const getters can lock it. It is not recursive, so a method holding it
    // must not call another that locks.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<AlertRequest> alerts_;
    std::vector<Value> progress_;
    std::vector<Value> volumeScan_;
    std::vector<std::pair<std::string, Value>> requests_;
    // Both lists start empty rather than null, so they can be dereferenced before any setter has
    // run.
    DictList drives_ = std::make_shared<const Value::Array>();
    DictList volumes_ = std::make_shared<const Value::Array>();
    std::function<void(const AlertRequest&)> alertObserver_;
    std::function<int64_t(const NewDir*)> childrenSelected_;
};
