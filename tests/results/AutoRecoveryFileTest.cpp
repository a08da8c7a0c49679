#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>

#include "common/ByteOrder.h"
#include "core/AutoRecoveryFiles.h"
#include "core/Volume.h"
#include "results/AutoRecoveryFile.h"
#include "results/ResumeReplay.h"
#include "results/ResultTreeViews.h"
#include "results/TreeSignature.h"
#include "signatures/Sig.h"
#include "signatures/SigNode.h"
#include "support/DiskFixture.h"
#include "support/TestApp.h"
#include "tree/NodeRecord.h"
#include "tree/TreeBuilder.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace arf = auto_recovery_file;

std::shared_ptr<SigNode> typeNode(const std::string& extension) {
    Sig sig;
    sig.setExtension(extension);
    auto node = std::make_shared<SigNode>();
    node->setSig(sig);
    return node;
}

// A carving pass about to start: the Volume with its tree, skip keys, lists and signatures;
// the writer runs, then the worker appends records and a checkpoint.
struct PassStart {
    TempDir dir;
    std::unique_ptr<Volume> volume;
    TreeBuilder tree;
    NewDir* photos;
    arf::SaveRequest request;
    std::vector<std::unique_ptr<NewDir, recovery_session::FreeTree>> appended;

    PassStart() {
        writeFile(dir / "disk.img", Bytes(8192, 1));
        volume = Volume::initWithDictionary(disk::partitionDict(dir / "disk.img", 512, 0, 8192, "Data", "FAT32"));
        photos = tree.folder(tree.root, u"Photos");
        tree.file(photos, u"old.jpg", true)->fileSize = 77;
        tree.folder(tree.root, u"Empty", true);
        volume->setDirRoot(tree.root);
        volume->sigArray = {typeNode("jpg"), typeNode("mp3")};
        auto keys = std::make_unique<BTreeTableClassUInt32>();
        for (uint64_t k : {uint64_t{0}, uint64_t{5}, uint64_t{1} << 40})
            keys->insert(ItemTypeUInt32{k, 0});
        volume->setBtreeFirstFileBlock(std::move(keys));
        volume->setMp3DoneArray({11, 12});
        request.volume = volume.get();
        request.mainScanStatus = "Searching for deleted files from Data";
        request.treeScanMode = 1;
        request.settings.scanMode = 2;
        request.settings.rawSearchMode = 4;
        request.settings.isPTListOrPTScanListChosen = 1;
        Value p = Value::dictionary();
        p.set("Path", "/dev/sdb");
        p.set("Size", 1000ull);
        request.settings.partitionListDictArray = {p};
        request.settings.partitionScanListDictArray = {p, p};
    }
    ~PassStart() { volume->setDirRoot(nullptr); }

    // What the worker does: a record per new node, appended, then a checkpoint.
    NewDir* carve(NewDir* parent, std::u16string name, uint16_t type) {
        appended.emplace_back(newNDir());
        NewDir* n = appended.back().get();
        n->fileType = type;
        n->fileSize = type == kFileType ? 1000 : 0;
        n->fileCount = type == kFileType ? 1 : 0;
        n->pndirPointer = parent;
        NewDirOps::setFileName(name, n);
        const int fd = ::open(autorecovery::recordFile(dir.path()).c_str(), O_WRONLY | O_APPEND);
        EXPECT_TRUE(node_record::writeDir(n, fd));
        ::close(fd);
        return n;
    }
    // A record of another kind, appended as the worker does.
    void append(const std::vector<uint8_t>& record) {
        const int fd = ::open(autorecovery::recordFile(dir.path()).c_str(), O_WRONLY | O_APPEND);
        EXPECT_TRUE(node_record::append(record, fd));
        ::close(fd);
    }
    void checkpoint(uint64_t position) {
        Bytes b(8);
        storeBE64(b.data(), position);
        writeFile(autorecovery::positionFile(dir.path()), b);
    }
};

