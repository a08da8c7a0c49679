#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/ScanRequest.h"
#include "core/ScanEnvironment.h"
#include "tree/BTreeTableClass.h"
#include "tree/Extent.h"
#include "tree/NodeRecord.h"
#include "device/DMedia.h"
#include "filesystems/hfsplus/HFSPlusPassState.h"
#include "formats/exfat/AllocationBitMapDirectoryEntry.h"
#include "formats/exfat/MainBootSector.h"
#include "platform/Value.h"
#include "signatures/validators/ValidatorScanState.h"

class KeyedArchiver;
class KeyedUnarchiver;
class SigNode;
class SigGroups;
class Sig;
class SigValidator;
struct NewDir;

// Which checker types the photo-and-file carving uses.
struct FileSelectionFlags {
    uint8_t aifFileSelectionFlag, amrFileSelectionFlag, aviFileSelectionFlag, arwFileSelectionFlag,
        bmpFileSelectionFlag, cr2FileSelectionFlag, crwFileSelectionFlag, dngFileSelectionFlag,
        gifFileSelectionFlag, jpgFileSelectionFlag, k25FileSelectionFlag, kdcFileSelectionFlag,
        dcrFileSelectionFlag, leicaFileSelectionFlag, midFileSelectionFlag, movFileSelectionFlag,
        m4aFileSelectionFlag, m4bFileSelectionFlag, m4vFileSelectionFlag, mp3FileSelectionFlag,
        mp4FileSelectionFlag, mpgFileSelectionFlag, mrwFileSelectionFlag, nefFileSelectionFlag,
        orfFileSelectionFlag, pngFileSelectionFlag, pefFileSelectionFlag, psdFileSelectionFlag,
        rafFileSelectionFlag, rawPanasonicFileSelectionFlag, raFileSelectionFlag, rmFileSelectionFlag,
        sr2FileSelectionFlag, srfFileSelectionFlag, threeFrFileSelectionFlag, threeGpFileSelectionFlag,
        threeGTwoFileSelectionFlag, tiffFileSelectionFlag, wavFileSelectionFlag, x3fFileSelectionFlag;
};

// The carved-type folders ("JPG Files" and the like); null until a file of the type is found.
struct CarvedTypeFolders {
    NewDir *dirAif, *dirAmr, *dirArw, *dirAvi, *dirBmp, *dirCr2, *dirCrw, *dirDcr, *dirDng, *dirGif, *dirJpg,
        *dirK25, *dirKdc, *dirLeica, *dirM4a, *dirM4b, *dirM4v, *dirMid, *dirMov, *dirMp3, *dirMp4, *dirMpg,
        *dirMrw, *dirNef, *dirOrf, *dirPef, *dirPng, *dirPsd, *dirRa, *dirRaf, *dirRm, *dirRawPanasonic,
        *dirRawJpg, *dirSr2, *dirThreeFR, *dirThreeGTwo, *dirThreeGP, *dirTiff, *dirWav, *dirX3f;
};

// Working state of the FAT and exFAT passes.
struct FATPassState {
    uint32_t u8SectorPerCluster; // held wide: 128 KiB clusters are 256 sectors of 512 bytes
    uint16_t u16ReservedSectorCount;
    uint16_t u16NumberOfFats;
    uint16_t u16ProcessedDirEntryInRootDirectory;
    uint32_t u32FATSize;
    uint32_t u32RootDirectoryStart;
    uint32_t u32RootDirectorySectors;
    uint8_t bFATOneIsHealthy;
    uint64_t u64SaveVolumeStart;
    std::vector<uint8_t> ABMData;
    std::vector<uint32_t> usedClusters;
    std::optional<MainBootSector> mbs;                  // the exFAT boot sector of the last pass
    std::optional<AllocationBitMapDirectoryEntry> abm; // the bitmap entry it met last
};

// The one target of a scan (a whole disk, a mounted volume, or a partition read from a
// partition map or found by the lost-volume scan) and the whole state of the scan: settings,
// stop and pause flags, counters, the root of the result tree, the indexes, and the working
// state of the passes, which read and write these fields directly.
//
// The Volume owns its texts, arrays and indexes; it does not own the result tree, which the
// shell frees from dirRoot before it lets the Volume go.
class Volume : public DMedia {
public:
    static constexpr std::string_view kArchiveClassName = "Volume";
    static constexpr std::string_view kArchiveSuperclassName = "DMedia";

    Volume();
    ~Volume() override;

