#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "filesystems/FileSystemPass.h"
#include "filesystems/hfsplus/HFSPlusPassState.h"
#include "formats/hfsplus/HFSPlusCatalogRecord.h"
#include "tree/Extent.h"

class DMedia;
class HFSPlusCatalogWalk;
struct NewDir;
struct ItemTypeOrph;

// The HFS+/HFSX file-system pass: finds the volume header and the B-tree files, walks the
// catalog into the result tree under Root and places the entries whose parent was not there.
// It reads the device through the DMedia, whose HFS+ geometry fields (vib, HPlusVolStart,
// blockSize, the B-tree extents and node sizes) it fills, and builds the tree through the
// shared pass state; it never sees the Volume. Each step is public so that the scan entries
// and the later deleted-file, journal and advanced steps can run them in their own order.
class HFSPlusRecovery {
public:
    HFSPlusRecovery(DMedia& media, FileSystemPassState& state, HFSPlusPassState& hfs);
    ~HFSPlusRecovery();
    HFSPlusRecovery(const HFSPlusRecovery&) = delete;
    HFSPlusRecovery& operator=(const HFSPlusRecovery&) = delete;

    // ---- The tree scan, step by step.
    enum class TreeScanResult {
        Listed,               // the catalog was walked
        KeyStructuresMissing, // a normal scan cannot go on: the scan entry alerts and aborts
        LeftToAdvancedSweep,  // an advanced scan goes on without the catalog's B-tree
    };
    // The whole sequence: findKeyStructures, then readCatalog; without the key structures an
    // advanced scan reads the volume in blocks of 8 sectors.
    TreeScanResult startMakingTreeHFS();
    // initializeVIB, then checkCatalogAndExtentsFile; when only the header is found, the
    // catalog's extents are taken from it (getCatalogExtFromVIB).
    bool findKeyStructures();
    // The leaf lists the walk falls back on, the walk (makeTree) and the standard orphan pass.
    void readCatalog();
    // The level-2 index and leaf searches, as far as the catalog's depth and damage ask.
    void findLeafNodes();

    // ---- Volume header and B-tree files.
    // Tries the header at byte 1024 of the volume (or at vibAtSector), an HFS wrapper's
    // embedded volume and the alternate headers; true with vib, HPlusVolStart and blockSize set.
    bool initializeVIB();
    // The deleted-file route on a mounted volume: trusts what it reads at byte 1024 (a refused
    // block size leaves blockSize 0, which the B-tree check then refuses).
    void fillVIB();
    // The header nodes of both B-trees: extentsExt, catalogExt (completed from the overflow
    // file), node sizes, roots, firstLeafNode, leafRecords and catTreeDepth, with the checking
    // texts posted. False when a header node is missing, unsound or of a refused size.
    bool checkCatalogAndExtentsFile();
    void getCatalogExtFromVIB();
    void getJournalSizeAndStart();
    // The allocation file's extents into allocationExt, completed from the overflow file.
    void fillAllocationExt();
    void checkAllocationFile();
    // Whether the sector lies in one of the extents (never in a hole).
    bool sectorIsInThisExtArray(const std::vector<Extent>& extents, uint64_t sector) const;
    bool sectorIsInCatalogFile(uint64_t sector) const;
    // The overflow extents of a fork from startBlock on (null when there is no overflow tree,
    // or when stopped before the leaves).
    std::optional<std::vector<Extent>> extentsForID(uint32_t fileID, uint8_t forkType, uint32_t startBlock,
                                                    uint32_t totalBlocks);
    // Allocation blocks from the HFS+ volume's start to the end of the scanned volume: no
    // extent handed to the tree reaches past them.
    uint64_t volumeBlocks() const;

    // ---- Catalog walk.
    void enumerateLevel2IndexNodes();
    void searchForLevel2IndexNodes();
    void searchForLeafNodes();
    // Root (made when there is none), then the walk between the shell's progress timer.
    bool makeTree();
    bool readFilesAndFolders();

