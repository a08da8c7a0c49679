#include <gtest/gtest.h>

#include "Carve.h"
#include "TestImage.h"
#include "signatures/SigGroups.h"
#include "signatures/SigTypes.h"
#include "signatures/SignatureFile.h"
#include "support/Corpus.h"

// Genuine files of the TIFF family, audio, video and document types, laid into a disk image
// at sector offsets: each validator must find each where it lies, with the size below.
//
// The sizes, where they are not the file's own length:
// - CR2: the sample carries 18 bytes beyond the end of its last strip.
// - the reduced DNG: its raw's tiles (in its first SubIFD) end at byte 29,195,592 of the full
//   file; its preview's strips, all that was counted before SubIFDs were walked, end at
//   5,428,539.
// - MP3 m05 is MPEG-2 Layer III (22,050 Hz): sized with the standard's 72,000 factor.
// - MIDI: the end of the last track the header counts; AVI: the RIFF size + 2,048.
// - RAR: neither archive has an end-of-archive block: a claim to the end of its last block.
// - PDF: the end of "%EOF"; the line break after it is not counted. The two-page file is
//   linearized: its first "%%EOF" (at byte 508) ends only its first part.
// - RTF: cut after the last "}" (the tiny one ends with a line break).
// - MPEG video stream: the end of its sequence end code when zeros follow it.
// - compound documents: after the highest sector their FAT marks in use (their own size); Word
//   documents written by LibreOffice list "WordDocument" after the first directory sector.
// - InDesign: the database and its object streams, rounded up to 4,096 (the files' own size).
namespace {

struct Sample {
    const char* file;
    uint32_t type;
    uint64_t size;
    const char* ext; // the extension the validator gives the hit; null: the signature's own
    bool skip;       // skipFileSize
    bool claimed = false; // the size is the file's own statement, not confirmed by its bytes
    uint16_t offset = 0; // the signature's header offset, where the validator reads it
};

const Sample kSamples[] = {
    {"tif/t06_jpeg.tif", SigTypeTIFF, 411896, nullptr, true},
    {"cr2/et_CanonRaw.cr2", SigTypeCR2, 8706, nullptr, true},
    {"nef/et_Nikon.nef", SigTypeNEF, 6188, nullptr, true},
    {"dng/et_DNG.dng", SigTypeTIFF, 13662, "dng", true},
    {"mp3/m01_20s_cbr128_noid3.mp3", SigTypeMP3, 320574, nullptr, true},
    {"mp3/m05_8s_mono32.mp3", SigTypeMP3, 32489, nullptr, true},
    {"wav/w02_8s_u8_8k.wav", SigTypeWAV, 64044, nullptr, true},
    {"wav/w05_8s_adpcm.wav", SigTypeWAV, 89148, nullptr, true},
    {"aif/a02_8s_s8.aif", SigTypeAIFF, 176454, nullptr, true},
    {"mid/d01_short_1voice.mid", SigTypeMIDI, 367, nullptr, true},
    {"mid/ft_fixture.mid", SigTypeMIDI, 248, nullptr, true},
    {"mov/me_with-gps.mov", SigTypeMOV, 439391, nullptr, false},
    {"mov/q01_h264_mdat_first.mov", SigTypeMOV, 572747, nullptr, false},
    {"mp4/f03_fragmented.mp4", SigTypeMP4, 370001, "mp4", true},
    {"mp4/f05_tiny_noaudio.mp4", SigTypeMP4, 40168, "mp4", true},
    {"m4a/c01_20s_aac.m4a", SigTypeMP4, 324702, "m4a", true},
    {"m4a/c03_8s_alac.m4a", SigTypeMP4, 233059, "m4a", true},
    {"m4b/k03_20s_book.m4b", SigTypeMP4, 85392, "mp4", true},       // brand "M4B " keeps mp4
    {"m4b/ft_babys-songbook.m4b", SigTypeMP4, 199478, "m4a", true}, // brand "M4A"
    {"m4v/e01_h264.m4v", SigTypeMP4, 529438, "m4v", true},
    {"m4v/ft_fixture.m4v", SigTypeMP4, 58345, "m4v", true},
    {"3gp/g01_qcif_h263.3gp", SigType3GPP, 216658, nullptr, true},
    {"3gp/g04_mpeg4_faststart.3gp", SigType3GPP, 296926, nullptr, false, true}, // ends in its media data
    {"3g2/h01_qcif.3g2", SigType3GPP2, 233203, nullptr, true},
    {"3g2/me_sample_3GPP2.3g2", SigType3GPP2, 28561, nullptr, false, true},
    {"avi/v04_msmpeg4_noaudio.avi", SigTypeAVI, 157764, nullptr, true},
    {"mpg/ft_fixture2.mpg", SigTypeMPG, 563016, nullptr, true},
    {"mts/x01_h264_188.ts", SigTypeMTS, 576784, nullptr, true},
    {"mts/x02_avchd_192.mts", SigTypeMTS, 841728, nullptr, true, false, 4},
    {"zip/z03_text_best.zip", SigTypeZIP, 12224, nullptr, true},
    {"zip/z05_with_comment.zip", SigTypeZIP, 4109, nullptr, true},
    {"rar/rf_rar15-comment.rar", SigTypeRAR, 210, nullptr, false, true},
    {"rar/rf_rar202-comment-nopsw.rar", SigTypeRAR, 204, nullptr, false, true},
    {"pdf/pdf_gs_license.pdf", SigTypePDF, 22317, nullptr, true},
    {"pdf/pdf_img2pdf_2pages.pdf", SigTypePDF, 61564, nullptr, true},
    {"rtf/rtf_small.rtf", SigTypeRTF, 6966, nullptr, false},
    {"rtf/rtf_tiny.rtf", SigTypeRTF, 83, nullptr, false},
    {"doc/doc_short.doc", SigTypeMSOffice, 13824, "doc", true},
    {"doc/doc_pics.doc", SigTypeMSOffice, 59392, "doc", true},
    {"xls/xls_small.xls", SigTypeMSOffice, 7680, "xls", true},
    {"xls/xls_medium.xls", SigTypeMSOffice, 360960, "xls", true},
    {"ppt/ppt_small.ppt", SigTypeMSOffice, 464896, "ppt", true},
    {"indd/et_InDesign.indd", SigTypeInDesign, 12288, nullptr, false, true}, // the last page, past the streams
    {"indd/ft_fixture.indd", SigTypeInDesign, 847872, nullptr, false, true},
    // Last: its tiles point 29.2 MB on, which the image leaves room for.
    {"dng/ex_IMG_1361.dng", SigTypeTIFF, 29195592, "dng", true},
};

// Genuine files the validators refuse, and why.
struct Refused {
    const char* file;
    uint32_t type;
    const char* reason;
};
const Refused kRefused[] = {
    {"ppt/et_FlashPix.ppt", SigTypeMSOffice, "its first directory entry is named \"R\", not \"Root\""},
    {"nef/et_Nikon.nef", SigTypeTIFF, "\"NIKO\" in its first 1,012 bytes makes it a NEF"},
    {"cr2/et_CanonRaw.cr2", SigTypeTIFF, "\"CR\" 02 00 at byte 8 makes it a CR2"},
    {"3gp/g01_qcif_h263.3gp", SigTypeMP4, "a 3g brand belongs to the 3GPP validators"},
    {"dng/et_DNG.dng", SigTypeSonyRAW, "no \"SONY\" in its first bytes"},
};

class SampleValidators : public ::testing::Test {
protected:
    void SetUp() override {
        if (!corpus::available())
            GTEST_SKIP() << "the shared corpus is absent (" << corpus::root() << ")";
    }
    static std::vector<uint8_t> sample(const char* file) {
        auto path = corpus::carveSample(file);
        EXPECT_FALSE(path.empty()) << file;
        return path.empty() ? std::vector<uint8_t>{} : readAll(path);
    }

