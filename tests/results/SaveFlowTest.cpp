/*
 * Checks saving from the choice of a folder to the closing alert. SaveDestinationCheck is tried
 * first, with made-up facts or real temporary folders: inspect gathers the facts, verdict judges
 * them, and alertFor words the refusal. The save tests then run MarkedFilesSaver on the small
 * image of SmallSave and look at the files written and at the requests the app controller has
 * recorded.
 */
#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "common/Keys.h"
#include "results/FinishedTree.h"
#include "results/MarkedFilesSaver.h"
#include "results/ResultTreeViews.h"
#include "results/SaveDestinationCheck.h"
#include "results/SavePatternedImage.h"
#include "support/DiskFixture.h"
#include "support/TestApp.h"

namespace {

namespace fs = std::filesystem;
using Check = SaveDestinationCheck;

TEST(SaveDestinationCheck, RefusedOnTheSourceOrAnUnknownDiskWithoutRoomOrNotWritableInThatOrder) {
    struct Case {
        Check::Facts facts;
        uint64_t marked;
        Check::Verdict verdict;
    };
    using samedisk::Place;
    // The facts are free bytes, writable, file system type, place and the error from looking at
    // the folder; fields left out keep their defaults. Several rows have more than one fault to
    // fix the order: 0 bytes, not writable and on the source gives OnSource, so the place is
    // judged before the rest.
    const Case cases[] = {
        {{1000, true, "ext4"}, 1000, Check::Verdict::Go}, // equal room passes
        {{999, true, "ext4"}, 1000, Check::Verdict::NoRoom},
        {{5000, false, "ext4"}, 1000, Check::Verdict::NotWritable},
        {{5000, true, "ext4", Place::OnSource}, 1000, Check::Verdict::OnSource},
        {{0, false, std::nullopt, Place::OnSource}, 1000, Check::Verdict::OnSource},
        {{5000, true, "ext4", Place::Unknown}, 1000, Check::Verdict::DiskUnknown},
        {{0, false, std::nullopt, Place::Unknown}, 1000, Check::Verdict::DiskUnknown},
        // A folder that cannot be looked at has no room to speak of: not writable.
        {{0, false, std::nullopt, Place::Elsewhere, ENOENT}, 1000, Check::Verdict::NotWritable},
        {{0, false, std::nullopt, Place::OnSource, ENOENT}, 1000, Check::Verdict::OnSource},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Check::verdict(c.facts, c.marked), c.verdict);
}

// A refusal for an unknown disk names the mount, its type and what could not be told, then what
// the user can do: mount it again naming its storage by full path where that is the trouble, or
// choose another drive; the same for the program's own files.
TEST(SaveDestinationCheck, AnUnknownDiskIsRefusedNamingWhatCouldNotBeToldAndWhatToDo) {
    struct Case {
        const char* type;
        const char* cause;
        samedisk::Place::Remedy remedy;
        const char* told;
    };
    const Case cases[] = {
        {"fuse.encfs", "its FUSE program names no storage that can be followed (\"encfs\")",
         samedisk::Place::AnotherDisk, "Please choose a folder on another drive."},
        {"fuse.ext4",
         "its FUSE program names its storage by a relative path (\"disk.img\"), and where that path starts "
         "cannot be told",
         samedisk::Place::RemountByFullPath,
         "Please mount /mnt/enc again naming its storage by full path, or choose a folder on another drive."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        samedisk::Place place(samedisk::Place::Unknown);
        place.mountPoint = "/mnt/enc";
        place.type = c.type;
        place.cause = c.cause;
        place.remedy = c.remedy;
        const Check::Facts f{5000, true, c.type, place};
        const std::optional<AlertRequest> alert = Check::alertFor(Check::verdict(f, 1), f);
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title, "! Can not save");
        EXPECT_EQ(alert->message(),
                  "The destination's disk could not be determined, so it may lie on the drive or "
                  "volume being recovered: the mount /mnt/enc (" +
                      std::string(c.type) + "): " + c.cause + ". Nothing was written there. " + c.told);
        // The form that takes only the place has to give the same words as the one that takes
        // verdict and facts.
        ASSERT_TRUE(Check::alertFor(place));
        EXPECT_EQ(Check::alertFor(place)->message(), alert->message());
    }
    // Without the place: what could not be told is not known, the advice is.
    EXPECT_EQ(Check::alertFor(Check::Verdict::DiskUnknown)->message(),
              "The destination's disk could not be determined, so it may lie on the drive or volume being "
              "recovered. Nothing was written there. Please choose a folder on another drive.");
}

TEST(SaveDestinationCheck, NativeFileSystemsKeepSlashesAsColonsOthersGetUnderscores) {
    EXPECT_TRUE(Check::rulesFor(std::string("ext4")).canSaveSlashes);
    EXPECT_TRUE(Check::rulesFor(std::nullopt).canSaveSlashes) << "unknown counts as native";
    // Slashes and FAT names are separate rules: vfat cannot keep slashes and also gets FAT names,
    // while nfs4 only cannot keep slashes.
    const SavedName::Rules vfat = Check::rulesFor(std::string("vfat"));
    EXPECT_FALSE(vfat.canSaveSlashes);
    EXPECT_TRUE(vfat.fatNames);
    EXPECT_FALSE(Check::rulesFor(std::string("nfs4")).canSaveSlashes);
    EXPECT_FALSE(Check::rulesFor(std::string("nfs4")).fatNames);
}

TEST(SaveDestinationCheck, AnImageFileIsNoDeviceToProtect) {
    TempDir dir;
    writePatternedImage(dir / "image.img", 8);
    // Destination and source image lie in the same temporary folder, yet the place is Elsewhere,
    // as the source is a regular file and not a device.
    const Check::Facts f = Check::inspect(dir.path().string(), (dir / "image.img").string());
    EXPECT_EQ(f.place, samedisk::Place::Elsewhere);
    EXPECT_TRUE(f.writable);
    EXPECT_GT(f.freeBytes, 0u);
    EXPECT_TRUE(f.fileSystem.has_value());
}

// A folder that cannot be looked at, or made, is refused saying so and naming it; nothing is
// made where a dangling link points.
TEST(SaveDestinationCheck, AFolderThatCannotBeLookedAtOrMadeIsNamed) {
    TempDir dir;
    writePatternedImage(dir / "image.img", 8);
    const std::string image = (dir / "image.img").string();
    // A missing folder does not make inspect fail; the error is kept in statError, and verdict and
    // alertFor make the refusal from the facts.
    const Check::Facts gone = Check::inspect((dir / "gone").string(), image);
    EXPECT_EQ(gone.statError, ENOENT);
    const std::optional<AlertRequest> alert = Check::alertFor(Check::verdict(gone, 1), gone);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "! Can not save");
    EXPECT_NE(alert->message().find((dir / "gone").string()), std::string::npos) << alert->message();
    EXPECT_NE(alert->message().find("not writable"), std::string::npos) << alert->message();