TEST(AutoRecoveryFileTest, RestoresEverythingThePassStartedWithAndTheRecordsAppended) {
    TestApp app;
    PassStart s;
    ASSERT_TRUE(arf::saveScanInfoAutoRecovery(s.dir.path(), s.request));
    // Made anew and empty: the worker writes it at its first checkpoint.
    EXPECT_EQ(std::filesystem::file_size(autorecovery::positionFile(s.dir.path())), 0u);
    NewDir* jpgs = s.carve(s.tree.root, u"JPG Files", kFolderType);
    s.carve(jpgs, u"f1.jpg", kFileType);
    s.carve(s.photos, u"f2.jpg", kFileType);
    NewDir stranger{};
    s.carve(&stranger, u"orphan.jpg", kFileType);
    s.checkpoint(40000);

    arf::ReadResult r = arf::openScanInfoAutoRecovery(s.dir.path());
    ASSERT_EQ(r.outcome, arf::Outcome::Restored);
    arf::Restored& got = *r.restored;
    EXPECT_EQ(got.volume->volumeName, "Data");
    EXPECT_EQ(got.volume->openedScanInfo, 1);
    EXPECT_EQ(got.mainScanStatus, "Searching for deleted files from Data");
    EXPECT_EQ(got.treeScanMode, 1);
    EXPECT_EQ(got.settings.scanMode, 2);
    EXPECT_EQ(got.settings.rawSearchMode, 4);
    EXPECT_EQ(got.settings.isPTListOrPTScanListChosen, 1);
    EXPECT_EQ(got.settings.partitionScanListDictArray, s.request.settings.partitionScanListDictArray);
    EXPECT_EQ(got.autoRecSigExtArray, (std::vector<std::string>{"jpg", "mp3"}));
    ASSERT_TRUE(got.btreeFirstFileBlock);
    for (uint64_t k : {uint64_t{0}, uint64_t{5}, uint64_t{1} << 40})
        EXPECT_TRUE(got.btreeFirstFileBlock->retrieveKeyField(k)) << k;
    EXPECT_EQ(got.mp3DoneArray, (std::vector<uint64_t>{11, 12}));
    EXPECT_TRUE(got.mpgDoneArray.empty());
    EXPECT_EQ(got.autoRecBeginSize, 40000u);
    EXPECT_EQ(got.appendedRecords, 4u);
    EXPECT_EQ(got.droppedRecords, 1u);
    // The dropped record still counts.
    EXPECT_EQ(got.volume->fileCount, s.volume->fileCount + 3);
    EXPECT_EQ(got.volume->entryCount, s.volume->entryCount + 4);
    const std::vector<std::string> expected = {
        "/Photos dir deleted=1 marked=0",
        "/Photos/old.jpg file size=77 spb=0 sso=0 ext= complete=0 deleted=1 marked=0",
        "/Photos/f2.jpg file size=1000 spb=0 sso=0 ext= complete=0 deleted=0 marked=0",
        "/Empty dir deleted=1 marked=0",
        "/JPG Files dir deleted=0 marked=0",
        "/JPG Files/f1.jpg file size=1000 spb=0 sso=0 ext= complete=0 deleted=0 marked=0",
    };
    EXPECT_EQ(treeSignature(got.dirRoot.get()), expected);
    // Installed without deleted lists: the resumed scan's clean-up makes them once.
    EXPECT_EQ(got.dirRoot->deletedChildrenCount, 0u);
    ResultTreeViews::rearrangeDeletedTree(got.dirRoot.get(), 0);
    EXPECT_EQ(got.dirRoot->deletedChildrenCount, 2u);
}

// A cut inside the settings or the tree restores nothing; a cut among the appended records
// restores the records before it.
TEST(AutoRecoveryFileTest, EveryCutRestoresNothingOrAWholePrefix) {
    TestApp app;
    PassStart s;
    ASSERT_TRUE(arf::saveScanInfoAutoRecovery(s.dir.path(), s.request));
    const size_t headSize = std::filesystem::file_size(autorecovery::recordFile(s.dir.path()));
    std::vector<size_t> recordEnds;
    for (int i = 0; i < 3; ++i) {
        s.carve(s.photos, u"c" + std::u16string(1, char16_t(u'0' + i)) + u".jpg", kFileType);
        recordEnds.push_back(std::filesystem::file_size(autorecovery::recordFile(s.dir.path())));
    }
    const Bytes bytes = readFile(autorecovery::recordFile(s.dir.path()));
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        arf::ReadResult r = arf::readAutoRecoveryBytes(std::span(bytes).first(cut), std::nullopt);
        if (cut < headSize) {
            ASSERT_EQ(r.outcome, arf::Outcome::Damaged) << cut;
            ASSERT_FALSE(r.restored) << cut;
            continue;
        }
        ASSERT_EQ(r.outcome, arf::Outcome::Restored) << cut;
        const auto whole = static_cast<uint32_t>(std::count_if(recordEnds.begin(), recordEnds.end(),
                                                               [&](size_t end) { return end <= cut; }));
        EXPECT_EQ(r.restored->appendedRecords, whole) << cut;
        EXPECT_EQ(r.restored->dirRoot->fileCount, 1 + whole) << cut;
    }
    std::mt19937 rng(11);
    for (int i = 0; i < 2000; ++i) {
        Bytes damaged = bytes;
        for (int k = 0; k < 1 + static_cast<int>(rng() % 3); ++k)
            damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        arf::ReadResult r = arf::readAutoRecoveryBytes(damaged, std::nullopt);
        EXPECT_EQ(r.restored.has_value(), r.outcome == arf::Outcome::Restored);
        if (r.restored) {
            EXPECT_TRUE(r.restored->dirRoot);
        }
    }
}

