#include <random>

#include <gtest/gtest.h>

#include "common/Globals.h"
#include "common/Keys.h"
#include "tree/NewDir.h"
#include "core/Volume.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/MainThread.h"
#include "support/KeyedArchiveCheck.h"
#include "support/TestApp.h"

namespace {

Value diskDictionary(uint64_t size, int bps) {
    Value d = Value::dictionary();
    d.set(keys::kWhetherDiskDict, true);
    d.set(keys::kPreferredBlockSize, bps);
    d.set(keys::kPath, "/dev/sdb");
    d.set(keys::kSize, size);
    d.set(keys::kDeviceModel, "Model X");
    d.set(keys::kDeviceSerial, "S123");
    d.set(keys::kDeviceRevision, "1.0");
    return d;
}

Value mountedDictionary(const char* content) {
    Value d = Value::dictionary();
    d.set(keys::kWhetherVolume, true);
    d.set(keys::kPreferredBlockSize, 4096);
    d.set(keys::kPath, "/dev/sdb2");
    d.set(keys::kSize, uint64_t{1} << 30);
    d.set(keys::kVolumeName, "Data");
    d.set(keys::kParentDrivePath, "/dev/sdb");
    d.set(keys::kContent, content);
    d.set(keys::kSupportFileSystemRecovery, true);
    d.set(keys::kDeviceModel, "Model X");
    return d;
}

Value partitionDictionary(int scanType) {
    Value d = Value::dictionary();
    d.set(keys::kPreferredBlockSize, 512);
    d.set(keys::kPath, "/dev/sdc");
    d.set(keys::kVolumeName, "Found");
    d.set(keys::kVolumeSizeInSectors, uint64_t{409600});
    d.set(keys::kVolumeStart, uint64_t{2048});
    d.set(keys::kVolumeScanType, scanType);
    d.set(keys::kWhetherAlternateSector, uint64_t{411646});
    d.set(keys::kContent, "Apple_HFS");
    d.set(keys::kDeviceModel, "Model Y");
    d.set(keys::kDeviceSerial, "S9");
    d.set(keys::kDeviceRevision, "2");
    return d;
}

std::vector<std::string> keysOf(const nlohmann::ordered_json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.key()[0] != '$')
            out.push_back(it.key());
    return out;
}

// A Volume archive with one value of the wrong kind.
struct WrongKinds {
    static constexpr std::string_view kArchiveClassName = "Volume";
    const char* key;
    bool asText;
    void encodeWithCoder(KeyedArchiver& c) const {
        c.encodeInt32("volumeScanType", 2);
        if (asText)
            c.encodeObject(key, Value("text"));
        else
            c.encodeObject(key, Value(7));
    }
};

// Frees the tree a scan entry made and clears the root.
void freeTree(Volume& v) {
    NewDir* root = v.dirRoot.exchange(nullptr);
    if (root)
        TreeViewingOps::freeNDir(&root);
}

struct RootGuard {
    Volume& v;
    ~RootGuard() { freeTree(v); }
};

} // namespace

