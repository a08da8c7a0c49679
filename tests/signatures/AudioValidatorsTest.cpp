#include <gtest/gtest.h>

#include "TestImage.h"
#include "common/ByteOrder.h"
#include "signatures/Sig.h"
#include "signatures/SigTypes.h"

namespace {

// MPEG-1 Layer III, 128 kbit/s, 44,100 Hz: 417 bytes, 418 padded, 2 more with a CRC.
constexpr uint8_t kMpeg1[] = {0xFF, 0xFB, 0x90, 0x64};
constexpr uint8_t kMpeg1Crc[] = {0xFF, 0xFA, 0x90, 0x64};
// MPEG-2 Layer III, 64 kbit/s, 22,050 Hz: 72,000 x 64 / 22,050 = 208 bytes.
constexpr uint8_t kMpeg2[] = {0xFF, 0xF3, 0x80, 0x64};

void frames(std::vector<uint8_t>& f, const uint8_t (&header)[4], int n, size_t length) {
    for (int i = 0; i < n; ++i) {
        const size_t at = f.size();
        f.resize(at + length, 0x55);
        std::copy(std::begin(header), std::end(header), f.begin() + static_cast<std::ptrdiff_t>(at));
    }
}

std::vector<uint8_t> riff(const char* form, uint16_t formatTag, uint32_t size) {
    std::vector<uint8_t> f(44, 0);
    std::copy_n("RIFF", 4, f.begin());
    for (int i = 0; i < 4; ++i)
        f[4 + i] = static_cast<uint8_t>(size >> (8 * i));
    std::copy_n(form, 4, f.begin() + 8);
    std::copy_n("fmt ", 4, f.begin() + 12);
    f[16] = 16;
    f[20] = static_cast<uint8_t>(formatTag), f[21] = static_cast<uint8_t>(formatTag >> 8);
    std::copy_n("data", 4, f.begin() + 36);
    return f; // the data start at 44
}

using AudioValidators = OneFileImage;

TEST_F(AudioValidators, FrameHelpers) {
    EXPECT_EQ(SigValidator::mp3BitCheck(0xFFFB9064, 20, 2), 3u);
    EXPECT_EQ(SigValidator::mp3BitCheck(0xFFFB9064, 15, 4), 9u);
    EXPECT_EQ(SigValidator::mp3BitCheck(0xFFFB9064, 31, 0), 0u);
    EXPECT_EQ(SigValidator::mp3BitCheck(0x80000000, 31, 32), 0x80000000u);
    EXPECT_EQ(SigValidator::mp3BitShredder(0x00000201), 257u);
    EXPECT_EQ(SigValidator::mp3BitShredder(0x7F7F7F7F), (1u << 28) - 1);
    EXPECT_EQ(SigValidator::getMP3SampleRateFreqForVersion(4, 1), 12000u);
    EXPECT_EQ(SigValidator::getMP3SampleRateFreqForVersion(1, 3), 0u);
    EXPECT_EQ(SigValidator::getMP3BitRateIndexValueForVersion(1, 1, 14), 448u);
    EXPECT_EQ(SigValidator::getMP3BitRateIndexValueForVersion(1, 2, 14), 384u);
    EXPECT_EQ(SigValidator::getMP3BitRateIndexValueForVersion(1, 3, 14), 320u);
    EXPECT_EQ(SigValidator::getMP3BitRateIndexValueForVersion(2, 1, 14), 256u);
    EXPECT_EQ(SigValidator::getMP3BitRateIndexValueForVersion(4, 3, 14), 160u);
    EXPECT_EQ(SigValidator::getMP3BitRateIndexValueForVersion(2, 2, 0), 0u);
}

// Ten frames in a row make a stream; the size is the end of the last frame walked.
TEST_F(AudioValidators, TenFramesAreAStream) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> build;
        std::optional<uint64_t> size;
    };
    const Case cases[] = {
        {"9 frames", [](auto& f) { frames(f, kMpeg1, 9, 417); }, std::nullopt},
        {"10 frames", [](auto& f) { frames(f, kMpeg1, 10, 417); }, 4170},
        {"10 frames with a CRC", [](auto& f) { frames(f, kMpeg1Crc, 10, 419); }, 4190},
        {"MPEG-2 Layer III at 72,000", [](auto& f) { frames(f, kMpeg2, 20, 208); }, 4160},
        // The frame of another version is counted, and the walk ends after it.
        {"a version change",
         [](auto& f) {
             frames(f, kMpeg1, 10, 417);
             frames(f, kMpeg2, 1, 208);
             frames(f, kMpeg1, 5, 417);
         },
         4170 + 208},
        // An ID3v2 tag of 257 bytes puts the first frame at 267.
        {"ID3v2 tag",
         [](auto& f) {
             f = {'I', 'D', '3', 3, 0, 0, 0, 0, 2, 1};
             f.resize(267, 0);
             frames(f, kMpeg1, 12, 417);
         },
         267 + 12 * 417},
        {"ID3 version byte 4 at 2",
         [](auto& f) { f = {'I', 'D', '4', 3, 0, 0, 0, 0, 0, 0}, frames(f, kMpeg1, 12, 417); }, std::nullopt},
        {"synchsafe byte with its top bit",
         [](auto& f) { f = {'I', 'D', '3', 3, 0, 0, 0x80, 0, 0, 0}, frames(f, kMpeg1, 12, 417); },
         std::nullopt},
        // "RI" but no RIFF: the first frame is searched for within 100 sectors.
        {"frames after 3,000 bytes of something else",
         [](auto& f) {
             f.assign(3000, 0x11);
             f[0] = 'R', f[1] = 'I';
             frames(f, kMpeg1, 10, 417);
         },
         3000 + 4170},
        {"no frame within 100 sectors",
         [](auto& f) {
             f.assign(100 * 512, 0x11);
             f[0] = 'R', f[1] = 'I';
             frames(f, kMpeg1, 10, 417);
         },
         std::nullopt},
        // A RIFF/WAVE wrapper holding MPEG Layer 3 data.
        {"WAVE with format 0x55",
         [](auto& f) {
             f = riff("WAVE", 0x55, 0);
             frames(f, kMpeg1, 10, 417);
         },
         44 + 4170},
        {"WAVE with format 1", [](auto& f) { f = riff("WAVE", 1, 0), frames(f, kMpeg1, 10, 417); },
         std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f;
        c.build(f);
        auto v = over(f);
        Sig sig;
        sig.setTypeOfFile(SigTypeMP3);
        const bool accepted = v.runCheckForSig(sig, static_cast<uint16_t>(f[0] << 8 | f[1]), nullptr, kAt);
        ASSERT_EQ(accepted, c.size.has_value()) << c.what;
        if (c.size) {
            EXPECT_EQ(sig.foundSize(), *c.size) << c.what;
            EXPECT_TRUE(sig.skipFileSize()) << c.what;
            EXPECT_EQ(sig.skipSize(), *c.size / 512) << c.what;
        }
    }
}

