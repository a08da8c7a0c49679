// The checkers on the genuine samples of the shared corpus, laid into device images the way
// a formatted card holds them.
#include <gtest/gtest.h>

#include "CheckerImage.h"
#include "device/DeviceIO.h"
#include "platform/Sha256.h"
#include "signatures/checkers/FileCheckSet.h"
#include "support/Corpus.h"

namespace {

// What the checkers' rules give for a whole sample followed by zeros or random bytes.
enum class Kind {
    Exact,    // the file's own length
    Margin,   // its length plus a margin (the rules' slack for a file's last sector)
    Prefix,   // a fixed size inside the file
    Rejected, // the size calculation answers 0
};

struct Sample {
    const char* file;
    const char* parentKey; // the first checker in the table's order to take it
    Kind kind;
    uint64_t value;        // Margin: bytes added; Prefix: the answer
    bool plusSector;       // Margin: one sector more besides
    uint64_t truncated;    // the first 60 % followed by zeros
    uint64_t zeroedMiddle; // bytes 40 % to 60 % zeroed
    const char* reason;
};

// 512-byte sectors. The truncated and zeroed sizes follow from each type's walk: box lengths
// still count what they claim; MP3 frames run to the damage; JPEG scans zeros to its 25 MiB
// cap; PNG stops at the first chunk the zeros replace; GIF at the first zero where a block
// should begin.
const Sample kSamples[] = {
    {"3g2/me_sample_3GPP2.3g2", "3g2", Kind::Margin, 512, false, 29073, 29073, "box walk"},
    {"3g2/h01_qcif.3g2", "3g2", Kind::Margin, 512, false, 230782, 233715, "box walk"},
    {"3gp/g01_qcif_h263.3gp", "3gp", Kind::Margin, 512, false, 214237, 217170, "box walk"},
    {"3gp/g04_mpeg4_faststart.3gp", "3gp", Kind::Margin, 512, false, 297438, 297438, "box walk"},
    {"bmp/b06_mono.bmp", "bmp", Kind::Exact, 0, false, 2862, 2862, "size field"},
    {"bmp/b01_640_24bit.bmp", "bmp", Kind::Exact, 0, false, 921654, 921654, "size field"},
    {"gif/g06_tiny.gif", "gif", Kind::Margin, 512, false, 689, 690, "block walk to the trailer"},
    {"gif/g02_small.gif", "gif", Kind::Margin, 512, false, 55336, 36976, "block walk to the trailer"},
    {"jpg/j08_320_small.jpg", "jpg", Kind::Margin, 512, false, 5242880, 7153, "end-of-image marker"},
    {"jpg/j07_800_gray.jpg", "jpg", Kind::Margin, 512, false, 5242880, 26794, "end-of-image marker"},
    {"m4a/c03_8s_alac.m4a", "m4a", Kind::Margin, 512, false, 232741, 233571, "box walk"},
    {"m4a/c01_20s_aac.m4a", "m4a", Kind::Margin, 512, false, 321036, 325214, "box walk"},
    {"m4b/k03_20s_book.m4b", "m4b", Kind::Margin, 512, false, 81726, 85904, "box walk"},
    {"m4b/ft_babys-songbook.m4b", "m4a", Kind::Margin, 512, false, 199982, 199990,
     "major brand \"M4A\\0\": filed as M4A"},
    {"m4v/ft_fixture.m4v", "m4v", Kind::Margin, 512, false, 57569, 58857, "box walk"},
    {"m4v/e01_h264.m4v", "m4v", Kind::Margin, 512, false, 523577, 529950, "box walk"},
    {"mov/me_with-gps.mov", "mov", Kind::Margin, 512, false, 434319, 439903, "box walk"},
    {"mov/q01_h264_mdat_first.mov", "mov", Kind::Margin, 512, false, 566819, 573259, "box walk"},
    {"mp3/m05_8s_mono32.mp3", "mp3", Kind::Margin, 50, false, 19583, 13104,
     "ID3 tag walk ends after 50 skipped bytes; MPEG-2 frames of 576 samples"},
    {"mp3/m01_20s_cbr128_noid3.mp3", "mp3", Kind::Margin, 5, true, 193196, 128830,
     "frame walk looks six bytes on, then adds a sector"},
    {"mp4/f05_tiny_noaudio.mp4", "mp4", Kind::Margin, 512, false, 39172, 40680, "box walk"},
    {"mp4/f03_fragmented.mp4", "mp4", Kind::Margin, 512, false, 286987, 370513, "box walk over the fragments"},
    {"png/p05_icon_alpha.png", "png", Kind::Margin, 512, false, 1009, 720, "chunk walk past IEND"},
    {"png/p02_palette.png", "png", Kind::Margin, 512, false, 230083, 164523, "chunk walk past IEND"},
    {"psd/ft_fixture.psd", "psd", Kind::Margin, 512, false, 104260, 104260,
     "sections walked to raw image data of the length the header states, read or not"},
};

struct Loaded {
    const Sample* sample;
    std::vector<uint8_t> bytes;
    std::string sha256;
};

class CorpusCheckers : public ::testing::Test {
protected:
    void SetUp() override {
        if (!corpus::available())
            GTEST_SKIP() << "the shared corpus is absent (" << corpus::root() << ")";
        const auto manifest = corpus::carveManifest();
        for (const Sample& s : kSamples) {
            const auto path = corpus::carveSample(s.file);
            ASSERT_FALSE(path.empty()) << s.file;
            Loaded l{&s, readSample(path), {}};
            for (const auto& e : manifest)
                if (e["file"] == s.file) {
                    l.sha256 = e["sha256"];
                    EXPECT_EQ(e["size"], l.bytes.size()) << s.file;
                }
            ASSERT_FALSE(l.sha256.empty()) << s.file << " is not in the manifest";
            samples_.push_back(std::move(l));
        }
    }

