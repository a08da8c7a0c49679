// The Volume's HFS+ operations: thin adapters that run one step of the HFS+ pass over the
// Volume's state.
#include "common/AppController.h"
#include "core/Volume.h"
#include "core/VolumePassState.h"
#include "filesystems/hfsplus/HFSPlusRecovery.h"
#include "formats/hfsplus/HFSPlusBTreeNode.h"

namespace {

// The indexes the catalog walk files its nodes into.
void ensureCatalogIndexes(Volume& v) {
    // Each index is made only when it is missing, so calling this again before a later step keeps
    // the entries filed so far.
    if (!v.btree)
        v.btree = std::make_unique<BTreeTableClass>();
    if (!v.btreeOrph)
        v.btreeOrph = std::make_unique<BTreeTableClassOrph>();
    if (!v.btreeFirstFileBlock)
        v.btreeFirstFileBlock = std::make_unique<BTreeTableClassUInt32>();
}

} // namespace

// Every step goes through here: the Volume's current values are loaded into hfsPlus and a pass
// state, the step runs on a short-lived HFSPlusRecovery, and the state is then handed back to the
// Volume. Its return type is deduced from the body, so the definition must stay above the methods
// that call it.
template <typename Step> auto Volume::runHFSPlusStep(Step&& step) {
    // Set anew before each step, so a change made to the Volume between two steps is seen by the
    // next. A volume without a start sector is taken to begin at 0.
    hfsPlus.volumeStart = startSector.value_or(0);
    hfsPlus.vibAtSector = vibAtSector;
    hfsPlus.advancedScan = treeScanMode == 1;
    FileSystemPassState state = passStateOf(*this);
    HFSPlusRecovery pass(*this, state, hfsPlus);
    // A void step has no result to hold in a variable, so it needs its own branch; both branches
    // hand the state back after the step.
    if constexpr (std::is_void_v<decltype(step(pass))>) {
        step(pass);
        returnPassState(*this, state);
    } else {
        // Held by value while the state goes back, so the caller gets its answer only once the
        // Volume is up to date.
        auto result = step(pass);
        returnPassState(*this, state);
        return result;
    }
}

// Runs the catalog walk as one step and then acts on its result: finish, go on to the advanced
// sweep, or report that the key structures are missing.
void Volume::startMakingTreeHFS() {
    aborting = 0;
    startPreventingSleep();
    // Must come before the step, because the pass state is taken from the Volume as the step
    // begins.
    ensureCatalogIndexes(*this);
    // The result is brought out and judged after the step has ended. makeAdvTree replaces
    // btreeOrph and opens a step of its own, so it must not run inside this one.
    const auto result = runHFSPlusStep([](HFSPlusRecovery& p) { return p.startMakingTreeHFS(); });
    // "Advanced Scan" sweeps the volume after the walk, or in its place when the key
    // structures are missing.
    if (result == HFSPlusRecovery::TreeScanResult::LeftToAdvancedSweep ||
        (result == HFSPlusRecovery::TreeScanResult::Listed && treeScanMode == 1))
        makeAdvTree();
    // This result does not meet the sweep condition above, so a scan gets either the sweep or this
    // alert, not both.
    if (result == HFSPlusRecovery::TreeScanResult::KeyStructuresMissing) {
        aborting = 1;
        app::runAlertPanel({"!Can not process",
                            "Key data structures not found. Please try Advance Scan for tree on the desired volume.",
                            "OK",
                            {},
                            {},
                            {}});
        app::destroyVolumeAndBackToPartList();
    }
    stopPreventingSleep();
}

bool Volume::initializeVIB() {
    return runHFSPlusStep([](HFSPlusRecovery& p) { return p.initializeVIB(); });
}

void Volume::fillVIB() {
    runHFSPlusStep([](HFSPlusRecovery& p) { p.fillVIB(); });
    // Taken after the step has handed its state back, so it is the count left in vib. This member
    // is also what encodeWithCoder stores.
    totalBlocks = vib.totalBlocks;
}

