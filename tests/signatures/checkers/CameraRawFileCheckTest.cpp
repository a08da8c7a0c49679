// CIFF, RAF, MRW and X3F checkers on hand-built files; and a TIFF written by libtiff, sized
// against what tiffdump says it holds.
#include <algorithm>
#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "CheckerImage.h"
#include "signatures/checkers/FileCheckTable.h"
#include "support/Corpus.h"

namespace {

void putLe32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

void putLe16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}

class CameraRaw : public ::testing::Test {
protected:
    // The file at sector 4 of a device of deviceBytes, asked of the type's checker alone.
    std::optional<uint64_t> ask(const char* key, const std::vector<uint8_t>& file, size_t deviceBytes = 0) {
        CheckerImage image(std::max(file.size() + 4096, deviceBytes));
        image.put(2048, file);
        const std::string path = image.write(dir_ / "raw.img");
        state_.clearAfterCandidate();
        check_ = fileCheckEntry(key)->initWithString(path, state_);
        return askChecker(*check_, image, 4);
    }
    uint64_t previewOffset() const { return (state_.rawJpgStartSector - 4) * 512 + state_.rawJpgExtraBytes; }

    CarvingState state_;
    std::unique_ptr<FileCheck> check_;
    TempDir dir_;
};

void put32(std::vector<uint8_t>& v, size_t at, uint32_t x, bool little) {
    for (int i = 0; i < 4; ++i)
        v[at + i] = static_cast<uint8_t>(x >> (little ? 8 * i : 24 - 8 * i));
}

// A CIFF file whose root table of two entries ends the file at tableAt + 26; its second entry
// lists a JPEG of previewSize at 4,096.
std::vector<uint8_t> ciff(uint32_t tableAt, uint32_t previewSize, bool little = true) {
    constexpr uint32_t kHeap = 26;
    std::vector<uint8_t> f = Bytes().text(little ? "II" : "MM").fill(4).text("HEAPCCDR").padTo(tableAt + 26).v;
    put32(f, 2, kHeap, little);
    f[4096] = 0xFF;
    f[4097] = 0xD8;
    f[tableAt + (little ? 0 : 1)] = 2;
    f[tableAt + 12 + (little ? 0 : 1)] = 0x07;
    f[tableAt + 12 + (little ? 1 : 0)] = 0x20;
    put32(f, tableAt + 14, previewSize, little);
    put32(f, tableAt + 18, 4096 - kHeap, little);
    put32(f, tableAt + 22, tableAt - kHeap, little);
    return f;
}

TEST_F(CameraRaw, CiffTablePointerAndPreview) {
    EXPECT_EQ(ask("crw", ciff(1100000, 3000000)), 1100026u);
    EXPECT_TRUE(state_.rawJpgFound);
    EXPECT_EQ(previewOffset(), 4096u);
    EXPECT_EQ(state_.rawJpgSize, 3000000u);
    EXPECT_EQ(ask("crw", ciff(1100000, 4194305)), 1100026u);
    EXPECT_FALSE(state_.rawJpgFound);
    // Under 1 MiB no pointer lies after the search's start.
    EXPECT_EQ(ask("crw", ciff(4200, 3000000), 16 << 20), 15728640u);
    EXPECT_EQ(ask("crw", Bytes().text("MM").fill(4).text("HEAPCCDX").padTo(64)), std::nullopt);
    // Another CRW's header at a sector start before the pointer (in the first MiB, or where the
    // search reads) ends the search: that pointer is the other file's. One after it changes nothing.
    for (const auto& [other, size] : {std::pair{size_t{512}, 15728640u}, std::pair{size_t{1050112}, 15728640u},
                                      std::pair{size_t{1100288}, 1100026u}}) {
        std::vector<uint8_t> f = ciff(1100000, 3000000);
        f.resize(std::max(f.size(), other + 14));
        std::copy_n("MM\0\0\0\x1aHEAPCCDR", 14, f.begin() + static_cast<std::ptrdiff_t>(other));
        EXPECT_EQ(ask("crw", f, 16 << 20), size) << other;
    }
}