// Files cut after they were recorded come back cut, whether their record lies in the tree or
// among the appended ones; a cut never lengthens a file. A resumed pass that died before its
// first checkpoint leaves the unit it started from, and the next resume steps over what
// follows it; one that got to a checkpoint resumes there. Zeros after the records, as far as
// 4 GiB and 1 MiB (a sparse file, as some file systems leave after a crash), end the reading:
// the pair is restored, not refused, and is never read into memory whole.
TEST(AutoRecoveryFileTest, CutsAndResumeStartsAreAppliedAndAZeroTailPast4GiBIsRestored) {
    TestApp app;
    PassStart s;
    NewDir* old = s.photos->childList ? s.photos->childList->dir : nullptr; // old.jpg
    ASSERT_TRUE(old);
    ASSERT_TRUE(arf::saveScanInfoAutoRecovery(s.dir.path(), s.request));
    NewDir* jpgs = s.carve(s.tree.root, u"JPG Files", kFolderType);
    NewDir* f1 = s.appended.emplace_back(newNDir()).get();
    f1->fileType = kFileType;
    f1->fileSize = 4000;
    f1->pndirPointer = jpgs;
    NewDirOps::setFileName(u"f1.jpg", f1);
    NewDirOps::addDataExtStartBlock(uint64_t{1} << 33, 8, f1);
    s.append(node_record::recordOf(f1));
    s.carve(jpgs, u"f2.jpg", kFileType);
    // f1 cut where f2 begins; old.jpg, a file of the tree, cut too; a cut that would lengthen.
    f1->fileSize = 1000;
    f1->extentList->blockCount = 2;
    s.append(node_record::cutRecordOf(f1));
    old->fileSize = 50;
    s.append(node_record::cutRecordOf(old));
    NewDir* f2 = s.appended.back().get();
    f2->fileSize = 5000;
    s.append(node_record::cutRecordOf(f2));
    s.append(node_record::resumedRecord({123456, 1}));

    const std::vector<std::string> expected = {
        "/Photos dir deleted=1 marked=0",
        "/Photos/old.jpg file size=50 spb=0 sso=0 ext= complete=0 deleted=1 marked=0",
        "/Empty dir deleted=1 marked=0",
        "/JPG Files dir deleted=0 marked=0",
        "/JPG Files/f1.jpg file size=1000 spb=0 sso=0 ext=8589934592+2, complete=0 deleted=0 marked=0",
        "/JPG Files/f2.jpg file size=1000 spb=0 sso=0 ext= complete=0 deleted=0 marked=0",
    };
    for (const bool sparseTail : {false, true}) {
        SCOPED_TRACE(sparseTail ? "with 4 GiB + 1 MiB of zeros" : "as written");
        if (sparseTail)
            std::filesystem::resize_file(autorecovery::recordFile(s.dir.path()), (uint64_t{4} << 30) + (1u << 20));
        arf::ReadResult r = arf::openScanInfoAutoRecovery(s.dir.path());
        ASSERT_EQ(r.outcome, arf::Outcome::Restored);
        EXPECT_EQ(treeSignature(r.restored->dirRoot.get()), expected);
        EXPECT_EQ(r.restored->appendedRecords, 3u);
        EXPECT_EQ(r.restored->cutRecords, 3u);
        EXPECT_EQ(r.restored->volume->dataSize, s.volume->dataSize + 4000 + 1000 - 3000 - 27);
        // Where the last resumed pass started and how many died there before it, for the next
        // one to judge; the position stays.
        EXPECT_EQ(r.restored->resumedAt, (node_record::ResumedAt{123456, 1}));
        EXPECT_FALSE(r.restored->autoRecBeginSize.value_or(1) != 0);
        EXPECT_FALSE(r.restored->previousFormat);
    }
}

