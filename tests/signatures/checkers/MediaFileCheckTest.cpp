// AMR, AIFF, AVI, WAV, MIDI, MPEG and Real checkers on small hand-built files whose sizes
// follow from the walks' rules.
#include <gtest/gtest.h>

#include "CheckerImage.h"
#include "signatures/checkers/FileCheckTable.h"

namespace {

struct Fixture {
    const char* name;
    const char* parentKey;
    std::vector<uint8_t> bytes;
    std::optional<uint64_t> size; // none: the header is refused
};

Bytes le32(Bytes b, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        b.u8(static_cast<uint8_t>(x >> (8 * i)));
    return b;
}

Bytes riff(const char* form, uint32_t size) {
    return le32(Bytes().text("RIFF"), size).text(form).padTo(25);
}

// FORM, COMM of 18 bytes, then chunks as given; the FORM length is the whole file's.
Bytes aiff(const Bytes& after) {
    Bytes b = Bytes().text("FORM").be32(0).text("AIFF").text("COMM").be32(18).fill(18);
    b.v.insert(b.v.end(), after.v.begin(), after.v.end());
    const auto length = static_cast<uint32_t>(b.v.size() - 8);
    for (int i = 0; i < 4; ++i)
        b.v[4 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    return b;
}

Bytes midiTracks(uint16_t declared, int present, uint32_t length) {
    Bytes b = Bytes().text("MThd").be32(6).be16(1).be16(declared).be16(96);
    for (int i = 0; i < present; ++i)
        b.text("MTrk").be32(length).fill(length, 0x90);
    return b;
}

// A pack header of 14 bytes, then one video packet of the given length.
Bytes programStream(uint16_t packetLength) {
    return Bytes().be32(0x1BA).fill(10, 0x44).be32(0x1E0).be16(packetLength).fill(packetLength, 0x55);
}

std::vector<Fixture> fixtures() {
    return {
        {"AMR narrow band, two frames of 32", "amr",
         Bytes().text("#!AMR\n").u8(0x3C).fill(31, 0x11).u8(0x3C).fill(31, 0x11).u8(0), 70},
        {"AMR wide band, one frame of 61", "amr", Bytes().text("#!AMR-WB\n").u8(0x44).fill(60, 0x11).u8(0x02),
         70},
        {"AMR header alone", "amr", Bytes().text("#!AMR\n").u8(0xFF), 6},
        {"AMR narrow band has no frame type 8", "amr", Bytes().text("#!AMR\n").u8(0x44).fill(60), 6},
        {"AVI RIFF size 10,239", "avi", riff("AVI LIST", 10239), 0},
        {"AVI RIFF size 10,240", "avi", riff("AVI LIST", 10240), 10248},
        // Written to a pipe: no stated end, so the chain gives it (the empty LIST, then zeros).
        {"AVI RIFF size 0xFFFFFFFF", "avi", riff("AVI LIST", 0xFFFFFFFF), 20},
        {"WAV RIFF size 4,096", "wav", riff("WAVE", 4096), 4104},
        {"WAV RIFF size 4,095", "wav", riff("WAVE", 4095), 0},
        {"AIFF chunks to the FORM length", "aif", aiff(Bytes().text("SSND").be32(966).fill(966, 1)), 1012},
        {"AIFF with an ID3 chunk and an odd one padded", "aif",
         aiff(Bytes().text("SSND").be32(966).fill(966, 1).text("ID3 ").be32(999).fill(999, 0x49).u8(0)), 2020},
        // The stated length is kept as a claim where the chunks break before it.
        {"AIFF NAME of even length, a stray byte after", "aif",
         aiff(Bytes().text("NAME").be32(4).text("abcd").u8(0).text("SSND").be32(1953).fill(1953, 1)), 2012},
        {"AIFF with an unknown second chunk", "aif", aiff(Bytes().text("JUNK").be32(8)), std::nullopt},
        {"MIDI two tracks of 3,000", "mid", midiTracks(2, 2, 3000), 6030},
        {"MIDI third track missing", "mid", midiTracks(3, 2, 3000), 6542},
        {"MIDI below 4,096 bytes", "mid", midiTracks(1, 1, 3000), 0},
        {"MIDI no tracks", "mid", Bytes().text("MThd").be32(6).be16(0).be16(0).be16(96).text("MTrk"), 0},
        {"RIFF MIDI of 4,088", "mid", riff("RMID", 4088), 4096},
        {"RIFF MIDI of 4,087", "mid", riff("RMID", 4087), 0},
        {"MPEG pack header without a start code", "mpg", Bytes().be32(0x1BA).fill(60, 0x44), std::nullopt},
        // The walk ends after 100 zero bytes that no probe explains.
        {"MPEG program stream of 10,241", "mpg", programStream(10121), 10241},
        {"MPEG program stream of 10,240", "mpg", programStream(10120), 10240},
        {"MPEG sequence header, two pictures then a sequence end", "mpg",
         Bytes().be32(0x1B3).be32(0x0100100F).be32(0x1B8).fill(20, 0x33).be32(0x100).fill(40, 0x33)
             .be32(0x1B7).be32(0x12345678),
         80},
        {"RealMedia chunk of length 0", "rm", Bytes().text(".RMF").be32(18).fill(10).text("PROP").be32(0), 18},
        {"RealMedia header and properties", "rm",
         Bytes().text(".RMF").be32(18).fill(10).text("PROP").be32(50).fill(42).text("JUNK"), 68},
        {"RealAudio 3, header of 100 bytes", "ra", Bytes().be32(0x2E7261FD).be16(3).fill(6).be32(84).fill(9), 100},
        {"RealAudio 4 with a RaTC chunk", "ra",
         Bytes().be32(0x2E7261FD).be16(4).be32(0x00002E72).be16(0x6134).be32(84).fill(84).text("RaTC").be32(30),
         138},
        {"RealAudio 4 without the ra4 tag", "ra", Bytes().be32(0x2E7261FD).be16(4).fill(19), std::nullopt},
    };
}

TEST(MediaFileChecks, HandBuiltFiles) {
    TestApp app;
    TempDir dir;
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        CheckerImage image(256 << 10);
        image.put(1024, f.bytes);
        const std::string path = image.write(dir / "disk.img");
        CarvingState state;
        auto check = fileCheckEntry(f.parentKey)->initWithString(path, state);
        EXPECT_EQ(askChecker(*check, image, 2), f.size);
    }
    EXPECT_TRUE(app.controller.alerts().empty());
}

TEST(MediaFileChecks, MpegSkipAdviceFrom10241Bytes) {
    TempDir dir;
    for (const auto& [packet, skip] : {std::pair<uint16_t, bool>{10121, true}, {10120, false}}) {
        CheckerImage image(256 << 10);
        image.put(0, programStream(packet));
        const std::string path = image.write(dir / "disk.img");
        CarvingState state;
        auto check = fileCheckEntry("mpg")->initWithString(path, state);
        ASSERT_TRUE(askChecker(*check, image, 0));
        EXPECT_EQ(state.mpgPackHeaderLength, 14u);
        EXPECT_EQ(state.skipPastFoundFile, skip) << packet;
    }
}

// Frames of 4 KiB sectors: the same sizes, since every walk counts file bytes.
TEST(MediaFileChecks, FourKiBSectors) {
    TempDir dir;
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        CheckerImage image(256 << 10, 4096);
        image.put(8192, f.bytes);
        const std::string path = image.write(dir / "disk.img");
        CarvingState state;
        state.bytesPerSector = 4096;
        auto check = fileCheckEntry(f.parentKey)->initWithString(path, state);
        const auto size = askChecker(*check, image, 2);
        // The sequence stream's search limit counts two sectors; this one finds its codes first.
        EXPECT_EQ(size, f.size);
    }
}

} // namespace