    // Every sample at its own sector, after 5 sectors of random bytes; the rest of a sample's
    // last sector is zero, as a file system leaves it.
    struct Laid {
        TestImage image{1, 0, false};
        std::vector<uint64_t> at; // sector of each sample, counted from the image's start
    };
    static Laid layOut(uint64_t firstSector, uint64_t tailSectors) {
        std::vector<std::vector<uint8_t>> files;
        uint64_t need = firstSector + tailSectors;
        for (const Sample& s : kSamples) {
            files.push_back(sample(s.file));
            need += (files.back().size() + 511) / 512 + 5;
        }
        Laid laid;
        laid.image = TestImage(need, 11);
        uint64_t sector = firstSector;
        for (const auto& f : files) {
            sector += 5;
            laid.image.place(sector, f);
            const uint64_t end = sector * 512 + f.size();
            laid.image.zero(end, (end + 511) / 512 * 512);
            laid.at.push_back(sector);
            sector += (f.size() + 511) / 512;
        }
        return laid;
    }
    static void prepare(Sig& sig, uint32_t type) {
        sig.setTypeOfFile(type);
        sig.setExtension("sig");
        sig.setDefaultSize(50);
    }
    // Opens the image and runs the validator of `type` on a hit at sector `at` of it.
    bool runOn(const TestImage& image, uint64_t at, uint32_t type, Sig& sig) {
        auto media = image.open(dir / "one.img");
        SigValidator validator(wholeImage(media.get()));
        prepare(sig, type);
        return validator.runCheckForSig(sig, 0xFFFB, nullptr, at);
    }