    // From a DriveDictionary ("WhetherDiskDict"), a mounted volume's dictionary ("WhetherVolume"
    // true) or a partition's. Writes gBytesPerSector and clears gStopScan. Null when the
    // dictionary gives no positive sector size, or a partition has no "Content".
    static std::unique_ptr<Volume> initWithDictionary(const Value& dictionary);
    // Prepares the state for a scan, fresh or (autoCrashRecovery 1) resumed.
    void resetSigArraysAndBtreesAndOthers();

    // Archiving: the identity, geometry, counters and raw-search range; no tree, index or
    // array. A wrong kind of value under a key makes the whole decode null.
    void encodeWithCoder(KeyedArchiver& coder) const;
    static std::unique_ptr<Volume> initWithCoder(KeyedUnarchiver& coder);
    std::vector<uint8_t> archivedData() const;
    static std::unique_ptr<Volume> unarchive(std::span<const uint8_t> bytes);
    // A plain Volume with the identity, geometry, counters and range of this one.
    std::unique_ptr<Volume> mutableCopy() const;
    std::string description() const;

    // Control, written by the main thread while the worker polls.
    void setStopTreeThread(uint8_t value); // mirrored into gStopScan
    uint8_t stopTreeThread() const { return stopTreeThread_.load(std::memory_order_acquire); }
    void setPauseThread(uint8_t value) { pauseThread_.store(value, std::memory_order_release); }
    uint8_t pauseThread() const { return pauseThread_.load(std::memory_order_acquire); }

    void setRawSearchStart(float start, float end);
    using DMedia::setCPath;
    void setCPath() { setCPath(path()); }
    void setScanMode(const std::string& m) { scanMode = m; }
    void setFilterTreeForMedia(uint8_t v) { filterTreeForMedia = v; }
    void setDirRoot(NewDir* root) { dirRoot.store(root); }
    void setEntryCount(uint32_t v) { entryCount = v; }
    void setFolderCount(uint32_t v) { folderCount = v; }
    void setFileCount(uint32_t v) { fileCount = v; }
    void setDataSize(uint64_t v) { dataSize = v; }
    void setMaxFileID(uint32_t v) { maxFileID = v; }
    void setBtreeFirstFileBlock(std::unique_ptr<BTreeTableClassUInt32> tree) {
        btreeFirstFileBlock = std::move(tree);
    }
    void setMp3DoneArray(const std::vector<uint64_t>& a) { mp3DoneArray = a; }
    void setMpgDoneArray(const std::vector<uint64_t>& a) { mpgDoneArray = a; }
    void setVolumeScanType(int32_t v) { volumeScanType = v; }
    void setStartSector(std::optional<uint64_t> v) { startSector = v; }
    void setVolumeName(const std::string& v) { volumeName = v; }
    void setVolumeContent(const std::string& v) { volumeContent = v; }
    void setParentDrivePath(const std::string& v) { parentDrivePath = v; }
    void setTotalBlocks(uint64_t v) { totalBlocks = v; }
    void setSupportsFileSystemRecovery(uint8_t v) { supportsFileSystemRecovery = v; }
    void setBlocksStartsAtSector(uint64_t v) { blocksStartsAtSector = v; }
    void setStartPos(float v) { startPos = v; }
    void setEndPos(float v) { endPos = v; }
    void setU8SectorPerCluster(uint32_t v) { fat.u8SectorPerCluster = v; }
    void setU32RootDirectoryStart(uint32_t v) { fat.u32RootDirectoryStart = v; }
    void setU32RootDirectorySectors(uint32_t v) { fat.u32RootDirectorySectors = v; }
    void setOpenedScanInfo(uint8_t v) { openedScanInfo = v; }
    void setScanInfoSaved(uint8_t v) { scanInfoSaved = v; }
    void setPreviewWarningShown(uint8_t v) { previewWarningShown = v; }

    // ---- Scan entries (ScanEntries.cpp): thread entries a worker runs with the request the
    // shell built (ScanController starts them as the window does). environment: the carving
    // drivers, where the auto-recovery pair lies, the passes; empty fields take the defaults.
    void scanForDeletedFiles(const ScanRequest& request, const ScanEnvironment& environment = {});
    void scanForDeletedFilesDisk(const ScanRequest& request, const ScanEnvironment& environment = {});
    void startMakingTree(const ScanRequest& request, const ScanEnvironment& environment = {});
    // The per-file-system bodies of scanForDeletedFiles.
    void scanForDeletedFilesHFS(const ScanRequest& request, const ScanEnvironment& environment = {});
    void scanForDeletedFilesFAT(const ScanRequest& request, const ScanEnvironment& environment = {});
    void scanForDeletedFilesExFAT(const ScanRequest& request, const ScanEnvironment& environment = {});
    void scanForDeletedFilesAPFS(const ScanRequest& request, const ScanEnvironment& environment = {});
    // Paths stay as the passes built them.
    void fixPathNames(NewDir* dir);
    // ---- End of the scan entries.

