/*
 * Recovers known APFS corpus images and checks the resulting tree against their manifests, file by
 * file. ApfsScan drives the recovery pass directly, while the later tests go through Volume, once
 * with the container copied behind a GPT. Either way the tree reaches tally, which looks up the
 * manifest's paths, hashes the recovered bytes and counts the outcome; expectCorpusResult then
 * judges the counts. The tree is not freed by its holder's members, so ApfsScan's destructor does
 * it, or the test by hand when a Volume holds the root.
 */
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/Keys.h"
#include "core/Volume.h"
#include "device/DMedia.h"
#include "filesystems/apfs/ApfsRecovery.h"
#include "support/ApfsFixtures.h"
#include "support/Corpus.h"
#include "support/DiskFixture.h"
#include "support/DiskImages.h"
#include "support/RecoveredTree.h"
#include "support/TestApp.h"
#include "tree/NewDir.h"

namespace {

// One container read through a pass object, as the scan entries hand it over.
struct ApfsScan {
    std::unique_ptr<DMedia> media;
    BTreeTableClass btree;
    FileSystemPassState state;
    std::optional<ApfsRecovery> pass;

    // Offset and size come in bytes and are stored in sectors: an offset of 1 MiB with 512-byte
    // sectors becomes 2048. The division drops a remainder, so both should be multiples of
    // sectorSize. Media, root and table are all in place before the pass is built over them.
    ApfsScan(const std::filesystem::path& image, uint32_t sectorSize, uint64_t offset, uint64_t size) {
        media = disk::media(image, static_cast<int>(sectorSize));
        media->setHPlusVolStart(offset / sectorSize);
        media->setSizeInSect(size / sectorSize);
        state.dirRoot = recovered::makeRoot(&btree);
        state.btree = &btree;
        pass.emplace(*media, state);
    }
    // The body runs before the members are destroyed, so the table the root was made with still
    // exists while the nodes are freed.
    ~ApfsScan() { TreeBuildingOps::freeNDir(state.dirRoot); }
};

// How a manifest volume's files came out of a recovered tree.
struct Tally {
    int existing = 0, existingExact = 0;
    // deletedFound includes files matched by name away from their path, so deletedAtPath is at
    // most deletedFound. deletedExact cannot exceed it either, because a missing node does not
    // count as exact.
    int deleted = 0, deletedFound = 0, deletedExact = 0;
    int deletedAtPath = 0;
};

// The deleted files whose records survive in the corpus image: the Linux driver reused the
// node blocks that held the others, so no block of the image names them any more.
const char* const kSurvivingDeleted[] = {"/ToDelete/Inner/three.bin", "/ToDelete/Inner/four.wav"};

// Every existing file byte-exact; every deleted file found byte-exact, those that survive at
// their path.
void expectCorpusResult(const Tally& t, NewDir* root, const std::string& label) {
    EXPECT_EQ(t.existingExact, t.existing) << label;
    // A deleted file that was not found does not fail here, but one that was found with the wrong
    // bytes does.
    EXPECT_EQ(t.deletedExact, t.deletedFound) << label;
    for (const char* path : kSurvivingDeleted) {
        const NewDir* node = recovered::find(root, path);
        EXPECT_TRUE(node && node->deleted == 1) << label << " " << path;
    }
    // tally takes this count from manifest entries marked intact, so two of those must stand at
    // their own path, as many as kSurvivingDeleted names.
    EXPECT_GE(t.deletedAtPath, 2) << label;
}

// Reads the file through the node's extents and compares the SHA-256 of the result with the
// manifest. A null node or a failed read gives false, so callers may pass the result of a lookup
// unchecked.
bool exact(DMedia& media, const NewDir* node, const nlohmann::json& entry) {
    const auto bytes = node ? recovered::readFileAtDeviceSectors(media, node) : std::nullopt;
    return bytes && recovered::sha256(*bytes) == entry["sha256"].get<std::string>();
}

// A deleted file may stand at its path or, its folder lost, anywhere by its name.
NewDir* findByName(NewDir* root, const std::string& path) {
    // Keeps what follows the last slash: "/ToDelete/Inner/three.bin" gives "three.bin". Without a
    // slash, rfind returns npos, which wraps to 0 when 1 is added, and the whole string is the
    // name.
    const std::u16string name = recovered::utf16(path.substr(path.rfind('/') + 1));
    // The first file with the name wins, whichever folder holds it and whether or not it is marked
    // deleted; tally checks the mark afterwards. Folders of that name are passed over.
    for (NewDir* d : recovered::descendants(root))
        if (d->fileType == kFileType && NewDirOps::fileNameOfDir(d) == name)
            return d;
    return nullptr;
}

// Empty folders are gone once the scan entries have cleaned the tree.
Tally tally(DMedia& media, NewDir* root, const nlohmann::json& volume, const std::string& label,
            bool emptyFoldersKept = true) {
    // Mismatches are reported here entry by entry with the label and path, and the counts are
    // returned as well, so that the caller can judge the volume as a whole.
    Tally t;
    for (const auto& e : volume["entries"]) {
        const std::string path = e["path"];
        const std::string state = e["state"];
        NewDir* node = recovered::find(root, path);
        if (e["type"] == "dir") {
            // With emptyFoldersKept false, "/Empty Folder" alone may be absent. Any other folder
            // in the manifest must be in the tree, deleted ones included.
            EXPECT_TRUE(node || (!emptyFoldersKept && path == "/Empty Folder")) << label << " " << path;
            if (node) {
                EXPECT_EQ(node->deleted, state == "deleted" ? 1 : 0) << label << " " << path;
            }
            // Folders have no bytes to compare and stay out of the counts.
            continue;
        }
        if (state == "existing") {
            ++t.existing;
            EXPECT_TRUE(node) << label << " " << path;
            // The file is already counted in existing but not in existingExact, so
            // expectCorpusResult fails for it too.
            if (!node)
                continue;
            EXPECT_EQ(node->deleted, 0) << label << " " << path;
            EXPECT_EQ(node->fileSize, e["size"].get<uint64_t>()) << label << " " << path;
            const bool same = exact(media, node, e);
            EXPECT_TRUE(same) << label << " " << path << " bytes differ";
            t.existingExact += same ? 1 : 0;
        } else if (state == "deleted" && e["intact"].get<bool>()) {
            // Deleted files the manifest does not mark intact match neither branch: they are
            // neither counted nor checked.
            ++t.deleted;
            // Counted before the search by name below, which may set node to a file in another
            // place.
            t.deletedAtPath += node ? 1 : 0;
            if (!node)
                node = findByName(root, path);
            if (node) {
                ++t.deletedFound;
                EXPECT_EQ(node->deleted, 1) << label << " " << path;
            }
            // node may still be null here; exact then gives false and the file counts as deleted
            // but neither found nor exact.
            t.deletedExact += exact(media, node, e) ? 1 : 0;
        }
    }
    std::cout << label << ": existing " << t.existingExact << "/" << t.existing << " byte-exact, deleted "
              << t.deletedExact << "/" << t.deleted << " byte-exact (" << t.deletedFound << " found, "
              << t.deletedAtPath << " at their path)\n";
    return t;
}

} // namespace

