#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "common/Keys.h"
#include "device/DMedia.h"
#include "signatures/validators/SigValidator.h"
#include "support/TestApp.h"

// A disk image built in the test: random bytes (or zeros) with files laid in at sectors.
struct TestImage {
    uint32_t kSector = 512;
    std::vector<uint8_t> bytes;

    TestImage(uint64_t sectors, uint32_t seed, bool random = true, uint32_t sectorSize = 512)
        : kSector(sectorSize), bytes(sectors * sectorSize) {
        if (!random)
            return;
        std::mt19937_64 rng(seed);
        for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            uint64_t v = rng();
            std::memcpy(bytes.data() + i, &v, 8);
        }
    }
    uint64_t sectors() const { return bytes.size() / kSector; }
    void place(uint64_t sector, const std::vector<uint8_t>& data) {
        std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(sector * kSector));
    }
    void zero(uint64_t fromByte, uint64_t toByte) {
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(fromByte),
                  bytes.begin() + static_cast<std::ptrdiff_t>(toByte), 0);
    }
    // Opens the image as a disk device.
    std::unique_ptr<DMedia> open(const std::filesystem::path& path) const {
        writeFile(path, bytes);
        Value d = Value::dictionary();
        d.set(keys::kPath, path.string());
        d.set(keys::kSize, static_cast<uint64_t>(bytes.size()));
        d.set(keys::kPreferredBlockSize, static_cast<int>(kSector));
        return DMedia::initWithDictionary(d);
    }
};

inline std::vector<uint8_t> readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A validator over a whole-image volume (no partition, no data-area offset).
inline ValidatorVolume wholeImage(DMedia* media) {
    ValidatorVolume v;
    v.media = media;
    v.numbering.bytesPerSector = static_cast<uint32_t>(media->u32BytesInSector());
    v.volumeSectors = media->sizeInSect();
    return v;
}

// Tests of one validator at a time: each call lays one file into a fresh image (zeros, or
// random bytes) at sector `at` and gives a validator over the whole image.
class OneFileImage : public ::testing::Test {
protected:
    static constexpr uint64_t kAt = 10;
    SigValidator over(const std::vector<uint8_t>& file, uint64_t sectors = 4096, uint32_t sectorSize = 512,
                      bool random = false, uint64_t at = kAt) {
        TestImage image(sectors, 5, random, sectorSize);
        image.place(at, file);
        media_ = image.open(dir / ("img" + std::to_string(++count_)));
        return SigValidator(wholeImage(media_.get()));
    }
    TestApp app;
    TempDir dir;
    std::unique_ptr<DMedia> media_;
    int count_ = 0;
};