// The table pointer among random bytes, in either byte order, across the end of a window the
// search reads (they start at 1 MiB, 64 KiB each) and in the device's last four bytes; past
// the device's end nothing is taken for it, not even zeros a heap start points into.
TEST_F(CameraRaw, CiffPointerSearchEndsAtTheDevice) {
    const auto askOn = [&](std::vector<uint8_t> file, size_t deviceBytes, size_t randomFrom) {
        CheckerImage image(deviceBytes);
        image.randomise(0, image.bytes.size(), 3);
        // Random bytes where the search walks, none below 0x80 so that no value ends it early,
        // among values that are the pointer's but for their low bits.
        const bool little = file[0] == 'I';
        for (size_t i = randomFrom; i < file.size() - 26; ++i)
            file[i] = static_cast<uint8_t>(image.bytes[i] | 0x80);
        for (size_t i = randomFrom; i + 4 < file.size() - 26; i += 61)
            put32(file, i, static_cast<uint32_t>(i - 26 - 32) ^ 0x4000, little);
        image.put(2048, file);
        image.bytes.resize(deviceBytes);
        state_.clearAfterCandidate();
        check_ = fileCheckEntry("crw")->initWithString(image.write(dir_ / "ciff.img"), state_);
        return askChecker(*check_, image, 4);
    };
    const uint32_t acrossWindow = (1 << 20) + (1 << 16) - 2 - 22;
    struct Case {
        uint32_t tableAt;
        bool little;
        size_t deviceBytes; // 0: the file and 1 MiB after it
        uint64_t size;
        bool guessed;
    };
    for (const Case c : {Case{acrossWindow - 2, true, 0, acrossWindow + 24u, false},
                         Case{acrossWindow, true, 0, acrossWindow + 26u, false},
                         Case{acrossWindow + 1, true, 0, acrossWindow + 27u, false},
                         Case{(2 << 20) + (1 << 16) - 24, false, 0, (2 << 20) + (1 << 16) + 2u, false},
                         Case{1100000, true, 2048 + 1100026, 1100026u, false},
                         Case{2200000, false, 2048 + 2200026, 2200026u, false},
                         // The pointer's last byte would be past the device's end.
                         Case{1100000, true, 2048 + 1100025, 1100025u, true}}) {
        SCOPED_TRACE(std::to_string(c.tableAt) + (c.little ? " II" : " MM"));
        const auto file = ciff(c.tableAt, 3000000, c.little);
        EXPECT_EQ(askOn(file, c.deviceBytes ? c.deviceBytes : 2048 + file.size() + (1 << 20), 8192), c.size);
        EXPECT_EQ(state_.sizeGuessed, c.guessed);
    }
    // A heap start that makes the zeros past the device's end look like the pointer.
    std::vector<uint8_t> hostile = Bytes().text("II").fill(4).text("HEAPCCDR").padTo(64).v;
    putLe32(hostile, 2, (1 << 20) + 100);
    EXPECT_EQ(ask("crw", hostile), 4096u + 64 - 2048);
    EXPECT_TRUE(state_.sizeGuessed);
}

std::vector<uint8_t> raf(uint32_t jpegLength, uint32_t at132) {
    std::vector<uint8_t> f = Bytes().text("FUJIFILMCCD-RAW").padTo(84).be32(148).be32(jpegLength).padTo(100)
                                 .be32(2048).be32(10000).padTo(132).be32(at132).padTo(12048).v;
    return f;
}

TEST_F(CameraRaw, RafCfaAndPreview) {
    EXPECT_EQ(ask("raf", raf(1024, 0)), 12048u + 512);
    EXPECT_FALSE(state_.rawJpgFound);
    EXPECT_EQ(ask("raf", raf(1025, 0)), 12048u + 512);
    EXPECT_TRUE(state_.rawJpgFound);
    EXPECT_EQ(previewOffset(), 148u);
    // The CFA counted twice when the value at 132 repeats its length.
    EXPECT_EQ(ask("raf", raf(1025, 10000), 1 << 20), 22048u + 512);
}