    // The target's parent is missing as well, so a preparation that followed the link and made
    // folders on the way would leave "elsewhere" behind.
    fs::create_symlink(dir / "elsewhere" / "x", dir / "dangling");
    const Check::Prepared p = Check::prepareFolder((dir / "dangling").string(), image, 1);
    ASSERT_TRUE(p.refusal);
    EXPECT_EQ(p.refusal->title, "! Can not save");
    EXPECT_NE(p.refusal->message().find("could not be made"), std::string::npos) << p.refusal->message();
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));

    // The folder made is the one the path leads to.
    fs::create_directories(dir / "deep" / "a");
    fs::create_directory_symlink(dir / "deep" / "a", dir / "link");
    // The link has to be followed before the "..": it leads to deep/a, whose parent is deep, so
    // the folder is deep/out. Removing "link/.." as text would give "out" beside the link, which
    // the last check rules out.
    const Check::Prepared made = Check::prepareFolder((dir / "link" / ".." / "out").string(), image, 1);
    EXPECT_FALSE(made.refusal) << made.refusal->message();
    EXPECT_EQ(made.folder, (fs::canonical(dir.path()) / "deep" / "out").string());
    EXPECT_TRUE(fs::is_directory(dir / "deep" / "out"));
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// One save ready to run: a patterned image as the device, a tree with one readable file and one
// that runs past the end, and views with everything marked.
struct SmallSave {
    TempDir dir;
    FinishedTree tree;
    ResultTreeViews views;
    std::unique_ptr<DMedia> media;
    SmallSave() {
        writePatternedImage(dir / "pattern.img", 16);
        media = disk::media(dir / "pattern.img");
        fs::create_directory(dir / "out");
        tree.putOnSectors(u"", u"whole.txt", 700, 1, 2);
        NewDir* past = tree.putOnSectors(u"", u"past-the-end.txt", 2048, 14, 2);
        // The image has 16 sectors, 0 to 15. The first extent covers 14 and 15, this one 15 and
        // 16, so three sectors can be read and the fourth lies beyond the end: 1536 of 2048 bytes.
        TreeBuildingOps::addDataExtStartBlock(15, 2, past);
        tree.finish();
        // The tree must be finished before it is shown, and shown before it is marked.
        views.showTree(tree.root);
        views.mark(tree.root, 1);
    }
    // Runs while views and tree both still exist; freeing through views also clears tree.root, so
    // the tree's own clean-up finds no root left.
    ~SmallSave() { views.freeTree(tree.root); }
    // The request only borrows the image, the tree and both flags, so they must outlive the save.
    // The marked bytes are read here, so marks have to be set before.
    MarkedFilesSaver::Request request(std::atomic<bool>& abort, std::atomic<bool>& show, SavedName::Rules rules) {
        MarkedFilesSaver::Request r;
        r.root = views.dirRootTemp();
        r.path = (dir / "out").string();
        r.source = SaveSource{media.get(), 512, 0, false};
        r.rules = rules;
        r.markedData = views.markedData();
        r.abortSaving = &abort;
        r.showSavingProgress = &show;
        return r;
    }
};

