/*
 * Carries a scan request from its first reset to the final report, on the thread that calls it.
 * Each entry runs a file-system pass where the volume's content has one, then may carve with a
 * driver chosen from content and method, and ends with clean-up and one last report. The stages
 * share the Volume: autoCrashRecovery makes a resumed scan skip the file-system pass and carve
 * from the saved position, while stopTreeThread and aborting cut work short without dropping the
 * final report. Signatures are stored before carving, and the pause handshake comes right before
 * the driver starts.
 */
#include "core/ScanEntries.h"

#include <atomic>
#include <chrono>

#include "common/AppController.h"
#include "common/Keys.h"
#include "core/ScanPasses.h"
#include "core/Volume.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "tree/NewDir.h"

namespace {

using D = CarvingDriver;

// How often the worker looks at the pause flag while the shell writes the auto-recovery files.
constexpr std::chrono::milliseconds kPauseTick{5};

// The drivers of each body: plain (method 0) and photo-and-file (method 1).
struct DriverRow {
    ScanEntries::Body body;
    CarvingDriver plain;
    CarvingDriver photo;
};

// One row per body, searched by carvingDriver(). The Disk row is used by the whole-disk entry
// alone, since deletedFileBody() does not return Disk for any content string.
constexpr DriverRow kDriverRows[] = {
    {ScanEntries::Body::HFS, D::signatureSearchStartAt, D::signatureSearchOnFreeSpaceOnlyStartAt},
    {ScanEntries::Body::FAT, D::signatureSearchFATStartAt, D::signatureSearchOnFreeSpaceOnFATVolumeStartAt},
    {ScanEntries::Body::ExFAT, D::signatureSearchExFATStartAt, D::signatureSearchVolPhotoAndFileRecoveryExFATMethodStartAt},
    {ScanEntries::Body::APFS, D::signatureSearchAPFSStartAt, D::signatureSearchVolPhotoAndFileRecoveryAPFSMethodStartAt},
    {ScanEntries::Body::Disk, D::signatureSearchDiskStartAt, D::signatureSearchDiskPhotoMethodStartAt},
    {ScanEntries::Body::Other, D::signatureSearchVolStartAt, D::signatureSearchVolPhotoAndFileRecoveryMethodStartAt},
};

// The plain drivers search the signature groups, which are made before the handshake; the
// photo-and-file drivers make their own.
bool groupsSignatures(CarvingDriver d) {
    // carve() asks this before it starts a driver: a plain driver left out of the list would start
    // without populateBTreeSigArray() having been called for it.
    return d == D::signatureSearchStartAt || d == D::signatureSearchFATStartAt || d == D::signatureSearchExFATStartAt ||
           d == D::signatureSearchAPFSStartAt || d == D::signatureSearchDiskStartAt ||
           d == D::signatureSearchVolStartAt;
}

// For these two drivers carve() calls fillAllocationExt() first. The whole-volume driver that a
// tree scan uses on HFS+ is not among them and starts without it.
bool readsHFSAllocationFile(CarvingDriver d) {
    return d == D::signatureSearchStartAt || d == D::signatureSearchOnFreeSpaceOnlyStartAt;
}

} // namespace

ScanEntries::ScanEntries(Volume& volume, const ScanEnvironment& environment)
    : v_(volume), env_(environment), passes_(environment.passes ? environment.passes : volumeScanPasses(volume)) {
    if (!env_.drivers)
        env_.drivers = CarvingDriverTable::standIns();
}

ScanEntries::~ScanEntries() = default;

// The Apple and FAT tests match a prefix, so "Apple_HFS" and "Apple_HFSX" both give HFS; the exFAT
// and APFS tests need the exact string. The prefixes are tried first and win over the later
// comparisons. Whatever is left is Other, which is carved as a whole.
ScanEntries::Body ScanEntries::deletedFileBody(const std::string& content) {
    if (content.starts_with("Apple"))
        return Body::HFS;
    if (content.starts_with("FAT"))
        return Body::FAT;
    if (content == keys::kContentExFAT)
        return Body::ExFAT;
    if (content == keys::kContentAPFS)
        return Body::APFS;
    return Body::Other;
}