    // ---- Deleted-file pass: the live files indexed, then the journal swept for old copies of
    // catalog leaves, whose entries that are not live become deleted nodes.
    void startMakingTreeDeletedFileScan();
    bool makeTreeDeletedFileScan();
    bool readFilesAndFoldersDeletedFileScan();
    void searchCatFragsForDeletedFiles();
    // node: the copy's bytes, first sector at sector.
    void processCatFragForDeletedFiles(uint64_t sector, std::span<const uint8_t> node, const std::string& timeRemaining);

    // ---- Journal extra extents: overflow records of the tree's files from old copies of
    // extents-overflow leaves, joined to the files they continue.
    void searchJournalForExtraExtents();
    void rearrangeExtsFound(NewDir* dir);

    // ---- Advanced sweep: every catalog leaf of the volume, wherever it lies, into the
    // orphan indexes, then placed by the advanced orphan passes.
    bool makeAdvTree();
    void searchCatFrags();
    void processCatFrags(uint64_t sector, std::span<const uint8_t> node);

    // ---- Orphan and lost-entry passes.
    void processOrphanEntriesWithIncrement(uint8_t incrementData, uint8_t showVolNameOnly);
    void processThisOrphanEntry(ItemTypeOrph* entry);
    void processOrphanAdvScanEntriesWithIncrement(uint8_t incrementData, uint8_t showVolNameOnly);
    void processThisOrphanEntryAdvScan(ItemTypeOrph* entry);
    void processOrphanAdvScanEntriesRun2WithIncrement(uint8_t incrementData, uint8_t showVolNameOnly);
    void processThisOrphanEntryAdvScanRun2(ItemTypeOrph* entry);
    // The name to give an entry about to be appended to parent: a "_" more before the last
    // "." for each earlier clash with the first child of that name.
    std::u16string suggestedRepeatFileName(const std::u16string& name, NewDir* parent);

private:
    class ChildNames;
    HFSPlusCatalogWalk walk();
    static NewDir* catalogNode(const HFSPlusCatalogRecord& r, uint16_t type, uint64_t startSectorOffset);
    // What the record tests need of the volume; false when its block size is unusable.
    bool catalogGeometry(HFSPlusCatalogRecord::Geometry& out) const;
    // The journal's device sectors, inside the volume; false when there are none.
    bool journalRange(uint64_t& first, uint64_t& count) const;
    // A deleted or swept entry filed where its parent is, or as an orphan of index.
    void fileFoundEntry(NewDir* d, BTreeTableClassOrph* index, uint32_t& total);
    void post(const char* status, const char* animation);
    // Opens the bar of a pass over the catalog's leaf records; the index of leaves already read
    // is made when none is yet.
    void openLeafRecordPass();
    // Files the leaf's sector in that index; false when a pass read it before.
    bool firstVisitOfLeaf(uint64_t sector);
    // Opens the bar of a sweep over a run of device sectors.
    static void openSectorSweep(const char* status, uint64_t sectors);
    // parent: the record's parent folder when the tree holds it.
    void addCatalogFolder(const HFSPlusCatalogRecord& record, NewDir* parent);
    void addCatalogFile(const HFSPlusCatalogRecord& record, NewDir* parent);
    // The file's data fork extents, cut to the volume; false when they do not add up to the
    // fork's block count.
    bool addFileExtents(NewDir* file, const HFSPlusCatalogRecord& record);
    void placeOrphan(NewDir* x, NewDir* parent, ItemTypeOrph* entry, bool asLostFolder, BTreeTableClassOrph& index);
    NewDir* makeLostFolder(uint32_t nodeID, const char16_t* name);
    void findOrMakeLostFiles();
    // Opens a pass (flags, posts, timer, "Lost Files" when asked) and walks the index.
    void runOrphanPass(BTreeTableClassOrph& index, uint8_t incrementData, uint8_t showVolNameOnly, uint32_t& visits,
                       uint32_t total, bool findLostFiles, const std::function<void(ItemTypeOrph&)>& visit);
    void orphanProgress(uint32_t visits, uint32_t total);

    DMedia& media_;
    FileSystemPassState& state_;
    HFSPlusPassState& hfs_;
    ChildNames* childNames_ = nullptr;
};
