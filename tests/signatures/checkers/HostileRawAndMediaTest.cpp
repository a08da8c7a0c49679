// Structures made to mislead the audio, video and camera RAW walks: cyclic directories,
// offsets past the end, sizes that wrap, streams that make no progress. Each ends, reads
// nothing outside its buffers and answers no more than the device holds.
#include <gtest/gtest.h>

#include "CheckerImage.h"
#include "signatures/checkers/FileCheckSet.h"
#include "signatures/checkers/FileCheckTable.h"
#include "support/Corpus.h"

namespace {

// One damaged file and the types chosen for it. Several keys let related checkers meet the same
// bytes with one shared state.
struct Hostile {
    const char* name;
    std::vector<std::string_view> keys; // chosen together, asked in the table's order
    std::vector<uint8_t> bytes;
    bool repeat; // the bytes repeated to fill the device
};

// Appends the low n bytes of x, lowest first: 0x0111 with n = 2 gives 11 01. n may be at most 4,
// as a shift by 32 bits or more is undefined. It returns the changed copy, so the caller has to
// assign or chain the result.
Bytes le(Bytes b, uint32_t x, int n) {
    for (int i = 0; i < n; ++i)
        b.u8(static_cast<uint8_t>(x >> (8 * i)));
    return b;
}

// A little-endian TIFF header and IFD0 at 8 with the entries given; next IFD at next.
Bytes tiff(const char* magic, const std::vector<std::array<uint32_t, 4>>& entries, uint32_t next,
           const char* make = "SONY") {
    // The two magic bytes are taken by index because the second may be zero, as in "*\0", where
    // code that treats it as a C string would stop early.
    Bytes b = Bytes().text("II").u8(static_cast<uint8_t>(magic[0])).u8(static_cast<uint8_t>(magic[1]));
    b = le(b, 8, 4);
    b = le(b, static_cast<uint32_t>(entries.size()), 2);
    // An entry is 12 bytes: tag, type, count, then value or offset. The value is written as 32
    // bits even for a SHORT, which works because the low half comes first: 10 becomes 0A 00 00 00.
    for (const auto& e : entries) {
        b = le(b, e[0], 2);
        b = le(b, e[1], 2);
        b = le(b, e[2], 4);
        b = le(b, e[3], 4);
    }
    // This link follows the last entry, at 10 + 12 x the number of entries. A value of 8 leads
    // back to IFD0, and 0 ends the chain.
    b = le(b, next, 4);
    // The make always lies at 400, which is the offset the entries give for it. That leaves room
    // for 32 entries; more would run past 400 and move the text. The block ends at 512, so offset
    // 512 is the first byte after it.
    return b.padTo(400).text(make).padTo(512);
}

// Types asked together about one TIFF structure. A case that lists them all shows that none of
// their walks is caught by it, whichever make it names.
const std::vector<std::string_view> kTiffFamily = {"arw", "sr2", "kdc", "k25", "dcr", "pef", "dng",
                                                   "cr2", "nef", "tiff", "orf", "raw", "lei", "3fr"};

std::vector<Hostile> cases() {
    // Tag, type, count and value of the Make entry: 5 ASCII bytes at offset 400, which is "SONY"
    // with its zero. With "PENTAX" the count covers the first five letters; cases that need
    // another count write their own entry.
    const std::array<uint32_t, 4> make{0x010F, 2, 5, 400};
    const std::array<uint32_t, 4> w{0x0100, 3, 1, 10};
    const std::array<uint32_t, 4> h{0x0101, 3, 1, 10};
    // Some values wrap in 32 bits: a RIFF size of 0xFFFFFFF9 plus the 8 header bytes gives 1, and
    // 0xFFFFFFF8 gives 0. 0xFFFFFFFF SHORTs need 8,589,934,590 bytes. The SubIFD array of 10 reads
    // IFD0's own bytes as offsets: entry count 4 followed by tag 0x010F makes 0x010F0004, or
    // 17,760,260, beyond the 4 MiB device. The IFD0 offset written big-endian as 0xF0FFFFFF reads
    // as 0xFFFFFFF0 in a little-endian file.
    return {
        {"IFD chain that points back to IFD0", {"tiff", "cr2", "pef", "x3f"},
         tiff("*\0", {make, w, h, {0x0111, 4, 1, 600}, {0x0117, 4, 1, 100}}, 8, "SIGMA"), false},
        {"Pentax chain that cycles", {"arw", "pef", "dng", "tiff"},
         tiff("*\0", {make, w, h, {0x0111, 4, 1, 600}}, 8, "PENTAX"), false},
        {"SubIFD that is IFD0 itself", kTiffFamily,
         tiff("*\0", {make, w, h, {0x014A, 4, 1, 8}, {0x0110, 2, 10, 400}}, 0), false},
        {"SubIFD array of 10 pointing at IFD0", kTiffFamily,
         tiff("*\0", {make, w, h, {0x014A, 4, 10, 8}}, 0, "Kodak"), false},
        {"IFD0 offset past the end", kTiffFamily, Bytes().text("II*").u8(0).be32(0xF0FFFFFF).padTo(64), false},
        {"strip counts: 4 billion SHORTs", {"tiff"},
         tiff("*\0", {w, h, {0x0103, 3, 1, 1}, {0x0111, 4, 1, 600}, {0x0117, 3, 0xFFFFFFFF, 600}}, 0, "x"), false},
        {"strip arrays at the largest offset", kTiffFamily,
         tiff("*\0", {make, w, h, {0x0111, 4, 65534, 0x09600000}, {0x0117, 4, 65534, 0x09600000},
                      {0x014A, 4, 1, 8}},
              0, "NIKON"),
         false},
        {"Make and Model past the end", kTiffFamily,
         tiff("*\0", {{0x010F, 2, 0xFFFFFFFF, 0x06400000}, {0x0110, 2, 60, 0x06400000}, w, h}, 0), false},
        {"Olympus maker note search over zeros", {"orf"},
         tiff("RO", {{0x010F, 2, 8, 400}, w, h, {0x8769, 4, 1, 8}, {0x927C, 7, 8, 400}}, 0, "OLYMPUS"), false},
        {"Panasonic JPEG of zero-length segments", {"raw"},
         tiff("U\0", {{0x010F, 2, 8, 400}, w, h, {0x002E, 7, 1, 512}}, 0, "Panasonic"), false},
        {"Canon TIFF JPEG of 0xFF bytes", {"tiff"},
         tiff("*\0", {{0x010F, 2, 6, 400}, w, h, {0x0103, 3, 1, 1}, {0x8769, 4, 1, 8}, {0x927C, 7, 4, 8},
                      {0x0081, 4, 1, 512}},
              0, "Canon"),
         false},
        {"CIFF with no table pointer", {"crw"}, Bytes().text("II").be32(0x1A000000).text("HEAPCCDR"), false},
        {"X3F without SECd", {"x3f"}, Bytes().text("FOVb").padTo(232).text("SECi").padTo(300), false},
        {"X3F of SECd with the largest entry counts, over and over", {"x3f"},
         Bytes().text("FOVb").padTo(264).text("SECi").padTo(300).text("SECd").be32(0).fill(4, 0xFF).padTo(520), true},
        {"MRW blocks of 0xFFFFFFF8", {"mrw"}, Bytes().be32(0x004D524D).be32(0).u8(0).text("TTW").be32(0xFFFFFFF8),
         false},
        {"RAF offsets of 0xFFFFFFFF", {"raf"}, Bytes().text("FUJIFILMCCD-RAW").fill(200, 0xFF), false},
        {"AVI RIFF size 0xFFFFFFFF", {"avi"}, le(Bytes().text("RIFF"), 0xFFFFFFFF, 4).text("AVI LIST"), false},
        {"WAV RIFF size wrapping", {"wav"}, le(Bytes().text("RIFF"), 0xFFFFFFF9, 4).text("WAVE"), false},
        {"RIFF MIDI size wrapping", {"mid"}, le(Bytes().text("RIFF"), 0xFFFFFFF8, 4).text("RMID"), false},
        {"MIDI of 65,535 huge tracks", {"mid"},
         Bytes().text("MThd").be32(6).be16(1).be16(0xFFFF).be16(96).text("MTrk").be32(0xFFFFFFF0), false},
        {"AIFF zero-length COMM chunks to the end", {"aif"},
         Bytes().text("FORM").be32(0).text("AIFF").text("COMM").be32(0).text("COMM").be32(0), false},
        {"AIFF chunk size 0xFFFFFFFF", {"aif"},
         Bytes().text("FORM").be32(0).text("AIFF").text("COMM").be32(0).text("SSND").be32(0xFFFFFFFF), false},
        {"AMR frames to the device's end", {"amr"}, Bytes().text("#!AMR\n").u8(0x04).fill(12, 0x04), false},
        {"MPEG pack headers of 4 bytes to the end", {"mpg"}, Bytes().be32(0x1BA).be32(0x1BB), true},
        {"MPEG packets of length 0 to the end", {"mpg"}, Bytes().be32(0x1BA).be32(0x1E0).be16(0), true},
        {"MPEG stream of bytes to resync over", {"mpg"}, Bytes().be32(0x1BA).be32(0x1E0).fill(4000, 0x01), false},
        {"MPEG sequence of start codes only", {"mpg"}, Bytes().be32(0x1B3).be32(0xFFFFFFFF).be32(0x1B8), true},
        {"RealMedia chunks of length 1", {"rm"}, Bytes().text(".RMF").be32(18).fill(10).text("PROP").be32(1), false},
        {"RealAudio header length 0xFFFFFFFF", {"ra"}, Bytes().be32(0x2E7261FD).be16(3).fill(6).be32(0xFFFFFFF0),
         false},
    };
}

TEST(HostileRawAndMedia, EndWithinTheDevice) {
    TestApp app;
    TempDir dir;
    for (const Hostile& h : cases()) {
        SCOPED_TRACE(h.name);
        for (bool atEnd : {false, true}) {
            // A fixed size is enough, as the longest case before repeating is the MPEG resync
            // stream of 4,008 bytes.
            const size_t device = 4 << 20;
            CheckerImage image(device);
            std::vector<uint8_t> fill = h.bytes;
            // Whole copies are added until the device is covered, which may overshoot: the
            // 520-byte X3F unit goes in 8,066 times, 4,194,320 bytes, 16 more than the device
            // holds.
            while (h.repeat && fill.size() < device)
                fill.insert(fill.end(), h.bytes.begin(), h.bytes.end());
            const uint64_t sector = atEnd ? (device - std::min(fill.size(), device) + 511) / 512 : 0;
            // Drops what would lie past the device's end, such as the 16 extra bytes of the
            // repeated X3F case; shorter data is never lengthened.
            fill.resize(std::min(fill.size(), device - sector * 512));
            image.put(sector * 512, fill);
            const std::string path = image.write(dir / "disk.img");
            CarvingState state;
            // The state's selection flags are separate from the keys given to the set, so both are
            // filled from the same list. With |= a flag stays set once its key has been seen; a
            // plain assignment would keep only the last key's result.
            for (std::string_view k : h.keys) {
                state.arwSelected |= k == "arw";
                state.sr2Selected |= k == "sr2";
                state.pefSelected |= k == "pef";
                state.dngSelected |= k == "dng";
                state.cr2Selected |= k == "cr2";
                state.nefSelected |= k == "nef";
                state.tiffSelected |= k == "tiff";
            }
            FileCheckSet set(path, state, h.keys);
            // The state is not cleared between these checkers, so what one leaves in it is there
            // for the next, as when a driver asks several types about one candidate.
            for (const auto& check : set.checkers()) {
                const auto answer = askChecker(*check, image, sector);
                if (answer) {
                    // The bound is what the device holds from the candidate's sector on, not the
                    // length of the damaged file: zeros or repeated bytes after it may be counted.
                    EXPECT_LE(*answer, device - sector * 512) << check->info().className;
                }
            }
        }
    }
    // Offsets far past the end must be handled without a failed read, since that would show an
    // alert.
    EXPECT_TRUE(app.controller.alerts().empty());
}

// The real samples with bytes changed at random, asked of every checker.
TEST(HostileRawAndMedia, MutatedSamples) {
    if (!corpus::available())
        GTEST_SKIP() << "the shared corpus is absent (" << corpus::root() << ")";
    const char* const files[] = {"amr/r01_8s_mr475.amr", "aif/a02_8s_s8.aif",   "mid/ft_fixture.mid",
                                 "mpg/ft_fixture2.mpg",  "rm/et_Real.rm",       "rm/et_Real.ra",
                                 "cr2/et_CanonRaw.cr2",  "crw/et_CanonRaw.crw", "dng/et_DNG.dng",
                                 "mrw/et_Minolta.mrw",   "nef/et_Nikon.nef",    "raf/et_FujiFilm.raf",
                                 "rw2/et_Panasonic.rw2", "x3f/et_Sigma.x3f",    "tif/t06_jpeg.tif"};
    TempDir dir;
    // A fixed seed makes each run change the same bytes. The sequence runs on through files and
    // rounds, so a new sample is best added at the end if the earlier changes are to stay the
    // same.
    std::mt19937 rng(17);
    for (const char* f : files) {
        const std::vector<uint8_t> sample = readSample(corpus::carveSample(f));
        ASSERT_FALSE(sample.empty()) << f;
        for (int round = 0; round < 20; ++round) {
            // A fresh copy for each round, cut to 40,000 bytes. The structures of tif/t06_jpeg.tif
            // reach to 411,896, so even its unchanged offsets then point past the device's end.
            std::vector<uint8_t> mutated(sample.begin(), sample.begin() + std::min<size_t>(sample.size(), 40000));
            const int flips = 1 + static_cast<int>(rng() % 40);
            for (int i = 0; i < flips; ++i) {
                // Mostly the header and the first directory, where the structure is.
                const size_t span = (rng() & 1) ? std::min<size_t>(mutated.size(), 256) : mutated.size();
                // The span is never zero, because empty samples were refused above. For a file
                // shorter than 256 bytes, such as the 248-byte MIDI fixture, both choices give the
                // whole file.
                mutated[rng() % span] = static_cast<uint8_t>(rng());
            }
            // The image ends 1,024 bytes after the file and need not be a whole number of sectors:
            // 40,000 bytes give 41,536, which is 81 sectors and 64 bytes.
            CheckerImage image(mutated.size() + 512 * 3);
            image.put(512, mutated);
            const std::string path = image.write(dir / "disk.img");
            CarvingState state;
            state.arwSelected = state.pefSelected = state.tiffSelected = true;
            FileCheckSet set(path, state);
            for (const auto& check : set.checkers()) {
                // Drops the make flags, byte order and preview left by the checker before, so a
                // failure depends on this checker and the bytes alone. The selection made above
                // survives the call.
                state.clearAfterCandidate();
                const auto answer = askChecker(*check, image, 1);
                if (answer) {
                    // Counted from sector 1, where the file starts, so the 1,024 bytes behind it
                    // are still within the bound.
                    EXPECT_LE(*answer, image.bytes.size() - 512) << f << " " << check->info().className;
                }
            }
        }
    }
}

} // namespace
