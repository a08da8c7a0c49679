#pragma once

#include <cstdint>
#include <memory>

class Volume;
struct NewDir;

// The steps the scan entries run around and before carving: the file-system passes, the
// keep-awake, the signature grouping and the clean-up of the finished tree. The program runs
// the Volume's own (volumeScanPasses); tests put in a recording fake.
class ScanPasses {
public:
    virtual ~ScanPasses() = default;

    virtual void startPreventingSleep() = 0;
    virtual void stopPreventingSleep() = 0;

    // HFS+: volume header and B-tree files (read again on a resume), allocation file.
    virtual void fillVIB() = 0;
    virtual bool checkCatalogAndExtentsFile() = 0;
    virtual void fillAllocationExt() = 0;
    // HFS+ deleted-file pass, step by step.
    virtual void startMakingTreeDeletedFileScan() = 0;
    virtual void getJournalSizeAndStart() = 0;
    virtual void searchCatFragsForDeletedFiles() = 0;
    virtual uint32_t orphEntriesTotal() = 0;
    virtual void setOrphEntriesTotal(uint32_t total) = 0;
    virtual void processOrphanEntriesWithIncrement(uint8_t incrementData, uint8_t showVolNameOnly) = 0;
    virtual void searchJournalForExtraExtents() = 0;
    virtual void rearrangeExtsFound(NewDir* root) = 0;
    // HFS+ tree scan: the whole branch, its failure alert and the Volume's aborting included.
    virtual void startMakingTreeHFS() = 0;

    virtual bool startFATFileSystemRecovery() = 0;
    virtual bool startExFATFileSystemRecovery() = 0;
    virtual bool startExFATFormattedFileSystemRecovery() = 0;
    virtual bool startAPFSFileSystemRecovery() = 0;
    virtual bool startAPFSFileSystemRecoveryVolumeRecovery() = 0;

    virtual void populateBTreeSigArray() = 0;
    virtual void processDuplicateEntries() = 0;
};

// The Volume's own passes.
std::shared_ptr<ScanPasses> volumeScanPasses(Volume& volume);
