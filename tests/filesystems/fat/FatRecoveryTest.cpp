#include <cstring>
#include <fstream>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "common/Keys.h"
#include "core/Volume.h"
#include "device/DMedia.h"
#include "device/FileSystemDetection.h"
#include "filesystems/fat/FatRecovery.h"
#include "support/Corpus.h"
#include "support/DiskFixture.h"
#include "support/LittleEndian.h"
#include "support/RecoveredTree.h"
#include "support/TestApp.h"
#include "tree/NewDir.h"

using recovered::utf16;
using recovered::utf8;

namespace {

// The short names mtools gave the corpus's deleted entries, as a deleted entry shows them:
// first character lost to a blank. The same operations made every FAT image alike.
const std::map<std::string, std::string> kDeletedShortNames = {
    {"secret.docx", " ECRET~1.DOC"},
    {"deleted photo.jpg", " ELETE~1.JPG"},
    {"deleted song.ogg", " ELETE~1.OGG"},
    {"résumé – naïve café.txt", " ÉSUMÉ~1.TXT"},
    {"one.txt", " ne.txt"},
    {"two.png", " wo.png"},
    {"three.bin", " hree.bin"},
    {"four.wav", " our.wav"},
    {"del_empty.txt", " EL_EM~1.TXT"},
    {"ToDelete", " ODELETE"},
    {"Inner", " NNER"},
    {"f.bin", " .bin"},
    {"old_draft.txt", " LD_DR~1.TXT"},
};

// One FAT volume of a disk image scanned into a tree.
struct FatScan {
    std::unique_ptr<DMedia> media;
    BTreeTableClass btree;
    BTreeTableClassUInt32 firstBlocks;
    FileSystemPassState state;
    std::atomic<bool> stop{false};
    bool result = false;
    std::optional<FatRecovery> pass;

    FatScan(const std::filesystem::path& image, uint32_t sectorSize, uint64_t offset, uint64_t size,
            const std::string& content) {
        media = disk::media(image, static_cast<int>(sectorSize));
        media->setHPlusVolStart(offset / sectorSize);
        media->setSizeInSect(size / sectorSize);
        state.stopTreeThread = [&] { return stop.load(); };
        state.dirRoot = recovered::makeRoot(&btree);
        state.btree = &btree;
        state.btreeFirstFileBlock = &firstBlocks;
        pass.emplace(*media, state, content);
    }
    ~FatScan() { TreeBuildingOps::freeNDir(state.dirRoot); }
    bool run() { return result = pass->startFATFileSystemRecovery(); }

