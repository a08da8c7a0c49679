#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tree/BTreeTableClass.h"
#include "tree/Extent.h"
#include "common/ByteOrder.h"
#include "formats/hfsplus/HFSPlusBTree.h"
#include "formats/hfsplus/HFSPlusConverters.h"
#include "formats/hfsplus/HFSPlusCatalog.h"
#include "formats/hfsplus/HFSPlusExtents.h"
#include "formats/hfsplus/HFSPlusVolumeHeader.h"
#include "formats/hfsplus/HFSPlusWrapper.h"
#include "device/ReadFailures.h"
#include "device/PartitionMapMBR.h"
#include "platform/Value.h"

// One disk or partition device: identity, size, sector reading, and the working state of
// the partition readers, the lost-volume scan and the HFS+ readers. Every read opens the
// device read-only (or shares a pass's read-only descriptor); nothing here ever writes.
class DMedia {
public:
    DMedia() = default;
    virtual ~DMedia() = default;
    DMedia(const DMedia&) = delete;
    DMedia& operator=(const DMedia&) = delete;

    // From a DriveDictionary. Null when "Preferred Block Size" is missing or not positive
    // (no sector size to count in).
    static std::unique_ptr<DMedia> initWithDictionary(const Value& driveDictionary);

    // Accessors. Setters keep a copy.
    const std::string& path() const { return path_; }
    virtual void setPath(const std::string& p) { path_ = p; } // cPath keeps its old text
    const std::string& cPath() const { return cPath_; }
    void setCPath(const std::string& p) { cPath_ = p; }
    const std::string& model() const { return model_; }
    virtual void setModel(const std::string& m) { model_ = m; }
    const std::string& serial() const { return serial_; }
    virtual void setSerial(const std::string& s) { serial_ = s; }
    const std::string& revision() const { return revision_; }
    virtual void setRevision(const std::string& r) { revision_ = r; }
    uint64_t sizeInBytes() const { return sizeInBytes_; }
    void setSizeInBytes(uint64_t b) { sizeInBytes_ = b; }
    uint64_t sizeInSect() const { return sizeInSect_; }
    virtual void setSizeInSect(uint64_t s) { sizeInSect_ = s; }
    virtual int32_t u32BytesInSector() const { return u32BytesInSector_; }
    virtual void setU32BytesInSector(int32_t b) { u32BytesInSector_ = b; }
    int32_t blockSize() const { return blockSize_; }
    // The failed reads of the scan that runs on this device now.
    ReadFailures& readFailures() { return readFailures_; }
    virtual void setBlockSize(int32_t b) { blockSize_ = b; }
    virtual void setHPlusVolStart(uint64_t s) { HPlusVolStart = s; }
    bool abortVolumeScan() const { return abortVolumeScan_.load(std::memory_order_acquire); }
    void setAbortVolumeScan(bool b) { abortVolumeScan_.store(b, std::memory_order_release); }

    // Sector readers: size sectors of u32BytesInSector bytes from sector into buffer. They
    // differ only in what they do when a read fails (alerts, quitting, closing the preview).
    bool readSector(uint64_t sector, int32_t size, void* buffer);
    bool readPreviewSector(uint64_t sector, int32_t size, void* buffer);
    bool readSaveSector(uint64_t sector, int32_t size, void* buffer);
    // The same, also telling how many bytes the device had there (fewer past its end).
    bool readSaveSector(uint64_t sector, int32_t size, void* buffer, uint64_t& bytesRead);
    // Copies bytes from byte skip of sector on straight into outFd where the kernel can (inside
    // a device pass); gives the bytes copied, the rest being left to readSaveSector.
    uint64_t copySaveSector(uint64_t sector, uint64_t skip, uint64_t bytes, int outFd);

