/*
 * Feeds damaged data to SigValidator through disk images built in memory and opened from a
 * temporary directory. One test places short per-type headers into filled images and probes
 * several blocks for each type code; the other overwrites bytes in corpus samples and probes the
 * sector where the sample starts. Both go through checkRun, which clears the result fields, runs
 * the validator and judges the skip it reports. Fixed generator seeds make the inputs repeatable,
 * so adding or removing one rng draw changes the inputs drawn after it.
 */
#include <gtest/gtest.h>

#include <random>

#include "TestImage.h"
#include "common/ByteOrder.h"
#include "signatures/Sig.h"
#include "signatures/SigTypes.h"
#include "support/Corpus.h"

// Every validator over hostile bytes: random sectors that begin with the type's own header,
// and genuine files with bytes changed. Each call must end, read nothing outside its buffers
// (the sanitizers watch), and never advise a jump past the volume's end.
namespace {

// The length comes from the array type, so zeros inside the literal are kept and only the closing
// terminator is dropped; a strlen-based version would cut "II*\0..." to three bytes.
template <size_t N> std::vector<uint8_t> text(const char (&s)[N]) {
    return std::vector<uint8_t>(s, s + N - 1);
}

// Leading bytes that take each validator past its first test.
std::vector<uint8_t> headerFor(uint32_t type, std::mt19937& rng) {
    switch (type) {
    case SigTypeTIFF:
    case SigTypeSonyRAW:
        return rng() & 1 ? text("II*\0\x08\0\0\0") : text("MM\0*\0\0\0\x08");
    case SigTypeCR2:
        return text("II*\0\x10\0\0\0CR\x02\0");
    case SigTypeNEF:
        return text("MM\0*\0\0\0\x08NIKON");
    case SigTypeORF:
        return text("IIRO\x08\0\0\0");
    case SigTypeMP3:
        return rng() % 3 == 0 ? text("ID3\x03\0\0\0\0\x02\x01")
                              : std::vector<uint8_t>{0xFF, 0xFB, 0x90, 0x64};
    case SigTypeWAV:
        return text("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x55\0");
    case SigTypeMIDI:
        return text("MThd\0\0\0\x06\0\x01\0\x01\0\x60MTrk");
    case SigTypeAIFF:
        return text("FORM\0\0\x10\0AIFF");
    case SigTypeMOV:
    case SigTypeMP4:
    case SigType3GPP:
    case SigType3GPP2:
        // The literal is split because a hex escape takes every hex digit that follows: joined,
        // the f of ftyp would become part of \x20.
        return text("\0\0\0\x20"
                    "ftypisom");
    case SigTypeAVI:
        return text("RIFF\0\0\x10\0"
                    "AVI LIST");
    case SigTypeMPG:
        return rng() & 1 ? std::vector<uint8_t>{0, 0, 1, 0xBA}
                         : std::vector<uint8_t>{0, 0, 1, 0xB3, 0x14, 0x00, 0xF0};
    case SigTypeMTS:
        return text("\x47\x40\0\x10"); // a 188-byte packet, as the signature at offset 0 takes it
    case SigTypeZIP:
        return text("PK\x03\x04");
    case SigTypeRAR:
        return text("Rar!\x1A\x07\0\0\0\x73\0\0\x0D\0");
    case SigTypePDF:
        return text("%PDF-1.4\n<< /Linearized 1 /L 9999 >>");
    case SigTypeRTF:
        return text("{\\rtf1 {\\NeXTGraphic a.png \\width20 \\height20\n}}");
    case SigTypeMSOffice:
        return {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    case SigTypeInDesign:
        return {0x06, 0x06, 0xED, 0xF5, 0xD8, 0x1D, 0x46, 0xE5,
                0xBD, 0x31, 0xEF, 0xE7, 0xFE, 0x74, 0xB7, 0x1D};
    default:
        // Types without a case get no header but are still run through the validator.
        return {};
    }
}

void checkRun(SigValidator& v, Sig& sig, uint64_t block, uint64_t V, const std::string& what) {
    // The caller reuses one Sig for several blocks, so a skip left from an earlier run would
    // otherwise be judged against the new block.
    sig.setFoundSize(0), sig.setSkipSize(0), sig.setSkipFileSize(false);
    v.runCheckForSig(sig, 0xFFFB, nullptr, block);
    if (sig.skipFileSize() && sig.skipSize() != 0) {
        // The skip counts from block, and landing exactly on V is allowed: with block 2 and V 96,
        // a skip of 94 passes and 95 fails. When block is already beyond V, as with 101 against
        // 96, any advised non-zero skip fails.
        EXPECT_LE(block + sig.skipSize(), V) << what;
    }
}

class HostileValidatorInputs : public ::testing::Test {
protected:
    TestApp app;
    TempDir dir;
};

TEST_F(HostileValidatorInputs, RandomBytesBehindEachHeader) {
    for (uint32_t sectorSize : {512u, 4096u}) {
        std::mt19937 rng(sectorSize);
        constexpr uint64_t kSectors = 96;
        for (int round = 0; round < 12; ++round) {
            TestImage image(kSectors, static_cast<uint32_t>(rng()), true, sectorSize);
            // Runs of zeros and of repeated bytes, as disks hold them.
            for (int k = 0; k < 6; ++k) {
                const size_t at = rng() % image.bytes.size();
                // The length is clamped to what remains, so a run that starts 10 bytes before the
                // end covers at most 10 bytes.
                const size_t n = std::min<size_t>(rng() % 3000, image.bytes.size() - at);
                std::fill_n(image.bytes.begin() + static_cast<std::ptrdiff_t>(at), n, k & 1 ? 0 : 0xFF);
            }
            // Each code gets a sector of its own: 2 + code, and the volume's last sector.
            for (uint32_t type = 0; type <= 48; ++type) {
                const auto head = headerFor(type, rng);
                image.place(2 + type, head);
            }
            // Declared before v, so the media is still alive when the validator is destroyed.
            auto media = image.open(dir / "hostile.img");
            SigValidator v(wholeImage(media.get()));
            for (uint32_t type = 0; type <= 48; ++type) {
                Sig sig;
                sig.setTypeOfFile(type);
                sig.setDefaultSize(1);
                const std::string what = "type " + std::to_string(type) + ", round " + std::to_string(round);
                checkRun(v, sig, 2 + type, kSectors, what);
                checkRun(v, sig, kSectors - 1, kSectors, what + " at the last sector");
                checkRun(v, sig, kSectors + 5, kSectors, what + " past the end");
                // A fresh Sig keeps its initial default size, unlike the one above, which is set
                // to 1.
                Sig unbudgeted;
                unbudgeted.setTypeOfFile(type);
                checkRun(v, unbudgeted, 2 + type, kSectors, what + " without a budget");
            }
        }
    }
}

TEST_F(HostileValidatorInputs, GenuineFilesWithBytesChanged) {
    if (!corpus::available())
        GTEST_SKIP() << "the shared corpus is absent (" << corpus::root() << ")";
    const std::pair<const char*, uint32_t> files[] = {
        {"tif/t06_jpeg.tif", SigTypeTIFF},          {"cr2/et_CanonRaw.cr2", SigTypeCR2},
        {"nef/et_Nikon.nef", SigTypeNEF},           {"dng/et_DNG.dng", SigTypeSonyRAW},
        {"mp3/m05_8s_mono32.mp3", SigTypeMP3},      {"wav/w05_8s_adpcm.wav", SigTypeWAV},
        {"mid/ft_fixture.mid", SigTypeMIDI},        {"mp4/f03_fragmented.mp4", SigTypeMP4},
        {"mpg/ft_fixture2.mpg", SigTypeMPG},        {"mts/x02_avchd_192.mts", SigTypeMTS},
        {"zip/z05_with_comment.zip", SigTypeZIP},   {"rar/rf_rar15-comment.rar", SigTypeRAR},
        {"pdf/pdf_img2pdf_2pages.pdf", SigTypePDF}, {"rtf/rtf_small.rtf", SigTypeRTF},
        {"xls/xls_medium.xls", SigTypeMSOffice},    {"indd/et_InDesign.indd", SigTypeInDesign},
    };
    std::mt19937 rng(2024);
    for (const auto& [file, type] : files) {
        const auto original = readAll(corpus::carveSample(file));
        // An empty sample would make the modulo below divide by zero; a failure here ends the
        // whole test, not just this file.
        ASSERT_FALSE(original.empty()) << file;
        for (int round = 0; round < 8; ++round) {
            auto bytes = original;
            // Change a few bytes among the first 4 KiB, where the structures lie, and a few anywhere.
            for (int k = 0; k < 12; ++k) {
                // The first eight changes stay within the first 4 KiB, or within the whole file if
                // it is shorter; the last four can land anywhere.
                const size_t span = k < 8 ? std::min<size_t>(4096, bytes.size()) : bytes.size();
                bytes[rng() % span] = static_cast<uint8_t>(rng());
            }
            // The 40 extra sectors cover the 8 before the file, the partial sector lost in the
            // division, and a tail. A 10000-byte file gives 19 + 40 = 59 sectors: it fills 8 to 27
            // and leaves 31 behind it.
            const uint64_t sectors = bytes.size() / 512 + 40;
            TestImage image(sectors, static_cast<uint32_t>(rng()));
            image.place(8, bytes);
            auto media = image.open(dir / "mutated.img");
            SigValidator v(wholeImage(media.get()));
            Sig sig;
            sig.setTypeOfFile(type);
            sig.setDefaultSize(2);
            checkRun(v, sig, 8, sectors, std::string(file) + " round " + std::to_string(round));
        }
    }
}

} // namespace