    // Follows a manifest path; a deleted component goes by its short name.
    NewDir* find(const std::string& path, bool deletedLeaf) const {
        NewDir* at = state.dirRoot;
        size_t begin = 1;
        while (at && begin <= path.size()) {
            const size_t end = std::min(path.find('/', begin), path.size());
            const std::string part = path.substr(begin, end - begin);
            const bool leaf = end == path.size();
            NewDir* next = recovered::child(at, utf16(part));
            if ((!next || (leaf && deletedLeaf)) && kDeletedShortNames.count(part))
                next = recovered::child(at, utf16(kDeletedShortNames.at(part)));
            at = next;
            begin = end + 1;
        }
        return at;
    }
};

struct Recall {
    int existing = 0, existingFound = 0, deletedIntact = 0, deletedFound = 0;
};

Recall checkAgainstManifest(FatScan& scan, const nlohmann::json& volume, const std::string& name) {
    Recall r;
    for (const auto& e : volume["entries"]) {
        const std::string path = e["path"];
        const std::string state = e["state"];
        if (e["type"] == "dir") {
            NewDir* dir = scan.find(path, state == "deleted");
            if (state == "existing" || state == "deleted") {
                EXPECT_TRUE(dir && dir->fileType == kFolderType) << name << " " << path;
                if (dir) {
                    EXPECT_EQ(dir->deleted, state == "deleted" ? 1 : 0) << name << " " << path;
                }
            }
            continue;
        }
        const bool deleted = state == "deleted" && e["intact"].get<bool>();
        if (state != "existing" && !deleted)
            continue;
        (deleted ? r.deletedIntact : r.existing)++;
        NewDir* file = scan.find(path, deleted);
        std::optional<std::vector<uint8_t>> bytes;
        if (file)
            bytes = recovered::readFile(*scan.media, file);
        const bool exact = bytes && recovered::sha256(*bytes) == e["sha256"].get<std::string>();
        (deleted ? r.deletedFound : r.existingFound) += exact ? 1 : 0;
        // What no directory entry can give back: a deleted file whose entry was reused, and a
        // deleted fragmented file, whose freed chain leaves only its first run to guess from.
        const bool reachable =
            !(deleted && (e["fragmented"].get<bool>() || e.contains("later_sibling_created")));
        if (!reachable)
            continue;
        EXPECT_TRUE(file) << name << " " << path;
        if (!file)
            continue;
        EXPECT_EQ(file->deleted, deleted ? 1 : 0) << name << " " << path;
        EXPECT_EQ(file->fileSize, e["size"].get<uint64_t>()) << name << " " << path;
        EXPECT_TRUE(exact) << name << " " << path << " bytes differ";
    }
    return r;
}

int existingFiles(const nlohmann::json& volume) {
    int n = 0;
    for (const auto& e : volume["entries"])
        n += e["type"] == "file" && e["state"] == "existing";
    return n;
}

// A FAT32 volume as mkfs.fat -F 32 -s 8 lays out 64 MiB: 32 reserved sectors, two FATs of
// 128 sectors, 4 KiB clusters, 16,348 of them (fewer than the 65,525 the cluster-count rule
// wants of FAT32). Root in cluster 2 with HELLO.TXT (clusters 4, 5) and DOCS (cluster 3)
// holding NOTE.TXT (cluster 6).
struct SmallFat32 {
    static constexpr uint32_t kSectors = 131072, kReserved = 32, kFatSectors = 128, kPerCluster = 8;
    static constexpr uint32_t kDataStart = kReserved + 2 * kFatSectors;
    std::vector<uint8_t> hello = std::vector<uint8_t>(5000);

    void write(const std::filesystem::path& path) {
        std::vector<uint8_t> head(kDataStart * 512, 0);
        uint8_t* b = head.data();
        b[0] = 0xEB;
        b[1] = 0x58;
        b[2] = 0x90;
        std::memcpy(b + 3, "mkfs.fat", 8);
        putLE16(b + 11, 512);
        b[13] = kPerCluster;
        putLE16(b + 14, kReserved);
        b[16] = 2;
        b[21] = 0xF8;
        putLE32(b + 32, kSectors);
        putLE32(b + 36, kFatSectors);
        putLE32(b + 44, 2);
        std::memcpy(b + 82, "FAT32   ", 8);
        b[510] = 0x55;
        b[511] = 0xAA;
        for (uint32_t copy = 0; copy < 2; ++copy) {
            uint8_t* fat = b + (kReserved + copy * kFatSectors) * 512;
            const uint32_t links[] = {0x0FFFFFF8, 0x0FFFFFFF, 0x0FFFFFFF, 0x0FFFFFFF,
                                      5,          0x0FFFFFFF, 0x0FFFFFFF};
            for (uint32_t c = 0; c < 7; ++c)
                putLE32(fat + 4 * c, links[c]);
        }
        std::vector<uint8_t> data(5 * 4096, 0);
        auto entry = [&](uint32_t cluster, uint32_t slot, const char* name11, uint8_t attributes,
                         uint32_t first, uint32_t size) {
            uint8_t* e = &data[(cluster - 2) * 4096 + 32 * slot];
            std::memcpy(e, name11, 11);
            e[11] = attributes;
            putLE16(e + 20, static_cast<uint16_t>(first >> 16));
            putLE16(e + 26, static_cast<uint16_t>(first));
            putLE32(e + 28, size);
        };
        entry(2, 0, "HELLO   TXT", 0x20, 4, static_cast<uint32_t>(hello.size()));
        entry(2, 1, "DOCS       ", 0x10, 3, 0);
        entry(3, 0, ".          ", 0x10, 3, 0);
        entry(3, 1, "..         ", 0x10, 0, 0);
        entry(3, 2, "NOTE    TXT", 0x20, 6, 4);
        for (size_t i = 0; i < hello.size(); ++i)
            data[2 * 4096 + i] = hello[i] = static_cast<uint8_t>(i * 13 + 1);
        std::memcpy(&data[4 * 4096], "note", 4);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        out.close();
        std::filesystem::resize_file(path, uint64_t{kSectors} * 512);
    }
};

} // namespace