    uint64_t expected(const Loaded& l, uint32_t bps) const {
        const Sample& s = *l.sample;
        switch (s.kind) {
        case Kind::Exact:
            return l.bytes.size();
        case Kind::Margin:
            return l.bytes.size() + s.value + (s.plusSector ? bps : 0);
        case Kind::Prefix:
            return s.value;
        case Kind::Rejected:
            return 0;
        }
        return 0;
    }

    // Each sample at its sector of an image: the table screens the sector like a driver and
    // the taker sizes the file; what a found file's bytes read back must be the sample.
    void checkLayout(const CheckerImage& image, const std::vector<uint64_t>& sectors,
                     const std::string& name) {
        const std::string path = image.write(dir_ / (name + ".img"));
        CarvingState state;
        state.bytesPerSector = image.bytesPerSector;
        FileCheckSet set(path, state);
        for (size_t i = 0; i < samples_.size(); ++i) {
            const Loaded& l = samples_[i];
            const uint64_t sector = sectors[i];
            SCOPED_TRACE(name + ": " + l.sample->file + " (" + l.sample->reason + ")");
            FileCheck* taker = set.firstAccepting(image.candidate(sector), sector);
            ASSERT_NE(taker, nullptr);
            EXPECT_EQ(taker->parentKey(), l.sample->parentKey);
            state.skipPastFoundFile = false;
            const uint64_t size = taker->fileSizeCalculation(image.candidate(sector), sector);
            EXPECT_EQ(size, expected(l, image.bytesPerSector));
            EXPECT_EQ(state.skipPastFoundFile, taker->parentKey() == "mp3");
            if (l.sample->kind == Kind::Exact || l.sample->kind == Kind::Margin) {
                std::vector<uint8_t> back(l.bytes.size());
                ASSERT_TRUE(devio::readAt(path, sector * image.bytesPerSector, back.data(), back.size()).ok);
                EXPECT_EQ(Sha256::hex(back.data(), back.size()), l.sha256);
            }
        }
    }

    // Lays the samples one after another, each on a sector boundary, gapSectors apart.
    CheckerImage layOut(uint32_t bps, uint64_t firstSector, uint64_t gapSectors, bool randomGaps,
                        std::vector<uint64_t>& sectors) {
        uint64_t sector = firstSector;
        for (const Loaded& l : samples_) {
            sectors.push_back(sector);
            sector += (l.bytes.size() + bps - 1) / bps + gapSectors;
        }
        CheckerImage image((sector + 8) * bps, bps);
        if (randomGaps)
            image.randomise(0, image.bytes.size(), 99);
        for (size_t i = 0; i < samples_.size(); ++i)
            image.put(sectors[i] * bps, samples_[i].bytes);
        return image;
    }