// The pair is replaced in an order a kill cannot harm. Stopped after any of its steps, a fresh
// start leaves the older scan whole (its position reset, so it never steers the new scan) or
// its own new pair; a resumed start leaves what it resumed from, saved position included.
TEST(AutoRecoveryFileTest, AKillAtAnyStepOfReplacingThePairLosesNothingWrittenBefore) {
    TestApp app;
    using Step = arf::SaveRequest::Step;
    // The tree a fresh scan starts with, as a resume would read it.
    std::vector<std::string> freshTree;
    {
        PassStart t;
        ASSERT_TRUE(arf::saveScanInfoAutoRecovery(t.dir.path(), t.request));
        freshTree = treeSignature(arf::openScanInfoAutoRecovery(t.dir.path()).restored->dirRoot.get());
    }
    for (const bool resuming : {false, true}) {
        for (const Step step : {Step::positionReset, Step::recordWritten, Step::recordRenamed}) {
            // A resume keeps the position file as it is: it has no such step.
            if (resuming && step == Step::positionReset)
                continue;
            SCOPED_TRACE(std::string(resuming ? "resuming" : "starting afresh") + ", stopped after step " +
                         std::to_string(static_cast<int>(step)));
            PassStart s;
            ASSERT_TRUE(arf::saveScanInfoAutoRecovery(s.dir.path(), s.request));
            NewDir* jpgs = s.carve(s.tree.root, u"JPG Files", kFolderType);
            s.carve(jpgs, u"f1.jpg", kFileType);
            s.checkpoint(40000);
            arf::ReadResult before = arf::openScanInfoAutoRecovery(s.dir.path());
            ASSERT_EQ(before.outcome, arf::Outcome::Restored);
            const std::vector<std::string> written = treeSignature(before.restored->dirRoot.get());

            PassStart fresh;
            arf::SaveRequest next = fresh.request;
            std::shared_ptr<Volume> resumed;
            if (resuming) {
                resumed = resume_replay::restoredVolume(*before.restored);
                resumed->autoCrashRecovery = 1;
                next.volume = resumed.get();
            }
            next.stopAfter = [step](Step at) { return at == step; };
            ASSERT_TRUE(arf::saveScanInfoAutoRecovery(s.dir.path(), next));
            if (resumed)
                recovery_session::FreeTree{}(resumed->dirRoot.exchange(nullptr));

            arf::ReadResult after = arf::openScanInfoAutoRecovery(s.dir.path());
            ASSERT_EQ(after.outcome, arf::Outcome::Restored);
            const bool replaced = step == Step::recordRenamed;
            EXPECT_EQ(treeSignature(after.restored->dirRoot.get()), resuming || !replaced ? written : freshTree);
            EXPECT_EQ(after.restored->autoRecBeginSize, resuming ? 40000u : 0u);
            // What the stop left aside goes with the pair.
            autorecovery::removePair(s.dir.path());
            for (const auto& e : std::filesystem::directory_iterator(s.dir.path())) {
                EXPECT_FALSE(e.path().filename().string().starts_with("VemloMediaAutoRecovery")) << e.path();
            }
        }
    }
}

// A record file without the format head is of the previous format and is read as before; one
// of a later format is not guessed at.
TEST(AutoRecoveryFileTest, APairWithoutAHeadIsOfThePreviousFormatAndALaterOneIsRefused) {
    TestApp app;
    PassStart s;
    ASSERT_TRUE(arf::saveScanInfoAutoRecovery(s.dir.path(), s.request));
    s.carve(s.photos, u"f1.jpg", kFileType);
    Bytes bytes = readFile(autorecovery::recordFile(s.dir.path()));
    arf::ReadResult current = arf::readAutoRecoveryBytes(bytes, 0);
    ASSERT_EQ(current.outcome, arf::Outcome::Restored);
    EXPECT_FALSE(current.restored->previousFormat);
    const std::vector<std::string> tree = treeSignature(current.restored->dirRoot.get());

    arf::ReadResult previous = arf::readAutoRecoveryBytes(std::span(bytes).subspan(8), 0);
    ASSERT_EQ(previous.outcome, arf::Outcome::Restored);
    EXPECT_TRUE(previous.restored->previousFormat);
    EXPECT_EQ(treeSignature(previous.restored->dirRoot.get()), tree);

    storeBE32(bytes.data() + 4, arf::kFormatVersion + 1);
    EXPECT_EQ(arf::readAutoRecoveryBytes(bytes, 0).outcome, arf::Outcome::Damaged);
}

