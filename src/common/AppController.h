#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/AlertRequest.h"
#include "platform/Value.h"

struct NewDir;
class Volume;

// An immutable list of drive or volume dictionaries, safe to hold on any thread.
using DictList = std::shared_ptr<const Value::Array>;

// What the engine asks of the application shell. The operations that touch the interface
// run on the main thread: engine code reaches them through the app:: helpers below, which
// perform them there (and wait, unless said otherwise). driveDictArray, volumeDictArray and
// childrenSelectedOfDir may be called from any thread.
class AppController {
public:
    virtual ~AppController() = default;

    virtual void updateProgress(const Value& scanProgressUpdate) = 0;
    virtual void updateVolumeScanProgress(const Value& progress) = 0;
    virtual void setUpTimer() = 0;
    virtual void setUpTimerForDMedia() = 0;
    virtual void invalidateTimer() = 0;
    virtual void runAlertPanel(const AlertRequest& alert) = 0;
    virtual void previewClose() = 0;
    virtual void terminateApp() = 0;
    virtual void rawScanStarted(Volume* volume) = 0;
    virtual void rawScanCompleted() = 0;
    virtual void destroyVolumeAndBackToPartList() = 0;

    // Interface requests. Each names its interface object by its name ("button", "textField",
    // "sheetWindow", "parentWindow", "progressIndicator" hold object names) and carries one key
    // per property to change; an absent key leaves that property alone.
    virtual void updateButton(const Value& request) {}
    virtual void updateTextField(const Value& request) {}
    virtual void beginSheetWindow(const Value& request) {}
    virtual void beginSheetWindowWithContextInfoAndOthers(const Value& request) {}
    virtual void endSheetWindow(const Value& request) {}
    virtual void updateProgressIndicator(const Value& request) {}
    // A modal alert from "title", "body" (shown literally) and the button titles; answers 1 for
    // the default button, 0 for the alternate, -1 for the other.
    virtual int32_t showAlertPanelWithData(const Value& request) { return 1; }
    virtual void selectTabViewItemWithIdentifier(const std::string& identifier) {}

    virtual DictList driveDictArray() const = 0;
    virtual DictList volumeDictArray() const = 0;
    virtual int64_t childrenSelectedOfDir(const NewDir* dir) = 0;
};

// The process-wide application delegate; set once when it is created.
extern std::atomic<AppController*> gAppController;

// Engine-side calls: each performs the operation on the main thread. They do nothing when
// no controller is installed.
namespace app {

void updateProgress(const Value& update, bool waitUntilDone = true);
void updateVolumeScanProgress(const Value& progress);
void setUpTimer(bool waitUntilDone = true);
void setUpTimerForDMedia(bool waitUntilDone = false);
void invalidateTimer();
void runAlertPanel(const AlertRequest& alert, bool waitUntilDone = true);
void previewClose();
void terminateApp();
void rawScanStarted(Volume* volume);
void rawScanCompleted();
void destroyVolumeAndBackToPartList();
void updateButton(const Value& request);
void updateTextField(const Value& request);
void beginSheetWindow(const Value& request);
void beginSheetWindowWithContextInfoAndOthers(const Value& request);
void endSheetWindow(const Value& request);
void updateProgressIndicator(const Value& request);
// Waits for the answer (1 default, 0 alternate, -1 other); 1 when no controller is installed.
int32_t showAlertPanelWithData(const Value& request);
void selectTabViewItemWithIdentifier(const std::string& identifier);

// Direct reads, any thread.
DictList driveDictArray();
DictList volumeDictArray();

} // namespace app