TEST(FatRecovery, SmallFat32VolumeIsDetectedAndListedAsFat32) {
    TestApp app;
    TempDir dir;
    SmallFat32 image;
    const auto path = dir / "fat32_64MiB.img";
    image.write(path);
    const std::string content = FileSystemDetection::fatFileSystemDetermination(path.string(), 512);
    EXPECT_EQ(content, "FAT32");

    // The scan entry on the volume with the content detection gave, and the pass handed the
    // FAT16 text the cluster count alone would give: the layout decides either way.
    for (const std::string& given : {content, std::string("FAT16")}) {
        SCOPED_TRACE(given);
        FatScan scan(path, 512, 0, uint64_t{SmallFat32::kSectors} * 512, given);
        ASSERT_TRUE(scan.run());
        EXPECT_EQ(scan.pass->geometry().type, FatType::FAT32);
        EXPECT_EQ(scan.pass->geometry().clusterCount, 16348u);
        NewDir* hello = scan.find("/HELLO.TXT", false);
        ASSERT_TRUE(hello);
        EXPECT_EQ(recovered::readFile(*scan.media, hello), image.hello);
        NewDir* note = scan.find("/DOCS/NOTE.TXT", false);
        ASSERT_TRUE(note);
        EXPECT_EQ(recovered::readFile(*scan.media, note), (std::vector<uint8_t>{'n', 'o', 't', 'e'}));
    }
    auto v = Volume::initWithDictionary(
        disk::partitionDict(path, 512, 0, uint64_t{SmallFat32::kSectors} * 512, "SMALL", content));
    ASSERT_TRUE(v);
    v->scanForDeletedFiles(Value(Value::Array{Value(1), Value(0), Value::array(), Value(0)}));
    ASSERT_TRUE(v->dirRoot);
    EXPECT_TRUE(recovered::find(v->dirRoot, "/DOCS/NOTE.TXT"));
    EXPECT_TRUE(app.controller.alerts().empty());
    TreeBuildingOps::freeNDir(v->dirRoot);
}

TEST(FatRecovery, CorpusVolumesGiveEveryReachableFileByteExact) {
    struct Case {
        const char* image;
        size_t volume;
        uint32_t deviceSectorSize; // 0: the volume's own
    };
    // Every FAT volume of the plain images and of the MBR (primary and logical), GPT and Apple
    // partition maps; and the 4096-byte-sector volume read through a device of 512-byte sectors.
    std::vector<Case> cases;
    for (const char* image : {"fat12", "fat16", "fat16_4k", "fat32", "mbr", "gpt", "apm"}) {
        const auto manifest = corpus::fsManifest(image);
        for (size_t i = 0; manifest.is_object() && i < manifest["volumes"].size(); ++i)
            if (manifest["volumes"][i]["fs"].get<std::string>().starts_with("FAT"))
                cases.push_back({image, i, 0});
    }
    cases.push_back({"fat16_4k", 0, 512});
    for (const Case& c : cases) {
        VEMLO_CORPUS_IMAGE(image, c.image);
        TestApp app;
        const auto manifest = corpus::fsManifest(c.image);
        const auto& volume = manifest["volumes"][c.volume];
        const std::string name = std::string(c.image) + "/" + volume["fs"].get<std::string>() + "@" +
                                 std::to_string(c.deviceSectorSize);
        const uint32_t sectorSize =
            c.deviceSectorSize ? c.deviceSectorSize : volume["sector_size"].get<uint32_t>();
        FatScan scan(image, sectorSize, volume["offset"], volume["size"], volume["fs"]);
        ASSERT_TRUE(scan.run()) << name;
        EXPECT_TRUE(app.controller.alerts().empty()) << name;
        const Recall r = checkAgainstManifest(scan, volume, name);
        std::cout << name << ": existing " << r.existingFound << "/" << r.existing << ", deleted intact "
                  << r.deletedFound << "/" << r.deletedIntact << "\n";
        EXPECT_EQ(r.existingFound, r.existing) << name;

        // Geometry and counters the later passes read.
        EXPECT_EQ(scan.pass->geometry().clusterBytes(), volume["block_size"].get<uint32_t>()) << name;
        EXPECT_EQ(scan.state.blocksStartsAtSector, scan.pass->geometry().dataStart);
        const auto all = recovered::descendants(scan.state.dirRoot);
        const auto files =
            std::count_if(all.begin(), all.end(), [](NewDir* d) { return d->fileType == kFileType; });
        EXPECT_EQ(scan.state.fileCount, static_cast<uint32_t>(files)) << name;
        EXPECT_EQ(scan.state.entryCount, static_cast<uint32_t>(all.size())) << name;
        EXPECT_EQ(scan.state.dirRoot->childrenCount, all.size()) << name;
    }
}