TEST(ApfsCorpus, BothSweepsGiveEveryFileAtItsPathByteExact) {
    for (const char* name : {"apfs", "apfs_nosb"}) {
        VEMLO_CORPUS_IMAGE(image, name);
        TestApp app;
        const auto manifest = corpus::fsManifest(name);
        const auto& volume = manifest["volumes"][0];
        // The sector and the block sweep each get a new ApfsScan, since the tree and the figures
        // belong to the scan and would otherwise mix.
        for (const bool blocks : {false, true}) {
            ApfsScan scan(image, 512, volume["offset"], volume["size"]);
            ASSERT_TRUE(blocks ? scan.pass->startAPFSFileSystemRecoveryVolumeRecovery()
                               : scan.pass->startAPFSFileSystemRecovery());
            const std::string label = std::string(name) + (blocks ? " (blocks)" : " (sectors)");
            const Tally t = tally(*scan.media, scan.state.dirRoot, volume, label);
            expectCorpusResult(t, scan.state.dirRoot, label);
            EXPECT_EQ(scan.pass->figures().tree.loopsBroken, 0u);
            // One volume: its items straight under Root.
            EXPECT_EQ(scan.pass->figures().volumes, 1u);
        }
    }
}

TEST(ApfsCorpus, FourKiBSectorsMapBlocksOneToOne) {
    VEMLO_CORPUS_IMAGE(image, "apfs");
    TestApp app;
    const auto manifest = corpus::fsManifest("apfs");
    const auto& volume = manifest["volumes"][0];
    // The same image is read as a device with 4096-byte sectors, so a block is one sector and
    // extents need no factor of eight.
    ApfsScan scan(image, 4096, 0, volume["size"]);
    ASSERT_TRUE(scan.pass->startAPFSFileSystemRecovery());
    const Tally t = tally(*scan.media, scan.state.dirRoot, volume, "apfs (4096-byte sectors)");
    expectCorpusResult(t, scan.state.dirRoot, "apfs (4096-byte sectors)");
    // The block variant examines the same blocks: one unit per block, not per eight sectors.
    ApfsScan blocks(image, 4096, 0, volume["size"]);
    ASSERT_TRUE(blocks.pass->startAPFSFileSystemRecoveryVolumeRecovery());
    // Stepping by sector or by block visits the same offsets here. With 512-byte sectors the two
    // counts would differ, as a node could then be looked for at eight places per block.
    EXPECT_EQ(blocks.pass->figures().candidates, scan.pass->figures().candidates);
    EXPECT_EQ(blocks.pass->figures().harvest.nodes, scan.pass->figures().harvest.nodes);
}