    TestApp app;
    TempDir dir;
};

// Inside a partition 64 sectors in whose data area starts 32 sectors further: each validator
// gets the block counted from the data start.
TEST_F(SampleValidators, EachSampleIsSizedWhereItLies) {
    constexpr uint64_t kPartition = 64, kDataStart = 32;
    Laid laid = layOut(kPartition + kDataStart, 57100);
    auto media = laid.image.open(dir / "samples.img");
    ValidatorVolume v;
    v.media = media.get();
    v.numbering = {kPartition, kDataStart, 512};
    v.volumeSectors = v.numbering.dataBlocksOfVolume(laid.image.sectors() - kPartition);
    SigValidator validator(v);

    for (size_t i = 0; i < std::size(kSamples); ++i) {
        const Sample& s = kSamples[i];
        Sig sig;
        prepare(sig, s.type);
        sig.setOffset(s.offset);
        const uint64_t block = laid.at[i] - kPartition - kDataStart;
        const uint16_t head = static_cast<uint16_t>(laid.image.bytes[laid.at[i] * 512] << 8 |
                                                    laid.image.bytes[laid.at[i] * 512 + 1]);
        ASSERT_TRUE(validator.runCheckForSig(sig, head, nullptr, block)) << s.file;
        EXPECT_EQ(sig.foundSize(), s.size) << s.file;
        const std::string named = validator.namedExtension();
        EXPECT_EQ(named.empty() ? sig.extension() : named, s.ext ? s.ext : "sig") << s.file;
        EXPECT_EQ(sig.skipFileSize(), s.skip) << s.file;
        EXPECT_EQ(validator.endClaimed(), s.claimed) << s.file;
        if (s.skip) {
            EXPECT_EQ(sig.skipSize(), s.size / 512) << s.file;
        }
    }
}

TEST_F(SampleValidators, RefusedSamplesAndTheirReasons) {
    for (const Refused& r : kRefused) {
        TestImage image(2048, 12);
        image.place(40, sample(r.file));
        Sig sig;
        EXPECT_FALSE(runOn(image, 40, r.type, sig)) << r.file << ": " << r.reason;
    }
}

// The shipped signatures of the validator types, screened over every sector as a carving
// driver screens them: every sample is found at its own sector with its size and extension.
TEST_F(SampleValidators, ShippedSignaturesFindEverySampleAtItsOffset) {
    auto tree = loadSignatureFile(std::filesystem::path(VEMLO_BINARY_DIR) / "Vemlo Recovery Software.app" /
                                  "Contents" / "Resources" / "Sig_FR.dat");
    ASSERT_TRUE(tree);
    SigNode::List chosen;
    for (const auto& c : *tree)
        for (const auto& n : *c->children())
            chosen.push_back(n);
    SigGroups groups;
    groups.populate(chosen);

    Laid laid = layOut(7, 57100);
    auto media = laid.image.open(dir / "carve.img");
    SigValidator validator(wholeImage(media.get()));
    const std::vector<Hit> hits = carve(groups, validator, laid.image.bytes);

    for (size_t i = 0; i < std::size(kSamples); ++i) {
        const Sample& s = kSamples[i];
        const auto hit =
            std::find_if(hits.begin(), hits.end(), [&](const Hit& h) { return h.sector == laid.at[i]; });
        ASSERT_NE(hit, hits.end()) << s.file << " not found at sector " << laid.at[i];
        EXPECT_EQ(hit->size, s.size) << s.file;
        const std::string ext = std::filesystem::path(s.file).extension().string().substr(1);
        if (s.ext) {
            EXPECT_EQ(hit->ext, s.ext) << s.file;
        } else if (s.type == SigTypeTIFF) {
            EXPECT_EQ(hit->ext, "tif") << s.file;
        } else {
            EXPECT_EQ(hit->ext, ext) << s.file;
        }
    }
}

// Right after a file's last byte, the next bytes are random rather than zero.
TEST_F(SampleValidators, RandomBytesRightAfterTheFile) {
    struct Case {
        const char* file;
        uint32_t type;
        std::optional<uint64_t> size; // none: refused
        const char* why;
    };
    const Case cases[] = {
        {"rar/rf_rar15-comment.rar", SigTypeRAR, 210,
         "no end-of-archive block, and the bytes after the last block are no block: a claim to its end"},
        {"rtf/rtf_small.rtf", SigTypeRTF, 6966, "the text ends at the first byte that is not ASCII"},
        {"mpg/ft_fixture2.mpg", SigTypeMPG, 563016 + 4, "the walk ends a gap after the last start code"},
        {"mid/ft_fixture.mid", SigTypeMIDI, 248, "the header counts two tracks; the last ends with its end-of-track event"},
    };
    for (const Case& c : cases) {
        TestImage image(4096, 13);
        image.place(20, sample(c.file));
        Sig sig;
        const bool accepted = runOn(image, 20, c.type, sig);
        ASSERT_EQ(accepted, c.size.has_value()) << c.file << ": " << c.why;
        if (c.size) {
            EXPECT_EQ(sig.foundSize(), *c.size) << c.file << ": " << c.why;
        }
    }
}

// Each sample cut short and followed by zeros ends where its structure says, without a hang.
TEST_F(SampleValidators, ShortCopiesEndWithoutAHang) {
    struct Case {
        const char* file;
        uint32_t type;
        uint64_t cut;
        std::optional<uint64_t> size; // none: refused
    };
    // The image holds 16,384 sectors; a fallback to the budget stops one sector before its end.
    constexpr uint64_t kAt = 100, kToEnd = (16384 - 1 - kAt) * 512;
    const Case cases[] = {
        // Its only directory lies at the file's end, past the cut.
        {"tif/t06_jpeg.tif", SigTypeTIFF, 200000, std::nullopt},
        // The frame whose header lies whole before the cut is the last one counted.
        {"mp3/m01_20s_cbr128_noid3.mp3", SigTypeMP3, 100000, 100310},
        // Sizes from a header stand.
        {"wav/w02_8s_u8_8k.wav", SigTypeWAV, 1000, 64044},
        // An atom that ends inside the volume is passed whole; zeros end the walk after it.
        {"mov/q01_h264_mdat_first.mov", SigTypeMOV, 300000, 28 + 566279},
        // No end record or "%EOF": the budget, cut at the volume's end.
        {"zip/z03_text_best.zip", SigTypeZIP, 6000, kToEnd},
        {"pdf/pdf_gs_license.pdf", SigTypePDF, 10000, kToEnd},
        {"rtf/rtf_small.rtf", SigTypeRTF, 3000, 2799},
        // 205 pages; zeros where the first object stream would be.
        {"indd/ft_fixture.indd", SigTypeInDesign, 420000, 839680},
        // No end code: the walk ends a gap of T after the last start code, 4 bytes on.
        {"mpg/ft_fixture2.mpg", SigTypeMPG, 300000, 297660 + 4},
        // The second block's data run past the cut; zeros where the third would start.
        {"rar/rf_rar202-comment-nopsw.rar", SigTypeRAR, 100, 131},
    };
    for (const Case& c : cases) {
        auto bytes = sample(c.file);
        ASSERT_LT(c.cut, bytes.size()) << c.file;
        bytes.resize(c.cut);
        TestImage image(16384, 14);
        image.place(kAt, bytes);
        image.zero(kAt * 512 + c.cut, image.bytes.size());
        Sig sig;
        const bool accepted = runOn(image, kAt, c.type, sig);
        ASSERT_EQ(accepted, c.size.has_value()) << c.file;
        if (c.size) {
            EXPECT_EQ(sig.foundSize(), *c.size) << c.file;
        }
    }
}

} // namespace