TEST(Volume, BuildsFromEachKindOfDictionary) {
    gStopScan = true;
    auto disk = Volume::initWithDictionary(diskDictionary(1'000'000'000'000, 512));
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->sizeInSect(), 1'953'125'000u);
    EXPECT_EQ(disk->totalBlocks, 1'953'125'000u);
    EXPECT_EQ(disk->volumeScanType, 3);
    EXPECT_EQ(disk->maxFileID, 9u);
    EXPECT_EQ(disk->blockSize(), 1);
    EXPECT_EQ(disk->cPath(), "/dev/sdb");
    EXPECT_EQ(disk->model(), "Model X");
    EXPECT_TRUE(disk->btree);
    EXPECT_EQ(disk->btreeAdvScan, nullptr);
    EXPECT_FALSE(gStopScan);
    EXPECT_EQ(gBytesPerSector, 512u);
    EXPECT_EQ(Volume::initWithDictionary(diskDictionary(1000, 512))->sizeInSect(), 1u); // rounded down

    auto mounted = Volume::initWithDictionary(mountedDictionary("APFS"));
    ASSERT_TRUE(mounted);
    EXPECT_EQ(gBytesPerSector, 4096u);
    EXPECT_EQ(mounted->volumeScanType, 2);
    EXPECT_EQ(mounted->sizeInSect(), (uint64_t{1} << 30) / 4096);
    EXPECT_EQ(mounted->totalBlocks, 0u);
    EXPECT_EQ(mounted->blockSize(), 0);
    EXPECT_EQ(mounted->vibAtSector, 0u); // byte 1024 lies in sector 0 of 4096 bytes
    EXPECT_EQ(mounted->startSector, uint64_t{0});
    EXPECT_EQ(mounted->supportsFileSystemRecovery, 1);
    EXPECT_EQ(mounted->parentDrivePath, "/dev/sdb");
    // An APFS container is the partition itself here: reads never go through the whole disk.
    EXPECT_EQ(mounted->cPath(), "/dev/sdb2");
    EXPECT_EQ(mounted->path(), "/dev/sdb2");
    EXPECT_TRUE(mounted->btreeNormalScan && mounted->btreeFirstFileBlock);

    for (int type : {0, 1}) {
        auto p = Volume::initWithDictionary(partitionDictionary(type));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->volumeScanType, type);
        EXPECT_EQ(p->vibAtSector, type == 1 ? 411646u : 0u);
        EXPECT_EQ(p->startSector, uint64_t{2048});
        EXPECT_EQ(p->HPlusVolStart, 2048u);
        EXPECT_EQ(p->sizeInSect(), 409600u);
        EXPECT_EQ(p->volumeContent, "Apple_HFS");
        ASSERT_TRUE(p->btree);
        EXPECT_EQ(p->btreeAdvScan, p->btree.get());
        EXPECT_EQ(p->maxFileID, 0u);
        p->resetSigArraysAndBtreesAndOthers();
        EXPECT_EQ(p->maxFileID, 9u);
    }

    Value notMounted = mountedDictionary("FAT32");
    notMounted.set(keys::kWhetherVolume, false);
    auto bare = Volume::initWithDictionary(notMounted);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->model(), "Model X");
    EXPECT_EQ(bare->path(), "");
    EXPECT_EQ(bare->u32BytesInSector(), 0);
    EXPECT_EQ(bare->volumeScanType, 0);

    Value noSectorSize = diskDictionary(1000, 512);
    noSectorSize.remove(keys::kPreferredBlockSize);
    EXPECT_FALSE(Volume::initWithDictionary(noSectorSize));
    Value noContent = partitionDictionary(0);
    noContent.remove(keys::kContent);
    EXPECT_FALSE(Volume::initWithDictionary(noContent));
}

TEST(Volume, ResetForFreshAndResumedScans) {
    for (uint8_t resumed : {0, 1}) {
        auto v = Volume::initWithDictionary(partitionDictionary(0));
        ASSERT_TRUE(v);
        v->entryCount = 40;
        v->fileCount = 30;
        v->dataSize = 1 << 20;
        v->maxFileID = 77;
        v->blocksStartsAtSector = 12;
        v->mp3DoneArray = {5, 6};
        v->catalogExt = {Extent{1, 2}};
        v->hfsPlus.orphEntriesTotal = 3;
        v->setStopTreeThread(1);
        v->setOpenedScanInfo(1);
        BTreeTableClass* oldTree = v->btree.get();
        v->autoCrashRecovery = resumed;
        v->resetSigArraysAndBtreesAndOthers();
        EXPECT_EQ(v->entryCount, resumed ? 40u : 0u);
        EXPECT_EQ(v->fileCount, resumed ? 30u : 0u);
        EXPECT_EQ(v->dataSize, resumed ? uint64_t{1} << 20 : 0u);
        EXPECT_EQ(v->maxFileID, resumed ? 77u : 9u);
        EXPECT_EQ(v->blocksStartsAtSector, resumed ? 12u : 0u);
        EXPECT_EQ(v->mp3DoneArray.size(), resumed ? 2u : 0u);
        EXPECT_TRUE(v->catalogExt.empty());
        EXPECT_EQ(v->hfsPlus.orphEntriesTotal, 0u);
        EXPECT_EQ(v->stopTreeThread(), 0);
        EXPECT_FALSE(gStopScan);
        EXPECT_EQ(v->openedScanInfo, 0);
        EXPECT_EQ(v->dirFirstSigFound, nullptr);
        // A fresh scan keeps the trees made at construction; a resumed one gets new ones.
        EXPECT_EQ(v->btree.get() == oldTree, !resumed);
        EXPECT_EQ(v->btreeAdvScan, v->btree.get());
    }
    Volume v;
    v.setStopTreeThread(1);
    EXPECT_TRUE(gStopScan);
    EXPECT_EQ(v.stopTreeThread(), 1);
    v.setStopTreeThread(0);
    EXPECT_FALSE(gStopScan);
    EXPECT_EQ(v.stopTreeThread(), 0);
}