TEST(SaveFlow, TheEndAlertCountsFilesThatCouldNotBeReadCompletely) {
    TestApp app;
    SmallSave s;
    // abort starts raised to show that an old cancel does not stop a new save.
    std::atomic<bool> abort{true}, show{false};
    const MarkedFilesSaver::Outcome out = MarkedFilesSaver::saveFilesAndFolders(s.request(abort, show, {}));
    EXPECT_FALSE(out.cancelled);
    EXPECT_FALSE(abort.load()) << "lowered as the save starts";
    EXPECT_EQ(out.tally.filesSaved, 1u);
    EXPECT_EQ(out.tally.incompleteFiles, 1u);
    EXPECT_EQ(fileBytes(s.dir / "out" / "Root" / "past-the-end.txt.partial").size(), 3u * 512)
        << "as far as the device goes, under a name that says so";
    EXPECT_FALSE(fs::exists(s.dir / "out" / "Root" / "past-the-end.txt"));
    std::vector<Value> alerts;
    bool sheet = false, ended = false;
    for (const auto& [call, request] : app.controller.requests()) {
        if (call == "showAlertPanelWithData")
            alerts.push_back(request);
        sheet = sheet || (call == "beginSheetWindow" && request[keys::kSheetWindow].toString() == "windowSavingData");
        ended = ended || (call == "endSheetWindow" && request[keys::kSheetWindow].toString() == "windowSavingData");
    }
    EXPECT_TRUE(sheet && ended);
    ASSERT_EQ(alerts.size(), 1u) << "a native destination is not warned about";
    EXPECT_EQ(alerts[0][keys::kAlertTitle].toString(), "! Saving Incomplete");
    EXPECT_EQ(alerts[0][keys::kAlertBody].toString(),
              "Saving location was: " + (s.dir / "out").string() +
                  "\n1 file could not be read completely; what could be read is kept under the name with "
                  "\".partial\" added.");
}

TEST(SaveFlow, CancelAtTheNonNativeWarningWritesNothing) {
    // Records the alert like its base and answers 0, which the save takes as cancel.
    struct Refusing : RecordingAppController {
        int32_t showAlertPanelWithData(const Value& r) override {
            RecordingAppController::showAlertPanelWithData(r);
            return 0;
        }
    };
    TestApp app;
    Refusing refusing;
    gAppController.store(&refusing);
    SmallSave s;
    std::atomic<bool> abort{false}, show{false};
    // These rules, unlike the default ones in the test above, make the destination count as
    // non-native and bring up the warning before anything is written.
    const MarkedFilesSaver::Outcome out =
        MarkedFilesSaver::saveFilesAndFolders(s.request(abort, show, SavedName::Rules{false, true}));
    // Put back before refusing goes out of scope, or the global pointer would be left pointing at
    // a destroyed object while the app is torn down.
    gAppController.store(&app.controller);
    EXPECT_TRUE(out.cancelled);
    EXPECT_TRUE(fs::is_empty(s.dir / "out"));
    ASSERT_EQ(refusing.requests().size(), 1u);
    EXPECT_EQ(refusing.requests()[0].second[keys::kAlertBody].toString(), MarkedFilesSaver::kNonNativeWarning);
}

// Units are decimal with two places: 999990 / 1000 = 999.99 KB, and at 1000000 the divisor becomes
// a million. With nothing saved there is no text.
TEST(SaveFlow, SavedTextSwitchesUnitsAtAMillion) {
    EXPECT_EQ(MarkedFilesSaver::savedText(0), "");
    EXPECT_EQ(MarkedFilesSaver::savedText(999990), "Saved: 999.99 KB");
    EXPECT_EQ(MarkedFilesSaver::savedText(1000000), "Saved: 1.00 MB");
}

} // namespace