bool Volume::checkCatalogAndExtentsFile() {
    return runHFSPlusStep([](HFSPlusRecovery& p) { return p.checkCatalogAndExtentsFile(); });
}

void Volume::getCatalogExtFromVIB() {
    runHFSPlusStep([](HFSPlusRecovery& p) { p.getCatalogExtFromVIB(); });
}

void Volume::getJournalSizeAndStart() {
    runHFSPlusStep([](HFSPlusRecovery& p) { p.getJournalSizeAndStart(); });
}

void Volume::fillAllocationExt() {
    runHFSPlusStep([](HFSPlusRecovery& p) { p.fillAllocationExt(); });
}

void Volume::checkAllocationFile() {
    runHFSPlusStep([](HFSPlusRecovery& p) { p.checkAllocationFile(); });
}

// The list is captured by reference and not copied; that holds because the step finishes before
// this call returns.
bool Volume::sectorIsInThisExtArray(const std::vector<Extent>& extents, uint64_t sector) {
    return runHFSPlusStep([&](HFSPlusRecovery& p) { return p.sectorIsInThisExtArray(extents, sector); });
}

bool Volume::sectorIsInCatalogFile(uint64_t sector) {
    return runHFSPlusStep([&](HFSPlusRecovery& p) { return p.sectorIsInCatalogFile(sector); });
}

// The parameter totalBlocks hides the Volume's member of that name: it is the size of one fork.
// addCatalogFile passes the blocks already covered as startBlock, so a fork of 100 blocks whose
// eight own extents cover 60 asks with 60 and 100, and keeps the file only if the extents returned
// add the other 40.
std::optional<std::vector<Extent>> Volume::extentsForID(uint32_t fileID, uint8_t forkType, uint32_t startBlock,
                                                        uint32_t totalBlocks) {
    return runHFSPlusStep(
        [&](HFSPlusRecovery& p) { return p.extentsForID(fileID, forkType, startBlock, totalBlocks); });
}

// The first way to the leaf nodes in a catalog of depth 2 or more. If it leaves
// leafNodePointerArray empty or sets level2IndexNodeHasProblems, the scan turns to
// searchForLevel2IndexNodes.
void Volume::enumerateLevel2IndexNodes() {
    runHFSPlusStep([](HFSPlusRecovery& p) { p.enumerateLevel2IndexNodes(); });
}

void Volume::searchForLevel2IndexNodes() {
    runHFSPlusStep([](HFSPlusRecovery& p) { p.searchForLevel2IndexNodes(); });
}

// The last resort of the scan, used when level2IndexNodeHasProblems is still set after the index
// nodes were tried.
void Volume::searchForLeafNodes() {
    runHFSPlusStep([](HFSPlusRecovery& p) { p.searchForLeafNodes(); });
}

// Needs nothing but the descriptor, so it runs without a step. HFS+ marks a leaf with kind -1,
// which the cast turns into 255.
bool Volume::verifyLeafNodeDesc(const BTNodeDescriptor_& descriptor) {
    return HFSPlusBTreeNode::isLeaf(static_cast<uint8_t>(descriptor.kind), descriptor.height);
}

// Can be called without startMakingTreeHFS before it, as it makes the missing indexes itself;
// after that call it finds them in place and keeps them.
bool Volume::makeTree() {
    ensureCatalogIndexes(*this);
    return runHFSPlusStep([](HFSPlusRecovery& p) { return p.makeTree(); });
}

bool Volume::readFilesAndFolders() {
    ensureCatalogIndexes(*this);
    return runHFSPlusStep([](HFSPlusRecovery& p) { return p.readFilesAndFolders(); });
}

