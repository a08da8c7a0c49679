#include <gtest/gtest.h>

#include "common/Keys.h"
#include "core/Volume.h"
#include "support/HFSPlusImageBuilder.h"
#include "support/TestApp.h"

namespace {

using namespace hfsfixture;

constexpr size_t kAllocationFork = 112; // the allocation file's fork in the volume header

void setAllocationFork(hfsfixture::Volume& v, uint32_t totalBlocks, const ExtentList& extents) {
    putBE32(v.header, kAllocationFork + 12, totalBlocks);
    for (size_t i = 0; i < extents.size(); ++i) {
        putBE32(v.header, kAllocationFork + 16 + 8 * i, extents[i].first);
        putBE32(v.header, kAllocationFork + 20 + 8 * i, extents[i].second);
    }
}

class AllocationFile : public ::testing::Test {
protected:
    std::unique_ptr<::Volume> volumeOf(hfsfixture::Volume& v) {
        v.setCatalogFile(8, {headerNode(4096, 0, 0, 0, 0, 0, 1)}, 4096);
        v.finish();
        const auto path = dir / ("a" + std::to_string(count++) + ".img");
        v.write(path);
        Value d = Value::dictionary();
        d.set(keys::kPath, path.string());
        d.set(keys::kPreferredBlockSize, 512);
        d.set(keys::kVolumeStart, 0);
        d.set(keys::kVolumeSizeInSectors, v.sizeInBytes() / 512);
        d.set(keys::kVolumeScanType, 0);
        d.set(keys::kContent, keys::kContentAppleHFS);
        d.set(keys::kVolumeName, "HFS");
        auto vol = ::Volume::initWithDictionary(d);
        EXPECT_TRUE(vol->initializeVIB());
        vol->checkCatalogAndExtentsFile();
        return vol;
    }
    TestApp app;
    TempDir dir;
    int count = 0;
};

TEST_F(AllocationFile, ExtentsOfTheHeaderCompletedFromTheOverflowFileAndCutToTheVolume) {
    hfsfixture::Volume v(512, 256);
    setAllocationFork(v, 10, {{20, 2}, {30, 2}});
    Node leaf(512, 0xFF, 1);
    leaf.add(cat(extentKey(6, 0, 4), extentRecord({{40, 3}, {250, 20}})));
    v.setExtentsFile(4, {headerNode(512, 1, 1, 1, 1, 1, 2), leaf}, 512);
    auto vol = volumeOf(v);
    vol->fillAllocationExt();
    const std::vector<Extent> expected{{20, 2}, {30, 2}, {40, 3}, {250, 6}};
    EXPECT_EQ(vol->hfsPlus.allocationExt, expected);
    // A second run (the advanced sweep, then the carving setup) lists each extent once.
    vol->checkAllocationFile();
    EXPECT_EQ(vol->hfsPlus.allocationExt, expected);
}

TEST_F(AllocationFile, AHeaderWhoseExtentsCoverTheForkReadsNoOverflowFile) {
    hfsfixture::Volume v(512, 256);
    setAllocationFork(v, 4, {{20, 4}});
    v.setExtentsFile(4, {headerNode(512, 0, 0, 0, 0, 0, 1)}, 512);
    auto vol = volumeOf(v);
    vol->fillAllocationExt();
    EXPECT_EQ(vol->hfsPlus.allocationExt, (std::vector<Extent>{{20, 4}}));
}

} // namespace
