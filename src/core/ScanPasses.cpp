/*
 * Adapts a Volume to the interface the scan entries call, so that they run one sequence over
 * either the real passes or a substitute. Calls go straight to the Volume and results come back
 * unchanged. The adapter checks nothing and imposes no order, so the caller has to keep the
 * sequence the passes need; what one pass leaves for the next lies in the Volume.
 */
#include "core/ScanPasses.h"

#include "core/Volume.h"

namespace {

class VolumePasses final : public ScanPasses {
public:
    explicit VolumePasses(Volume& v) : v_(v) {}

    void startPreventingSleep() override { v_.startPreventingSleep(); }
    // Ends in the process-wide gKeepAwakeStop flag, not in state of this Volume, so it also stops
    // keep-awake threads started for another one.
    void stopPreventingSleep() override { v_.stopPreventingSleep(); }

    void fillVIB() override { v_.fillVIB(); }
    bool checkCatalogAndExtentsFile() override { return v_.checkCatalogAndExtentsFile(); }
    void fillAllocationExt() override { v_.fillAllocationExt(); }
    void startMakingTreeDeletedFileScan() override { v_.startMakingTreeDeletedFileScan(); }
    void getJournalSizeAndStart() override { v_.getJournalSizeAndStart(); }
    void searchCatFragsForDeletedFiles() override { v_.searchCatFragsForDeletedFiles(); }
    // Reads the counter inside hfsPlus itself, the one the setter below writes and
    // resetOrphanCounters zeroes.
    uint32_t orphEntriesTotal() override { return v_.hfsPlus.orphEntriesTotal; }
    void setOrphEntriesTotal(uint32_t total) override { v_.hfsPlus.orphEntriesTotal = total; }
    void processOrphanEntriesWithIncrement(uint8_t incrementData, uint8_t showVolNameOnly) override {
        v_.processOrphanEntriesWithIncrement(incrementData, showVolNameOnly);
    }
    void searchJournalForExtraExtents() override { v_.searchJournalForExtraExtents(); }
    void rearrangeExtsFound(NewDir* root) override { v_.rearrangeExtsFound(root); }
    void startMakingTreeHFS() override { v_.startMakingTreeHFS(); }

    bool startFATFileSystemRecovery() override { return v_.startFATFileSystemRecovery(); }
    bool startExFATFileSystemRecovery() override { return v_.startExFATFileSystemRecovery(); }
    bool startExFATFormattedFileSystemRecovery() override { return v_.startExFATFormattedFileSystemRecovery(); }
    bool startAPFSFileSystemRecovery() override { return v_.startAPFSFileSystemRecovery(); }
    bool startAPFSFileSystemRecoveryVolumeRecovery() override {
        return v_.startAPFSFileSystemRecoveryVolumeRecovery();
    }

    void populateBTreeSigArray() override { v_.populateBTreeSigArray(); }
    void processDuplicateEntries() override { v_.processDuplicateEntries(); }

private:
    Volume& v_;
};

} // namespace

// The result holds a plain reference, not a share in ownership: the Volume must outlive every copy
// of the returned pointer.
std::shared_ptr<ScanPasses> volumeScanPasses(Volume& volume) {
    return std::make_shared<VolumePasses>(volume);
}
