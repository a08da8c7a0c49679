#include "carving/CarvedFileRegistration.h"
#include "carving/CarvingFixture.h"
#include "carving/FiledExtents.h"
#include "carving/PhotoTypeTable.h"
#include "signatures/checkers/FileCheckTable.h"

namespace {

using namespace carvetest;

struct Registered : ::testing::Test {
    TempDir dir;
    std::unique_ptr<DriverRun> run;
    std::shared_ptr<Sig> pdf = std::make_shared<Sig>();

    void SetUp() override {
        writeFile(dir / "img", std::vector<uint8_t>(2048 * 512, 0));
        run = std::make_unique<DriverRun>(wholeDisk(dir / "img", 2048 * 512));
        run->v->setMaxFileID(100);
        pdf->setExtension("pdf");
        pdf->setDefaultSize(5);
    }
    std::string pathOf(const NewDir* n) {
        std::string p;
        for (; n && n->pndirPointer; n = n->pndirPointer)
            p = "/" + recovered::utf8(TreeBuildingOps::fileNameOfDir(n)) + p;
        return p;
    }
};

TEST_F(Registered, TypeFoldersNamesSizesAndExtents) {
    CarvedFileRegistration reg(*run->v, -1, 2048 * 512);
    pdf->setFoundSize(1000);
    const NewDir* first = reg.addFileToListAtBlock(7, *pdf);
    EXPECT_EQ(pathOf(first), "/pdf files/File1.pdf");
    EXPECT_EQ(first->extentList->startBlock, 7u);
    EXPECT_EQ(first->extentList->blockCount, 2u); // 1000 bytes on 512-byte sectors
    pdf->setFoundSize(2048 * 512);                 // not below the target's size: not believed
    const NewDir* second = reg.addFileToListAtBlock(9, *pdf);
    EXPECT_EQ(pathOf(second), "/pdf files/File2.pdf");
    // 5 MiB by default, cut where the target ends.
    EXPECT_EQ(second->fileSize, (2048u - 9) * 512);
    EXPECT_EQ(run->v->folderCount.load(), 1u);
    EXPECT_EQ(run->v->dirRoot.load()->fileCount, 2u);
    EXPECT_EQ(run->v->dirRoot.load()->childrenCount, 3u);
}

TEST_F(Registered, ValidatorPathsAndNamesStayInsideTheTree) {
    CarvedFileRegistration reg(*run->v, -1, 2048 * 512);
    pdf->setFoundSize(10);
    struct Case {
        const char* parentPath;
        const char* name;
        const char* expected;
    };
    for (const Case c : {Case{"A/B/C", "", "/A/B/C/File1.pdf"}, Case{"A/B/C", "x", "/A/B/C/x.pdf"},
                         Case{"../up/./../", "..", "/up/File1.pdf"}, Case{"a//b", "n\x01", "/a/b/n_.pdf"}}) {
        run->v->foundParentPath = c.parentPath;
        run->v->foundName = c.name;
        EXPECT_EQ(pathOf(reg.addFileToListAtBlock(3, *pdf)), c.expected) << c.parentPath;
    }
    EXPECT_EQ(CarvedFileRegistration::plainName("a/b"), u"a_b");
}

TEST_F(Registered, AnRtfDocumentWithPicturesGetsItsOwnFolder) {
    CarvedFileRegistration reg(*run->v, -1, 2048 * 512);
    Sig rtf;
    rtf.setExtension("rtf");
    rtf.setFoundSize(300);
    rtf.setSkipSize(1);
    EXPECT_EQ(pathOf(reg.addFileToListAtBlock(20, rtf)), "/rtf files/File1.rtfd/TXT.rtf");
    ASSERT_FALSE(run->v->rtfdArray.empty());
    EXPECT_EQ(run->v->rtfdArray.back().wrapperBlockNumber, 20u);
    Sig png;
    png.setExtension("png");
    png.setFoundSize(100);
    EXPECT_EQ(pathOf(reg.addRtfGraphicToListAtBlock(30, png, "pic.png")), "/rtf files/File1.rtfd/pic.png");
}

// What a file filed behind another does to it, by how each one's end was known: an open file
// is cut by whatever comes next; a claimed one only by a found or pointed file beginning
// inside it, and never inside what was read of it; only a found end, or what was read of a
// claimed one, hides what lies inside.
TEST_F(Registered, FiledExtentsCutAndHideByHowTheEndWasKnown) {
    using End = FiledExtents::End;
    struct Case {
        End first;
        End next;
        uint64_t firstSize; // bytes of the file at sector 10; the next one is filed at sector 14
        uint64_t confirmed; // bytes of the first file that were read, when claimed
        uint64_t sizeAfter;
        bool hidesSector13;
    };
    for (const Case c : {Case{End::open, End::pointed, 10000, 0, 4 * 512, false},
                         Case{End::open, End::found, 10000, 0, 4 * 512, false},
                         Case{End::found, End::open, 10000, 0, 10000, true},
                         Case{End::pointed, End::found, 10000, 0, 10000, false},
                         Case{End::claimed, End::found, 10000, 0, 4 * 512, false},
                         Case{End::claimed, End::pointed, 10000, 0, 4 * 512, false},
                         Case{End::claimed, End::claimed, 10000, 0, 10000, false},
                         Case{End::claimed, End::open, 10000, 0, 10000, false},
                         Case{End::claimed, End::found, 10000, 4 * 512, 4 * 512, true}, // read up to the next
                         Case{End::claimed, End::found, 10000, 3 * 512 + 1, 4 * 512, true},
                         Case{End::claimed, End::found, 1000, 0, 1000, false}, // ends before the next
                         Case{End::open, End::open, 1000, 0, 1000, false}}) {
        DriverRun fresh(wholeDisk(dir / "img", 2048 * 512));
        CarvedFileRegistration reg(*fresh.v, -1, 2048 * 512);
        FiledExtents extents(reg, 512);
        pdf->setFoundSize(c.firstSize);
        NewDir* first = reg.addFileToListAtBlock(10, *pdf);
        extents.filed(first, 10, c.first, c.confirmed);
        SCOPED_TRACE(std::to_string(static_cast<int>(c.first)) + " then " + std::to_string(static_cast<int>(c.next)) +
                     ", " + std::to_string(c.confirmed) + " read");
        EXPECT_EQ(extents.inside(13), c.hidesSector13);
        pdf->setFoundSize(512);
        extents.filed(reg.addFileToListAtBlock(14, *pdf), 14, c.next);
        EXPECT_EQ(first->fileSize, c.sizeAfter);
        EXPECT_EQ(first->extentList->blockCount, (c.sizeAfter + 511) / 512);
        EXPECT_EQ(fresh.v->dirRoot.load()->fileSize, c.sizeAfter + 512);
    }
}

// Every claim a file beginning inside it is filed behind is cut there, not only the latest.
TEST_F(Registered, AFoundFileCutsEveryClaimItBeginsInside) {
    CarvedFileRegistration reg(*run->v, -1, 2048 * 512);
    FiledExtents extents(reg, 512);
    pdf->setFoundSize(100000);
    NewDir* outer = reg.addFileToListAtBlock(10, *pdf);
    extents.filed(outer, 10, FiledExtents::End::claimed);
    pdf->setFoundSize(50000);
    NewDir* inner = reg.addFileToListAtBlock(20, *pdf);
    extents.filed(inner, 20, FiledExtents::End::claimed);
    pdf->setFoundSize(512);
    extents.filed(reg.addFileToListAtBlock(30, *pdf), 30, FiledExtents::End::found);
    EXPECT_EQ(outer->fileSize, 20u * 512);
    EXPECT_EQ(inner->fileSize, 10u * 512);
}

// Many claims pending at once, nested and overlapping, among files of every other end: the
// sizes and the hidden sectors are those of a walk over every pending claim at each filing.
TEST_F(Registered, FiledExtentsMatchAWalkOverEveryPendingClaim) {
    using End = FiledExtents::End;
    CarvedFileRegistration reg(*run->v, -1, 2048 * 512);
    FiledExtents extents(reg, 512);
    struct Claim {
        size_t file;
        uint64_t start, end;
    };
    std::vector<NewDir*> nodes;
    std::vector<uint64_t> sizes; // what the walk leaves of each file
    std::vector<Claim> claims;
    uint64_t foundEnd = 0, openStart = 0;
    std::optional<size_t> open;
    const auto sectorsOf = [](uint64_t bytes) { return (bytes + 511) / 512; };
    const auto cut = [&](size_t file, uint64_t bytes) { sizes[file] = std::min(sizes[file], bytes); };
    std::mt19937 rng(52);
    for (uint64_t sector = 1; sector < 1800; sector += 1 + rng() % 3) {
        // Mostly claims, so that many are pending when a found or pointed file comes.
        const uint32_t kind = rng() % 10;
        const End end = kind < 6 ? End::claimed : kind < 7 ? End::open : kind < 8 ? End::pointed : End::found;
        pdf->setFoundSize(1 + rng() % (kind < 6 ? 200 * 512 : 8 * 512));
        const uint64_t confirmed = rng() % 2 ? 0 : rng() % (4 * 512);
        NewDir* node = reg.addFileToListAtBlock(sector, *pdf);
        nodes.push_back(node);
        sizes.push_back(node->fileSize);
        extents.filed(node, sector, end, confirmed);

        if (open && sector > openStart)
            cut(*open, (sector - openStart) * 512);
        open.reset();
        const bool cuts = end == End::found || end == End::pointed;
        std::erase_if(claims, [&](const Claim& c) {
            if (sector >= c.end)
                return true;
            if (!cuts || sector <= c.start)
                return false;
            cut(c.file, (sector - c.start) * 512);
            return true;
        });
        const size_t file = nodes.size() - 1;
        if (end == End::found)
            foundEnd = std::max(foundEnd, sector + sectorsOf(sizes[file]));
        if (end == End::open) {
            open = file;
            openStart = sector;
        }
        if (end == End::claimed) {
            foundEnd = std::max(foundEnd, sector + sectorsOf(std::min(confirmed, sizes[file])));
            claims.push_back({file, sector, sector + sectorsOf(sizes[file])});
        }
        ASSERT_EQ(extents.inside(sector + 1), sector + 1 < foundEnd) << sector;
        ASSERT_EQ(extents.inside(sector + 3), sector + 3 < foundEnd) << sector;
    }
    for (size_t i = 0; i < nodes.size(); ++i)
        EXPECT_EQ(nodes[i]->fileSize, sizes[i]) << "file " << i << " at sector " << nodes[i]->extentList->startBlock;
}

// Every media type row names a checker class that exists, and is chosen as written.
TEST(PhotoTypeTableTest, RowsMatchTheCheckersAndChooseExactly) {
    size_t withChecker = 0;
    for (const PhotoType& row : photoTypeTable())
        withChecker += fileCheckEntry(row.mapKey) != nullptr;
    EXPECT_EQ(withChecker, photoTypeTable().size());
    const auto chosen = [](const char* ext, const char* software) {
        std::vector<std::string> names;
        for (const PhotoType& row : photoTypeTable())
            if (row.chosenBy == ext && std::string(software).rfind(row.softwarePrefix, 0) == 0)
                names.push_back(recovered::utf8(std::u16string(row.folderName)));
        return names;
    };
    EXPECT_EQ(chosen("tif", ""), std::vector<std::string>{"TIFF Files"});
    EXPECT_TRUE(chosen("tiff", "").empty());
    EXPECT_EQ(chosen("raw", "Leica M8"), std::vector<std::string>{"Leica Files"});
    EXPECT_EQ(chosen("aif", ""), std::vector<std::string>{"AIFF Files"});
}

} // namespace