// Differs from deletedFileBody() in two ways: an APFS container counts as APFS here, and unknown
// content gives None, so a tree scan runs no pass on it.
ScanEntries::TreePass ScanEntries::treePass(const std::string& content) {
    if (content.starts_with("Apple"))
        return TreePass::HFS;
    if (content.starts_with("FAT"))
        return TreePass::FAT;
    if (content == keys::kContentExFAT)
        return TreePass::ExFAT;
    if (content == keys::kContentAPFSContainer || content == keys::kContentAPFS)
        return TreePass::APFS;
    return TreePass::None;
}

// Methods other than 0 and 1 give no driver. Callers turn a missing method into -1, so such a
// request skips carving but still gets its clean-up and final report. For example, FAT with method
// 1 gives signatureSearchOnFreeSpaceOnFATVolumeStartAt.
std::optional<CarvingDriver> ScanEntries::carvingDriver(Body body, int64_t method) {
    if (method != 0 && method != 1)
        return std::nullopt;
    for (const DriverRow& row : kDriverRows)
        if (row.body == body)
            return method == 0 ? row.plain : row.photo;
    // Reached only by a body that has no row in the table.
    return std::nullopt;
}

// A tree scan does not look at the request's method: it carves with a photo-and-file driver
// whatever the method says. None of the three drivers is named in groupsSignatures() or
// readsHFSAllocationFile(), so carve() makes neither preparation for them.
CarvingDriver ScanEntries::treeScanCarvingDriver(const std::string& content) {
    if (content == keys::kContentAPFSContainer || content == keys::kContentAPFS)
        return D::signatureSearchVolPhotoAndFileRecoveryAPFSMethodStartAt;
    if (content == keys::kContentExFAT)
        return D::signatureSearchVolPhotoAndFileRecoveryMethodExFATStartAt;
    return D::signatureSearchVolPhotoAndFileRecoveryMethodStartAt;
}

void ScanEntries::run(const ScanRequest& request) {
    switch (request.entry) {
    case ScanRequest::Entry::DeletedFiles:
        scanForDeletedFiles(request);
        break;
    case ScanRequest::Entry::Disk:
        scanForDeletedFilesDisk(request);
        break;
    case ScanRequest::Entry::Tree:
        startMakingTree(request);
        break;
    }
}

void ScanEntries::scanForDeletedFiles(const ScanRequest& request) {
    // The final report sends this count, so it must start from zero or failures of an earlier scan
    // would be reported again.
    v_.readFailures().reset();
    // A request that does not resume leaves the flag as it was.
    if (request.resumes())
        v_.autoCrashRecovery = 1;
    v_.resetSigArraysAndBtreesAndOthers();
    switch (deletedFileBody(v_.volumeContent)) {
    case Body::HFS:
        scanForDeletedFilesHFS(request);
        break;
    case Body::FAT:
        scanForDeletedFilesFAT(request);
        break;
    case Body::ExFAT:
        scanForDeletedFilesExFAT(request);
        break;
    case Body::APFS:
        scanForDeletedFilesAPFS(request);
        break;
    case Body::Disk:
    case Body::Other:
        // No file-system pass reads this volume, which is just what carving without one is
        // for: the whole volume is carved and the scan ends as every other does, so the
        // progress screen never waits for a report that does not come.
        plainBody(request, nullptr);
        break;
    }
}

// The only body that looks at deletedFileFlag; the others run their pass on any scan that does not
// resume. Carving needs a carveFlag of exactly 1. A resume skips the Root and the deleted-file
// pass, and carve() makes a Root if there is none.
void ScanEntries::scanForDeletedFilesHFS(const ScanRequest& request) {
    if (!v_.autoCrashRecovery)
        v_.createRoot();
    // Read again on a resume: the free-space drivers need the header's geometry.
    passes_->fillVIB();
    passes_->checkCatalogAndExtentsFile();
    if (request.deletedFileFlag == 1 && !v_.autoCrashRecovery)
        hfsDeletedFilePass();
    if (request.carveFlag == 1) {
        storeSignatures(request);
        if (const auto driver = carvingDriver(Body::HFS, request.method.value_or(-1)))
            carve(*driver, startPosition(request));
        app::invalidateTimer();
        v_.treeScanMode = 0;
    }
    endOfScan(nullptr, Value());
}

