// The wizard as the delegate sets it up.
#include "app/ScanWizard.h"
#include "app/Vemlo_Recovery_SoftwareAppDelegate.h"

// Call this once: the callbacks keep a plain pointer to the wizard, which scanWizard_ must keep
// alive, and the last two wrap whatever was set before them.
void Vemlo_Recovery_SoftwareAppDelegate::setUpWizard() {
    scanWizard_ = std::make_unique<ScanWizard>(*this);
    ScanWizard* wizard = scanWizard_.get();
    if (!services_.showPTScanList)
        services_.showPTScanList = [wizard] { wizard->showPTScanList(); };
    if (!services_.destroyVolumeAndBackToPartList)
        services_.destroyVolumeAndBackToPartList = [wizard] { wizard->destroyVolumeAndBackToPartList(); };
    if (!services_.sheetDidEnd)
        services_.sheetDidEnd = [wizard](int code, const std::string& context) { wizard->sheetDidEnd(code, context); };
    // The live list of found volumes comes from the running lost-volume scan.
    services_.fillCellArrayPTList = [wizard, fill = std::move(services_.fillCellArrayPTList)] {
        // The lists are taken first, so that the earlier callback finds them up to date.
        wizard->takeVolumeScanLists();
        if (fill)
            fill();
    };
    services_.showTree = [wizard, show = std::move(services_.showTree)] {
        // The flag swallows a single completion: it is cleared here, and the next one shows the
        // tree again.
        if (wizard->ignoreNextTreeComplete) {
            wizard->ignoreNextTreeComplete = false;
            return;
        }
        if (show)
            show();
    };
}