std::vector<uint8_t> mrw(int blocksBefore, uint8_t storage) {
    Bytes b = Bytes().be32(0x004D524D).be32(1000);
    for (int i = 0; i < blocksBefore; ++i)
        b.u8(0).text("TTW").be32(16).fill(16);
    b.u8(0).text("PRD").be32(24).fill(8).be16(3000).be16(2000).fill(6).u8(storage).fill(5);
    return b.padTo(1100).v;
}

TEST_F(CameraRaw, MrwSensorData) {
    EXPECT_EQ(ask("mrw", mrw(0, 'Y'), 10 << 20), 9001520u);
    EXPECT_EQ(ask("mrw", mrw(4, 'R'), 13 << 20), 12000000u + 1000 + 520);
    EXPECT_EQ(ask("mrw", mrw(5, 'Y'), 10 << 20), 0u) << "a sixth block is not examined";
    EXPECT_EQ(ask("mrw", mrw(0, 'X'), 10 << 20), 0u);
}

TEST_F(CameraRaw, X3fNativeAndTiffStructure) {
    std::vector<uint8_t> native = Bytes().text("FOVb").padTo(232).text("SECi").padTo(260).be32(0xFFD8FFE1)
                                      .padTo(5000).text("SECd").fill(4).v;
    native.resize(5136);
    putLe32(native, 5008, 10);
    putLe32(native, 5012, 232);
    putLe32(native, 5016, 3000);
    EXPECT_EQ(ask("x3f", native), 5136u);
    EXPECT_EQ(check_->extensionOfFile(), ".x3f");
    EXPECT_TRUE(state_.rawJpgFound);
    EXPECT_EQ(previewOffset(), 260u);
    EXPECT_EQ(state_.rawJpgSize, 3000u);

    std::vector<uint8_t> far = Bytes().text("FOVb").padTo(232).text("SECd").v;
    far.resize(10000016);
    std::memcpy(far.data() + 10000000, "SECd", 4);
    putLe32(far, 10000008, 10);
    // The first "SEC" at 232 is no directory; the search finds the one at 10,000,000.
    far[235] = 'x';
    EXPECT_EQ(ask("x3f", far, 10100000), 10000136u);

    // TIFF structure: 8 + (12 x 5 + 6) + Make's 6 bytes + one strip of 10,000, + 512.
    const auto sigma = [](bool dngTag, uint16_t entries) {
        std::vector<uint8_t> f = Bytes().text("II").fill(2).fill(4).padTo(1024).text("SIGMA").padTo(11000).v;
        f[2] = 0x2A;
        putLe32(f, 4, 8);
        putLe16(f, 8, entries);
        const uint32_t e[][4] = {{0x010F, 2, 6, 1024}, {0x0100, 4, 1, 10}, {0x0111, 4, 1, 1000},
                                 {0x0117, 4, 1, 10000}, {dngTag ? 0xC612u : 0x0101u, 4, 1, 10}};
        for (uint16_t i = 0; i < entries; ++i) {
            putLe16(f, 10 + 12 * i, e[i][0]);
            putLe16(f, 12 + 12 * i, e[i][1]);
            putLe32(f, 14 + 12 * i, e[i][2]);
            putLe32(f, 18 + 12 * i, e[i][3]);
        }
        return f;
    };
    EXPECT_EQ(ask("x3f", sigma(false, 5)), 8u + 66 + 6 + 10000 + 512);
    EXPECT_EQ(check_->extensionOfFile(), ".tif");
    EXPECT_EQ(ask("x3f", sigma(true, 5)), std::nullopt) << "a DNG is not a Sigma file";
    EXPECT_EQ(ask("x3f", sigma(false, 4)), 0u) << "accepted, but four entries are too few to size";
}