    std::vector<Loaded> samples_;
    TempDir dir_;
};

TEST_F(CorpusCheckers, NextToEachOtherWithZerosBetween) {
    std::vector<uint64_t> sectors;
    const CheckerImage image = layOut(512, 3, 0, false, sectors);
    checkLayout(image, sectors, "zeros");
}

TEST_F(CorpusCheckers, RandomBytesBetween) {
    std::vector<uint64_t> sectors;
    const CheckerImage image = layOut(512, 5, 3, true, sectors);
    checkLayout(image, sectors, "random");
}

TEST_F(CorpusCheckers, FourKiBSectors) {
    std::vector<uint64_t> sectors;
    const CheckerImage image = layOut(4096, 1, 1, true, sectors);
    checkLayout(image, sectors, "4k");
}

// Each sample starts one sector before a 64 KiB boundary of the device.
TEST_F(CorpusCheckers, AcrossA64KiBBoundary) {
    std::vector<uint64_t> sectors;
    uint64_t at = 1 << 16;
    for (const Loaded& l : samples_) {
        sectors.push_back(at / 512 - 1);
        at += (l.bytes.size() / 65536 + 2) << 16;
    }
    CheckerImage image(at + 4096);
    for (size_t i = 0; i < samples_.size(); ++i)
        image.put(sectors[i] * 512, samples_[i].bytes);
    checkLayout(image, sectors, "boundary");
}

// A damaged copy alone on a device of 32 MiB, followed by zeros: what its type's checker
// answers (none when the header is refused).
std::optional<uint64_t> sizeAlone(const Sample& sample, const std::vector<uint8_t>& copy,
                                  const std::filesystem::path& path) {
    constexpr uint64_t kSector = 8;
    SparseImage image;
    image.size = 32 << 20;
    image.blocks.push_back({kSector * 512, copy});
    EXPECT_TRUE(image.write(path));
    CarvingState state;
    auto check = fileCheckEntry(sample.parentKey)->initWithString(path.string(), state);
    if (!check->isFile(image.candidate(), kSector))
        return std::nullopt;
    return check->fileSizeCalculation(image.candidate(), kSector);
}

// A copy cut at 60 %: followed by zeros, the walk's own answer; as the last thing on a
// device, never more than the device holds from the file's start.
TEST_F(CorpusCheckers, TruncatedCopies) {
    for (const Loaded& l : samples_) {
        SCOPED_TRACE(l.sample->file);
        const std::vector<uint8_t> cut(
            l.bytes.begin(), l.bytes.begin() + static_cast<std::ptrdiff_t>(l.bytes.size() * 6 / 10));
        EXPECT_EQ(sizeAlone(*l.sample, cut, dir_ / "cut.img"), l.sample->truncated);

        CheckerImage atEnd(512 + (cut.size() + 511) / 512 * 512);
        atEnd.put(512, cut);
        const std::string path = atEnd.write(dir_ / "end.img");
        CarvingState state;
        auto check = fileCheckEntry(l.sample->parentKey)->initWithString(path, state);
        EXPECT_EQ(askChecker(*check, atEnd, 1),
                  std::min<uint64_t>(l.sample->truncated, atEnd.bytes.size() - 512));
    }
}

TEST_F(CorpusCheckers, ZeroedMiddle) {
    for (const Loaded& l : samples_) {
        SCOPED_TRACE(l.sample->file);
        std::vector<uint8_t> damaged = l.bytes;
        std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(damaged.size() * 4 / 10),
                  damaged.begin() + static_cast<std::ptrdiff_t>(damaged.size() * 6 / 10), 0);
        EXPECT_EQ(sizeAlone(*l.sample, damaged, dir_ / "zeroed.img"), l.sample->zeroedMiddle);
    }
}

} // namespace
