/*
 * Forwards engine calls to the installed controller on the main thread. Most functions capture
 * their arguments in a closure and hand it to perform, which queues it and either waits for it or
 * returns at once. The shared state is gAppController, read once before queueing and again when
 * the closure runs. The two list reads bypass that route and call the controller directly on the
 * calling thread.
 */
#include "common/AppController.h"

#include "platform/MainThread.h"

std::atomic<AppController*> gAppController{nullptr};

namespace app {
namespace {

void perform(const std::function<void(AppController&)>& fn, bool wait) {
    // Tested before queueing, so with no controller nothing reaches the main thread and even a
    // waiting caller returns at once.
    if (!gAppController.load(std::memory_order_acquire))
        return;
    // Looked up again where it runs: the controller may have gone while the call was queued.
    performOnMainThread(
        [fn] {
            if (AppController* c = gAppController.load(std::memory_order_acquire))
                fn(*c);
        },
        wait);
}

} // namespace

void updateProgress(const Value& update, bool waitUntilDone) {
    // The Value is captured by copy because, with waitUntilDone false, the caller's object may be
    // gone by the time the closure runs.
    perform([update](AppController& c) { c.updateProgress(update); }, waitUntilDone);
}
void updateVolumeScanProgress(const Value& progress) {
    perform([progress](AppController& c) { c.updateVolumeScanProgress(progress); }, true);
}
void setUpTimer(bool waitUntilDone) {
    perform([](AppController& c) { c.setUpTimer(); }, waitUntilDone);
}
void setUpTimerForDMedia(bool waitUntilDone) {
    perform([](AppController& c) { c.setUpTimerForDMedia(); }, waitUntilDone);
}
void invalidateTimer() {
    perform([](AppController& c) { c.invalidateTimer(); }, true);
}
void runAlertPanel(const AlertRequest& alert, bool waitUntilDone) {
    perform([alert](AppController& c) { c.runAlertPanel(alert); }, waitUntilDone);
}
void previewClose() {
    perform([](AppController& c) { c.previewClose(); }, true);
}
void terminateApp() {
    perform([](AppController& c) { c.terminateApp(); }, true);
}
void rawScanStarted(Volume* volume) {
    // Only the pointer is captured, so the Volume has to outlive the queued call; waiting holds
    // the caller here until that call is over.
    perform([volume](AppController& c) { c.rawScanStarted(volume); }, true);
}
void rawScanCompleted() {
    perform([](AppController& c) { c.rawScanCompleted(); }, true);
}
void destroyVolumeAndBackToPartList() {
    // Does not wait, so the caller may continue before the controller has acted and must not rely
    // on the volume's state afterwards.
    perform([](AppController& c) { c.destroyVolumeAndBackToPartList(); }, false);
}

void updateButton(const Value& request) {
    perform([request](AppController& c) { c.updateButton(request); }, true);
}
void updateTextField(const Value& request) {
    perform([request](AppController& c) { c.updateTextField(request); }, true);
}
void beginSheetWindow(const Value& request) {
    perform([request](AppController& c) { c.beginSheetWindow(request); }, true);
}
void beginSheetWindowWithContextInfoAndOthers(const Value& request) {
    perform([request](AppController& c) { c.beginSheetWindowWithContextInfoAndOthers(request); }, true);
}
void endSheetWindow(const Value& request) {
    perform([request](AppController& c) { c.endSheetWindow(request); }, true);
}
void updateProgressIndicator(const Value& request) {
    perform([request](AppController& c) { c.updateProgressIndicator(request); }, true);
}
int32_t showAlertPanelWithData(const Value& request) {
    // Preset to 1, the answer that stands if the controller has gone by the time the closure runs.
    // The closure shares ownership of the number and writes through the pointer; the wait is what
    // makes the read below see the result.
    auto answer = std::make_shared<int32_t>(1);
    perform([request, answer](AppController& c) { *answer = c.showAlertPanelWithData(request); }, true);
    return *answer;
}
void selectTabViewItemWithIdentifier(const std::string& identifier) {
    perform([identifier](AppController& c) { c.selectTabViewItemWithIdentifier(identifier); }, true);
}

DictList driveDictArray() {
    AppController* c = gAppController.load(std::memory_order_acquire);
    // The fallback is an empty list rather than a null pointer, so a caller can loop over it
    // without a special case.
    return c ? c->driveDictArray() : std::make_shared<const Value::Array>();
}
DictList volumeDictArray() {
    AppController* c = gAppController.load(std::memory_order_acquire);
    return c ? c->volumeDictArray() : std::make_shared<const Value::Array>();
}

} // namespace app
