#include <gtest/gtest.h>

#include "CheckerImage.h"
#include "signatures/checkers/Mp3FileCheck.h"

namespace {

constexpr uint32_t kFrame417 = 0xFFFB9064; // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz

// A frame of header h, as long as the header says, its body filled with 0x55.
std::vector<uint8_t> frame(uint32_t h) {
    std::vector<uint8_t> f = Bytes().be32(h);
    f.resize(Mp3FileCheck::frameLength(h), 0x55);
    return f;
}

// Frames of header h up to at least length bytes.
Bytes frames(uint32_t h, size_t length) {
    Bytes b;
    while (b.size() < length) {
        const auto f = frame(h);
        b.v.insert(b.v.end(), f.begin(), f.end());
    }
    return b;
}

Bytes id3(uint32_t size) {
    return Bytes()
        .text("ID3")
        .u8(4)
        .u8(0)
        .u8(0)
        .u8(size >> 21 & 0x7F)
        .u8(size >> 14 & 0x7F)
        .u8(size >> 7 & 0x7F)
        .u8(size & 0x7F);
}

TEST(Mp3FileCheck, FrameLengths) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {kFrame417, 417},
        {kFrame417 | 0x200, 418}, // padding
        {0xFFFF1000 | 0x800, 48}, // MPEG-1 Layer I, 32 kbit/s, 32 kHz
        {0xFFFF1A00, 52},         // ... padded
        {0xFFFD8000, 417},        // MPEG-1 Layer II, 128 kbit/s, 44.1 kHz
        {0xFFF34000, 104},        // MPEG-2 Layer III, 32 kbit/s, 22.05 kHz: 576 samples a frame
        {0xFFF34200, 105},        // ... padded
        {0xFFE38800, 576},        // MPEG-2.5 Layer III, 64 kbit/s, 8 kHz
        {0xFFF58000, 417},        // MPEG-2 Layer II, 64 kbit/s, 22.05 kHz keeps 1,152 samples
        {0xFFF7E000, 4 * (12 * 256000 / 22050)}, // MPEG-2 Layer I, index 14: 256 kbit/s
        {0xFFEB9064, 0},                         // reserved version
        {0xFFF99064, 0},                         // reserved layer
        {0xFFFB0064, 0},                         // free bit rate
        {0xFFFBF064, 0},                         // bad bit rate
        {0xFFFB9C64, 0},                         // reserved sample rate
    };
    for (auto [h, length] : cases)
        EXPECT_EQ(Mp3FileCheck::frameLength(h), length) << std::hex << h;
}

TEST(Mp3FileCheck, HeaderTest) {
    TempDir dir;
    CarvingState state;
    Mp3FileCheck check((dir / "none").string(), state);
    struct Case {
        std::vector<uint8_t> bytes;
        bool yes;
        bool id3;
    };
    const Case cases[] = {
        {Bytes().text("ID3").fill(22, 0xFF), true, true},
        {Bytes().be32(kFrame417), true, false},
        {Bytes().be32(0xFFFD8000), true, false}, // MPEG-1 Layer II without CRC
        {Bytes().be32(0xFFF35000), true, false},
        {Bytes().be32(0xFFE38800), true, false},
        {Bytes().be32(0xFFFC9000), false, false}, // Layer II with CRC is not in the set
        {Bytes().be32(0xFFE28000), false, false},
        {Bytes().be32(0xFFFBF064), false, false}, // bit-rate index 15
        {Bytes().be32(0xFFFB0064), false, false}, // bit-rate index 0
        {Bytes().be32(0xFFFB9C64), false, false}, // sample-rate index 3
        {Bytes().text("ID4"), false, false},
    };
    for (const Case& c : cases) {
        auto bytes = c.bytes;
        bytes.resize(25);
        check.bId3File = !c.id3;
        EXPECT_EQ(check.isFile(FileCheck::Candidate(bytes.data(), 25), 0), c.yes)
            << std::hex << loadBE32(bytes.data());
        EXPECT_EQ(check.bId3File, c.id3);
    }
}

class Mp3Walks : public ::testing::Test {
protected:
    // Lays file at sector 2 of a zeroed image and sizes it.
    uint64_t size(const std::vector<uint8_t>& file, uint32_t bps = 512) {
        CheckerImage image(file.size() + (1 << 16), bps);
        image.put(2 * bps, file);
        image.write(dir_ / "disk.img");
        state_.bytesPerSector = bps;
        Mp3FileCheck check((dir_ / "disk.img").string(), state_);
        const auto answer = askChecker(check, image, 2);
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(0);
    }
    TempDir dir_;
    CarvingState state_;
};