    // Progress handshake with the shell's one-second timer.
    bool timerFireMethodCanRun() const { return timerFireMethodCanRun_.load(std::memory_order_acquire); }
    void setTimerFireMethodCanRun(bool b) { timerFireMethodCanRun_.store(b, std::memory_order_release); }
    void setTimerFireMethodCanRunAlt(const Value& b) { setTimerFireMethodCanRun(b.toBool()); }
    // Worker side: stores the figures and raises the flag, unless the last ones are still
    // unshown (then this update is dropped). Returns whether it was stored.
    bool offerProgress(const Value& figures);
    // Main thread: one timer tick.
    virtual void myTimerFireMethod();
    const Value& dataUpdate() const { return dataUpdate_; }

    static std::string getTimeFormStringForInterval(double seconds);
    static uint32_t fourByteRead(const uint8_t* b, int32_t position, int32_t offset) {
        return ::fourByteRead(b, position, offset);
    }
    static uint16_t twoByteRead(const uint8_t* b, int32_t position, int32_t offset) {
        return ::twoByteRead(b, position, offset);
    }

    // Working state of the partition readers, the lost-volume scan and the HFS+ readers.
    Value::Array volumePMArray;   // partitions read from the map
    Value::Array volumeScanArray; // volumes found by the lost-volume scan
    std::vector<uint64_t> volFoundAtSectorArray;
    uint64_t HPlusVolStart = 0; // device sector of the HFS+ volume's byte 0
    std::vector<Extent> catalogExt;
    std::vector<Extent> extentsExt;
    int32_t extNodeSize = 0; // in sectors
    int32_t catNodeSize = 0; // in sectors
    uint32_t extRootNode = 0;
    uint32_t catRootNode = 0;
    uint32_t firstLeafNode = 0;

    // ---- HFS+ geometry: where the volume's header and B-tree files lie, read into vib, mdb,
    // HPlusVolStart, blockSize and the node fields above. Every value from the disk is checked
    // before anything is computed from it (B-tree nodes are read with HFSPlusNodeReader).

    // The volume header (or master directory block) that lies byteInVolume bytes past sector
    // base, converted in place (zeros where nothing could be read); answers its signature.
    uint16_t readVolumeHeaderAt(uint64_t base, uint64_t byteInVolume);
    uint16_t readMasterDirectoryBlockAt(uint64_t base, uint64_t byteInVolume);
    // blockSize from vib.blockSize: sectors per allocation block, or 0 (false) when the block
    // size is refused: not a power of two, below 512 bytes or one sector, or more sectors than
    // a tree node's sectorsPerBlock holds.
    bool takeHFSPlusBlockSize();
    // Sectors for a size in bytes, or 0 when the size is not a power of two within [minimum,
    // maximum] bytes and a whole number of sectors.
    int32_t hfsPlusSectorsFor(uint64_t bytes, uint64_t minimum, uint64_t maximum) const;
    // Every extent list below is kept to the volume's first volumeBlocks allocation blocks
    // (the caller's, as only it knows where the volume ends) and to the fork's own block count
    // where its logical size confirms it, so that no damaged count sends a read past the volume.
    // A stretch outside the volume stays in its list as a hole (isHole), so that the nodes
    // after it keep their numbers.
    // The extents-overflow B-tree's header node: extentsExt from vib, extNodeSize and
    // extRootNode. False when it is missing, unsound or of a refused node size.
    bool loadExtentsTree(uint64_t volumeBlocks);
    // The catalog B-tree's header node: catalogExt from vib's eight extents, catNodeSize,
    // catRootNode and firstLeafNode; answers the header record (none as above).
    std::optional<BTHeaderRecord> loadCatalogTree(uint64_t volumeBlocks);
    // catalogExt anew: vib's eight extents and those beyond them in the extents-overflow file.
    void completeCatalogExtents(uint64_t volumeBlocks, const std::function<bool()>& stopped = {});

protected:
    enum class ReadPolicy { Scan, Preview, Save };
    bool readWithPolicy(uint64_t sector, int32_t size, void* buffer, ReadPolicy policy,
                        uint64_t* bytesRead = nullptr);