// Both flags go to the pass unchanged. The scan calls this with 0 and 0, after the walk and only
// if orphEntriesTotal is not 0, since orphans can find their parents only once the folders are
// indexed.
void Volume::processOrphanEntriesWithIncrement(uint8_t incrementData, uint8_t showVolNameOnly) {
    runHFSPlusStep([&](HFSPlusRecovery& p) { p.processOrphanEntriesWithIncrement(incrementData, showVolNameOnly); });
}

void Volume::processThisOrphanEntry(ItemTypeOrph* entry) {
    runHFSPlusStep([&](HFSPlusRecovery& p) { p.processThisOrphanEntry(entry); });
}

void Volume::processOrphanAdvScanEntriesWithIncrement(uint8_t incrementData, uint8_t showVolNameOnly) {
    runHFSPlusStep(
        [&](HFSPlusRecovery& p) { p.processOrphanAdvScanEntriesWithIncrement(incrementData, showVolNameOnly); });
}

void Volume::processThisOrphanEntryAdvScan(ItemTypeOrph* entry) {
    runHFSPlusStep([&](HFSPlusRecovery& p) { p.processThisOrphanEntryAdvScan(entry); });
}

void Volume::processOrphanAdvScanEntriesRun2WithIncrement(uint8_t incrementData, uint8_t showVolNameOnly) {
    runHFSPlusStep(
        [&](HFSPlusRecovery& p) { p.processOrphanAdvScanEntriesRun2WithIncrement(incrementData, showVolNameOnly); });
}

void Volume::processThisOrphanEntryAdvScanRun2(ItemTypeOrph* entry) {
    runHFSPlusStep([&](HFSPlusRecovery& p) { p.processThisOrphanEntryAdvScanRun2(entry); });
}

std::u16string Volume::suggestedRepeatFileName(const std::u16string& name, NewDir* parent) {
    return runHFSPlusStep([&](HFSPlusRecovery& p) { return p.suggestedRepeatFileName(name, parent); });
}

// Needs btreeNormalScan besides the three catalog indexes. It is made here only if missing, so a
// repeated scan keeps what it holds.
void Volume::startMakingTreeDeletedFileScan() {
    aborting = 0;
    ensureCatalogIndexes(*this);
    if (!btreeNormalScan)
        btreeNormalScan = std::make_unique<BTreeTableClass>();
    runHFSPlusStep([](HFSPlusRecovery& p) { p.startMakingTreeDeletedFileScan(); });
}

void Volume::searchCatFragsForDeletedFiles() {
    ensureCatalogIndexes(*this);
    runHFSPlusStep([](HFSPlusRecovery& p) { p.searchCatFragsForDeletedFiles(); });
}

void Volume::searchJournalForExtraExtents() {
    ensureCatalogIndexes(*this);
    runHFSPlusStep([](HFSPlusRecovery& p) { p.searchJournalForExtraExtents(); });
}

void Volume::rearrangeExtsFound(NewDir* dir) {
    runHFSPlusStep([&](HFSPlusRecovery& p) { p.rearrangeExtsFound(dir); });
}

// Starts the sweep with an empty btreeOrph but keeps the entries of btree, so folders found by the
// walk can still be looked up.
bool Volume::makeAdvTree() {
    ensureCatalogIndexes(*this);
    // What the old orphan index holds has been through the standard orphan pass: what it left
    // unplaced goes now, and the sweep files the catalog's own leaves in a fresh index.
    TreeBuildingOps::freeUnplacedOrphans(btreeOrph.get());
    // Must follow the release above: replacing the index destroys the old one, and with it the
    // record of which orphans were still unplaced.
    btreeOrph = std::make_unique<BTreeTableClassOrph>();
    // Unlike btreeOrph, this index is kept if it exists, so entries from an earlier sweep stay
    // filed.
    if (!btreeOrphAdvScanEntries)
        btreeOrphAdvScanEntries = std::make_unique<BTreeTableClassOrph>();
    return runHFSPlusStep([](HFSPlusRecovery& p) { return p.makeAdvTree(); });
}
