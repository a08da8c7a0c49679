/*
 * Fuzzes partition map parsing on a scratch copy of a corpus image. The intact map, from the
 * manifest and the reader's own chain walk, first decides which byte ranges are worth damaging.
 * Each round then saves one range, overwrites some of its bytes, lists the partitions through a
 * newly opened media and puts the saved bytes back, so damage does not pile up between rounds.
 */
#include <fstream>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "device/PartitionMapMBR.h"
#include "support/Corpus.h"
#include "support/DiskFixture.h"
#include "support/TestApp.h"

namespace {

std::vector<uint8_t> readAt(const std::filesystem::path& file, uint64_t offset, size_t length) {
    std::vector<uint8_t> bytes(length);
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
    // A range running past the end of the file comes back shortened, so writing it back cannot
    // lengthen the image.
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

class PartitionMapDamage : public ::testing::TestWithParam<const char*> {
protected:
    TestApp app;
    TempDir dir;
};

// Random bytes changed where the map readers look (the map sectors, every boot record of an
// extended chain, and the first sectors of each partition, which name it) never crash a
// reader, and whatever is still listed lies inside the disk.
TEST_P(PartitionMapDamage, DamagedMapsListOnlyWhatLiesInsideTheDisk) {
    VEMLO_CORPUS_IMAGE(image, GetParam());
    const auto manifest = corpus::fsManifest(GetParam());
    const auto copy = disk::copyOf(image, dir);
    const uint64_t diskBytes = std::filesystem::file_size(copy);
    const uint64_t diskSectors = diskBytes / 512;

    std::set<uint64_t> starts;
    for (const auto& e : manifest["partition_map"]["entries"])
        starts.insert(e["start_sector"].get<uint64_t>());
    for (const MBRRawEntry& e : disk::media(copy)->readMBRChain())
        starts.insert(e.relativeSector);
    std::vector<std::pair<uint64_t, size_t>> regions = {{0, 64 * 1024}};
    // Sector 0 is already in the first region, and a start beyond the disk would make the
    // subtraction below wrap.
    for (uint64_t s : starts)
        if (s > 0 && s < diskSectors)
            regions.push_back({s * 512, static_cast<size_t>(std::min<uint64_t>(8192, diskBytes - s * 512))});

    // The fixed seed repeats the same damage on every run, so the round number in a failure is
    // enough to reproduce it.
    std::mt19937 random(2024);
    for (int round = 0; round < 150; ++round) {
        const auto& [begin, length] = regions[random() % regions.size()];
        const std::vector<uint8_t> original = readAt(copy, begin, length);
        std::vector<uint8_t> damaged = original;
        const int hits = 1 + static_cast<int>(random() % 24);
        for (int i = 0; i < hits; ++i)
            damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
        disk::patch(copy, begin, damaged);

        auto media = disk::media(copy);
        Value::Array listed;
        media->initialize(listed);
        for (const Value& d : listed) {
            const uint64_t start = d[keys::kVolumeStart].toUInt64();
            const uint64_t size = d[keys::kVolumeSizeInSectors].toUInt64();
            EXPECT_LT(start, diskSectors) << "round " << round;
            // On a 1000-sector disk a start of 990 allows at most 10 sectors; the min keeps an
            // out-of-range start from wrapping the limit into a huge one.
            EXPECT_LE(size, diskSectors - std::min(start, diskSectors)) << "round " << round;
        }
        disk::patch(copy, begin, original);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, PartitionMapDamage, ::testing::Values("mbr", "gpt", "apm"));

} // namespace