TEST(Volume, ArchivesTheKeySetOfItsKind) {
    struct Case {
        const char* name;
        Value dictionary;
        std::vector<std::string> keys;
    };
    const std::vector<std::string> tail = {"HPlusVolStart", "blockSize", "totalBlocks"};
    const std::vector<Case> cases = {
        {"mounted",
         mountedDictionary("FAT32"),
         {"volumeScanType",
          "volumeName",
          "volumeContent",
          "scanMode",
          "path",
          "sizeInSect",
          "HPlusVolStart",
          "blockSize",
          "totalBlocks",
          "supportsFileSystemRecovery",
          "u32BytesInSector",
          "parentDrivePath",
          "blocksStartsAtSector",
          "entryCount",
          "folderCount",
          "fileCount",
          "dataSize",
          "startPos",
          "endPos",
          "maxFileID",
          "u32RootDirectoryStart",
          "u32RootDirectorySectors"}},
        {"partition",
         partitionDictionary(1),
         {"volumeScanType",
          "startSector",
          "volumeName",
          "volumeContent",
          "scanMode",
          "path",
          "model",
          "serial",
          "revision",
          "sizeInSect",
          "HPlusVolStart",
          "blockSize",
          "totalBlocks",
          "u32BytesInSector",
          "blocksStartsAtSector",
          "entryCount",
          "folderCount",
          "fileCount",
          "dataSize",
          "startPos",
          "endPos",
          "maxFileID",
          "u32RootDirectoryStart",
          "u32RootDirectorySectors"}},
        {"disk",
         diskDictionary(1 << 20, 512),
         {"volumeScanType",
          "path",
          "model",
          "serial",
          "revision",
          "sizeInSect",
          "HPlusVolStart",
          "blockSize",
          "totalBlocks",
          "u32BytesInSector",
          "blocksStartsAtSector",
          "entryCount",
          "folderCount",
          "fileCount",
          "dataSize",
          "startPos",
          "endPos",
          "maxFileID",
          "u32RootDirectoryStart",
          "u32RootDirectorySectors"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = Volume::initWithDictionary(c.dictionary);
        ASSERT_TRUE(v);
        if (v->volumeScanType != 3)
            v->setScanMode("Advanced Scan");
        v->setEntryCount(12);
        v->setFolderCount(3);
        v->setFileCount(9);
        v->setDataSize(uint64_t{5} << 32);
        v->setMaxFileID(4000000000u);
        v->setRawSearchStart(12.5f, 87.25f);
        v->blocksStartsAtSector = 96;
        v->fat.u32RootDirectoryStart = 500;
        v->createRoot();
        RootGuard guard{*v};

        const auto bytes = v->archivedData();
        auto back = Volume::unarchive(bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->volumeScanType, v->volumeScanType);
        EXPECT_EQ(back->path(), v->path());
        EXPECT_EQ(back->cPath(), v->path());
        EXPECT_EQ(back->volumeName, v->volumeName);
        EXPECT_EQ(back->volumeContent, v->volumeContent);
        EXPECT_EQ(back->scanMode, v->scanMode);
        EXPECT_EQ(back->sizeInSect(), v->sizeInSect());
        EXPECT_EQ(back->HPlusVolStart, v->HPlusVolStart);
        EXPECT_EQ(back->u32BytesInSector(), v->u32BytesInSector());
        EXPECT_EQ(back->entryCount, 12u);
        EXPECT_EQ(back->folderCount, 3u);
        EXPECT_EQ(back->fileCount, 9u);
        EXPECT_EQ(back->dataSize, uint64_t{5} << 32);
        EXPECT_EQ(back->maxFileID, 4000000000u);
        EXPECT_EQ(back->startPos, 12.5f);
        EXPECT_EQ(back->endPos, 87.25f);
        EXPECT_EQ(back->blocksStartsAtSector, 96u);
        EXPECT_EQ(back->fat.u32RootDirectoryStart, 500u);
        // Nothing of the tree, the indexes or the arrays comes back.
        EXPECT_EQ(back->dirRoot, nullptr);
        EXPECT_FALSE(back->btree);
        EXPECT_EQ(back->hfsPlus.advScanFolderArrayNDIR, nullptr);
        const bool mounted = v->volumeScanType == 2;
        EXPECT_EQ(back->parentDrivePath, mounted ? v->parentDrivePath : "");
        EXPECT_EQ(back->supportsFileSystemRecovery, mounted ? 1 : 0);
        EXPECT_EQ(back->model(), mounted ? "" : v->model());
        EXPECT_EQ(back->startSector, mounted ? std::nullopt : v->startSector);

        VEMLO_READ_ARCHIVE_WITH_PYTHON(r, bytes);
        EXPECT_EQ(r.root["$classname"], "Volume");
        EXPECT_EQ(r.root["$classes"], nlohmann::ordered_json::array({"Volume", "DMedia", "NSObject"}));
        EXPECT_EQ(keysOf(r.root), c.keys);
        EXPECT_EQ(r.root["maxFileID"].get<int64_t>(), -294967296); // 32-bit integers, as written
    }
}

TEST(Volume, RestoreCopyAndDescription) {
    auto v = Volume::initWithDictionary(partitionDictionary(0));
    ASSERT_TRUE(v);
    v->setBlockSize(300);
    v->setSizeInSect(2048);
    v->setU32BytesInSector(4096);
    auto back = Volume::unarchive(v->archivedData());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->blockSize(), 300);
    // Held whole rather than cut to 8 bits (which would read 44).
    EXPECT_EQ(back->fat.u8SectorPerCluster, 300u);
    auto copy = back->mutableCopy();
    EXPECT_EQ(copy->volumeScanType, 0);
    EXPECT_EQ(copy->startSector, uint64_t{2048});
    EXPECT_EQ(copy->cPath(), "/dev/sdc");
    EXPECT_EQ(copy->fat.u8SectorPerCluster, 300u);
    EXPECT_EQ(copy->description(), "Found /dev/sdc Model Y S9 2 size:1048576");
}

TEST(Volume, DamagedArchivesGiveNull) {
    auto v = Volume::initWithDictionary(mountedDictionary("FAT32"));
    ASSERT_TRUE(v);
    const auto good = v->archivedData();
    // Another class at the root, and values of the wrong kind.
    Extent e{1, 2};
    EXPECT_FALSE(Volume::unarchive(KeyedArchiver::archivedDataWithRootObject(e)));
    for (const WrongKinds& w : {WrongKinds{"path", false}, WrongKinds{"sizeInSect", true},
                                WrongKinds{"maxFileID", true}, WrongKinds{"startPos", true}})
        EXPECT_FALSE(Volume::unarchive(KeyedArchiver::archivedDataWithRootObject(w))) << w.key;

    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(Volume::unarchive(std::span(good).first(n)));
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        auto bad = good;
        bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        if (auto r = Volume::unarchive(bad)) {
            EXPECT_LE(r->path().size(), good.size());
        }
    }
}