// Headers from version 2.3 on end at 264 (768 from version 4), where the first section begins.
// Image data may hold "SECd" by chance: the directory the file's last four bytes point to sizes
// it, however far in; another X3F's header at a sector start ends the search, and the first
// "SECd" found is the guess left.
TEST_F(CameraRaw, X3fDirectoryTheLastBytesPointTo) {
    constexpr uint32_t kDirectory = 21000000;
    for (const uint32_t first : {264u, 768u}) {
        SCOPED_TRACE(first);
        std::vector<uint8_t> f = Bytes().text("FOVb").be32(first == 264 ? 0x00030000 : 0x00040001).padTo(first)
                                     .text("SECi").padTo(first + 28).be32(0xFFD8FFE0).v;
        f.resize(kDirectory + 40);
        std::memcpy(f.data() + 1000000, "SECd", 4);
        putLe32(f, 1000008, 3);
        std::memcpy(f.data() + kDirectory, "SECd", 4);
        putLe32(f, kDirectory + 8, 2);
        putLe32(f, kDirectory + 12, first);
        putLe32(f, kDirectory + 16, 5000);
        putLe32(f, kDirectory + 36, kDirectory);
        EXPECT_EQ(ask("x3f", f), kDirectory + 40u);
        EXPECT_FALSE(state_.sizeGuessed);
        EXPECT_TRUE(state_.rawJpgFound);
        EXPECT_EQ(previewOffset(), first + 28u);
        std::memcpy(f.data() + 10000384, "FOVb", 4);
        EXPECT_EQ(ask("x3f", f), 1000000u + 16 + 36);
    }
}

// A TIFF that libtiff writes (the corpus TIFF copied uncompressed in strips of 16 rows), against
// the sum of what tiffdump lists: header, directories, values kept outside them, strips.
TEST_F(CameraRaw, LibtiffFileAgainstTiffdump) {
    if (std::system("command -v tiffcp >/dev/null 2>&1 && command -v tiffdump >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tiffcp/tiffdump (libtiff-tools) not installed";
    const auto source = corpus::carveSample("tif/t06_jpeg.tif");
    if (source.empty())
        GTEST_SKIP() << "the shared corpus is absent (" << corpus::root() << ")";
    const auto written = dir_ / "libtiff.tif";
    const std::string copy = "tiffcp -c none -r 16 '" + source.string() + "' '" + written.string() + "'";
    ASSERT_EQ(std::system(copy.c_str()), 0);

    FILE* dump = ::popen(("tiffdump -m 100000 '" + written.string() + "'").c_str(), "r");
    ASSERT_NE(dump, nullptr);
    static constexpr uint64_t kTypeBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    uint64_t expected = 8;
    char buffer[1 << 16];
    while (std::fgets(buffer, sizeof buffer, dump) != nullptr) {
        // "Directory n: offset ..." or "Name (tag) TYPE (type) count<values>".
        const std::string line = buffer;
        if (line.rfind("Directory ", 0) == 0) {
            expected += 6;
            continue;
        }
        const size_t tagAt = line.find('(');
        const size_t typeAt = line.find('(', line.find(')', tagAt + 1));
        const size_t countAt = line.find(") ", typeAt);
        const size_t valuesAt = line.find('<', countAt);
        if (tagAt == std::string::npos || typeAt == std::string::npos || countAt == std::string::npos ||
            valuesAt == std::string::npos)
            continue;
        const unsigned long tag = std::stoul(line.substr(tagAt + 1), nullptr, 0);
        const unsigned long type = std::stoul(line.substr(typeAt + 1));
        const uint64_t count = std::stoull(line.substr(countAt + 2));
        expected += 12;
        if (tag == 279 || tag == 325) {
            std::istringstream values(line.substr(valuesAt + 1, line.rfind('>') - valuesAt - 1));
            uint64_t v;
            while (values >> v)
                expected += v;
        } else if (type < std::size(kTypeBytes) && count * kTypeBytes[type] > 4) {
            expected += count * kTypeBytes[type];
        }
    }
    ::pclose(dump);
    const std::vector<uint8_t> file = readSample(written);
    ASSERT_GT(file.size(), 1000000u);
    // libtiff writes each directory after its data: the walk ends at the file's end, which
    // holds all the parts tiffdump lists (and the padding between them).
    EXPECT_GE(file.size(), expected);
    state_.tiffSelected = true;
    EXPECT_EQ(ask("tiff", file), file.size() + 512);
}

} // namespace