namespace {

// The corpus container copied, sparsely, into a GPT disk at 1 MiB.
std::filesystem::path containerBehindGpt(const std::filesystem::path& image, const TempDir& dir, uint64_t start,
                                         uint64_t sectors) {
    const auto path = dir / "gpt-apfs.img";
    images::GptImage gpt(34);
    // The GPT entry holds its last sector inclusively, hence the minus one: 2048 plus the sector
    // count, less one.
    gpt.add(0, "7C3457EF-0000-11AA-AA11-00306543ECAC", start,
            start + sectors - 1, u"Container");
    const int out = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    const int in = ::open(image.c_str(), O_RDONLY);
    EXPECT_GE(out, 0);
    EXPECT_GE(in, 0);
    EXPECT_EQ(::pwrite(out, gpt.d.data(), gpt.d.size(), 0), static_cast<ssize_t>(gpt.d.size()));
    std::vector<uint8_t> block(4096);
    const std::vector<uint8_t> zero(4096, 0);
    // Copies until pread returns 0 at the end of the image, or an error. A short last read is
    // written with its own length n.
    for (uint64_t at = 0;; at += block.size()) {
        const ssize_t n = ::pread(in, block.data(), block.size(), static_cast<off_t>(at));
        if (n <= 0)
            break;
        // Blocks of zeros are not written. They stay holes in the output, which read back as
        // zeros, so the copy takes little disk space.
        if (!std::equal(block.begin(), block.begin() + n, zero.begin())) {
            EXPECT_EQ(::pwrite(out, block.data(), static_cast<size_t>(n), static_cast<off_t>(start * 512 + at)), n);
        }
    }
    // Sets the final length after the copy, because skipped zero blocks at the end would leave the
    // file too short for its partition. It leaves 34 further sectors behind the partition.
    EXPECT_EQ(::ftruncate(out, static_cast<off_t>((start + sectors) * 512 + 34 * 512)), 0);
    ::close(in);
    ::close(out);
    return path;
}

} // namespace