void ScanEntries::scanForDeletedFilesFAT(const ScanRequest& request) {
    plainBody(request, &ScanPasses::startFATFileSystemRecovery);
}

void ScanEntries::scanForDeletedFilesExFAT(const ScanRequest& request) {
    plainBody(request, &ScanPasses::startExFATFileSystemRecovery);
}

void ScanEntries::scanForDeletedFilesAPFS(const ScanRequest& request) {
    plainBody(request, &ScanPasses::startAPFSFileSystemRecovery);
}

// Shared by the bodies whose file-system work is a single pass; a null pass means there is none.
// The pass's result is not looked at, so carving follows a failed pass too. The driver comes from
// the volume's content, not from which pass was handed in.
void ScanEntries::plainBody(const ScanRequest& request, bool (ScanPasses::*pass)()) {
    if (!v_.autoCrashRecovery) {
        v_.createRoot();
        if (pass) {
            passes_->startPreventingSleep();
            (passes_.get()->*pass)();
            passes_->stopPreventingSleep();
        }
    }
    if (request.carveFlag != 0) {
        storeSignatures(request);
        const Body body = deletedFileBody(v_.volumeContent);
        if (const auto driver = carvingDriver(body, request.method.value_or(-1)))
            carve(*driver, startPosition(request));
        app::invalidateTimer();
        v_.treeScanMode = 0;
    }
    endOfScan(keys::kStopAnimation, Value(true));
}

// The order matters: the catalog search comes before the orphan step that depends on its total,
// and the extents found are rearranged under Root last. It leaves treeScanMode at 1, which the
// caller sets back to 0 only when it also carves.
void ScanEntries::hfsDeletedFilePass() {
    passes_->startMakingTreeDeletedFileScan();
    // Cleared before the searches, so that the test further down sees only orphans counted in this
    // run; when the total is still 0 the orphan step is skipped.
    passes_->setOrphEntriesTotal(0);
    passes_->getJournalSizeAndStart();
    passes_->startPreventingSleep();
    passes_->searchCatFragsForDeletedFiles();
    logging::logLine("Removing redundant entries..");
    // Takes the tree by raw pointer, so it has to run before reset() lets go of that tree.
    TreeBuildingOps::freeBtreeNormalScanNDIRs(v_.btreeNormalScan.get());
    v_.btreeNormalScan.reset();
    v_.btreeForUsedCatNodeSector.reset();
    app::invalidateTimer();
    if (passes_->orphEntriesTotal() != 0) {
        passes_->processOrphanEntriesWithIncrement(0, 1);
        app::invalidateTimer();
    }
    passes_->searchJournalForExtraExtents();
    passes_->stopPreventingSleep();
    app::invalidateTimer();
    passes_->startPreventingSleep();
    Value starting = Value::dictionary();
    starting.set(keys::kProgressStatus, keys::kStatusRearrangingExtraExtents);
    starting.set(keys::kProgressType, 0);
    starting.set(keys::kStartAnimation, true);
    app::updateProgress(starting);
    passes_->rearrangeExtsFound(v_.dirRoot);
    Value done = Value::dictionary();
    done.set(keys::kProgressStatus, keys::kStatusRearrangingExtraExtents);
    done.set(keys::kStopAnimation, true);
    app::updateProgress(done);
    passes_->stopPreventingSleep();
    v_.treeScanMode = 1;
}