TEST_F(AudioValidators, FramesOnSectorStartsAreNotFoundTwice) {
    std::vector<uint8_t> f;
    frames(f, kMpeg1, 40, 417);
    auto v = over(f);
    Sig sig;
    sig.setTypeOfFile(SigTypeMP3);
    ASSERT_TRUE(v.runCheckForSig(sig, 0xFFFB, nullptr, kAt));
    EXPECT_EQ(sig.foundSize(), 40u * 417);
    // Of 40 frames of 417 bytes only the first starts a sector.
    EXPECT_EQ(v.scanState().mp3DoneArray.values(), (std::vector<uint64_t>{kAt}));

    bool examined = false;
    EXPECT_FALSE(v.runCheckForSig(sig, 0xFFFB, &examined, kAt)) << "a hit at a sector already met";
    EXPECT_TRUE(examined);

    // The pre-test: FF DF is no frame sync, and the validator does not run.
    examined = false;
    EXPECT_FALSE(v.runCheckForSig(sig, 0xFFDF, &examined, 500));
    EXPECT_FALSE(examined);
}

TEST_F(AudioValidators, HostileRiffChunks) {
    // A chunk size that wraps a 32-bit position back onto the same chunk.
    auto f = riff("WAVE", 0x55, 1000);
    std::copy_n("LIST", 4, f.begin() + 36);
    storeBE32(f.data() + 40, 0xF8FFFFFF); // little-endian 0xFFFFFFF8
    frames(f, kMpeg1, 10, 417);
    auto v = over(f);
    Sig sig;
    sig.setTypeOfFile(SigTypeMP3);
    EXPECT_FALSE(v.runCheckForSig(sig, 0x5249, nullptr, kAt));

    // A chunk of size 0 steps on by its 8-byte header only, and the walk leaves the sector.
    auto zero = riff("WAVE", 0x55, 1000);
    std::copy_n("junk", 4, zero.begin() + 36);
    auto w = over(zero);
    EXPECT_FALSE(w.runCheckForSig(sig, 0x5249, nullptr, kAt));
}

