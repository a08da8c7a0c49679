/*
 * Checks the TIFF-family validators on whole images: each test builds a TiffFile, lays it in with
 * over() and asks for acceptance, size or extension at sector kAt. Expected sizes are hand-worked
 * ends of strips or value arrays, counted from the file's first byte, and may lie far past the
 * buffer, since they come from pointers. over() replaces the device held by the fixture, so a
 * validator must not be used after the next over() call.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "TestImage.h"
#include "TiffFile.h"
#include "common/ByteOrder.h"
#include "signatures/Sig.h"
#include "signatures/SigTypes.h"

namespace {

constexpr uint16_t kLong = 4, kShort = 3;

using TiffValidators = OneFileImage;

TEST_F(TiffValidators, EndOfTheLastStrip) {
    TiffFile f(false);
    // The strip ends at 8 + 1,000,000 = 1,000,008, past the 4,096-byte buffer but inside the 2 MiB
    // image. The skip is in whole sectors, rounded down to 1,953.
    f.directory(8, {{273, kLong, 1, 8}, {279, kLong, 1, 1000000}});
    auto v = over(f.bytes);
    Sig sig;
    ASSERT_TRUE(v.checkTIFF_FileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 1000008u);
    EXPECT_TRUE(sig.skipFileSize());
    EXPECT_EQ(sig.skipSize(), 1000008u / 512);
}

// A SHORT value sits in the field's first half, whatever the byte order.
TEST_F(TiffValidators, ShortValuesInBothByteOrders) {
    for (bool big : {true, false}) {
        TiffFile f(big);
        // 0x0100 is 256, so the end is 256 + 44 = 300. Its two bytes differ, so a read in the
        // wrong order would give 1 and an end of 45.
        f.directory(8, {{273, kShort, 1, 0x0100}, {279, kLong, 1, 44}});
        auto v = over(f.bytes);
        Sig sig;
        ASSERT_TRUE(v.checkTIFF_FileAtBlock(kAt, sig)) << big;
        EXPECT_EQ(sig.foundSize(), 300u) << big;
    }
    // Two SHORT strips: the second half holds the last one.
    TiffFile two(true);
    two.directory(8, {{273, kShort, 2, 0}, {279, kShort, 1, 50}});
    // Entry 0 starts at 10 and its value field at 18, so the second SHORT is at 20. directory()
    // writes zero there, so this store must come after it. The last strip then ends at 650.
    storeBE16(two.bytes.data() + 10 + 10, 600); // StripOffsets' second value
    auto v = over(two.bytes);
    Sig sig;
    ASSERT_TRUE(v.checkTIFF_FileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 650u);
}

TEST_F(TiffValidators, ValueArraysAndStripArraysReadFromTheFile) {
    TiffFile f(false, 8192);
    // Three strips whose offsets and counts lie at 2000 and 2100; an ASCII text at 3000.
    f.directory(8, {{270, 2, 100, 3000}, {273, kLong, 3, 2000}, {279, kLong, 3, 2100}});
    // These are the third elements of the two LONG arrays; the first two stay zero. The last strip
    // ends at 5000 + 1234 = 6234, beyond the text's end at 3100.
    f.put32(2008, 5000);
    f.put32(2108, 1234);
    auto v = over(f.bytes);
    Sig sig;
    ASSERT_TRUE(v.checkTIFF_FileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 6234u);

    // Without strips the furthest array decides.
    TiffFile text(true);
    // Four ASCII bytes fit in the value field, so 0x41424300 is the text itself and not an offset.
    // The other text's end, 3000 + 100 = 3100, is the furthest.
    text.directory(8, {{270, 2, 100, 3000}, {271, 2, 4, 0x41424300}});
    auto w = over(text.bytes);
    ASSERT_TRUE(w.checkTIFF_FileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 3100u);
}

TEST_F(TiffValidators, DirectoryAndEntryTests) {
    struct Case {
        const char* what;
        uint32_t type;
        std::function<void(TiffFile&)> build;
        bool accepted;
    };
    // Makes n valid entries with the strip pair in the first two, so a case can vary the count or
    // offsets alone. n must be at least 2.
    auto strips = [](uint32_t n) {
        std::vector<TiffFile::Entry> e(n, {270, 2, 1, 0});
        e[0] = {273, kLong, 1, 8};
        e[1] = {279, kLong, 1, 100};
        return e;
    };
    const Case cases[] = {
        {"256 entries", SigTypeTIFF, [&](TiffFile& f) { f.directory(8, strips(256)); }, true},
        {"257 entries", SigTypeTIFF, [&](TiffFile& f) { f.directory(8, strips(257)); }, false},
        {"odd first directory", SigTypeTIFF, [&](TiffFile& f) { f.put32(4, 9), f.directory(9, strips(2)); },
         false},
        // IFD0's own next offset is odd: IFD0 fails.
        {"odd second directory (TIFF)", SigTypeTIFF,
         [&](TiffFile& f) { f.directory(8, strips(2), 101), f.directory(101, strips(2)); }, false},
        // Only IFD0 decides: a later directory that fails ends its branch.
        {"second directory with an entry of type 0", SigTypeTIFF,
         [&](TiffFile& f) { f.directory(8, strips(2), 200), f.directory(200, {{273, 0, 1, 8}}); }, true},
        {"odd second directory (CR2)", SigTypeCR2,
         [&](TiffFile& f) {
             // The CR2 mark fills bytes 8 to 11, so IFD0 moves to 16 and the header's offset is
             // rewritten. The odd next offset 101, which fails a TIFF, is accepted for this type.
             f.bytes[8] = 'C', f.bytes[9] = 'R', f.bytes[10] = 2, f.bytes[11] = 0;
             f.put32(4, 16), f.directory(16, strips(2), 101), f.directory(101, strips(2));
         },
         true},
        {"count 0", SigTypeTIFF,
         [&](TiffFile& f) {
             f.directory(8, {{273, kLong, 0, 8}, {279, kLong, 1, 9}});
         },
         false},
        {"type 13", SigTypeTIFF,
         [&](TiffFile& f) {
             f.directory(8, {{273, 13, 1, 8}, {279, kLong, 1, 9}});
         },
         false},
        {"odd SHORT array", SigTypeTIFF,
         [&](TiffFile& f) {
             // Three SHORTs need 6 bytes and do not fit in the 4-byte field, so 301 is an offset,
             // and an odd one.
             f.directory(8, {{273, kLong, 1, 8}, {279, kLong, 1, 9}, {258, kShort, 3, 301}});
         },
         false},
        {"odd LONG array", SigTypeTIFF,
         [&](TiffFile& f) {
             // Two LONGs need 8 bytes, so 301 is an odd offset here too; with count 1 it would be
             // a plain value.
             f.directory(8, {{273, kLong, 1, 8}, {279, kLong, 1, 9}, {258, kLong, 2, 301}});
         },
         false},
        {"nothing pointed at", SigTypeTIFF,
         [&](TiffFile& f) {
             // A single LONG keeps its value in the field, so no strip or array gives this file an
             // end.
             f.directory(8, {{256, kLong, 1, 640}});
         },
         false},
    };
    for (const Case& c : cases) {
        TiffFile f(false, 8192);
        c.build(f);
        auto v = over(f.bytes);
        Sig sig;
        sig.setTypeOfFile(c.type);
        EXPECT_EQ(v.runCheckForSig(sig, 0, nullptr, kAt), c.accepted) << c.what;
    }
}

TEST_F(TiffValidators, MakerNamesChooseTheMember) {
    struct Case {
        const char* name;
        size_t at;
        bool tiff, nef, sony;
    };
    // The place of the name decides which validator takes the file. NIKO at 1011 ends at byte 1014
    // and is found; one byte further on it is not, and the file counts as a plain TIFF.
    const Case cases[] = {
        {"NIKO", 1011, false, true, false},
        {"NIKO", 1012, true, false, false},
        {"SONY", 600, false, false, true},
        {"SONY", 1012, true, false, false},
    };
    for (const Case& c : cases) {
        TiffFile f(true);
        f.directory(8, {{273, kLong, 1, 8}, {279, kLong, 1, 2000}});
        // The name is written as bare bytes that no entry points at, so the maker must be found by
        // searching the start of the file, not by reading a Make entry.
        std::copy(c.name, c.name + 4, f.bytes.begin() + static_cast<std::ptrdiff_t>(c.at));
        auto v = over(f.bytes);
        Sig sig;
        EXPECT_EQ(v.checkTIFF_FileAtBlock(kAt, sig), c.tiff) << c.name << " at " << c.at;
        EXPECT_EQ(v.checkNEF_FileAtBlock(kAt, sig), c.nef) << c.name << " at " << c.at;
        EXPECT_EQ(v.checkSONY_RAWFileAtBlock(kAt, sig), c.sony) << c.name << " at " << c.at;
    }
    // IFD0 goes to 16 to leave bytes 8 to 11 for the CR2 mark, whose last byte is the buffer's own
    // zero.
    TiffFile cr2(false);
    cr2.directory(16, {{273, kLong, 1, 8}, {279, kLong, 1, 2000}});
    cr2.put32(4, 16);
    cr2.bytes[8] = 'C', cr2.bytes[9] = 'R', cr2.bytes[10] = 2;
    auto v = over(cr2.bytes);
    Sig sig;
    EXPECT_FALSE(v.checkTIFF_FileAtBlock(kAt, sig));
    EXPECT_TRUE(v.checkCR2FileAtBlock(kAt, sig));
}

// The photo table's Sony rows share the TIFF header with every camera: they take a file only
// where the maker is Sony, and keep their own extension.
TEST_F(TiffValidators, SonyRowsOfThePhotoTableTakeOnlySonyFiles) {
    TiffFile sony(false);
    std::copy_n("SONY", 4, sony.bytes.begin() + 200);
    // Entry 254 has the value 0, so it is the tag's presence that gives the sr2 name below.
    sony.directory(8, {{254, kLong, 1, 0}, {273, kLong, 1, 3000}, {279, kLong, 1, 500}});
    TiffFile cr2(false);
    cr2.directory(16, {{273, kLong, 1, 8}, {279, kLong, 1, 2000}});
    cr2.put32(4, 16);
    cr2.bytes[8] = 'C', cr2.bytes[9] = 'R', cr2.bytes[10] = 2;
    for (const char* ext : {"arw", "sr2"}) {
        for (const auto* f : {&sony, &cr2}) {
            auto v = over(f->bytes);
            Sig sig;
            // Rows of this type are told apart by extension, so both must be set before the call.
            sig.setTypeOfFile(SigTypeFileCheck);
            sig.setExtension(ext);
            EXPECT_EQ(v.runCheckForSig(sig, 0, nullptr, kAt), f == &sony) << ext;
            EXPECT_EQ(sig.extension(), ext) << "the row keeps its name";
            if (f == &sony) {
                EXPECT_EQ(v.namedExtension(), "sr2") << "NewSubfileType names it, whichever row found it";
            }
        }
    }
}

TEST_F(TiffValidators, OlympusFilesAreLittleEndian) {
    TiffFile f(false);
    // This replaces the 42 written by the constructor; the rest is laid out as in a TIFF, and the
    // strip ends at 8 + 777 = 785.
    f.bytes[2] = 'R', f.bytes[3] = 'O'; // "IIRO"
    f.directory(8, {{273, kLong, 1, 8}, {279, kLong, 1, 777}});
    auto v = over(f.bytes);
    Sig sig;
    ASSERT_TRUE(v.checkORF_FileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 785u);
}

TEST_F(TiffValidators, SonyExtensionAndSubDirectories) {
    // 10,000,000 bytes of strips and no NewSubfileType: an SRF, a fifth longer.
    TiffFile srf(false);
    std::copy_n("SONY", 4, srf.bytes.begin() + 200);
    srf.directory(8, {{273, kLong, 1, 9000000}, {279, kLong, 1, 1000000}});
    // 24,000 sectors are 12,288,000 bytes, enough for the lengthened 12,000,000 from sector 10.
    // The default 4,096 sectors would put even the strips' end past the volume, and no size would
    // be found.
    auto v = over(srf.bytes, 24000);
    Sig sig;
    ASSERT_TRUE(v.checkSONY_RAWFileAtBlock(kAt, sig));
    EXPECT_EQ(v.namedExtension(), "srf");
    EXPECT_EQ(sig.foundSize(), 12000000u);
    // The skip follows the strips' own end, 10,000,000 / 512 = 19,531, and not the lengthened
    // size.
    EXPECT_EQ(sig.skipSize(), 10000000u / 512);

    // The strips live in a sub-directory reached through SubIFDs; NewSubfileType makes it SR2.
    TiffFile sr2(false);
    std::copy_n("SONY", 4, sr2.bytes.begin() + 200);
    // IFD0 has no strips here, so the size must come through entry 330: 3000 + 500 = 3500, with no
    // fifth added.
    sr2.directory(8, {{254, kLong, 1, 0}, {330, kLong, 1, 400}});
    sr2.directory(400, {{273, kLong, 1, 3000}, {279, kLong, 1, 500}});
    auto w = over(sr2.bytes);
    ASSERT_TRUE(w.checkSONY_RAWFileAtBlock(kAt, sig));
    EXPECT_EQ(w.namedExtension(), "sr2");
    EXPECT_EQ(sig.foundSize(), 3500u);
}

// Hostile chains: each ends, keeping what was found.
TEST_F(TiffValidators, ChainsThatWouldNotEnd) {
    // Two directories pointing at each other.
    TiffFile cycle(false);
    // The first directory's strip ends at 108 and the second's at 1000 + 100 = 1100. Getting 1100
    // shows that the second was read before its link back to 8 ended the chain.
    cycle.directory(8, {{273, kLong, 1, 8}, {279, kLong, 1, 100}}, 200);
    cycle.directory(200, {{273, kLong, 1, 1000}, {279, kLong, 1, 100}}, 8);
    auto v = over(cycle.bytes);
    Sig sig;
    ASSERT_TRUE(v.checkTIFF_FileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 1100u);

    // A directory that names itself as next.
    TiffFile self(true);
    self.directory(8, {{273, kLong, 1, 8}, {279, kLong, 1, 100}}, 8);
    auto w = over(self.bytes);
    ASSERT_TRUE(w.checkTIFF_FileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 108u);

    // 5,000 SubIFD offsets, all pointing back at the first directory.
    TiffFile sub(false, 30000);
    std::copy_n("SONY", 4, sub.bytes.begin() + 300);
    // The 5,000 LONGs take 20,000 bytes from 1,000 and end at 21,000, inside the 30,000-byte
    // buffer. A fifth more makes 25,200.
    sub.directory(8, {{273, kLong, 1, 8}, {279, kLong, 1, 100}, {330, kLong, 5000, 1000}});
    for (uint32_t k = 0; k < 5000; ++k)
        sub.put32(1000 + 4 * k, 8);
    auto s = over(sub.bytes);
    ASSERT_TRUE(s.checkSONY_RAWFileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 21000u * 12 / 10) << "the furthest array: 5,000 offsets at 1,000";

    // The next directory lies far beyond the volume's end.
    TiffFile far(false);
    // A next directory out of reach ends the chain without rejecting the file, so IFD0's 8 + 100 =
    // 108 stays.
    far.directory(8, {{273, kLong, 1, 8}, {279, kLong, 1, 100}}, 0xFFFFFFF0);
    auto x = over(far.bytes);
    ASSERT_TRUE(x.checkTIFF_FileAtBlock(kAt, sig));
    EXPECT_EQ(sig.foundSize(), 108u);
}

// Strip offsets are pointers, not a confirmed end: one past the volume gives the file no size;
// one inside it is kept as a pointed end whatever the row's default size.
TEST_F(TiffValidators, AnEndPastTheVolumeGivesNoSizeOnePastTheBudgetIsKept) {
    struct Case {
        const char* what;
        uint32_t stripAt, stripLength;
        uint64_t budgetMiB;
        uint64_t size; // 0: no size found
    };
    // From sector 10 the image has 2,092,032 bytes left. The first case points past that and is
    // still accepted, but with size 0. The second ends at 1,500,008, over 1 MiB (1,048,576) yet
    // inside the image, so it is not cut.
    const Case cases[] = {
        {"past the volume", 0xFFFFFF00, 0xFFFFFF00, 0, 0},
        {"past the budget, inside the volume", 8, 1500000, 1, 1500008},
        {"inside both", 8, 1000000, 1, 1000008},
    };
    for (const Case& c : cases) {
        TiffFile f(false);
        f.directory(8, {{273, kLong, 1, c.stripAt}, {279, kLong, 1, c.stripLength}});
        auto v = over(f.bytes);
        Sig sig;
        sig.setDefaultSize(static_cast<uint32_t>(c.budgetMiB));
        ASSERT_TRUE(v.checkTIFF_FileAtBlock(kAt, sig)) << c.what;
        EXPECT_EQ(sig.foundSize(), c.size) << c.what;
        EXPECT_EQ(v.endFromPointers(), c.size != 0) << c.what;
    }
}

// What a file is comes from its own directories where they say more than the row that found
// it; the row keeps its name for the hits after.
TEST_F(TiffValidators, FilesAreNamedByTheirDirectoriesOverTheRow) {
    struct Case {
        const char* what;
        bool big;
        const char* make;
        const char* model;
        std::vector<TiffFile::Entry> more;
        uint32_t code; // the row's type; SigTypeFileCheck rows go by their extension
        const char* row;
        const char* named; // empty: the row's own name
    };
    // These extras steer the name. dngVersion is four BYTEs held in the field; subIFDs leads to
    // the directory at 600, which is written in every case but reached only where this entry is
    // present.
    const TiffFile::Entry dngVersion{0xC612, 1, 4, 0x01040000}, subIFDs{330, kLong, 1, 600},
        newSubfileType{254, kLong, 1, 0};
    // In these cases dngVersion outweighs the maker. SONY files without it go by the other extras:
    // SubIFDs alone gives arw, SubIFDs with NewSubfileType gives sr2, and neither gives srf. Order
    // matters when both rules could apply.
    const std::vector<Case> cases{
        {"a DNG by the files TIFF row", false, "LEICA", "M11", {dngVersion}, SigTypeTIFF, "tif", "dng"},
        {"a big-endian DNG by the photo PEF row",
         true,
         "PENTAX",
         "K-1",
         {dngVersion},
         SigTypeFileCheck,
         "pef",
         "dng"},
        {"a NIKON-made DNG by the NEF row",
         false,
         "NIKON CORPORATION",
         "Z 7",
         {dngVersion, subIFDs},
         SigTypeFileCheck,
         "nef",
         "dng"},
        {"a SONY-made DNG by the ARW row",
         false,
         "SONY",
         "ILCE-7M3",
         {dngVersion, subIFDs},
         SigTypeFileCheck,
         "arw",
         "dng"},
        {"a modern ARW by the files Sony row",
         false,
         "SONY",
         "ILCE-7M3",
         {subIFDs},
         SigTypeSonyRAW,
         "sr2",
         "arw"},
        {"a modern ARW by the photo SR2 row",
         false,
         "SONY",
         "ILCE-7M3",
         {subIFDs},
         SigTypeFileCheck,
         "sr2",
         "arw"},
        {"an A900 ARW by the photo ARW row",
         false,
         "SONY",
         "DSLR-A900",
         {subIFDs},
         SigTypeFileCheck,
         "arw",
         "arw"},
        {"a DSC-R1 SR2", false, "SONY", "DSC-R1", {subIFDs, newSubfileType}, SigTypeSonyRAW, "sr2", "sr2"},
        {"a Sony file without SubIFDs or NewSubfileType",
         false,
         "SONY",
         "DSC-F828",
         {},
         SigTypeSonyRAW,
         "sr2",
         "srf"},
        {"a PEF by the files TIFF row",
         true,
         "PENTAX Corporation",
         "PENTAX K-5",
         {},
         SigTypeTIFF,
         "tif",
         "pef"},
        {"a Ricoh-made PEF",
         true,
         "RICOH IMAGING COMPANY, LTD.",
         "PENTAX K-3 Mark III",
         {},
         SigTypeTIFF,
         "tif",
         "pef"},
        {"a plain TIFF", true, "Scanner Inc.", "S1", {}, SigTypeTIFF, "tif", ""},
    };
    for (const Case& c : cases) {
        TiffFile f(c.big, 8192);
        // Copies the string with its NUL, which the count includes. The tag is left 0 and must be
        // set before the entry is used.
        const auto text = [&](const char* t, uint32_t at) {
            std::copy_n(t, std::strlen(t) + 1, f.bytes.begin() + at);
            return TiffFile::Entry{0, 2, static_cast<uint32_t>(std::strlen(t) + 1), at};
        };
        TiffFile::Entry make = text(c.make, 300), model = text(c.model, 400);
        make.tag = 271, model.tag = 272;
        std::vector<TiffFile::Entry> e{make, model, {273, kLong, 1, 4000}, {279, kLong, 1, 2000}};
        e.insert(e.end(), c.more.begin(), c.more.end());
        f.directory(8, e);
        // This strip ends at 7000 and IFD0's at 6000, so the size shows whether the sub-directory
        // was walked.
        f.directory(600, {{273, kLong, 1, 6000}, {279, kLong, 1, 1000}});
        auto v = over(f.bytes);
        Sig sig;
        sig.setTypeOfFile(c.code);
        sig.setExtension(c.row);
        ASSERT_TRUE(v.runCheckForSig(sig, 0, nullptr, kAt)) << c.what;
        EXPECT_EQ(v.namedExtension(), c.named) << c.what;
        EXPECT_EQ(sig.extension(), c.row) << c.what;
        // The raw in a SubIFD counts; an SRF is taken to run a fifth longer.
        const bool sub =
            std::any_of(c.more.begin(), c.more.end(), [](const auto& m) { return m.tag == 330; });
        const uint64_t end = sub ? 7000 : 6000;
        // named is a char pointer, so the string_view makes this a comparison of text. For srf,
        // 6000 * 12 / 10 = 7200.
        EXPECT_EQ(sig.foundSize(), c.named == std::string_view("srf") ? end * 12 / 10 : end) << c.what;
    }
}

// Panasonic's RAW: the photo rows' "raw" extension takes the walk; its preview inside does
// not shorten it, and where StripOffsets lies past the volume its RawDataOffset stands in.
TEST_F(TiffValidators, PanasonicRawTakesTheWalk) {
    // The first offset is usable; the second lies past the 524,288-byte image, so entry 0x118
    // supplies 8192 instead. Both ways the end is 8192 + 100,000 = 108,192.
    for (const uint32_t strips : {8192u, 0xF0000000u}) {
        TiffFile f(false, 8192);
        // Replaces the low byte of 42; byte 3 is already zero.
        f.bytes[2] = 'U';
        std::copy_n("Panasonic", 10, f.bytes.begin() + 300);
        // Entry 0x2E covers bytes 1536 to 6535, well below the strip's end, so it must not become
        // the size.
        f.directory(8, {{0x2E, 7, 5000, 1536},
                        {271, 2, 10, 300},
                        {273, kLong, 1, strips},
                        {279, kLong, 1, 100000},
                        {0x118, kLong, 1, 8192}});
        auto v = over(f.bytes, 1024);
        Sig sig;
        sig.setTypeOfFile(SigTypeFileCheck);
        sig.setExtension("raw");
        ASSERT_TRUE(v.runCheckForSig(sig, 0, nullptr, kAt)) << strips;
        EXPECT_EQ(sig.foundSize(), 108192u) << strips;
        EXPECT_TRUE(v.endFromPointers()) << strips;
        EXPECT_EQ(sig.extension(), "raw");
    }
    // A TIFF's header is no Panasonic file.
    TiffFile tiff(false);
    tiff.directory(8, {{273, kLong, 1, 8}, {279, kLong, 1, 100}});
    auto v = over(tiff.bytes);
    Sig sig;
    EXPECT_FALSE(v.checkPanasonicRAWFileAtBlock(kAt, sig));
}

} // namespace