    // The shell's one-second progress tick, on the main thread.
    void myTimerFireMethod() override;
    // Root as the scan entries make it, inserted into btree under its ID.
    NewDir* createRoot();

    // The whole "Apple" branch of the tree scan, its failure alert and `aborting` included.
    void startMakingTreeHFS();
    bool startFATFileSystemRecovery();
    bool startExFATFileSystemRecovery();
    bool startExFATFormattedFileSystemRecovery();
    bool startAPFSFileSystemRecovery();
    bool startAPFSFileSystemRecoveryVolumeRecovery();
    void startPreventingSleep();
    void stopPreventingSleep();
    void processDuplicateEntries();

    // Signature search (VolumeSignatures.cpp): grouping of sigArray into btreeSigArray, the
    // validators over this Volume (blocks counted from the data start, see
    // carving/SectorNumbering.h), and the carved-file nodes and their node records.
    void populateBTreeSigArray();
    SigValidator validator();
    bool runCheckForSig(Sig& sig, uint16_t wHeaderForMP3, bool* bMP3SkippedOnce, uint64_t block);
    bool writeDir(const NewDir* dir, int fileDesc);
    void createSignatureSearchFolderNode(NewDir* dir, std::u16string_view fileName,
                                         std::u16string_view extensionWithDot);
    // cut: the file reaches past the end of what is carved and was cut there (incomplete);
    // carvedEnd: how the pass knew the file's end (NewDir::carvedEnd).
    NewDir* addDetailsToNdir(NewDir* folder, uint64_t fileSize, uint64_t blockNumber, int fileDesc,
                             bool cut = false, uint8_t carvedEnd = 0);
    NewDir* addDetailsOfRawJpgFile(NewDir* folder, uint64_t sectorNumber, uint64_t fileSize,
                                   uint32_t extraBytesToMove, int fileDesc, bool cut = false,
                                   uint8_t carvedEnd = 0);

    // ---- Target.
    int32_t volumeScanType = 0; // 0 partition map, 1 lost-volume scan, 2 mounted volume, 3 whole disk
    std::string volumeName;
    std::string volumeContent; // "Apple_HFS", "FAT32", "APFS", a partition-type GUID...
    std::string parentDrivePath;
    uint8_t supportsFileSystemRecovery = 0;
    std::optional<uint64_t> startSector; // first device sector of a partition
    uint64_t vibAtSector = 0;            // sector of the HFS+ volume header inside the volume
    uint64_t totalBlocks = 0;            // units a scan covers
    uint64_t blocksStartsAtSector = 0;   // from HPlusVolStart, where allocation block 0 lies

    // ---- Settings.
    std::string scanMode; // "Normal Scan" or "Advanced Scan"
    int32_t treeScanMode = 0;
    float startPos = 0; // raw-search range, percent of sizeInSect
    float endPos = 0;
    uint8_t filterTreeForMedia = 0;
    std::vector<std::shared_ptr<SigNode>> sigArray; // the chosen file-type nodes
    uint8_t autoCrashRecovery = 0;
    // Where the last resumed pass recorded it started from, as read back, with how many
    // before it died there (ScanCheckpoint::startUnit judges it and clears it).
    std::optional<node_record::ResumedAt> resumedAt;
    // Resumed from a pair of the previous format: carved nodes without an end kind.
    uint8_t resumePreviousFormat = 0;
    std::atomic<uint8_t> aborting{0};

    // ---- Results. The root and the counters are read by the main thread (the quit prompt,
    // the progress display) while the worker writes them.
    std::atomic<NewDir*> dirRoot{nullptr};
    NewDir* dirLostFiles = nullptr;
    NewDir* dirLostFolders = nullptr;
    std::atomic<uint32_t> entryCount{0};
    std::atomic<uint32_t> folderCount{0};
    std::atomic<uint32_t> fileCount{0};
    std::atomic<uint64_t> dataSize{0};
    uint32_t maxFileID = 0; // the next ID for a node without a catalog ID

    // ---- Indexes. btreeAdvScan is btree wherever both are set.
    std::unique_ptr<BTreeTableClass> btree;
    std::unique_ptr<BTreeTableClass> btreeNormalScan;
    BTreeTableClass* btreeAdvScan = nullptr;
    std::unique_ptr<BTreeTableClassUInt32> btreeFirstFileBlock;
    std::unique_ptr<BTreeTableClassOrph> btreeOrph;
    std::unique_ptr<BTreeTableClassOrph> btreeOrphAdvScanEntries;
    std::shared_ptr<SigGroups> btreeSigArray; // made by the carving setup