TEST(FatRecovery, ScanEntryOnALogicalPartition) {
    // The deleted-file scan entry on the FAT32 volume of the MBR image's extended partition:
    // the Volume reads the partition through the whole disk, and each file's bytes come back
    // from startSectorOffset + HPlusVolStart + start x sectorsPerBlock.
    VEMLO_CORPUS_IMAGE(image, "mbr");
    TestApp app;
    const auto manifest = corpus::fsManifest("mbr");
    const auto logical = std::find_if(manifest["volumes"].begin(), manifest["volumes"].end(),
                                      [](const auto& v) { return v["fs"] == "FAT32"; });
    ASSERT_NE(logical, manifest["volumes"].end());
    const auto& volume = *logical;
    const uint64_t sectorSize = volume["sector_size"];
    auto v = Volume::initWithDictionary(
        disk::partitionDict(image, sectorSize, volume["offset"], volume["size"], "DEV_FAT32", "FAT32"));
    ASSERT_TRUE(v);
    v->scanForDeletedFiles(Value(Value::Array{Value(1), Value(0), Value::array(), Value(0)}));
    ASSERT_TRUE(v->dirRoot);
    const uint32_t sectorsPerCluster =
        volume["block_size"].get<uint32_t>() / volume["sector_size"].get<uint32_t>();
    EXPECT_EQ(v->fat.u8SectorPerCluster, sectorsPerCluster);
    EXPECT_EQ(v->blockSize(), static_cast<int32_t>(sectorsPerCluster));
    EXPECT_NE(v->blocksStartsAtSector, 0u);
    EXPECT_EQ(recovered::checkExistingFiles(*v, v->dirRoot, volume), existingFiles(volume));
    const auto all = recovered::descendants(v->dirRoot);
    EXPECT_EQ(v->fileCount.load(), static_cast<uint32_t>(std::count_if(all.begin(), all.end(), [](NewDir* d) {
                  return d->fileType == kFileType;
              })));
    TreeBuildingOps::freeNDir(v->dirRoot);
}

TEST(FatRecovery, ZeroedRootDirectoryEndsAtOnce) {
    // The root region of this copy is zeroed: its first entry ends the listing, and nothing
    // below it is reachable any more.
    VEMLO_CORPUS_IMAGE(image, "fat16_noroot");
    TestApp app;
    const auto manifest = corpus::fsManifest("fat16_noroot");
    const auto& volume = manifest["volumes"][0];
    FatScan scan(image, volume["sector_size"], volume["offset"], volume["size"], volume["fs"]);
    EXPECT_TRUE(scan.run());
    EXPECT_TRUE(app.controller.alerts().empty());
    EXPECT_EQ(scan.state.dirRoot->childList, nullptr);
    EXPECT_EQ(scan.state.entryCount, 0u);
}
