#include "common/AppController.h"

#include "platform/MainThread.h"

std::atomic<AppController*> gAppController{nullptr};

namespace app {
namespace {

void perform(const std::function<void(AppController&)>& fn, bool wait) {
    AppController* c = gAppController.load(std::memory_order_acquire);
    if (!c)
        return;
    performOnMainThread([c, fn] { fn(*c); }, wait);
}

}  // namespace

void updateProgress(const Value& update, bool waitUntilDone) {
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
void runAlertPanel(const AlertRequest& alert) {
    perform([alert](AppController& c) { c.runAlertPanel(alert); }, true);
}
void previewClose() {
    perform([](AppController& c) { c.previewClose(); }, true);
}
void terminateApp() {
    perform([](AppController& c) { c.terminateApp(); }, true);
}
void rawScanStarted(Volume* volume) {
    perform([volume](AppController& c) { c.rawScanStarted(volume); }, true);
}
void rawScanCompleted() {
    perform([](AppController& c) { c.rawScanCompleted(); }, true);
}
void destroyVolumeAndBackToPartList() {
    perform([](AppController& c) { c.destroyVolumeAndBackToPartList(); }, false);
}

DictList driveDictArray() {
    AppController* c = gAppController.load(std::memory_order_acquire);
    return c ? c->driveDictArray() : std::make_shared<const Value::Array>();
}
DictList volumeDictArray() {
    AppController* c = gAppController.load(std::memory_order_acquire);
    return c ? c->volumeDictArray() : std::make_shared<const Value::Array>();
}

}  // namespace app