TEST(Extent, ArchivesAsAnObjectWithTwoKeys) {
    const std::vector<Extent> extents = {{5, 8}, {uint64_t{1} << 33, 1}};
    const auto bytes = KeyedArchiver::archivedDataWithRootObjectArray(extents);
    auto back = KeyedUnarchiver::unarchiveObjectArray<Extent>(bytes);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ(*(*back)[0], extents[0]);
    EXPECT_EQ(*(*back)[1], extents[1]);
    Extent copy = extents[1];
    EXPECT_EQ(copy, extents[1]);

    VEMLO_READ_ARCHIVE_WITH_PYTHON(r, bytes);
    ASSERT_TRUE(r.root.is_array());
    EXPECT_EQ(r.root[0]["$classname"], "Extent");
    EXPECT_EQ(keysOf(r.root[0]), (std::vector<std::string>{"startBlock", "blockCount"}));
    EXPECT_EQ(r.root[1]["startBlock"].get<uint64_t>(), uint64_t{1} << 33);
}

TEST(VolumeScan, TimerTickShowsEachProgressOnce) {
    TestApp app;
    Volume v;
    v.myTimerFireMethod();
    Value figures = Value::dictionary();
    figures.set(keys::kFiles, 12);
    EXPECT_TRUE(v.offerProgress(figures));
    v.myTimerFireMethod();
    v.myTimerFireMethod();
    const auto posts = app.controller.progressUpdates();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0][keys::kFiles].toInt64(), 12);
    EXPECT_FALSE(v.timerFireMethodCanRun());
}