// Has no file-system pass and does not look at carveFlag: any request with method 0 or 1 is
// carved. Its Root, made only when not resuming, is marked deleted.
void ScanEntries::scanForDeletedFilesDisk(const ScanRequest& request) {
    v_.readFailures().reset();
    if (request.resumes())
        v_.autoCrashRecovery = 1;
    v_.resetSigArraysAndBtreesAndOthers();
    if (!v_.autoCrashRecovery)
        v_.createRoot()->deleted = 1;
    // Must come after autoCrashRecovery is set above, because startPosition() gives 0 without it.
    const uint64_t start = startPosition(request);
    storeSignatures(request);
    if (const auto driver = carvingDriver(Body::Disk, request.method.value_or(-1)))
        carve(*driver, start);
    app::invalidateTimer();
    endOfScan(keys::kBarDoubleValue, Value(0));
}

void ScanEntries::startMakingTree(const ScanRequest& request) {
    v_.readFailures().reset();
    if (request.resumes())
        v_.autoCrashRecovery = 1;
    v_.resetSigArraysAndBtreesAndOthers();
    v_.setScanMode(request.treeScanText);
    // Any other text leaves treeScanMode as it was.
    if (request.treeScanText == keys::kNormalScan)
        v_.treeScanMode = 0;
    else if (request.treeScanText == keys::kAdvancedScan)
        v_.treeScanMode = 1;
    const bool carving = request.carveFlag != 0;
    if (carving)
        storeSignatures(request);
    // Cleared before the passes, so that an abort raised during one of them is still seen by the
    // two tests below, which skip carving and clean-up.
    v_.aborting = 0;
    if (!v_.autoCrashRecovery) {
        // Root before every pass, the HFS+ one included: a catalog walk that does not run (no
        // first leaf node) leaves no tree without a Root for carving and clean-up to use.
        v_.createRoot();
        auto underKeepAwake = [&](bool (ScanPasses::*pass)()) {
            passes_->startPreventingSleep();
            (passes_.get()->*pass)();
            passes_->stopPreventingSleep();
        };
        switch (treePass(v_.volumeContent)) {
        case TreePass::HFS:
            passes_->startMakingTreeHFS();
            break;
        case TreePass::FAT:
            underKeepAwake(&ScanPasses::startFATFileSystemRecovery);
            break;
        case TreePass::ExFAT:
            underKeepAwake(&ScanPasses::startExFATFormattedFileSystemRecovery);
            break;
        case TreePass::APFS:
            // A volume with no parent drive path gets the volume recovery pass; one that has a
            // path gets the same pass as the deleted-file scan.
            underKeepAwake(v_.parentDrivePath.empty() ? &ScanPasses::startAPFSFileSystemRecoveryVolumeRecovery
                                                      : &ScanPasses::startAPFSFileSystemRecovery);
            break;
        case TreePass::None:
            break;
        }
    }
    if (carving && !v_.aborting) {
        carve(treeScanCarvingDriver(v_.volumeContent), startPosition(request));
        app::invalidateTimer();
    }
    passes_->stopPreventingSleep();
    // An aborted scan has sent the shell back to the list, which releases the target: its
    // tree is not cleaned up, but the final report still clears the running scan.
    if (!v_.aborting) {
        // A resumed request without carving arrives here without this scan having made a Root,
        // since both the passes and carve() were skipped.
        ensureRoot();
        passes_->startPreventingSleep();
        passes_->processDuplicateEntries();
        v_.fixPathNames(v_.dirRoot);
        passes_->stopPreventingSleep();
    }
    postFinalReport(keys::kStatusDefault, nullptr, Value());
}

// A request without signatures stores an empty set, so those of an earlier scan do not carry over.
void ScanEntries::storeSignatures(const ScanRequest& request) {
    v_.sigArray = request.signatures.value_or(ScanRequest::Signatures{});
}

// With a saved position of 40000 this gives 40000 when autoCrashRecovery is 1 and 0 otherwise; a
// resume without a saved position also gives 0.
uint64_t ScanEntries::startPosition(const ScanRequest& request) const {
    return v_.autoCrashRecovery == 1 ? request.resumePosition.value_or(0) : 0;
}

void ScanEntries::ensureRoot() {
    if (!v_.dirRoot)
        v_.createRoot();
}

