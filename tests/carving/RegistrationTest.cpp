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