// Frames ending at 12,000 bytes, then zeros: the walk looks six bytes on, then adds a sector.
TEST_F(Mp3Walks, FrameWalkEndsSixBytesPastTheLastFrame) {
    // 17 frames of 417 bytes, 11 padded ones of 418 and one of 96 kbit/s (313): 12,000 bytes.
    Bytes file = frames(kFrame417, 17 * 417);
    const Bytes padded = frames(kFrame417 | 0x200, 11 * 418);
    file.v.insert(file.v.end(), padded.v.begin(), padded.v.end());
    const auto last = frame(0xFFFB7064);
    file.v.insert(file.v.end(), last.begin(), last.end());
    ASSERT_EQ(file.size(), 12000u);
    EXPECT_EQ(size(file), 12005u + 512);
    EXPECT_TRUE(state_.skipPastFoundFile);
    EXPECT_EQ(size(file, 4096), 12005u + 4096);
}

TEST_F(Mp3Walks, ShortFilesAndStops) {
    // Frames that end before 10,236 bytes: too short to keep.
    EXPECT_EQ(size(frames(kFrame417, 10000)), 0u);
    EXPECT_FALSE(state_.skipPastFoundFile);
    // An invalid header among set-A pairs ends the walk there.
    Bytes bad = frames(kFrame417, 20000);
    const size_t at = bad.size();
    bad.be32(0xFFFBF064).fill(500);
    EXPECT_EQ(size(bad), at);
    std::atomic<bool> stop{true};
    state_.stopFlag = &stop;
    EXPECT_EQ(size(frames(kFrame417, 20000)), 512u);
}

TEST_F(Mp3Walks, FrameWalkCapsAt10MiB) {
    const Bytes file = frames(kFrame417, 11 << 20);
    const uint64_t answer = size(file);
    EXPECT_GT(answer, 10485759u + 512);
    EXPECT_LT(answer, 10485759u + 512 + 418);
    EXPECT_TRUE(state_.skipPastFoundFile);
}

// The tag walk: frames of the MPEG-2 layer III sort, whose length needs the half factor.
TEST_F(Mp3Walks, TagWalk) {
    constexpr uint32_t kMpeg2 = 0xFFF34000; // 104 bytes
    // ID3 size 257: the frame search starts at 257 and finds the first frame at 267.
    Bytes file = id3(257).fill(257);
    const Bytes body = frames(kMpeg2, 20800);
    file.v.insert(file.v.end(), body.v.begin(), body.v.end());
    // After the last frame 50 skipped bytes end the walk.
    EXPECT_EQ(size(file), file.size() + 50);
    EXPECT_TRUE(state_.skipPastFoundFile);

    // A frame of another kind ends the file where it starts.
    Bytes mixed = file;
    const size_t switchAt = mixed.size();
    const auto other = frames(kFrame417, 2000);
    mixed.v.insert(mixed.v.end(), other.v.begin(), other.v.end());
    EXPECT_EQ(size(mixed), switchAt);

    // Skipped bytes add up through the file: the 51st ends it.
    Bytes scattered = id3(0);
    for (int i = 0; i < 100; ++i) {
        const auto f = frame(kFrame417);
        scattered.v.insert(scattered.v.end(), f.begin(), f.end());
        scattered.u8(0x42);
    }
    EXPECT_EQ(size(scattered), 10u + 50 * 418 + 417);

    // A free-format frame (bit-rate index 0) ends the walk; below 4,097 bytes nothing is kept.
    Bytes freeFormat = id3(0);
    const auto some = frames(kMpeg2, 6000);
    freeFormat.v.insert(freeFormat.v.end(), some.v.begin(), some.v.end());
    const size_t freeAt = freeFormat.size();
    freeFormat.be32(0xFFF30000).fill(300);
    EXPECT_EQ(size(freeFormat), freeAt);
}

TEST_F(Mp3Walks, TagSizeAndFirstFrame) {
    // A tag of 10,485,761 bytes is refused outright.
    EXPECT_EQ(size(id3(10485761).fill(100)), 0u);
    // No frame within 2,047 bytes of the size field's value.
    Bytes lost = id3(10).fill(2100);
    const auto body = frames(kFrame417, 20000);
    lost.v.insert(lost.v.end(), body.v.begin(), body.v.end());
    EXPECT_EQ(size(lost), 0u);
    EXPECT_FALSE(state_.skipPastFoundFile);
}

} // namespace