TEST_F(AudioValidators, WaveMidiAndAiffSizes) {
    // Finished, the data chunk leading to the stated end: found. Lengths a recorder never came
    // back to fill in: samples of an unwritten length are claimed at the row's size, confirmed
    // through the data chunk's header; a file of an unwritten length whose data chunk says how
    // long it is ends where its chain breaks (zeros follow it).
    struct Wave {
        const char* what;
        uint32_t riffSize, dataSize;
        uint64_t size;
        bool claimed;
    };
    for (const Wave& c : {Wave{"finished", 1000000, 1000000 - 36, 1000008, false},
                          Wave{"written to a pipe", 0xFFFFFFFF, 0xFFFFFFFF, 1 << 20, true},
                          Wave{"the header of an empty file", 36, 0, 1 << 20, true},
                          Wave{"lengths zeroed", 0, 0, 1 << 20, true},
                          Wave{"the file's length zeroed", 0, 1000, 1044, false}}) {
        auto wav = riff("WAVE", 1, c.riffSize);
        for (int i = 0; i < 4; ++i)
            wav[40 + i] = static_cast<uint8_t>(c.dataSize >> (8 * i));
        auto v = over(wav);
        Sig sig;
        sig.setDefaultSize(1);
        ASSERT_TRUE(v.checkWAVFileAtBlock(kAt, sig)) << c.what;
        EXPECT_EQ(sig.foundSize(), c.size) << c.what;
        EXPECT_EQ(v.endClaimed(), c.claimed) << c.what;
        EXPECT_EQ(sig.skipFileSize(), !c.claimed) << c.what;
        if (c.claimed) {
            EXPECT_EQ(v.confirmedBytes(), 44u) << c.what;
        }
    }
    Sig sig;

    auto notWave = riff("AVI ", 1, 100);
    auto n = over(notWave);
    EXPECT_FALSE(n.checkWAVFileAtBlock(kAt, sig));

    // A 6-byte header chunk and one 100-byte track that its end-of-track event closes: found.
    std::vector<uint8_t> mid = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0, 96};
    const uint8_t track[] = {'M', 'T', 'r', 'k', 0, 0, 0, 100};
    mid.insert(mid.end(), std::begin(track), std::end(track));
    mid.resize(mid.size() + 100, 0x42);
    const std::vector<uint8_t> endOfTrack = {0xFF, 0x2F, 0x00};
    std::copy(endOfTrack.begin(), endOfTrack.end(), mid.end() - 3);
    mid.resize(mid.size() + 512, 0x42);
    auto m = over(mid);
    ASSERT_TRUE(m.checkMIDIFileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 122u);
    EXPECT_TRUE(sig.skipFileSize());
    EXPECT_FALSE(m.endClaimed());

    // Lengths nothing confirms are claims, confirmed to the end of the last track header read:
    // a track not closed by its event, a second track the header counts that is not there, and
    // a track length near 4 GiB.
    struct Claim {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
        uint64_t size;
    };
    for (const Claim& c : {Claim{"no end-of-track event", 119, {0x42, 0x42, 0x42}, 122},
                           Claim{"two tracks counted, one there", 10, {0, 2}, 122},
                           Claim{"track length near 4 GiB", 18, {0xFF, 0xFF, 0xFF, 0xF0}, 14 + 0xFFFFFFF0ull + 8}}) {
        std::vector<uint8_t> bad = mid;
        std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + static_cast<ptrdiff_t>(c.at));
        auto b = over(bad);
        ASSERT_TRUE(b.checkMIDIFileAtBlock(kAt, sig)) << c.what;
        EXPECT_EQ(sig.foundSize(), c.size) << c.what;
        EXPECT_FALSE(sig.skipFileSize()) << c.what;
        EXPECT_TRUE(b.endClaimed()) << c.what;
        EXPECT_EQ(b.confirmedBytes(), 22u) << c.what;
    }

    std::vector<uint8_t> aiff = {'F', 'O', 'R', 'M', 0, 0, 0x03, 0xE8, 'A', 'I', 'F', 'F'};
    auto a = over(aiff);
    ASSERT_TRUE(a.checkAIFF_FileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 1008u);
    EXPECT_FALSE(sig.skipFileSize());

    // A FORM whose length was never written (0, or short of its chunks) ends where its chain
    // breaks; sound data of an unwritten length are claimed at the row's size.
    struct Form {
        const char* what;
        uint32_t formSize, ssndSize;
        uint64_t size;
        bool claimed;
    };
    for (const Form& c : {Form{"finished", 1046, 1008, 1054, false}, Form{"zeroed", 0, 1008, 1054, false},
                          Form{"short", 46, 1008, 1054, false}, Form{"sound data zeroed", 0, 0, 1 << 20, true},
                          Form{"written to a pipe", 0xFFFFFFFF, 0xFFFFFFFF, 1 << 20, true}}) {
        std::vector<uint8_t> f(1062 + 512, 0);
        std::copy_n("FORMxxxxAIFFCOMM", 16, f.begin());
        storeBE32(f.data() + 4, c.formSize);
        storeBE32(f.data() + 16, 18);
        std::copy_n("SSND", 4, f.begin() + 38);
        storeBE32(f.data() + 42, c.ssndSize);
        auto g = over(f);
        Sig s;
        s.setDefaultSize(1);
        ASSERT_TRUE(g.checkAIFF_FileAtBlock(kAt, s)) << c.what;
        EXPECT_EQ(s.foundSize(), c.size) << c.what;
        EXPECT_EQ(g.endClaimed(), c.claimed) << c.what;
        if (c.claimed) {
            EXPECT_EQ(g.confirmedBytes(), 46u) << c.what;
        }
    }
}

} // namespace
