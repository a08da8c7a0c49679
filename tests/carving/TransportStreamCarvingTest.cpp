#include "carving/CarvingDriverTable.h"
#include "carving/CarvingFixture.h"
#include "signatures/SigTypes.h"
#include "support/CarveDisk.h"

namespace {

using namespace carvetest;

// Every transport stream of the corpus, on the disk laid out from all the samples, is found at
// its own sector with its exact bytes by the plain search and by the photo-and-file search,
// with the signature files as shipped. The plain search runs with the shipped transport-stream
// rows alone: it jumps past every file its validators size, and the cut-down camera RAW samples
// are sized far beyond their bytes, over the streams behind them.
TEST(TransportStreamCarving, EveryStreamIsFoundWholeByBothSearches) {
    TempDir dir;
    VEMLO_CARVE_DISK(img, layOut, dir / "carve.img");
    std::vector<carvedisk::Placed> streams;
    for (const carvedisk::Placed& p : img.samples)
        if (p.type == "mts")
            streams.push_back(p);
    ASSERT_GE(streams.size(), 2u) << "the corpus holds 188- and 192-byte-packet streams";
    struct Case {
        CarvingDriver driver;
        const char* table;
        bool streamsOnly;
    };
    for (const Case c : {Case{CarvingDriver::signatureSearchDiskStartAt, "Sig_FR", true},
                         Case{CarvingDriver::signatureSearchDiskPhotoMethodStartAt, "Sig_PR", false},
                         Case{CarvingDriver::signatureSearchDiskPhotoMethodStartAt, "Sig_AL", false}}) {
        SCOPED_TRACE(std::string(carvingDriverName(c.driver)) + " " + c.table);
        SigNode::List sigs = signatures(c.table);
        if (c.streamsOnly)
            std::erase_if(sigs, [](const auto& n) { return n->sig()->typeOfFile() != SigTypeMTS; });
        ASSERT_EQ(std::count_if(sigs.begin(), sigs.end(),
                                [](const auto& n) { return n->sig()->typeOfFile() == SigTypeMTS; }),
                  2)
            << "the shipped " << c.table << " holds both transport-stream rows";
        DriverRun run(wholeDisk(img.image, img.size));
        ASSERT_TRUE(run.v);
        run.run(c.driver, sigs);
        const auto files = run.files();
        for (const carvedisk::Placed& s : streams) {
            SCOPED_TRACE(s.file);
            const auto [from, to] = files.equal_range(s.offset / 512);
            ASSERT_NE(from, to) << "not found at its sector " << s.offset / 512;
            const NewDir* found = from->second;
            EXPECT_EQ(found->fileSize, s.length);
            const auto bytes = recovered::readFile(*run.v, found);
            ASSERT_TRUE(bytes);
            EXPECT_EQ(recovered::sha256(*bytes), s.sha256);
            const std::u16string name = TreeBuildingOps::fileNameOfDir(found);
            const bool timeCoded = s.file.ends_with(".mts");
            EXPECT_TRUE(name.ends_with(timeCoded ? u".mts" : u".ts")) << recovered::utf8(name);
        }
    }
}

} // namespace