    std::string path_;
    ReadFailures readFailures_;
    std::string cPath_;
    uint64_t sizeInBytes_ = 0;
    uint64_t sizeInSect_ = 0;
    std::string model_;
    std::string serial_;
    std::string revision_;
    int32_t u32BytesInSector_ = 0;
    int32_t blockSize_ = 0;
    std::atomic<bool> abortVolumeScan_{false};
    std::atomic<bool> timerFireMethodCanRun_{false};
    Value dataUpdate_ = Value::dictionary();

public:
    // HFS+ records, copied raw out of a sector buffer, are turned to host order in place, once.
    // Only the fields the HFS+ readers use are turned; the others stay as read (the readers
    // rely on exactly that set).
    static void convertVIB(VolumeInformationBlock* vib) { hfsplus::convertVIB(vib); }
    static void convertMDB(MasterDirectoryBlock* mdb) { hfsplus::convertMDB(mdb); }
    static void convertBTNodeDesc(BTNodeDescriptor_* d) { hfsplus::convertBTNodeDesc(d); }
    static void convertBTHdrRec(BTHeaderRecord* header) { hfsplus::convertBTHdrRec(header); }
    // False, with the name left in disk order, when the name length exceeds 255.
    static bool convertHPlusCatalogKey(HFSPlusCatalogKey_* key) { return hfsplus::convertHPlusCatalogKey(key); }
    static void convertHPlusCatalogFolder(HFSPlusCatalogFolder_* f) { hfsplus::convertHPlusCatalogFolder(f); }
    static void convertHPlusCatalogFile(HFSPlusCatalogFile_* f) { hfsplus::convertHPlusCatalogFile(f); }
    static void convertHPlusExtentKey(HFSPlusExtentKey_* key) { hfsplus::convertHPlusExtentKey(key); }
    // Descriptors up to the first zero start block.
    static void convertHPlusExtRec(HFSPlusExtentRecord_* record) { hfsplus::convertHPlusExtRec(record); }
    // UTF-16 units (any alignment); a count of 0 or less changes nothing.
    static void convertDMediaBigUniCharArrayToHost(void* units, int32_t length) {
        hfsplus::convertDMediaBigUniCharArrayToHost(units, length);
    }
    static void convertDMediaLittleUniCharArrayToHost(void* units, int32_t length) {
        hfsplus::convertDMediaLittleUniCharArrayToHost(units, length);
    }

    VolumeInformationBlock vib{}; // the HFS+ volume header, in host order once read
    MasterDirectoryBlock mdb{};   // the HFS wrapper's master directory block

    // Partition maps. initialize() detects the map (GPT, else MBR, else Apple map), fills
    // volumePMArray, names its entries and appends a copy of each to partitions.
    void initialize(Value::Array& partitions);
    void readAndInterpretMBR();
    void readAndInterpretGPT();
    void readAndInterpretPM();
    // Appends the entries of the table at tableSector; links to further extended boot
    // records count from firstExtOffset, everything else from the table itself.
    void fillPTList(std::vector<MBRRawEntry>& list, uint64_t tableSector, uint64_t firstExtOffset);
    // Every entry of the MBR and its chain of extended boot records, in table order.
    std::vector<MBRRawEntry> readMBRChain();