// Callers store the request's signatures first. Everything the driver needs is prepared before the
// handshake, so the driver starts as soon as the shell lowers the pause flag.
void ScanEntries::carve(CarvingDriver driver, uint64_t startAt) {
    // Every driver files its finds under Root.
    ensureRoot();
    if (groupsSignatures(driver))
        passes_->populateBTreeSigArray();
    if (readsHFSAllocationFile(driver))
        passes_->fillAllocationExt();
    passes_->startPreventingSleep();
    pauseHandshake();
    // A stop raised while the pass waited for the shell ends it before it starts.
    if (!v_.stopTreeThread())
        env_.drivers->run(CarvingRun{v_, driver, startAt, env_.autoRecoveryFolder});
    passes_->stopPreventingSleep();
}

// The call must not return before the shell has raised the flag, or the loop would see it down and
// carving would start before the auto-recovery files are written. A stop also ends the wait, even
// with the flag still up.
void ScanEntries::pauseHandshake() {
    // The shell raises the pause flag inside this call and lowers it once the auto-recovery
    // files are written; the worker only watches it. A short tick: a whole second per look
    // would be the larger part of carving a small card.
    app::rawScanStarted(&v_);
    const std::shared_ptr<Clock> clock = Clock::current();
    // Stays false, so it cannot cut a sleep short; a stop is noticed by the loop's own test, about
    // one 5 ms tick later at most.
    const std::atomic<bool> never{false};
    while (v_.pauseThread() && !v_.stopTreeThread())
        clock->sleepFor(kPauseTick, never);
}

// Runs after a stopped scan as well as a complete one, so what was found before the stop is
// cleaned up and reported in the same way.
void ScanEntries::endOfScan(const char* extraKey, const Value& extraValue) {
    passes_->processDuplicateEntries();
    v_.fixPathNames(v_.dirRoot);
    postFinalReport(keys::kStatusTreeCompleted, extraKey, extraValue);
}

void ScanEntries::postFinalReport(const char* status, const char* extraKey, const Value& extraValue) {
    Value update = Value::dictionary();
    update.set(keys::kProgressStatus, status);
    update.set(keys::kTreeComplete, true);
    if (extraKey)
        update.set(extraKey, extraValue);
    const uint64_t unreadable = v_.readFailures().count();
    // Sent even when it is 0; only the log line depends on there being failures.
    update.set(keys::kUnreadableReads, unreadable);
    if (unreadable != 0)
        logging::logf("The scan ended with %llu failed reads of %s", static_cast<unsigned long long>(unreadable),
                      v_.cPath().c_str());
    // The only report not waited for: the shell owns this copy.
    app::updateProgress(update, false);
}

// The Volume's entry operations: one ScanEntries per call.
void Volume::scanForDeletedFiles(const ScanRequest& request, const ScanEnvironment& environment) {
    ScanEntries(*this, environment).scanForDeletedFiles(request);
}

void Volume::scanForDeletedFilesDisk(const ScanRequest& request, const ScanEnvironment& environment) {
    ScanEntries(*this, environment).scanForDeletedFilesDisk(request);
}

void Volume::startMakingTree(const ScanRequest& request, const ScanEnvironment& environment) {
    ScanEntries(*this, environment).startMakingTree(request);
}

// Goes straight to the body, as do the three below: the failure count, autoCrashRecovery and the
// signature arrays stay as the caller left them, since only the general entries reset or set them.
void Volume::scanForDeletedFilesHFS(const ScanRequest& request, const ScanEnvironment& environment) {
    ScanEntries(*this, environment).scanForDeletedFilesHFS(request);
}

void Volume::scanForDeletedFilesFAT(const ScanRequest& request, const ScanEnvironment& environment) {
    ScanEntries(*this, environment).scanForDeletedFilesFAT(request);
}

void Volume::scanForDeletedFilesExFAT(const ScanRequest& request, const ScanEnvironment& environment) {
    ScanEntries(*this, environment).scanForDeletedFilesExFAT(request);
}

void Volume::scanForDeletedFilesAPFS(const ScanRequest& request, const ScanEnvironment& environment) {
    ScanEntries(*this, environment).scanForDeletedFilesAPFS(request);
}

void Volume::fixPathNames(NewDir*) {}
