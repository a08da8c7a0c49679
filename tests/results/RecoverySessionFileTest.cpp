/*
 * Saves a tree with its Volume and settings as a session, opens it again and compares, then
 * damages the bytes, makes writes fail and reconnects sessions to disks. saveScanInfo takes a
 * SaveRequest of raw pointers; openScanInfo and openScanInfoBytes return a head check and, if the
 * content could be read whole, a session with its own tree and Volume. rebind comes after opening
 * and edits the Volume's path and the partition lists in place. The file is a 1,024-byte head with
 * marker and version, then the Volume, three modes and the lists, each archive behind a big-endian
 * length.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "common/ByteOrder.h"
#include "common/Keys.h"
#include "core/Volume.h"
#include "platform/KeyedArchiver.h"
#include "results/RecoverySessionFile.h"
#include "results/SessionRebinding.h"
#include "results/TreeSignature.h"
#include "support/Corpus.h"
#include "support/DiskFixture.h"
#include "support/KeyedArchiveCheck.h"
#include "support/RecoveredTree.h"
#include "support/TestApp.h"
#include "tree/TreeBuilder.h"
#include "tree/TreeCleanup.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace rs = recovery_session;
namespace rb = session_rebinding;

// A disk image whose first sectors are its own, and a tree found on it.
struct Fixture {
    TempDir dir;
    std::filesystem::path image = dir / "disk.img";
    std::unique_ptr<Volume> volume;
    TreeBuilder tree;
    rs::ScanSettings settings;

    // The seed decides the bytes of the image. Rebinding recognises a disk by its first sectors,
    // so two fixtures with different seeds act as two different disks.
    explicit Fixture(unsigned seed = 1) {
        Bytes bytes(64 * 1024);
        std::mt19937 rng(seed);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(rng());
        writeFile(image, bytes);
        volume = Volume::initWithDictionary(disk::partitionDict(image, 512, 0, bytes.size(), "Data", "FAT32"));
        NewDir* photos = tree.folder(tree.root, u"Photos");
        NewDir* a = tree.file(photos, u"a.jpg");
        a->fileSize = 5000;
        a->sectorsPerBlock = 1;
        a->complete = kCompleteGood;
        NewDirOps::addDataExtStartBlock(10, 10, a);
        // The third argument makes this a deleted file, the one that deletedChildrenCount must
        // report after opening.
        NewDir* b = tree.file(tree.root, u"gone.txt", true);
        b->fileSize = 12;
        b->selected = 1;
        NewDirOps::addDataExtStartBlock(3, 1, b);
        tree.root->selected = 1;
        TreeCleanup::rearrangeTreeFromDir(tree.root);
        TreeCleanup::rearrangeDeletedTree(tree.root);
        TreeBuildingOps::fillChildrenDirectArrays(tree.root);
        settings.scanMode = 4;
        settings.rawSearchMode = 4;
        settings.isPTListOrPTScanListChosen = 1;
        Value p = Value::dictionary();
        p.set(keys::kPath, image.string());
        p.set("Volume Start", 2048ull);
        p.set("Volume Scan Type", 0);
        // One entry here and two in the scan list, so that a session that swapped the lists would
        // not compare equal.
        settings.partitionListDictArray = {p};
        settings.partitionScanListDictArray = {p, p};
    }
    rs::SaveRequest request() {
        rs::SaveRequest r;
        r.volume = volume.get();
        r.dirRoot = tree.root;
        r.settings = settings;
        return r;
    }
    // EXPECT is used because the function returns a value, and ASSERT works only in functions
    // returning void. The path is the same on each call, so a second save replaces the first.
    std::filesystem::path save() {
        const auto path = dir / "session.zsf";
        const rs::SaveResult r = rs::saveScanInfo(path, request());
        EXPECT_TRUE(r.saved) << r.error;
        return path;
    }
};

TEST(RecoverySessionFileTest, SavedSessionOpensWithEverythingItHeld) {
    TestApp app;
    Fixture f;
    const auto path = f.save();
    const rs::OpenResult r = rs::openScanInfo(path);
    ASSERT_EQ(r.head.check, rs::HeadCheck::Complete);
    ASSERT_TRUE(r.session);
    const rs::OpenedSession& s = *r.session;
    EXPECT_EQ(s.volume->path(), f.image.string());
    EXPECT_EQ(s.volume->volumeName, "Data");
    EXPECT_EQ(s.settings.scanMode, 4);
    EXPECT_EQ(s.settings.rawSearchMode, 4);
    EXPECT_EQ(s.settings.isPTListOrPTScanListChosen, 1);
    EXPECT_EQ(s.settings.partitionListDictArray, f.settings.partitionListDictArray);
    EXPECT_EQ(s.settings.partitionScanListDictArray, f.settings.partitionScanListDictArray);
    ASSERT_TRUE(s.first5Sectors);
    const Bytes image = readFile(f.image);
    EXPECT_EQ(*s.first5Sectors, Bytes(image.begin(), image.begin() + 2560));
    EXPECT_TRUE(s.rootMarked);
    EXPECT_EQ(treeSignature(s.dirRoot.get()), treeSignature(f.tree.root));
    EXPECT_EQ(s.dirRoot->deletedChildrenCount, 1u);
    // 5,000 bytes of a.jpg and 12 of gone.txt: the total includes the deleted file.
    EXPECT_EQ(s.dirRoot->fileSize, 5012u);

    // An outside reader opens the archives: the marker, the version and the Volume.
    const Bytes bytes = readFile(path);
    // Each archive sits behind its own four-byte length, so the version's length follows at 4 +
    // markerLength. Both must fit in 1,024 bytes, because the Volume's length is read at that
    // fixed place.
    const uint32_t markerLength = loadBE32(bytes.data());
    const uint32_t versionLength = loadBE32(bytes.data() + 4 + markerLength);
    EXPECT_LE(8 + markerLength + versionLength, 1024u);
    {
        VEMLO_READ_ARCHIVE_WITH_PYTHON(marker, Bytes(bytes.begin() + 4, bytes.begin() + 4 + markerLength));
        EXPECT_EQ(marker.root, "Complete");
    }
    {
        const auto at = bytes.begin() + 8 + markerLength;
        VEMLO_READ_ARCHIVE_WITH_PYTHON(version, Bytes(at, at + versionLength));
        EXPECT_EQ(version.root, rs::kVersionText);
    }
    {
        const uint32_t volumeLength = loadBE32(bytes.data() + 1024);
        VEMLO_READ_ARCHIVE_WITH_PYTHON(volume, Bytes(bytes.begin() + 1028, bytes.begin() + 1028 + volumeLength));
        EXPECT_EQ(volume.root.at("$classname"), "Volume");
        // The partition list follows the three modes.
        const size_t at = 1028 + volumeLength + 12;
        const uint32_t listLength = loadBE32(bytes.data() + at);
        VEMLO_READ_ARCHIVE_WITH_PYTHON(list, Bytes(bytes.begin() + at + 4, bytes.begin() + at + 4 + listLength));
        ASSERT_TRUE(list.root.is_array()) << list.root.dump();
        ASSERT_EQ(list.root.size(), 1u);
        EXPECT_EQ(list.root[0].at("Path"), f.image.string());
    }
    // "UnComple" and "Complete" archives have one length: one overwrites the other.
    EXPECT_EQ(KeyedArchiver::archivedDataWithRootValue(Value(rs::kMarkerWriting)).size(), markerLength);
}

// Writes a head of two string archives over the start of a copy of the file.
Bytes withHead(Bytes bytes, const char* marker, const char* version) {
    // The head starts as zeros, so nothing of the old marker or version is left behind shorter
    // texts, and the rest of the file stays intact: a refusal then comes from the head. The bytes
    // passed in must be at least 1,024 long.
    Bytes head(1024, 0);
    size_t at = 0;
    for (const char* text : {marker, version}) {
        const Bytes a = KeyedArchiver::archivedDataWithRootValue(Value(text));
        storeBE32(&head[at], static_cast<uint32_t>(a.size()));
        std::copy(a.begin(), a.end(), head.begin() + static_cast<ptrdiff_t>(at + 4));
        at += 4 + a.size();
    }
    std::copy(head.begin(), head.end(), bytes.begin());
    return bytes;
}

TEST(RecoverySessionFileTest, HeadsThatAreNotCompleteOrOfAnotherVersionAreRefused) {
    TestApp app;
    Fixture f;
    const Bytes bytes = readFile(f.save());
    // An unfinished marker outranks the version: an empty version under "UnComple" gives
    // Incomplete, not Foreign. A head of zeros and a missing file end the same way.
    EXPECT_EQ(rs::openScanInfoBytes(withHead(bytes, "UnComple", "")).head.check, rs::HeadCheck::Incomplete);
    const rs::OpenResult foreign = rs::openScanInfoBytes(withHead(bytes, "Complete", "Other Product Session 9"));
    EXPECT_EQ(foreign.head.check, rs::HeadCheck::Foreign);
    EXPECT_EQ(foreign.head.foundVersion, "Other Product Session 9");
    EXPECT_FALSE(foreign.session);
    Bytes zeros(bytes.size(), 0);
    EXPECT_EQ(rs::openScanInfoBytes(zeros).head.check, rs::HeadCheck::Incomplete);
    EXPECT_EQ(rs::openScanInfo(f.dir / "missing.zsf").head.check, rs::HeadCheck::Incomplete);
}

// Every cut of the file is refused; random flips are refused or give a whole tree; the
// sanitizers watch for the rest.
TEST(RecoverySessionFileTest, EveryTruncationAndRandomFlipsAreRefusedOrReadWhole) {
    TestApp app;
    Fixture f;
    const Bytes bytes = readFile(f.save());
    // Starts at zero bytes and stops one short of the whole. Cuts beyond byte 1,024 leave the head
    // intact and must still give Incomplete, so the check covers the body and not just the marker.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        const rs::OpenResult r = rs::openScanInfoBytes(std::span(bytes).first(cut));
        ASSERT_EQ(r.head.check, rs::HeadCheck::Incomplete) << cut;
        ASSERT_FALSE(r.session) << cut;
    }
    // Stray bytes after the tree are damage too.
    Bytes longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(rs::openScanInfoBytes(longer).session);

    std::mt19937 rng(7);
    int opened = 0, refused = 0;
    for (int i = 0; i < 3000; ++i) {
        Bytes damaged = bytes;
        // One to three bits are flipped; two flips may hit the same bit and cancel out, which
        // leaves the file as it was.
        const int flips = 1 + static_cast<int>(rng() % 3);
        for (int k = 0; k < flips; ++k)
            damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        const rs::OpenResult r = rs::openScanInfoBytes(damaged);
        if (r.session) {
            ++opened;
            EXPECT_EQ(r.head.check, rs::HeadCheck::Complete);
            EXPECT_TRUE(r.session->dirRoot);
        } else {
            ++refused;
        }
    }
    // Both outcomes must occur, or one half of the loop would have tested nothing. A flip that
    // changes a value without breaking the structure can still open, and such a session must have
    // a root.
    EXPECT_GT(refused, 0);
    EXPECT_GT(opened, 0);
}

TEST(RecoverySessionFileTest, ASectorSizeThatIsNoPowerOfTwoIsRefused) {
    TestApp app;
    // 256 and 131,072 are powers of two and are refused as well, so the accepted sizes are bounded
    // on both sides. The saving itself succeeds; it is the opening that refuses.
    for (int32_t bps : {0, 3, 256, 131072}) {
        Fixture f;
        f.volume->setU32BytesInSector(bps);
        const rs::OpenResult r = rs::openScanInfo(f.save());
        EXPECT_EQ(r.head.check, rs::HeadCheck::Incomplete) << bps;
        EXPECT_FALSE(r.session) << bps;
    }
}

// A save that fails part-way leaves no file marked complete, nothing half-written, and an
// older session of that name as it was.
TEST(RecoverySessionFileTest, AFailedWriteLeavesNoCompleteFileAndTheOldOneUntouched) {
    TestApp app;
    Fixture f;
    const auto path = f.save();
    const Bytes old = readFile(path);
    // Byte limits that stop the writing at once, inside the length of the head, shortly beyond it,
    // and 40 bytes short of the full size, when nearly all has been written.
    for (uint64_t after : {uint64_t{0}, uint64_t{100}, uint64_t{1100}, uint64_t{old.size() - 40}}) {
        SCOPED_TRACE(after);
        rs::SaveRequest request = f.request();
        request.failWritesAfter = after;
        const rs::SaveResult r = rs::saveScanInfo(path, request);
        EXPECT_FALSE(r.saved);
        EXPECT_EQ(r.errorNumber, ENOSPC);
        EXPECT_FALSE(r.error.empty());
        EXPECT_EQ(readFile(path), old);
        // Counts everything but the image. One entry means the old session alone; a temporary file
        // left behind would make it two.
        size_t files = 0;
        for (const auto& e : std::filesystem::directory_iterator(f.dir.path()))
            files += e.path().filename() != "disk.img";
        EXPECT_EQ(files, 1u);
    }
    // The same late failure without an older session: no file may appear under the name at all.
    std::filesystem::remove(path);
    rs::SaveRequest request = f.request();
    request.failWritesAfter = old.size() - 40;
    EXPECT_FALSE(rs::saveScanInfo(path, request).saved);
    EXPECT_FALSE(std::filesystem::exists(path));
}

DictList listOf(std::vector<Value> entries) {
    return std::make_shared<const Value::Array>(std::move(entries));
}

TEST(RecoverySessionFileTest, RebindingFindsTheDiskByItsFirstSectorsWhateverItsPath) {
    TestApp app;
    Fixture f;
    rs::OpenResult r = rs::openScanInfo(f.save());
    ASSERT_TRUE(r.session);
    // Seed 2 gives other first sectors, so only the copy under the new name matches. The first
    // drive entry claims 4,096-byte sectors, more than the 2,560 bytes stored, so its comparison
    // needs less than one sector.
    Fixture other(2);
    const auto renamed = f.dir / "renamed.img";
    std::filesystem::copy_file(f.image, renamed);
    // A disk of 4096-byte sectors is read for exactly the stored length.
    const DictList drives = listOf({disk::driveDict(other.image, 65536, 4096), disk::driveDict(renamed, 65536)});
    auto s = std::move(*r.session);
    // Matches the second entry, index 1, and rewrites path, cPath and the paths in the scan list,
    // which still named the old image.
    rb::Result bound = rb::rebind(*s.volume, s.first5Sectors, s.settings.partitionListDictArray,
                                  s.settings.partitionScanListDictArray, drives, listOf({}));
    EXPECT_TRUE(bound.bound);
    EXPECT_FALSE(bound.alert);
    EXPECT_EQ(bound.foundDriveDictArrayIndex, 1u);
    EXPECT_TRUE(bound.foundDrivePathIsDifferent);
    EXPECT_EQ(s.volume->path(), renamed.string());
    EXPECT_EQ(s.volume->cPath(), renamed.string());
    for (const Value& p : s.settings.partitionScanListDictArray)
        EXPECT_EQ(p[keys::kPath].toString(), renamed.string());

    // The disk is gone: the stored path is not used for anything.
    rb::Result missing = rb::rebind(*s.volume, s.first5Sectors, s.settings.partitionListDictArray,
                                    s.settings.partitionScanListDictArray, listOf({disk::driveDict(other.image, 65536)}),
                                    listOf({}));
    EXPECT_FALSE(missing.bound);
    EXPECT_TRUE(missing.driveNotConnected);
    ASSERT_TRUE(missing.alert);
    EXPECT_EQ(missing.alert->title, "Drive Not Connected");
    EXPECT_NE(missing.alert->message().find("restart Vemlo Recovery Software."), std::string::npos);
    EXPECT_EQ(s.volume->path(), "");
    EXPECT_EQ(s.volume->cPath(), "");
}

TEST(RecoverySessionFileTest, RebindingAMountedVolumeByNameAndSize) {
    TestApp app;
    Volume v;
    v.setVolumeScanType(2);
    // The name holds format characters to show that it reaches the alert as plain text.
    v.setVolumeName("Holiday %@ 100%");
    v.setU32BytesInSector(512);
    v.setSizeInSect(1000);
    v.setPath("/dev/old");
    Value wrongSize = Value::dictionary();
    wrongSize.set(keys::kVolumeName, "Holiday %@ 100%");
    // 1,000 sectors of 512 bytes are 512,000 bytes. This entry has the right name but one sector
    // too many, and it stands first, so a match by name alone would give index 0.
    wrongSize.set(keys::kSize, 1000ull * 512 + 512);
    wrongSize.set(keys::kPath, "/dev/sdz1");
    Value same = wrongSize;
    same.set(keys::kSize, 1000ull * 512);
    same.set(keys::kPath, "/dev/sdb1");
    Value::Array none;
    rb::Result r = rb::rebind(v, std::nullopt, none, none, listOf({}), listOf({wrongSize, same}));
    EXPECT_TRUE(r.bound);
    EXPECT_EQ(r.foundVolumeDictArrayIndex, 1u);
    EXPECT_EQ(v.path(), "/dev/sdb1");

    r = rb::rebind(v, std::nullopt, none, none, listOf({}), listOf({wrongSize}));
    EXPECT_FALSE(r.bound);
    EXPECT_TRUE(r.volumeNotConnected);
    ASSERT_TRUE(r.alert);
    EXPECT_EQ(r.alert->title, "Volume Not Mounted");
    EXPECT_NE(r.alert->message().find("\"Holiday %@ 100%\""), std::string::npos) << r.alert->message();
    EXPECT_NE(r.alert->message().find("restart Vemlo Recovery Software."), std::string::npos);
    EXPECT_EQ(v.path(), "");

    // Without a way to check, only a path that is a listed device is kept.
    v.setVolumeScanType(3);
    v.setPath("/etc/shadow");
    r = rb::rebind(v, std::nullopt, none, none, listOf({disk::driveDict("/dev/sda", 1)}), listOf({}));
    EXPECT_FALSE(r.bound);
    EXPECT_EQ(v.path(), "");
}

struct CorpusCase {
    const char* image;
    const char* content;
};

class SessionCorpus : public ::testing::TestWithParam<CorpusCase> {};

// A scanned image saved as a session and opened again gives the same tree, and the files read
// through the reopened tree from the rebound disk are the manifest's.
TEST_P(SessionCorpus, ReopenedTreeIsTheScannedOneAndItsFilesReadBack) {
    const CorpusCase& c = GetParam();
    VEMLO_CORPUS_IMAGE(image, c.image);
    TestApp app;
    auto v = Volume::initWithDictionary(
        disk::partitionDict(image, 512, 0, std::filesystem::file_size(image), "Volume", c.content));
    ASSERT_TRUE(v);
    v->startMakingTree(*ScanRequest::forRawSearchMode(5, 4, 0, {}));
    NewDir* root = v->dirRoot.load();
    ASSERT_TRUE(root);
    TempDir dir;
    rs::SaveRequest request;
    request.volume = v.get();
    request.dirRoot = root;
    request.settings.scanMode = 4;
    request.settings.rawSearchMode = 5;
    request.settings.isPTListOrPTScanListChosen = 0;
    const auto path = dir / "scan.zsf";
    ASSERT_TRUE(rs::saveScanInfo(path, request).saved);
    rs::OpenResult r = rs::openScanInfo(path);
    ASSERT_TRUE(r.session);
    rs::OpenedSession& s = *r.session;
    EXPECT_EQ(treeSignature(s.dirRoot.get()), treeSignature(root));
    EXPECT_EQ(s.dirRoot->fileCount, root->fileCount);
    EXPECT_EQ(s.dirRoot->fileSize, root->fileSize);

    const rb::Result bound = rb::rebind(*s.volume, s.first5Sectors, s.settings.partitionListDictArray,
                                        s.settings.partitionScanListDictArray,
                                        listOf({disk::driveDict(image, std::filesystem::file_size(image))}), listOf({}));
    // Reading the files goes through the reopened Volume, which needs the path that rebind has
    // just set, so a failure here ends the test.
    ASSERT_TRUE(bound.bound);
    const nlohmann::json manifest = corpus::fsManifest(c.image);
    // Paths in ASCII: HFS+ keeps names decomposed, the manifest composed.
    int matched = 0;
    for (const auto& e : manifest["volumes"][0]["entries"]) {
        const std::string p = e["path"];
        // The cast matters where char is signed: a byte such as 0xC3 would be negative there and
        // would not exceed 0x7F.
        if (e["type"] != "file" || e["state"] != "existing" ||
            std::any_of(p.begin(), p.end(), [](char ch) { return static_cast<unsigned char>(ch) > 0x7F; }))
            continue;
        NewDir* node = recovered::find(s.dirRoot.get(), p);
        ASSERT_TRUE(node) << p;
        const auto bytes = recovered::readFile(*s.volume, node);
        ASSERT_TRUE(bytes) << p;
        EXPECT_EQ(recovered::sha256(*bytes), e["sha256"].get<std::string>()) << p;
        ++matched;
    }
    // Guards against a filter or manifest that lets nothing through, which would leave the loop
    // without a single comparison.
    EXPECT_GT(matched, 10);
    // The scanned tree is freed here and the Volume's root pointer cleared, so that the Volume
    // does not keep the address of freed nodes. The reopened tree is separate and belongs to the
    // session.
    TreeBuildingOps::freeNDir(root);
    v->setDirRoot(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Images, SessionCorpus,
                         ::testing::Values(CorpusCase{"fat16", keys::kContentFAT16}, CorpusCase{"fat32", keys::kContentFAT32},
                                           CorpusCase{"exfat", keys::kContentExFAT},
                                           CorpusCase{"hfsplus", keys::kContentAppleHFS}),
                         [](const auto& info) { return std::string(info.param.image); });

} // namespace
