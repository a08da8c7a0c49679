#include <cstring>
#include <fstream>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "common/Keys.h"
#include "tree/NewDir.h"
#include "core/Volume.h"
#include "device/DMedia.h"
#include "filesystems/fat/FatRecovery.h"
#include "support/Corpus.h"
#include "support/DiskFixture.h"
#include "support/RecoveredTree.h"
#include "support/TestApp.h"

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

} // namespace

TEST(FatRecovery, CorpusVolumesGiveEveryReachableFileByteExact) {
    struct Case {
        const char* image;
        size_t volume;
        uint32_t deviceSectorSize; // 0: the volume's own
    };
    // Plain volumes; volumes inside MBR (primary and logical) and GPT partitions; and the
    // 4096-byte-sector volume read through a device of 512-byte sectors.
    const Case cases[] = {{"fat12", 0, 0}, {"fat16", 0, 0},     {"fat16_4k", 0, 0}, {"fat32", 0, 0},
                          {"mbr", 0, 0},   {"mbr", 1, 0},       {"mbr", 3, 0},      {"gpt", 0, 0},
                          {"gpt", 3, 0},   {"fat16_4k", 0, 512}};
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
    const auto& volume = manifest["volumes"][1];
    ASSERT_EQ(volume["fs"], "FAT32");
    const uint64_t sectorSize = volume["sector_size"];
    auto v = Volume::initWithDictionary(
        disk::partitionDict(image, sectorSize, volume["offset"], volume["size"], "DEV_FAT32", "FAT32"));
    ASSERT_TRUE(v);
    v->scanForDeletedFiles(*ScanRequest::forRawSearchMode(0, 0, 0, {}));
    ASSERT_TRUE(v->dirRoot);
    EXPECT_EQ(v->fat.u8SectorPerCluster, 1u);
    EXPECT_EQ(v->blockSize(), 1);
    EXPECT_NE(v->blocksStartsAtSector, 0u);
    EXPECT_EQ(recovered::checkExistingFiles(*v, v->dirRoot, volume), 19);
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
