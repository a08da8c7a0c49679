#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/Corpus.h"
#include "support/TestApp.h"
#include "tools/ScanDriver.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A disk holding the hfsplus volume, whose first catalog leaf links to itself, and behind it
// the hfsx volume: the lost-volume scan lists both, once each, and ends.
TEST(ScanImageVolumesTest, FindVolumesListsEachVolumeOnceOnADamagedDisk) {
    REQUIRE_SCAN_DRIVER();
    VEMLO_CORPUS_IMAGE(hfsplus, "hfsplus");
    VEMLO_CORPUS_IMAGE(hfsx, "hfsx");
    TempDir dir;
    Bytes disk = readAll(hfsplus);
    const uint64_t firstLeaf = 186 * 4096 + 4096; // catalog header node at block 186, leaf 1 next
    disk.at(firstLeaf + 3) = 1;                   // its forward link: itself
    const Bytes second = readAll(hfsx);
    disk.insert(disk.end(), second.begin(), second.end());
    writeFile(dir / "disk.img", disk);

    DriverProcess run({(dir / "disk.img").string(), "--find-volumes"});
    ASSERT_TRUE(run.started());
    ASSERT_EQ(run.wait(), 0) << run.text("err");
    EXPECT_EQ(run.text("err"), "");
    std::vector<nlohmann::json> out;
    std::istringstream in(run.text("out"));
    for (std::string line; std::getline(in, line);)
        out.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(out.size(), 3u);
    struct Want {
        const char* image;
        uint64_t offset;
    } wants[] = {{"hfsplus", 0}, {"hfsx", 2 << 20}};
    for (size_t i = 0; i < 2; ++i) {
        const auto volume = corpus::fsManifest(wants[i].image)["volumes"][0];
        EXPECT_EQ(out[i]["name"], volume["label"]);
        EXPECT_EQ(out[i]["offset"], wants[i].offset);
        EXPECT_EQ(out[i]["size"], volume["size"]);
        EXPECT_EQ(out[i]["validity"], "Valid");
        EXPECT_GT(out[i]["grade"].get<int>(), 0);
        EXPECT_LE(out[i]["grade"].get<int>(), 100);
    }
    EXPECT_LT(out[0]["grade"].get<int>(), 100); // one leaf node of four walked
    EXPECT_EQ(out[2]["summary"]["volumes"], 2);
    EXPECT_EQ(out[2]["summary"]["sectors"], disk.size() / 512);

    // The scan reads the whole image as a disk: options of a volume scan do not go with it.
    for (const char* other : {"--offset", "--raw-search-mode", "--save"}) {
        DriverProcess refused({(dir / "disk.img").string(), "--find-volumes", other, "0"});
        ASSERT_TRUE(refused.started());
        EXPECT_EQ(refused.wait(), 2) << other;
        EXPECT_EQ(refused.text("out"), "") << other;
    }
}

} // namespace