    // Partition naming: each entry of volumePMArray gets the name its own file system holds.
    void getVolumeNamesGPT();
    void getVolumeNamesPM();
    // The name the file system of a partition entry ("Volume Start", "Content") holds, set
    // as its "Volume Name"; the entry is left alone when none is read.
    void nameVolume(Value& entry);
    // Set, a failed read only answers false: a look at a device that nobody asked to scan
    // (the drive list) neither alerts nor quits.
    bool quietReads = false;

protected:
    // One zeroed sector's worth of bytes at sector (zeros where the read failed or ended).
    std::vector<uint8_t> readZeroedSectors(uint64_t sector, int32_t count);
    // False for an empty partition or one that starts past the disk's end; a partition that
    // runs past the end is cut to the disk.
    bool fitsOnDisk(uint64_t start, uint64_t& sizeInSectors) const;
    Value partitionDictionary(uint64_t start, uint64_t sizeInSectors, const std::string& name,
                              const char* content) const;
    void nameExFATPartition(Value& entry);
    void nameFATPartition(Value& entry);
    // An APFS container: the name of its first volume that reads, else "APFS Container".
    void nameAPFSContainer(Value& entry);
    // That volume name, read through block 0's container superblock and the container's
    // object map; "" when none reads.
    std::string firstAPFSVolumeName(uint64_t start);
    // What a partition whose type several file systems share holds, read from its first
    // sector: the FAT type, exFAT, or "".
    std::string sharedTypeContent(uint64_t start);

public:
    // HFS+ node addressing, for the passes, the partition naming and the lost-volume scan: the
    // first device sector of a catalog or extents-overflow node (0 when it maps to none: a node
    // in a hole or past the extents; a node number with the top bit set names no
    // extents-overflow node), and the overflow extents of a fork from startBlock on (nothing
    // when extRootNode is 0). With sectorsLeft, also how many sectors of the node's extent lie
    // from the node on.
    uint64_t catalogNodeToSector(uint32_t node, uint64_t* sectorsLeft = nullptr) const;
    uint64_t extentsNodeToSector(uint32_t node, uint64_t* sectorsLeft = nullptr) const;
    // stopped is polled before each node: null when it answers true before the leaves are
    // reached, the extents so far after.
    std::optional<std::vector<Extent>> extentsForID(uint32_t fileID, uint8_t forkType, uint32_t startBlock,
                                                    uint32_t totalBlocks,
                                                    const std::function<bool()>& stopped = {});

    // The lost-volume scan. result receives a copy of each found volume's dictionary at the
    // end; rows one row per found volume as it is found.
    struct VolumeScanLists {
        Value::Array result;
        Value::Array rows;
    };
    void initializeForVolumeThoroughScan(VolumeScanLists& lists);
    bool verifyVIB(const VolumeInformationBlock& header) const;
    // Grades the volume described by vib at HPlusVolStart; alternateSector is 0 for a main
    // header. Appends the volume's dictionary to volumeScanArray unless the grade is "Invalid".
    void verifyVolumeAndGetData(Value::Array& grades, uint64_t alternateSector);

    // Catalog nodes already walked in one grading; the header keys (creation date and total
    // blocks) of the volumes a catalog confirmed.
    std::unique_ptr<BTreeTableClassUInt32> btreeForUsedCatNodeSector;
    std::unique_ptr<BTreeTableClassUInt32> btreeForVIBCreateDate;
    uint64_t volumeScanDeviceReads = 0; // device reads since the last lost-volume scan began

protected:
    // The extents and catalog B-tree headers of the HFS+ volume in vib at HPlusVolStart, whose
    // volumeSectors sectors from there the caller vouches for: fills blockSize, extentsExt,
    // catalogExt (completed from the overflow file) and the node sizes and roots.
    struct HFSPlusTrees {
        bool extentsHeader = false;
        bool catalogHeader = false;
        uint32_t leafRecords = 0;
        uint32_t totalNodes = 0;
        uint32_t freeNodes = 0;
    };
    HFSPlusTrees loadHFSPlusTrees(uint64_t volumeSectors);
    enum class FirstLeaf { Unreadable, NotRoot, Root };
    // The root folder's name from the first record of the catalog's first leaf node.
    FirstLeaf readRootFolderName(std::string& name);
    bool catalogHeaderAt(uint64_t volumeStart, const VolumeInformationBlock& header);
    void nameHFSPlusPartition(Value& entry);
    void nameAppleMapPartition(Value& entry);
    // The name of the HFS+ volume in vib at HPlusVolStart, when its root folder holds one.
    void nameFromRootFolder(Value& entry);
};

// Stateless reader given a path with every call, as the file-type checkers use it.
class ReadVolume {
public:
    // On failure shows "!Error" with the system error number, and logs it. With failures (a
    // scan's), only the scan's first failure shows the alert; every one is counted there.
    bool readSaveSector(uint64_t sector, uint32_t size, uint32_t bytesPerSector, void* buffer,
                        const std::string& volumePath, ReadFailures* failures = nullptr);
    // The application delegate's reader: the same read, silent on failure.
    static bool readSaveSectorSilently(uint64_t sector, uint32_t size, uint32_t bytesPerSector, void* buffer,
                                       const std::string& volumePath);
};
