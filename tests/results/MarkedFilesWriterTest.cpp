/*
 * Saves marked files from a patterned disk image and compares the bytes and names found on disk
 * with what the extents and naming rules predict. The saving tests share one path: build a
 * FinishedTree, call finish, show its root in a ResultTreeViews, mark it, and hand dirRootTemp to
 * MarkedFilesWriter::saveDir, whose Tally is checked beside the folder's contents; the tree is
 * freed last. patternOf recomputes the bytes of a list of sectors, so a wrong sector shows as
 * wrong bytes. Two tests need no disk and call SavedName directly.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "device/DMedia.h"
#include "results/FinishedTree.h"
#include "results/MarkedFilesWriter.h"
#include "results/ResultTreeViews.h"
#include "results/SavePatternedImage.h"
#include "support/DiskFixture.h"
#include "support/TestApp.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kImageSectors = 4096;

struct Extent {
    uint64_t start;
    uint32_t count;
};

// One extent case: the node's addressing, its extents and size, and the device sectors the
// saved bytes must come from, in order, before the cut to the size.
struct ExtentCase {
    const char* label;
    bool apfs;
    uint16_t sectorsPerBlock;
    uint64_t startSectorOffset;
    std::vector<Extent> extents;
    uint64_t size;
    std::vector<uint64_t> sectors;
    // False when the extents supply fewer bytes than the size; the test then looks for a
    // ".partial" name and a tally of one incomplete file.
    bool complete;
    // The block count that the save writes back into the node's only extent. A file of 8,192 bytes
    // in blocks of 2 x 512 bytes needs 8 blocks, so an extent stored as {0, 3} must read 8
    // afterwards.
    uint32_t singleExtentCountAfter; // 0: not a single-extent file
};

std::vector<uint64_t> run(uint64_t from, uint64_t n) {
    std::vector<uint64_t> out;
    for (uint64_t i = 0; i < n; ++i)
        out.push_back(from + i);
    return out;
}

std::vector<uint64_t> join(std::initializer_list<std::vector<uint64_t>> parts) {
    std::vector<uint64_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The volume starts at device sector 4; blocks count from its sector 10 (so block b of spb
// sectors lies at 14 + b x spb); APFS extents are device sectors and ignore both.
const uint64_t kVolStart = 4;

// Worked case: blocks of 2 sectors, extents {3, 7} and {20, 9}. Block 3 lies at 14 + 6 = 20 and
// gives 14 sectors, block 20 at 14 + 40 = 54 and gives 18; together 16,384 bytes, of which the
// size cuts the last 100. In the case past the device's end only sectors 4094 and 4095 are
// expected: the later extent {0, 1} lies on the device but must not be appended after a gap.
std::vector<ExtentCase> extentCases() {
    return {
        {"single extent of 8 blocks, count fixed from the size", false, 2, 10, {{0, 3}}, 8 * 1024,
         run(14, 16), true, 8},
        {"1,000 bytes in one 64-block extent: count 2, 512 + 488 bytes", false, 1, 10, {{0, 64}}, 1000,
         run(14, 2), true, 2},
        {"groups of 8 then the rest, last group cut", false, 2, 10, {{3, 7}, {20, 9}}, 16 * 1024 - 100,
         join({run(14 + 6, 14), run(14 + 40, 18)}), true, 0},
        {"last extent a multiple of 8 blocks, final block cut to 1 byte short", false, 2, 10,
         {{0, 8}, {30, 16}}, 24 * 1024 - 1, join({run(14, 16), run(14 + 60, 32)}), true, 0},
        {"one-block extents", false, 1, 10, {{5, 1}, {40, 1}, {41, 1}}, 3 * 512, join({{19}, {54}, {55}}),
         true, 0},
        {"extents longer than the size by more than a block: no trailing bytes", false, 2, 10,
         {{0, 4}, {10, 4}}, 3 * 1024 + 5, run(14, 8), true, 0},
        {"a zero-count extent in the middle and at the end", false, 1, 10, {{0, 2}, {50, 0}, {60, 1}, {70, 0}},
         3 * 512, join({run(14, 2), {74}}), true, 0},
        {"extents short of the size", false, 1, 10, {{0, 2}, {9, 1}}, 5 * 512, join({run(14, 2), {23}}), false,
         0},
        {"APFS: device sectors, nothing added", true, 0, 10, {{100, 3}, {7, 2}}, 5 * 512 - 10,
         join({run(100, 3), run(7, 2)}), true, 0},
        {"APFS single extent: count from the size in sectors", true, 0, 10, {{200, 1}}, 3 * 512 + 1,
         run(200, 4), true, 4},
        {"extent past the device's end: written as far as the device goes", false, 1, 0,
         {{kImageSectors - 2 - kVolStart, 8}, {0, 1}}, 9 * 512, run(kImageSectors - 2, 2), false, 0},
        {"no sectors per block on a block-counted volume: nothing can be placed", false, 0, 10, {{0, 1}, {5, 1}},
         512, {}, false, 0},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ExtentCase.
void PrintTo(const ExtentCase& c, std::ostream* os) {
    *os << c.label;
}

// A patterned image and an empty folder to save into.
class PatternedSave : public ::testing::Test {
protected:
    void SetUp() override {
        writePatternedImage(dir / "pattern.img", kImageSectors);
        media = disk::media(dir / "pattern.img");
        ASSERT_TRUE(media);
        fs::create_directory(dir / "out");
    }
    // Destruction runs in reverse order: media goes before the folder that holds its image, and
    // app outlasts both.
    TestApp app;
    TempDir dir;
    std::unique_ptr<DMedia> media;
};

class SaveExtents : public PatternedSave, public ::testing::WithParamInterface<ExtentCase> {};

TEST_P(SaveExtents, SavedBytesComeFromTheSectorsOfTheExtents) {
    const ExtentCase& c = GetParam();
    FinishedTree tree;
    NewDir* file = tree.put(u"", u"data.bin", c.size);
    file->sectorsPerBlock = c.sectorsPerBlock;
    file->startSectorOffset = c.startSectorOffset;
    for (const Extent& e : c.extents)
        TreeBuildingOps::addDataExtStartBlock(e.start, e.count, file);
    tree.finish();
    ResultTreeViews views;
    views.showTree(tree.root);
    views.mark(tree.root, 1);

    SaveSource source{media.get(), 512, kVolStart, c.apfs};
    MarkedFilesWriter writer(source, {}, nullptr);
    const MarkedFilesWriter::Tally t = writer.saveDir(views.dirRootTemp(), (dir / "out").string());

    std::vector<uint8_t> expected = patternOf(c.sectors);
    // Only shortens: where the extents fall short, the 3 sectors of a 5-sector file stay 1,536
    // bytes, and savedData must count them although the file is not tallied as saved.
    if (expected.size() > c.size)
        expected.resize(c.size);
    // A file the device could not give whole is kept only under a name that says so.
    const fs::path saved = dir / "out" / "Root" / (c.complete ? "data.bin" : "data.bin.partial");
    ASSERT_TRUE(fs::exists(saved)) << c.label;
    EXPECT_EQ(fileBytes(saved), expected) << c.label;
    EXPECT_EQ(t.savedData, expected.size());
    EXPECT_EQ(t.filesSaved, c.complete ? 1u : 0u);
    EXPECT_EQ(t.incompleteFiles, c.complete ? 0u : 1u);
    EXPECT_FALSE(t.aborted);
    if (c.singleExtentCountAfter) {
        EXPECT_EQ(file->extentList->blockCount, c.singleExtentCountAfter) << "kept in the tree";
    }
    views.freeTree(tree.root);
}

INSTANTIATE_TEST_SUITE_P(Table, SaveExtents, ::testing::ValuesIn(extentCases()),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// A photo carved from inside a sector is saved from its first byte, as the preview shows it;
// its single extent then counts the blocks from that sector on.
TEST_F(PatternedSave, CarvedPreviewIsSavedFromItsByteOffset) {
    // 102 skipped bytes and 1,536 wanted end at byte 1,638, which needs 4 sectors of 512 although
    // the size alone would need 3. That is why the extent stored with count 1 must read 4 after
    // the save.
    constexpr uint32_t kSkip = 102;
    constexpr uint64_t kSize = 3 * 512;
    FinishedTree tree;
    NewDir* file = tree.put(u"", u"photo.jpg", kSize);
    file->sectorsPerBlock = 1;
    file->startSectorOffset = 10;
    file->firstSectorByteOffset = kSkip;
    TreeBuildingOps::addDataExtStartBlock(20, 1, file);
    tree.finish();
    ResultTreeViews views;
    views.showTree(tree.root);
    views.mark(tree.root, 1);

    MarkedFilesWriter writer(SaveSource{media.get(), {512, kVolStart, false}}, {}, nullptr);
    const MarkedFilesWriter::Tally t = writer.saveDir(views.dirRootTemp(), (dir / "out").string());

    // The file starts at sector 4 + 10 + 20 = 34. The skipped bytes are removed before the size is
    // applied: 2,048 - 102 = 1,946 bytes, cut to 1,536.
    std::vector<uint8_t> expected = patternOf(run(kVolStart + 10 + 20, 4));
    expected.erase(expected.begin(), expected.begin() + kSkip);
    expected.resize(kSize);
    EXPECT_EQ(fileBytes(dir / "out" / "Root" / "photo.jpg"), expected);
    EXPECT_EQ(t.filesSaved, 1u);
    EXPECT_EQ(t.incompleteFiles, 0u);
    EXPECT_EQ(file->extentList->blockCount, 4u);
    views.freeTree(tree.root);
}

// Every regular file below a folder by its path relative to it; links are listed as such.
std::set<std::string> entriesBelow(const fs::path& top) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(top).string();
        // The link test comes first because is_directory follows links and would list a link to a
        // folder as a folder. The iterator does not descend into linked folders by default, so
        // nothing behind a link is listed.
        if (it->is_symlink())
            out.insert(rel + " ->");
        else if (it->is_directory())
            out.insert(rel + "/");
        else
            out.insert(rel);
    }
    return out;
}

TEST(SaveNames, HostileNamesStayInsideTheChosenFolderAndNothingIsOverwritten) {
    TestApp app;
    TempDir dir;
    writePatternedImage(dir / "pattern.img", 64);
    auto media = disk::media(dir / "pattern.img");
    const fs::path out = dir / "out", outside = dir / "outside";
    // Root exists before the save and is expected to be used as it is, with the new files beside
    // x.jpg.
    fs::create_directories(out / "Root");
    fs::create_directories(outside);
    {
        std::ofstream(out / "Root" / "x.jpg") << "keep";
        std::ofstream(outside / "target") << "outside";
    }
    // Planted before the save: a file link and a folder link pointing out of the folder.
    fs::create_symlink(outside / "target", out / "Root" / "y.jpg");
    fs::create_directory_symlink(outside, out / "Root" / "link");

    FinishedTree tree;
    // The eleven files take sectors 1 to 11, one each, well inside the 64 of the image.
    uint64_t sector = 1;
    auto put = [&](const std::u16string& parent, const std::u16string& name) {
        NewDir* f = tree.put(parent, name, 512);
        f->sectorsPerBlock = 1;
        TreeBuildingOps::addDataExtStartBlock(sector++, 1, f);
        return f;
    };
    tree.dir(u"", u"Sub");
    put(u"Sub", u"in-sub.txt");
    tree.dir(u"", u"..");
    put(u"..", u"up.txt");
    tree.dir(u"..", u"deeper");
    put(u"deeper", u"up2.txt");
    tree.dir(u"", u".");
    put(u".", u"dot.txt");
    // A folder without a name is saved as "Untitled". The empty parent in the calls that follow
    // still means the root, as the expected paths show.
    tree.dir(u"", u"");
    put(u"", u"a/b");
    // 304 characters: the stem is cut to 251 so that the name with ".txt" fills 255 bytes. The
    // next name starts with half of a surrogate pair, which has no UTF-8 form and becomes U+FFFD.
    put(u"", std::u16string(300, u'a') + u".txt");
    put(u"", std::u16string(u"\xD800") + u"x.txt");
    // x.jpg already exists, so the first of these two becomes x_.jpg and the second x_2.jpg. For
    // y.jpg a link holds the name; it is neither followed nor replaced, and the file becomes
    // y_.jpg.
    put(u"", u"x.jpg");
    put(u"", u"x.jpg");
    put(u"", u"y.jpg");
    tree.dir(u"", u"link");
    put(u"link", u"through-link.txt");
    tree.finish();
    ResultTreeViews views;
    views.showTree(tree.root);
    views.mark(tree.root, 1);
    const uint32_t marked = views.markedFiles();

    // Planted during the save: once the first file is written, the folder made for "Sub"
    // (made before the files of Root) becomes a link out.
    bool planted = false;
    SaveSource source{media.get(), 512, 0, false};
    MarkedFilesWriter writer(source, {}, nullptr, [&](uint64_t, const std::string&) {
        if (planted)
            return;
        planted = true;
        // remove throws on a folder that is not empty, so the swap relies on Sub being still empty
        // when the first file is reported. When the writer comes to Sub's own file it must notice
        // the link and make "Sub_" instead.
        fs::remove(out / "Root" / "Sub");
        fs::create_directory_symlink(outside, out / "Root" / "Sub");
    });
    const MarkedFilesWriter::Tally t = writer.saveDir(views.dirRootTemp(), out.string());
    ASSERT_TRUE(planted);

    EXPECT_EQ(t.filesSaved, marked) << "every file is saved under some name";
    EXPECT_EQ(t.failedFiles, 0u);
    // Outside is as it was, and the planted file kept its bytes.
    EXPECT_EQ(entriesBelow(outside), (std::set<std::string>{"target"}));
    EXPECT_EQ(fileBytes(outside / "target"), (std::vector<uint8_t>{'o', 'u', 't', 's', 'i', 'd', 'e'}));
    EXPECT_EQ(fileBytes(out / "Root" / "x.jpg"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));

    const std::string longName = std::string(251, 'a') + ".txt";
    // Names that would lead elsewhere are changed: "." and ".." get an underscore in front, and
    // the slash in "a/b" becomes a colon.
    const std::set<std::string> expected = {
        "Root/",
        "Root/x.jpg",
        "Root/y.jpg ->",
        "Root/link ->",
        "Root/Sub ->",
        "Root/Sub_/",
        "Root/Sub_/in-sub.txt",
        "Root/_../",
        "Root/_../up.txt",
        "Root/_../deeper/",
        "Root/_../deeper/up2.txt",
        "Root/_./",
        "Root/_./dot.txt",
        "Root/Untitled/",
        "Root/a:b",
        "Root/" + longName,
        "Root/\xEF\xBF\xBDx.txt",
        "Root/x_.jpg",
        "Root/x_2.jpg",
        "Root/y_.jpg",
        "Root/link_/",
        "Root/link_/through-link.txt",
    };
    EXPECT_EQ(entriesBelow(out), expected);
    EXPECT_EQ(longName.size(), 255u);
    views.freeTree(tree.root);
}

TEST(SaveNames, FatDestinationsGetUnderscores) {
    // With the second flag set, the slash, colon, asterisk and question mark each become an
    // underscore, and so do a final dot and space, one for one.
    SavedName::Rules fat{false, true};
    EXPECT_EQ(SavedName::component(u"a/b:c*d?.txt", fat), "a_b_c_d_.txt");
    EXPECT_EQ(SavedName::component(u"trailing. ", fat), "trailing__");
    SavedName::Rules other{false, false};
    EXPECT_EQ(SavedName::component(u"a/b", other), "a_b");
    EXPECT_EQ(SavedName::component(std::u16string(u"a\0b", 3), other), "a_b");
}

TEST(SaveNames, LongNamesAreCutOnACharacterBoundaryAndCandidatesStayShort) {
    // 200 two-byte characters: 400 bytes, cut to at most 255 without splitting one.
    const std::string cut = SavedName::component(std::u16string(200, u'\u00E9') + u".jpeg", {});
    EXPECT_LE(cut.size(), 255u);
    EXPECT_TRUE(cut.ends_with(".jpeg"));
    // Five bytes are the extension; an odd remainder would mean half a character was left. With
    // 250 bytes free, at most 125 of the 200 characters fit.
    EXPECT_EQ((cut.size() - 5) % 2, 0u);
    // The suffix goes before the extension and the stem gives way again: "_7.jpeg" takes 7 bytes
    // and leaves 248. Number 1 adds a bare underscore, the last dot starts the extension, and a
    // leading dot does not count as one.
    const std::string next = SavedName::candidate(cut, 7);
    EXPECT_LE(next.size(), 255u);
    EXPECT_TRUE(next.ends_with("_7.jpeg"));
    EXPECT_EQ(SavedName::candidate("notes", 1), "notes_");
    EXPECT_EQ(SavedName::candidate("a.b.c", 1), "a.b_.c");
    EXPECT_EQ(SavedName::candidate(".profile", 1), ".profile_");
}

TEST(SaveAbort, AbortMidSaveLeavesWholeFilesAndOnePartialNamedAsSuch) {
    TestApp app;
    TempDir dir;
    // Each file is 6,144 sectors long and they lie end to end, so f2 starts at sector 6,144.
    const uint64_t mib = 1 << 20, fileSectors = 3 * mib / 512;
    writePatternedImage(dir / "pattern.img", 3 * fileSectors + 8);
    auto media = disk::media(dir / "pattern.img");
    fs::create_directory(dir / "out");

    FinishedTree tree;
    for (int i = 0; i < 3; ++i) {
        NewDir* f = tree.put(u"", u"f" + std::u16string(1, char16_t(u'1' + i)) + u".bin", 3 * mib);
        f->sectorsPerBlock = 1;
        TreeBuildingOps::addDataExtStartBlock(i * fileSectors, static_cast<uint32_t>(fileSectors), f);
    }
    tree.finish();
    ResultTreeViews views;
    views.showTree(tree.root);
    views.mark(tree.root, 1);

    std::atomic<bool> abortSaving{false};
    SaveSource source{media.get(), 512, 0, false};
    // The saved count runs on across files: f1 brings it to 3 MiB, and it reaches 4 MiB when 1 MiB
    // of f2 is written. The writer must stop there, which leaves f2 at exactly 1 MiB and f3 not
    // started.
    MarkedFilesWriter writer(source, {}, &abortSaving, [&](uint64_t saved, const std::string&) {
        if (saved >= 4 * mib)
            abortSaving.store(true);
    });
    const MarkedFilesWriter::Tally t = writer.saveDir(views.dirRootTemp(), (dir / "out").string());
    EXPECT_TRUE(t.aborted);
    EXPECT_EQ(t.filesSaved, 1u);
    EXPECT_EQ(t.partialFile, "f2.bin.partial");
    EXPECT_EQ(entriesBelow(dir / "out"), (std::set<std::string>{"Root/", "Root/f1.bin", "Root/f2.bin.partial"}));
    EXPECT_EQ(fileBytes(dir / "out" / "Root" / "f1.bin"), patternOf(run(0, fileSectors)));
    const std::vector<uint8_t> partial = fileBytes(dir / "out" / "Root" / "f2.bin.partial");
    EXPECT_EQ(partial, patternOf(run(fileSectors, partial.size() / 512)));
    EXPECT_EQ(partial.size(), mib);
    views.freeTree(tree.root);
}

TEST(SaveFolders, UnmarkedFoldersAndEmptyFilesLeaveNothingAndMarkedEmptyFoldersAreMade) {
    TestApp app;
    TempDir dir;
    writePatternedImage(dir / "pattern.img", 16);
    auto media = disk::media(dir / "pattern.img");
    fs::create_directories(dir / "out" / "Root" / "Kept");
    FinishedTree tree;
    tree.dir(u"", u"Kept");
    tree.dir(u"", u"Empty");
    tree.dir(u"", u"Skipped");
    NewDir* inSkipped = tree.put(u"Skipped", u"s.txt", 10);
    inSkipped->sectorsPerBlock = 1;
    NewDir* kept = tree.put(u"Kept", u"k.txt", 10);
    kept->sectorsPerBlock = 1;
    TreeBuildingOps::addDataExtStartBlock(3, 1, kept);
    // A size of zero leaves no file and does not raise filesSaved, which stays 1 for k.txt.
    tree.put(u"Kept", u"zero.txt", 0);
    tree.finish();
    ResultTreeViews views;
    views.showTree(tree.root);
    views.mark(tree.root, 1);
    // Unmarking has to follow marking the root, whose mark reaches everything below and would set
    // this folder again.
    views.mark(tree[u"Skipped"], 0);

    SaveSource source{media.get(), 512, 0, false};
    MarkedFilesWriter writer(source, {}, nullptr);
    const MarkedFilesWriter::Tally t = writer.saveDir(views.dirRootTemp(), (dir / "out").string());
    EXPECT_EQ(t.filesSaved, 1u);
    EXPECT_EQ(entriesBelow(dir / "out"),
              (std::set<std::string>{"Root/", "Root/Kept/", "Root/Kept/k.txt", "Root/Empty/"}));
    std::vector<uint8_t> expected = patternOf({3});
    expected.resize(10);
    EXPECT_EQ(fileBytes(dir / "out" / "Root" / "Kept" / "k.txt"), expected);
    views.freeTree(tree.root);
}

} // namespace