    // ---- Carving.
    FileSelectionFlags fileSelection{};
    CarvedTypeFolders carvedFolders{};
    NewDir* dirFirstSigFound = nullptr;
    // What the validators keep across the hits of a scan (they see only this state); the names
    // below are its fields, kept here for the scan entries, registration and the session files.
    ValidatorScanState validatorScan;
    DoneSectors& mp3DoneArray = validatorScan.mp3DoneArray;      // sectors of MP3 files already carved
    DoneSectors& mpgDoneArray = validatorScan.mpgDoneArray;      // sectors of MPEG packs already carved
    std::vector<RtfdEntry>& rtfdArray = validatorScan.rtfdArray; // pending RTF attachments
    uint8_t& lookForRtfAttachments = validatorScan.lookForRtfAttachments;
    std::string& foundName = validatorScan.foundName;
    std::string& foundParentPath = validatorScan.foundParentPath;

    // ---- HFS+ passes: what their steps leave for each other (HFSPlusRecovery runs them).
    HFSPlusPassState hfsPlus;

    // ---- FAT and exFAT passes.
    FATPassState fat{};

    // ---- Results screen (main thread only).
    uint8_t openedScanInfo = 0;
    uint8_t scanInfoSaved = 0;
    uint8_t previewWarningShown = 0;


    // ---- HFS+ steps, each run by HFSPlusRecovery over this Volume's state (see there).
    // Volume header, B-tree files and node addressing.
    bool initializeVIB();
    void fillVIB();
    bool checkCatalogAndExtentsFile();
    void getCatalogExtFromVIB();
    void getJournalSizeAndStart();
    void fillAllocationExt();
    void checkAllocationFile();
    uint64_t catNodeToSector(uint32_t node) const { return catalogNodeToSector(node); }
    uint64_t extNodeToSector(uint32_t node) const { return extentsNodeToSector(node); }
    bool sectorIsInThisExtArray(const std::vector<Extent>& extents, uint64_t sector);
    bool sectorIsInCatalogFile(uint64_t sector);
    std::optional<std::vector<Extent>> extentsForID(uint32_t fileID, uint8_t forkType, uint32_t startBlock,
                                                    uint32_t totalBlocks);
    // Catalog walk.
    void enumerateLevel2IndexNodes();
    void searchForLevel2IndexNodes();
    void searchForLeafNodes();
    static bool verifyLeafNodeDesc(const BTNodeDescriptor_& descriptor);
    bool makeTree();
    bool readFilesAndFolders();
    // Orphan and lost-entry passes.
    void processOrphanEntriesWithIncrement(uint8_t incrementData, uint8_t showVolNameOnly);
    void processThisOrphanEntry(ItemTypeOrph* entry);
    void processOrphanAdvScanEntriesWithIncrement(uint8_t incrementData, uint8_t showVolNameOnly);
    void processThisOrphanEntryAdvScan(ItemTypeOrph* entry);
    void processOrphanAdvScanEntriesRun2WithIncrement(uint8_t incrementData, uint8_t showVolNameOnly);
    void processThisOrphanEntryAdvScanRun2(ItemTypeOrph* entry);
    std::u16string suggestedRepeatFileName(const std::u16string& name, NewDir* parent);
    // Deleted-file pass, journal extra extents and the advanced sweep.
    void startMakingTreeDeletedFileScan();
    void searchCatFragsForDeletedFiles();
    void searchJournalForExtraExtents();
    void rearrangeExtsFound(NewDir* dir);
    bool makeAdvTree();

    // ---- Clean-up of the finished tree.
    // Keeps media files and files of the types this scan searched for (sigArray).
    void removeNonMediaFilesAndFolders(NewDir* dir);
    static bool isMediaFile(std::u16string_view extension);
    void removeZeroSizeFolders(NewDir* dir);
    void rearrangeTreeFromDir(NewDir* dir);
    void rearrangeDeletedTree(NewDir* dir);
    void fixNilFileNames(NewDir* dir);

private:
    // Runs one HFS+ step on a pass over this Volume's state, and takes the state back.
    template <typename Step> auto runHFSPlusStep(Step&& step);
    void resetOrphanCounters();

    std::atomic<uint8_t> stopTreeThread_{0};
    std::atomic<uint8_t> pauseThread_{0};
};
