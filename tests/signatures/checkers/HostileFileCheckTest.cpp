// Structures made to mislead the walks: each ends, reads nothing outside its buffers, and
// answers no more than the device holds.
#include <gtest/gtest.h>

#include "CheckerImage.h"
#include "signatures/checkers/FileCheckSet.h"
#include "signatures/checkers/FileCheckTable.h"
#include "support/Corpus.h"

namespace {

// One damaged file and the checker to ask about it. parentKey has to be a key of the checker
// table, since the test uses the row it looks up without testing it for null.
struct Hostile {
    const char* name;
    const char* parentKey;
    std::vector<uint8_t> bytes; // repeated to fill the device when repeat is set
    bool repeat;
};

// Appends whole copies of unit until there are at least size bytes, so the result can be longer
// than asked: 12-byte PNG chunks for 1,048,576 bytes give 87,382 copies, 1,048,584 bytes. An empty
// unit would loop for ever.
Bytes repeated(const Bytes& unit, size_t size) {
    Bytes b;
    while (b.size() < size)
        b.v.insert(b.v.end(), unit.v.begin(), unit.v.end());
    return b;
}

// Works on its own copy of a, so one header below can begin several cases and stay unchanged.
Bytes cat(Bytes a, const Bytes& b) {
    a.v.insert(a.v.end(), b.v.begin(), b.v.end());
    return a;
}

std::vector<Hostile> cases() {
    // The ftyp box states a length of 24 and is padded to exactly that, so the box a case appends
    // begins where a walk over box lengths looks next.
    const Bytes m4a = Bytes().be32(24).text("ftypM4A ").padTo(24);
    const Bytes m4v = Bytes().be32(24).text("ftypM4V ").padTo(24);
    const Bytes mov = Bytes().be32(20).text("ftypqt  ").padTo(20);
    // 8 bytes of signature, 8 of length and type, then 17 for the IHDR data (13) and its CRC (4):
    // the chunk a case appends starts at byte 33.
    const Bytes png = Bytes().u8(0x89).text("PNG").be32(0x0D0A1A0A).be32(13).text("IHDR").fill(17);
    // 30,000 x 30,000 pixels in 3 channels of 4 bytes come to 10,800,000,000 bytes, more than 32
    // bits hold and far more than the device has.
    const Bytes psd = Bytes().text("8BPS").be16(1).fill(6).be16(3).be32(30000).be32(30000).be16(32).be16(3);
    const Bytes gif = Bytes().text("GIF89a").fill(7);
    return {
        {"zero box size", "m4a", cat(m4a, Bytes().be32(0).text("moov")), false},
        {"zero box sizes counted as 8", "mov", cat(mov, repeated(Bytes().be32(0).text("wide"), 1 << 20)),
         false},
        {"box size 1 with a 64-bit size past the end", "m4a",
         cat(m4a, Bytes().be32(1).text("mdat").be32(0xFFFFFFFF).be32(0xFFFFFF00)), false},
        {"boxes of 8 bytes to the device's end", "m4v",
         cat(m4v, repeated(Bytes().be32(8).text("free"), 1 << 20)), false},
        {"box length 0xFFFFFFFF", "mov", cat(mov, Bytes().be32(0xFFFFFFFF).text("mdat")), false},
        {"MP3 sync pairs every 4 bytes", "mp3", Bytes().be32(0xFFE38000), true},
        {"ID3 with the largest size", "mp3", Bytes().text("ID3").u8(4).u8(0).u8(0).be32(0x7F7F7F7F), false},
        {"ID3 then 0xFF bytes", "mp3", Bytes().text("ID3").u8(4).u8(0).u8(0).be32(0).fill(4000, 0xFF), false},
        {"JPEG segment lengths of 0", "jpg",
         cat(Bytes().be16(0xFFD8), repeated(Bytes().be16(0xFFE0).be16(0), 3 << 20)), false},
        {"JPEG segments of 0xFFFF", "jpg", Bytes().be32(0xFFD8FFE0), true},
        {"JPEG all 0xFF", "jpg", Bytes().be32(0xFFD8FFFE).fill(3 << 20, 0xFF), false},
        {"BMP size past the device", "bmp", Bytes().text("BM").be32(0x05FFFFFF).be32(0), false},
        {"GIF empty extensions to the end", "gif", cat(gif, repeated(Bytes().be32(0x21F90000), 3 << 20)),
         false},
        {"GIF colour table past the end", "gif", Bytes().text("GIF89a").be16(1).be16(1).u8(0xFF).fill(2),
         false},
        {"GIF sub-blocks of 255", "gif", cat(gif, Bytes().u8(0x2C).fill(9).u8(2).fill(6 << 20, 0xFF)), false},
        {"PNG chunk length 0x7FFFFFFF", "png", cat(png, Bytes().be32(0x7FFFFFFF).text("IDAT")), false},
        {"PNG empty chunks to the end", "png",
         cat(png, repeated(Bytes().be32(0).text("IDAT").be32(0), 1 << 20)), false},
        {"PSD section lengths of 4 GiB", "psd", cat(psd, repeated(Bytes().be32(0xFFFFFFFF), 12)), false},
        {"PSD of non-zero words to the end", "psd", cat(psd, Bytes().fill(12).fill(2 << 20, 0x01)), false},
    };
}

// Each case at the device's start and as the last thing on it.
TEST(HostileInputs, EndWithinTheDevice) {
    TestApp app;
    TempDir dir;
    for (const Hostile& h : cases()) {
        SCOPED_TRACE(h.name);
        for (bool atEnd : {false, true}) {
            // At least 4 MiB, or 4,096 bytes more than the case if that is larger: the GIF
            // sub-blocks take 6,291,480 bytes and get a device of 6,295,576.
            const size_t device = std::max<size_t>(h.bytes.size() + 4096, 4 << 20);
            CheckerImage image(device);
            std::vector<uint8_t> fill = h.bytes;
            // A repeated case covers the whole device, so the sector below comes out as 0 in both
            // passes.
            if (h.repeat)
                fill = repeated(Bytes{h.bytes}, device).v;
            const uint64_t sector = atEnd ? (device - std::min(fill.size(), device) + 511) / 512 : 0;
            fill.resize(std::min(fill.size(), device - sector * 512));
            image.put(sector * 512, fill);
            const std::string path = image.write(dir / "disk.img");
            CarvingState state;
            // Made straight from its table row, without a FileCheckSet, so no earlier type can
            // take the candidate first.
            auto check = fileCheckEntry(h.parentKey)->initWithString(path, state);
            const auto answer = askChecker(*check, image, sector);
            // No value means that the checker did not take the candidate, which is a valid end for
            // a damaged file. An answer of 0 also meets the bound.
            if (answer) {
                EXPECT_LE(*answer, device - sector * 512);
            }
        }
    }
    // A failed read shows an alert, so an empty list means that no walk was ended by a read error.
    EXPECT_TRUE(app.controller.alerts().empty());
}

// Real samples with bytes changed at random: every checker of the table asked about them,
// under the sanitizers.
TEST(HostileInputs, MutatedSamples) {
    if (!corpus::available())
        GTEST_SKIP() << "the shared corpus is absent (" << corpus::root() << ")";
    const char* const files[] = {
        "mp4/f05_tiny_noaudio.mp4",     "mov/me_with-gps.mov",   "mp3/m05_8s_mono32.mp3",
        "mp3/m01_20s_cbr128_noid3.mp3", "jpg/j08_320_small.jpg", "gif/g06_tiny.gif",
        "png/p05_icon_alpha.png",       "psd/ft_fixture.psd",    "bmp/b06_mono.bmp"};
    TempDir dir;
    // The fixed seed gives the same changes on each run, so a failure can be repeated. All files
    // draw from this one sequence: adding or moving a file changes the bytes for those after it.
    std::mt19937 rng(11);
    for (const char* f : files) {
        const std::vector<uint8_t> sample = readSample(corpus::carveSample(f));
        ASSERT_FALSE(sample.empty()) << f;
        for (int round = 0; round < 30; ++round) {
            // Each round starts again from the unchanged sample, so changes do not pile up. The
            // cut at 40,000 bytes also leaves longer samples with lengths and offsets that point
            // past their end.
            std::vector<uint8_t> mutated(sample.begin(),
                                         sample.begin() + std::min<size_t>(sample.size(), 40000));
            const int flips = 1 + static_cast<int>(rng() % 40);
            for (int i = 0; i < flips; ++i) {
                // Mostly the first bytes, where the structure is.
                const size_t span = (rng() & 1) ? std::min<size_t>(mutated.size(), 64) : mutated.size();
                // The right side of an assignment is evaluated first, so the new value is drawn
                // before the position. The draw may equal the old byte, so fewer bytes than flips
                // can differ.
                mutated[rng() % span] = static_cast<uint8_t>(rng());
            }
            // One sector before the file and 1,024 bytes after it. With the file at sector 1, an
            // answer counted from the device's start instead of the file's would be measured
            // against the wrong bound.
            CheckerImage image(mutated.size() + 512 * 3);
            image.put(512, mutated);
            const std::string path = image.write(dir / "disk.img");
            CarvingState state;
            FileCheckSet set(path, state);
            // Every checker is asked, even after one has taken the file; firstAccepting would stop
            // there and leave the rest untested.
            for (const auto& check : set.checkers()) {
                const auto answer = askChecker(*check, image, 1);
                if (answer) {
                    EXPECT_LE(*answer, image.bytes.size() - 512) << f << " " << check->info().className;
                }
            }
        }
    }
}

} // namespace