TEST(AutoRecoveryFileTest, ModesOutOfRangeBecomeMinusOneAndAMissingFileRestoresNothing) {
    TestApp app;
    PassStart s;
    s.request.treeScanMode = 2;
    s.request.settings.scanMode = 9;
    s.request.settings.rawSearchMode = 4;
    s.request.settings.isPTListOrPTScanListChosen = -1;
    s.request.mainScanStatus.reset();
    ASSERT_TRUE(arf::saveScanInfoAutoRecovery(s.dir.path(), s.request));
    arf::ReadResult r = arf::openScanInfoAutoRecovery(s.dir.path());
    ASSERT_EQ(r.outcome, arf::Outcome::Restored);
    EXPECT_EQ(r.restored->treeScanMode, -1);
    EXPECT_EQ(r.restored->settings.scanMode, -1);
    EXPECT_EQ(r.restored->settings.isPTListOrPTScanListChosen, -1);
    EXPECT_FALSE(r.restored->mainScanStatus);
    EXPECT_FALSE(r.restored->autoRecBeginSize.value_or(1) != 0) << "an empty position file gives 0";

    autorecovery::removePair(s.dir.path());
    EXPECT_EQ(arf::openScanInfoAutoRecovery(s.dir.path()).outcome, arf::Outcome::NoFile);
    // A link planted in the file's place is not followed.
    std::filesystem::create_symlink(s.dir / "disk.img", autorecovery::recordFile(s.dir.path()));
    EXPECT_EQ(arf::openScanInfoAutoRecovery(s.dir.path()).outcome, arf::Outcome::Damaged);
}

// The position steers where a resume starts, so it is read only from this user's own regular
// file, judged on the descriptor that is read: a link to a file that holds a position, another
// user's file or a FIFO under the name makes the pair damaged, not position 0. Without a
// position file the pair restores with none.
TEST(AutoRecoveryFileTest, APositionFileThatIsNotOursMakesThePairDamaged) {
    TestApp app;
    PassStart s;
    ASSERT_TRUE(arf::saveScanInfoAutoRecovery(s.dir.path(), s.request));
    const auto position = autorecovery::positionFile(s.dir.path());
    Bytes near(8);
    storeBE64(near.data(), 1u << 20);
    writeFile(s.dir / "elsewhere", near);
    struct Case {
        const char* what;
        std::function<bool()> plant;        // false: cannot be made here
        std::optional<uint64_t> restoredAt; // none: damaged
    };
    const Case cases[] = {
        {"ours",
         [&] {
             writeFile(position, near);
             return true;
         },
         uint64_t{1} << 20},
        {"a link", [&] { return ::symlink((s.dir / "elsewhere").c_str(), position.c_str()) == 0; },
         std::nullopt},
        {"another user's",
         [&] {
             writeFile(position, near);
             return ::chown(position.c_str(), 65534, 65534) == 0 && ::geteuid() != 65534;
         },
         std::nullopt},
        {"a FIFO", [&] { return ::mkfifo(position.c_str(), 0600) == 0; }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(position);
        if (!c.plant()) {
            std::printf("%s: cannot be made here, not tried\n", c.what);
            continue;
        }
        const autorecovery::SavedPosition read = autorecovery::readSavedPosition(s.dir.path());
        arf::ReadResult r = arf::openScanInfoAutoRecovery(s.dir.path());
        if (c.restoredAt) {
            EXPECT_EQ(read.state, autorecovery::SavedPosition::State::Read);
            ASSERT_EQ(r.outcome, arf::Outcome::Restored);
            EXPECT_EQ(r.restored->autoRecBeginSize, c.restoredAt);
        } else {
            EXPECT_EQ(read.state, autorecovery::SavedPosition::State::Refused);
            EXPECT_EQ(r.outcome, arf::Outcome::Damaged);
            EXPECT_FALSE(r.restored);
        }
    }
    std::filesystem::remove(position);
    EXPECT_EQ(autorecovery::readSavedPosition(s.dir.path()).state,
              autorecovery::SavedPosition::State::Missing);
    arf::ReadResult none = arf::openScanInfoAutoRecovery(s.dir.path());
    ASSERT_EQ(none.outcome, arf::Outcome::Restored);
    EXPECT_FALSE(none.restored->autoRecBeginSize);
}

TEST(AutoRecoveryFileTest, AFolderThatCannotBeWrittenOrAFailedWriteLeavesNoFiles) {
    TestApp app;
    PassStart s;
    EXPECT_FALSE(arf::saveScanInfoAutoRecovery(s.dir / "missing" / "deeper", s.request));
    s.request.failWritesAfter = 300;
    EXPECT_FALSE(arf::saveScanInfoAutoRecovery(s.dir.path(), s.request));
    EXPECT_FALSE(std::filesystem::exists(autorecovery::recordFile(s.dir.path())));
    EXPECT_FALSE(std::filesystem::exists(autorecovery::positionFile(s.dir.path())));
    EXPECT_EQ(arf::openScanInfoAutoRecovery(s.dir.path()).outcome, arf::Outcome::NoFile);
}

} // namespace