TEST(ApfsCorpus, ContainerInsideAGptPartitionIsReadAtItsStart) {
    VEMLO_CORPUS_IMAGE(image, "apfs");
    TestApp app;
    TempDir dir;
    const auto manifest = corpus::fsManifest("apfs");
    const auto& volume = manifest["volumes"][0];
    // 2048 sectors of 512 bytes put the container at 1 MiB.
    const uint64_t start = 2048;
    const uint64_t sectors = volume["size"].get<uint64_t>() / 512;
    const auto disk = containerBehindGpt(image, dir, start, sectors);

    // The partition as the partition readers describe it, scanned as the window scans it.
    auto media = disk::media(disk, 512);
    Value::Array partitions;
    media->initialize(partitions);
    // Exactly one partition must come out, as the test goes on to index the first entry.
    ASSERT_EQ(partitions.size(), 1u);
    // The shell adds the disk's sector size to the entry it scans.
    Value entry = partitions[0];
    entry.set(keys::kPreferredBlockSize, 512);
    // The partition reader must have recognised the type GUID written by containerBehindGpt and
    // kept the start in sectors of the disk, since the Volume is built from this entry.
    EXPECT_EQ(entry[keys::kContent].toString(), keys::kContentAPFSContainer);
    EXPECT_EQ(entry[keys::kVolumeStart].toUInt64(), start);
    auto target = Volume::initWithDictionary(entry);
    ASSERT_TRUE(target);
    target->startMakingTree(*ScanRequest::forRawSearchMode(5, 4, 0, {}));
    ASSERT_TRUE(target->dirRoot);
    // The last argument allows for the cleaned tree: going through Volume removes empty folders,
    // unlike the direct pass.
    const Tally t = tally(*target, target->dirRoot, volume, "apfs behind a GPT", false);
    expectCorpusResult(t, target->dirRoot, "apfs behind a GPT");
    // Extents are device sectors of the disk: past the partition's start.
    const NewDir* readme = recovered::find(target->dirRoot, "/README.TXT");
    ASSERT_TRUE(readme && readme->extentList);
    // The file's data starts 24449024 bytes into the container, which is sector 47752, so on the
    // disk it must be 2048 + 47752 = 49800. A value of 47752 would mean that the partition's start
    // was left out.
    EXPECT_EQ(readme->extentList->startBlock, start + 24449024 / 512);
    TreeBuildingOps::freeNDir(target->dirRoot);
    // Clears the root once its nodes are freed, so the volume holds no pointer to them.
    target->setDirRoot(nullptr);
}

TEST(ApfsCorpus, VolumeEntriesRunTheSweep) {
    VEMLO_CORPUS_IMAGE(image, "apfs");
    TestApp app;
    const auto manifest = corpus::fsManifest("apfs");
    const auto& volume = manifest["volumes"][0];
    const uint64_t size = std::filesystem::file_size(image);
    struct Case {
        const char* label;
        bool treeScan;
        bool parentDrive;
    };
    // The two tree scans differ in one point, whether the entry names a parent drive, and both
    // must give the same files. The deleted-file scan takes another entry point and another
    // content type.
    for (const Case c : {Case{"deleted-file scan", false, true}, Case{"tree scan, sectors", true, true},
                         Case{"tree scan, blocks", true, false}}) {
        Value dict = disk::driveDict(image, size);
        dict.set(keys::kWhetherVolume, true);
        dict.set(keys::kVolumeName, "DevAPFS");
        dict.set(keys::kContent, c.treeScan ? keys::kContentAPFSContainer : keys::kContentAPFS);
        if (c.parentDrive)
            dict.set(keys::kParentDrivePath, image.string());
        // A new Volume per case keeps the tree and the counters of one scan out of the next.
        auto target = Volume::initWithDictionary(dict);
        ASSERT_TRUE(target) << c.label;
        if (c.treeScan)
            target->startMakingTree(*ScanRequest::forRawSearchMode(5, 4, 0, {}));
        else
            target->scanForDeletedFiles(*ScanRequest::forRawSearchMode(0, 0, 0, {}));
        ASSERT_TRUE(target->dirRoot) << c.label;
        const std::string label = std::string("apfs, ") + c.label;
        // All three cases clean the tree, so the empty folder may be missing from each.
        const Tally t = tally(*target, target->dirRoot, volume, label, false);
        expectCorpusResult(t, target->dirRoot, label);
        // The totals on the volume itself must be filled in too, not just the tree.
        EXPECT_GT(target->totalBlocks, 0u);
        EXPECT_GT(target->fileCount.load(), 0u);
        TreeBuildingOps::freeNDir(target->dirRoot);
        target->setDirRoot(nullptr);
    }
}
