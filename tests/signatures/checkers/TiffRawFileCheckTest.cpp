// The TIFF-based checkers on generated files: every camera the classification tells apart,
// laid out as its maker writes it, with sizes and previews worked out by hand.
#include <gtest/gtest.h>

#include "CheckerImage.h"
#include "signatures/checkers/FileCheckSet.h"
#include "signatures/checkers/TiffRawProfile.h"

namespace {

// A TIFF under construction: little-endian unless told, IFD0 at 16 so that bytes 8 to 15 of
// the header are free for makers that use them.
struct TiffFile {
    // One directory entry as the tests spell it: value is the datum itself when it fits in four
    // bytes, otherwise the offset in the file where the data lies.
    struct E {
        uint16_t tag, type;
        uint32_t count, value;
    };
    bool little = true;
    // 32 KiB of zeros hold the default strips, which end at 28,192, so the tests need not write
    // any strip data, and unwritten places read as zeros.
    std::vector<uint8_t> b = std::vector<uint8_t>(32768);

    // Of header, just the third and fourth characters count, and those only when the third is not
    // '*'; the byte order comes from le. "IIU" gives 49 49 55 00, since its terminating null
    // becomes the fourth byte, and "IIRO" gives 49 49 52 4F.
    explicit TiffFile(const char* header = "II*", bool le = true, const char* bytes8 = nullptr) : little(le) {
        b[0] = b[1] = le ? 'I' : 'M';
        b[2] = le ? 0x2A : 0;
        b[3] = le ? 0 : 0x2A;
        if (header[2] != '*') {
            b[2] = static_cast<uint8_t>(header[2]);
            b[3] = static_cast<uint8_t>(header[3]);
        }
        // The directory offset standing in bytes 4 to 7. A test that wants IFD0 elsewhere
        // overwrites it afterwards with u32(4, ...).
        u32(4, 16);
        if (bytes8)
            std::memcpy(b.data() + 8, bytes8, 2);
    }
    // Enlarges with zeros and never shrinks, so the writers below may be called in any order of
    // offsets.
    void grow(size_t end) {
        if (b.size() < end)
            b.resize(end);
    }
    void u16(size_t at, uint32_t v) {
        grow(at + 2);
        // The shift picks the byte order: 0x0111 is stored as 11 01 when little, and as 01 11
        // otherwise.
        for (int i = 0; i < 2; ++i)
            b[at + i] = static_cast<uint8_t>(v >> (little ? 8 * i : 8 * (1 - i)));
    }
    void u32(size_t at, uint32_t v) {
        grow(at + 4);
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<uint8_t>(v >> (little ? 8 * i : 8 * (3 - i)));
    }
    void text(size_t at, const std::string& s) {
        // Room for one byte more than the text. The terminating null is not written: it is the
        // zero already there, so the place must not have been used before.
        grow(at + s.size() + 1);
        std::memcpy(b.data() + at, s.data(), s.size());
    }
    void put(size_t at, const std::vector<uint8_t>& v) {
        // Growing has to come before b.begin() is taken, because a resize can move the buffer.
        grow(at + v.size());
        std::copy(v.begin(), v.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // Writes a directory of 2 + 12 n + 4 bytes: the count, the entries in the order given, and the
    // link to the next directory. TIFF wants ascending tags and nothing is sorted here, so callers
    // pass sorted lists or go through join and withSize. Writing again at the same offset replaces
    // the directory.
    void ifd(size_t at, const std::vector<E>& entries, uint32_t next = 0) {
        u16(at, static_cast<uint32_t>(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) {
            const E& e = entries[i];
            const size_t p = at + 2 + 12 * i;
            u16(p, e.tag);
            u16(p + 2, e.type);
            u32(p + 4, e.count);
            // A lone SHORT fills the first two bytes of the four-byte value field. Written as a
            // LONG it would land in the wrong half in a big-endian file.
            if (e.type == 3 && e.count == 1)
                u16(p + 8, e.value);
            else
                u32(p + 8, e.value);
        }
        // A link of 0 ends the chain of directories.
        u32(at + 2 + 12 * entries.size(), next);
    }
    // An ASCII entry whose text stands at offset.
    E ascii(uint16_t tag, size_t offset, const std::string& s) {
        // The text is stored at once, as a side effect of building the entry, so it is in place
        // before the enclosing ifd call runs. The entry always holds an offset, so s needs at
        // least four characters: with its null, "SONY" is 5 bytes, too long to stand inside the
        // entry.
        text(offset, s);
        return {tag, 2, static_cast<uint32_t>(s.size() + 1), static_cast<uint32_t>(offset)};
    }
};

using E = TiffFile::E;
constexpr uint32_t kStrip = 8192;
constexpr uint32_t kStripBytes = 20000;
constexpr uint64_t kStripEnd = kStrip + kStripBytes; // 28,192
// A preview of 3,000 bytes from here ends at 7,096, before kStrip, so it does not move the end
// that the strips set.
constexpr uint32_t kPreview = 4096;

// A JPEG of 82 bytes: SOI, APP0 of 16, SOS of 8, 50 bytes of scan data, EOI.
std::vector<uint8_t> smallJpeg() {
    // Each segment length counts its own two bytes: 16 covers 14 of filler, 8 covers 6. No filler
    // byte is 0xFF, so the first end marker met is the real one, at offset 80.
    Bytes j = Bytes().be16(0xFFD8).be16(0xFFE0).be16(16).fill(14, 0x11).be16(0xFFDA).be16(8).fill(6, 0x22);
    j.fill(50, 0x33).be16(0xFFD9);
    return j.v;
}

// Strip offset (0x0111) and strip byte count (0x0117), each a single LONG inside its entry. They
// put the end of the image data at kStripEnd.
std::vector<E> strips() {
    return {{0x0111, 4, 1, kStrip}, {0x0117, 4, 1, kStripBytes}};
}

// Image width and height: a camera's IFD0 has more entries than the few a test needs.
std::vector<E> withSize(std::vector<E> entries) {
    // The list passed in must not hold 0x0100 or 0x0101 already, or the directory would carry the
    // tag twice.
    entries.push_back({0x0100, 3, 1, 160});
    entries.push_back({0x0101, 3, 1, 120});
    std::sort(entries.begin(), entries.end(), [](const E& x, const E& y) { return x.tag < y.tag; });
    return entries;
}

// Merges two lists into the ascending tag order a directory needs. Equal tags are both kept, so
// the lists should have none in common.
std::vector<E> join(std::vector<E> a, const std::vector<E>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end(), [](const E& x, const E& y) { return x.tag < y.tag; });
    return a;
}

const std::vector<std::string_view> kAllTiffKeys = {"arw", "sr2", "kdc", "k25", "dcr", "pef", "dng",
                                                    "cr2", "nef", "tiff", "orf", "raw", "lei", "3fr"};

// The driver's choice: the selection flags of the chosen TIFF-based types.
void select(CarvingState& state, const std::vector<std::string_view>& keys) {
    // Starts from an empty selection, so a state used before carries no earlier choice into this
    // one.
    state.clearSelection();
    for (std::string_view k : keys)
        for (int m = 0; m <= static_cast<int>(TiffRawMember::Threefr); ++m) {
            // The profile holds a pointer to the member's own flag in CarvingState, which is what
            // gets set below.
            const TiffRawProfile& p = tiffRawProfile(static_cast<TiffRawMember>(m));
            if (fileCheckEntry(k) != nullptr && fileCheckEntry(k)->info.className.substr(0, 3) != "Crw" &&
                [&] {
                    // Entry m is the key of TiffRawMember m, so this list has to follow the enum's
                    // order up to Threefr. A key that is not in it, such as crw, sets no flag.
                    static constexpr std::string_view keysInOrder[] = {"arw", "sr2", "kdc", "k25", "dcr",
                                                                       "pef", "dng", "cr2", "nef", "tiff",
                                                                       "orf", "raw", "lei", "3fr"};
                    return keysInOrder[m] == k;
                }())
                state.*(p.selected) = true;
        }
}

// What one screening gave. The preview offset counts from the start of the file, not of the
// device. The taker's text is compared with EXPECT_STREQ after screen returns, so it must be
// null-terminated and outlive the set of checkers.
struct Outcome {
    const char* taker; // null: nobody takes it
    uint64_t size;
    uint64_t previewOffset = 0;
    uint64_t previewSize = 0; // 0: none reported
};

// Screens the file like a driver with the chosen types; the taker sizes it.
// Far blocks of the file (offset in the file, bytes) lie past f's bytes, holes between.
using FarBlocks = std::vector<std::pair<uint64_t, std::vector<uint8_t>>>;

Outcome screen(const TiffFile& f, const std::vector<std::string_view>& keys, CarvingState& state,
               const TempDir& dir, uint32_t bps = 512, size_t deviceBytes = 0, const FarBlocks& far = {}) {
    SparseImage image;
    // 64 KiB lie before the file and at least as much after its bytes unless far blocks are given,
    // so a walk running past the end reads zeros of the device. deviceBytes raises the size for
    // cases that state more data than f holds.
    image.size = std::max<uint64_t>(64 * 1024 + f.b.size() + 65536, deviceBytes);
    // The file starts at byte 65,536 for both sector sizes: sector 128 of 512 bytes, or sector 16
    // of 4,096.
    const uint64_t sector = 65536 / bps;
    image.blocks.push_back({65536, f.b});
    for (const auto& [offset, bytes] : far)
        image.blocks.push_back({65536 + offset, bytes});
    const std::string path = (dir / "tiff.img").string();
    EXPECT_TRUE(image.write(path));
    // Sector size and selection are in the state before the set is built, so the checkers find
    // them whether they look at construction or later.
    state.bytesPerSector = bps;
    select(state, keys);
    // Comes after select, so the selection flags have to survive it.
    state.clearAfterCandidate();
    FileCheckSet set(path, state, keys);
    const auto c = image.candidate();
    FileCheck* taker = set.firstAccepting(c, sector);
    if (taker == nullptr)
        return {nullptr, 0};
    // Sizing is done before the preview fields are read from the state.
    Outcome o{taker->info().parentKey.data(), taker->fileSizeCalculation(c, sector)};
    if (state.rawJpgFound) {
        // The state gives the preview as a device sector plus bytes into it; this turns both into
        // an offset in the file. Seven sectors of 512 past the file's first and 389 extra bytes
        // make 3,973, the place of the JPEG in orf().
        o.previewOffset = (state.rawJpgStartSector - sector) * bps + state.rawJpgExtraBytes;
        o.previewSize = state.rawJpgSize;
    }
    return o;
}

// An ORF whose EXIF maker note ("OLYMPUS", offsets from its own start) has camera settings
// (0x2020) naming a JPEG 901 bytes into the note.
constexpr uint32_t kOrfNote = 3072;
TiffFile orf() {
    TiffFile f("IIRO");
    f.text(kOrfNote, "OLYMPUS");
    // Byte order and version of the note, after the eight bytes of its name. The note's directory
    // follows at 12.
    f.put(kOrfNote + 8, {'I', 'I', 3, 0});
    // Type 13 is an IFD offset, counted from the note: 100 means 3,172 in the file, where the next
    // line puts the settings.
    f.ifd(kOrfNote + 12, {{0x2020, 13, 1, 100}});
    // 0x0101 is the JPEG's offset in the note and 0x0102 its length, so it runs from 3,973 to
    // 4,055 in the file.
    f.ifd(kOrfNote + 100, {{0x0100, 4, 1, 1}, {0x0101, 4, 1, 901}, {0x0102, 4, 1, 82}});
    f.put(kOrfNote + 901, smallJpeg());
    // The note's stated 2,000 bytes, from 3,072 to 5,072, take in both of its directories and the
    // JPEG.
    f.ifd(2048, {{0x927C, 7, 2000, kOrfNote}});
    f.ifd(16, join(strips(), {f.ascii(0x010F, 1024, "OLYMPUS IMAGING CORP."), {0x8769, 4, 1, 2048}}));
    return f;
}

struct Camera {
    const char* name;
    TiffFile file;
    Outcome expected;
};

// Sizes are chosen so that one rule decides each: kStripEnd alone where a maker gets no margin,
// kStripEnd + 512 where it does, and another figure where something other than the default strips
// sets the end.
std::vector<Camera> cameras() {
    std::vector<Camera> all;
    {
        TiffFile f;
        f.ifd(2048, strips());
        f.ifd(16, {f.ascii(0x010F, 1024, "SONY"), f.ascii(0x0110, 1040, "ILCE-7M3"), {0x014A, 4, 1, 2048},
                   {0x0201, 4, 1, kPreview}, {0x0202, 4, 1, 3000}});
        all.push_back({"ARW of any Sony model (Make SONY, SubIFDs): the walked end, no margin", f,
                       {"arw", kStripEnd, kPreview, 3000}});
    }
    {
        TiffFile f;
        // The raw length stands 0x94 bytes into the private data that entry 0xC634 places at
        // 6,000. Added to the SubIFD value of 5,000 it gives 5,000 + 20,000 = 25,000. There are no
        // strips in this file.
        f.u32(6000 + 0x94, 20000);
        f.ifd(16, {f.ascii(0x010F, 1024, "SONY"), f.ascii(0x0110, 1040, "DSLR-A100"), {0x014A, 4, 1, 5000},
                   {0x0201, 4, 1, kPreview}, {0x0202, 4, 1, 3000}, {0xC634, 1, 200, 6000}});
        all.push_back({"ARW of the A100: raw length in the DNG private data + SubIFD", f,
                       {"arw", 25000, kPreview, 3000}});
    }
    {
        TiffFile f;
        // The preview is named in the SubIFD here, not in IFD0 as in the ARW files above.
        f.ifd(2048, join(strips(), {{0x0201, 4, 1, kPreview}, {0x0202, 4, 1, 3000}}));
        f.ifd(16, withSize({f.ascii(0x010F, 1024, "SONY"), f.ascii(0x0110, 1040, "DSC-R1"), {0x014A, 4, 1, 2048}}));
        all.push_back({"SR2 (DSC-R1): SubIFD strips + 512", f, {"sr2", kStripEnd + 512, kPreview, 3000}});
    }
    {
        TiffFile f;
        f.ifd(2048, strips());
        f.ifd(16, withSize({{0x00FE, 4, 1, 1}, f.ascii(0x010F, 1024, "Kodak"), f.ascii(0x0110, 1040, "Kodak DC120"),
                   {0x014A, 4, 1, 2048}}));
        all.push_back({"KDC (Kodak DC120): SubIFD strips + 512", f, {"kdc", kStripEnd + 512}});
    }
    {
        TiffFile f;
        f.ifd(2048, strips());
        f.ifd(16, withSize({f.ascii(0x010F, 1024, "KODAK"), f.ascii(0x0110, 1040, "KODAK DC25 ZOOM"),
                   {0x014A, 4, 1, 2048}}));
        all.push_back({"K25 (model begins KODAK DC25): SubIFD strips, no margin", f, {"k25", kStripEnd}});
    }
    {
        TiffFile f;
        // 100 LONGs from 3,000 end at 3,400, well before the strips do. The size table below has
        // the same entry reaching past them.
        f.ifd(2048, join(strips(), {{0xFDE9, 4, 100, 3000}}));
        f.ifd(16, withSize({f.ascii(0x010F, 1024, "Kodak"), f.ascii(0x0110, 1040, "KODAK DCS760C"), {0x014A, 4, 1, 2048}}));
        // The Kodak array lies inside the file: the walk's end holds it.
        all.push_back({"DCR (DCS in the model): the walked end + 512", f, {"dcr", kStripEnd + 512}});
    }
    {
        TiffFile f;
        // The third directory is what makes this a PEF: the same maker with two directories is an
        // ordinary TIFF, as the classification test shows.
        f.ifd(3072, {{0x0100, 4, 1, 1}, {0x0101, 4, 1, 1}});
        f.ifd(2048, {{0x0201, 4, 1, kPreview}, {0x0202, 4, 1, 3000}}, 3072);
        f.ifd(16, withSize(join(strips(), {f.ascii(0x010F, 1024, "PENTAX Corporation")})), 2048);
        // The preview lies before the strips' end: it is not counted a second time.
        all.push_back({"PEF (PENTAX, three IFDs): the walked end + 512", f, {"pef", kStripEnd + 512, kPreview, 3000}});
    }
    {
        TiffFile f;
        f.ifd(2048, strips());
        // Four BYTEs fit in the entry itself: 0x00000101 is stored as 01 01 00 00, version
        // 1.1.0.0.
        f.ifd(16, withSize({f.ascii(0x010F, 1024, "Leaf"), {0x014A, 4, 1, 2048}, {0xC612, 1, 4, 0x00000101}}));
        all.push_back({"DNG (version tag): main image's strips + 512", f, {"dng", kStripEnd + 512}});
    }
    {
        TiffFile f("II*", true, "CR");
        f.ifd(3072, strips());
        f.ifd(2048, {{0x0100, 4, 1, 1}, {0x0101, 4, 1, 1}}, 3072);
        // IFD0's strip entries describe the preview in a CR2, so strips() is left out here and
        // stands in the last directory instead.
        f.ifd(16, withSize({f.ascii(0x010F, 1024, "Canon"), {0x0111, 4, 1, kPreview}, {0x0117, 4, 1, 3000}}), 2048);
        all.push_back({"CR2: the last IFD's strip, no margin; IFD0's preview", f, {"cr2", kStripEnd, kPreview, 3000}});
    }
    {
        TiffFile f;
        // Two SubIFD offsets do not fit in an entry, so 0x014A points to this array at 1,200. The
        // first directory holds the preview, the second the strips.
        f.u32(1200, 2048);
        f.u32(1204, 3072);
        f.ifd(2048, {{0x0201, 4, 1, kPreview}, {0x0202, 4, 1, 3000}});
        f.ifd(3072, strips());
        f.ifd(16, withSize({f.ascii(0x010F, 1024, "NIKON CORPORATION"), {0x014A, 4, 2, 1200}}));
        all.push_back({"NEF with two SubIFDs: strips + 512; the larger preview", f,
                       {"nef", kStripEnd + 512, kPreview, 3000}});
    }
    {
        all.push_back({"ORF: the walked end + 512; the preview its maker note's camera settings name", orf(),
                       {"orf", kStripEnd + 512, kOrfNote + 901, 82}});
    }
    {
        TiffFile f("IIU");
        f.put(kPreview, smallJpeg());
        f.ifd(16, join(strips(), {{0x002E, 7, 82, kPreview}, f.ascii(0x010F, 1024, "Panasonic")}));
        all.push_back({"Panasonic RAW: strips + 512; the JPEG walked to its end", f,
                       {"raw", kStripEnd + 512, kPreview, 82}});
    }
    {
        TiffFile f("IIU");
        // Same layout as the Panasonic file; the Make text alone turns the answer from raw to lei.
        f.put(kPreview, smallJpeg());
        f.ifd(16, join(strips(), {{0x002E, 7, 82, kPreview}, f.ascii(0x010F, 1024, "LEICA")}));
        all.push_back({"Leica RAW: as Panasonic", f, {"lei", kStripEnd + 512, kPreview, 82}});
    }
    {
        TiffFile f;
        f.ifd(2048, strips());
        f.ifd(16, withSize({f.ascii(0x010F, 1024, "Hasselblad"), {0x014A, 4, 1, 2048}}));
        all.push_back({"3FR: SubIFD strips, no margin below 30 MiB", f, {"3fr", kStripEnd}});
    }
    {
        // The strip's end + 512.
        TiffFile f;
        // No Make entry. The strip is 10,000 bytes rather than the default, so the size is 8,192 +
        // 10,000 + 512 = 18,704.
        f.ifd(16, {{0x0100, 3, 1, 100}, {0x0101, 3, 1, 100}, {0x0102, 3, 1, 8}, {0x0103, 3, 1, 1},
                   {0x0106, 3, 1, 1}, {0x0111, 4, 1, kStrip}, {0x0115, 3, 1, 1}, {0x0116, 3, 1, 100},
                   {0x0117, 4, 1, 10000}, {0x011C, 3, 1, 1}});
        all.push_back({"ordinary TIFF: the strip's end and 512", f, {"tiff", kStrip + 10000 + 512}});
    }
    {
        TiffFile f;
        f.ifd(16, join(strips(), {f.ascii(0x010F, 1024, "Phase"), {0x0100, 3, 1, 100}, {0x0101, 3, 1, 100},
                                  {0x0103, 3, 1, 1}}));
        all.push_back({"Phase TIFF: the walked end + 512", f, {"tiff", kStripEnd + 512}});
    }
    {
        // The maker note's JPEG, past the strips, ends the file (with the margin).
        TiffFile f;
        f.put(30000, smallJpeg());
        // A Canon note is a bare directory with offsets from the start of the file, unlike the
        // Olympus one. 0x0082 says 0, so the 82 bytes in the expected size come from the JPEG
        // itself: 30,000 + 82 + 512 = 30,594.
        f.ifd(3072, {{0x0081, 4, 1, 30000}, {0x0082, 4, 1, 0}});
        f.ifd(2048, {{0x927C, 7, 100, 3072}});
        f.ifd(16, join(strips(), {f.ascii(0x010F, 1024, "Canon"), {0x0100, 3, 1, 100}, {0x0101, 3, 1, 100},
                                  {0x8769, 4, 1, 2048}}));
        all.push_back({"Canon TIFF: its maker-note JPEG's end + 512", f, {"tiff", 30000 + 82 + 512}});
    }
    {
        TiffFile f;
        // With no second directory the Pentax file does not count as a PEF.
        f.ifd(16, join(strips(), {f.ascii(0x010F, 1024, "PENTAX"), {0x0100, 3, 1, 100}, {0x0101, 3, 1, 100}}));
        all.push_back({"Pentax TIFF (one IFD): the walked end + 512", f, {"tiff", kStripEnd + 512}});
    }
    return all;
}

TEST(TiffRawFileChecks, EveryCameraTakenBySingleChoiceAndAllChosen) {
    TestApp app;
    TempDir dir;
    for (Camera& c : cameras()) {
        SCOPED_TRACE(c.name);
        // Neither the sector size nor the other types chosen may change the answer, so one
        // expected outcome serves the four runs of a file.
        for (uint32_t bps : {512u, 4096u}) {
            for (bool all : {true, false}) {
                // A new state for each run: flags that one walk leaves can decide who takes the
                // next file.
                CarvingState state;
                const std::vector<std::string_view> keys =
                    all ? kAllTiffKeys : std::vector<std::string_view>{c.expected.taker};
                const Outcome o = screen(c.file, keys, state, dir, bps);
                ASSERT_NE(o.taker, nullptr) << bps << (all ? " all" : " alone");
                EXPECT_STREQ(o.taker, c.expected.taker) << bps << (all ? " all" : " alone");
                EXPECT_EQ(o.size, c.expected.size) << bps << (all ? " all" : " alone");
                EXPECT_EQ(o.previewOffset, c.expected.previewOffset) << bps;
                EXPECT_EQ(o.previewSize, c.expected.previewSize) << bps;
            }
        }
    }
    EXPECT_TRUE(app.controller.alerts().empty());
}

// Which member takes a file depends on which were chosen: the first chosen one walks IFD0,
// the later ones answer from what it found.
TEST(TiffRawFileChecks, ClassificationDependsOnTheChoice) {
    TempDir dir;
    // Each question gets its own state for the same reason, so the answer depends on the file and
    // the keys alone.
    const auto taker = [&](const TiffFile& f, const std::vector<std::string_view>& keys) {
        CarvingState state;
        const Outcome o = screen(f, keys, state, dir);
        return std::string(o.taker ? o.taker : "none");
    };
    // This local hides the function orf() and is a plainer file, without EXIF or maker note:
    // header and Make are enough for the choice.
    TiffFile orf("IIRO");
    orf.ifd(16, withSize(join(strips(), {orf.ascii(0x010F, 1024, "OLYMPUS")})));
    EXPECT_EQ(taker(orf, {"tiff", "orf"}), "orf");
    EXPECT_EQ(taker(orf, {"tiff"}), "none") << "no TIFF magic: never an ordinary TIFF";

    // Has the ordinary TIFF magic, so the bytes CR at offset 8 and the second directory are what
    // set it apart from a plain Canon file.
    TiffFile cr2("II*", true, "CR");
    cr2.ifd(2048, strips());
    cr2.ifd(16, withSize({cr2.ascii(0x010F, 1024, "Canon"), {0x0111, 4, 1, kPreview}, {0x0117, 4, 1, 3000}}),
            2048);
    EXPECT_EQ(taker(cr2, {"arw", "cr2"}), "cr2");
    EXPECT_EQ(taker(cr2, {"arw", "tiff"}), "none");

    // A DNG first walked by ARW (which rejects it) is taken by DNG from the flags.
    TiffFile dng;
    dng.ifd(2048, strips());
    // Sony as Make and a SubIFD would otherwise make this an ARW; the version tag 0xC612 takes
    // precedence.
    dng.ifd(16, withSize({dng.ascii(0x010F, 1024, "SONY"), dng.ascii(0x0110, 1040, "DSLR-A900"),
                          {0x014A, 4, 1, 2048}, {0xC612, 1, 4, 0x101}}));
    EXPECT_EQ(taker(dng, {"arw", "dng"}), "dng");
    EXPECT_EQ(taker(dng, {"arw"}), "none");

    // A Sony file is an ARW by its SubIFDs, whatever its model; without them it is a TIFF.
    TiffFile sony;
    // Both entries are kept so that the directory can be written twice over the same texts, first
    // with strips, then with a SubIFD.
    const E make = sony.ascii(0x010F, 1024, "SONY"), model = sony.ascii(0x0110, 1040, "ILCE-1");
    sony.ifd(16, withSize(join(strips(), {make, model})));
    EXPECT_EQ(taker(sony, kAllTiffKeys), "tiff");
    sony.ifd(2048, strips());
    // Five entries replace six at offset 16. The new count and link end the directory before what
    // is left of the old one.
    sony.ifd(16, withSize({make, model, {0x014A, 4, 1, 2048}}));
    EXPECT_EQ(taker(sony, kAllTiffKeys), "arw");
    EXPECT_EQ(taker(sony, {"sr2", "tiff"}), "none") << "an SR2 is a DSC-R1's";

    // Model texts: DSC-R1 must end there; KODAK DC25 is a prefix.
    TiffFile r1x;
    r1x.ifd(2048, strips());
    r1x.ifd(16, withSize({r1x.ascii(0x0110, 1040, "DSC-R1X"), {0x014A, 4, 1, 2048}}));
    EXPECT_EQ(taker(r1x, kAllTiffKeys), "none");

    // CIFF: every member rejects it and notes the heap signature for the CRW checker.
    TiffFile ciff;
    // The signature begins at byte 6 and so overwrites the upper half of the IFD0 offset, which
    // becomes 0x45480010, far outside the device.
    std::memcpy(ciff.b.data() + 6, "HEAPCCDR", 8);
    // Not asked through taker, because the flag has to be read from the state after the screening.
    CarvingState state;
    EXPECT_EQ(screen(ciff, kAllTiffKeys, state, dir).taker, nullptr);
    EXPECT_EQ(state.rawMakeFlags[kCanonCiff], 1);
    EXPECT_EQ(taker(ciff, {"arw", "crw"}), "crw");

    // PENTAX chains: three IFDs a PEF; four rejected by the walker, yet PEF answers from the
    // flag the first walk left.
    const auto pentax = [](int ifds) {
        TiffFile f;
        // Directories are built from the last to the first, 512 bytes apart. For three, the one at
        // 3,072 ends the chain, the one at 2,560 links to it, and IFD0 links to 2,560.
        for (int k = ifds - 1; k >= 1; --k)
            f.ifd(2048 + 512 * k, {{0x0100, 4, 1, 1}, {0x0101, 4, 1, 1}}, k + 1 < ifds ? 2048 + 512 * (k + 1) : 0);
        f.ifd(16, withSize(join(strips(), {f.ascii(0x010F, 1024, "PENTAX")})), ifds > 1 ? 2560 : 0);
        return f;
    };
    EXPECT_EQ(taker(pentax(2), kAllTiffKeys), "tiff");
    EXPECT_EQ(taker(pentax(3), kAllTiffKeys), "pef");
    // The same file as in the next line: PEF takes it only when ARW has walked it first and left
    // its flag.
    EXPECT_EQ(taker(pentax(4), {"arw", "pef"}), "pef");
    EXPECT_EQ(taker(pentax(4), {"pef"}), "none");
    EXPECT_EQ(taker(pentax(4), {"tiff"}), "none");

    // 3FR needs a SubIFDs entry.
    TiffFile hasselblad;
    hasselblad.ifd(16, withSize(join(strips(), {hasselblad.ascii(0x010F, 1024, "Hasselblad")})));
    EXPECT_EQ(taker(hasselblad, {"3fr"}), "none");
}

// One sizing rule for one key. The trailing members have defaults, so most cases give just a file
// and a size.
struct SizeCase {
    const char* name;
    const char* key;
    TiffFile file;
    uint64_t size;
    uint64_t previewSize = 0;
    bool afterArw = false; // chosen with ARW, which walks it first
    size_t device = 0;     // a device this large, for sizes beyond the file
    FarBlocks far = {};
};

std::vector<SizeCase> sizeCases() {
    std::vector<SizeCase> all;
    {
        TiffFile f;
        // The strips end at 1,000 + 2,000 = 3,000 and the preview at 5,000 + 3,000 = 8,000, so the
        // preview sets the size. ARW adds no margin.
        f.ifd(2048, {{0x0111, 4, 1, 1000}, {0x0117, 4, 1, 2000}});
        f.ifd(16, withSize({f.ascii(0x010F, 1024, "SONY"), f.ascii(0x0110, 1040, "DSLR-A700"), {0x014A, 4, 1, 2048},
                            {0x0201, 4, 1, 5000}, {0x0202, 4, 1, 3000}}));
        all.push_back({"ARW whose preview lies past the raw strips: the file reaches the preview's end", "arw", f,
                       8000, 3000});
    }
    {
        TiffFile f;
        uint32_t at = 2048;
        for (int k = 0; k < 6; ++k, at += 512)
            f.ifd(at, {{0x0100, 4, 1, 1}, {0x0101, 4, 1, 1}}, k < 5 ? at + 512 : 0);
        f.ifd(16, withSize(join(strips(), {f.ascii(0x010F, 1024, "PENTAX")})), 2048);
        // Only PEF's answer from the flag an ARW walk leaves reaches its size with such a chain;
        // the walk takes every directory of it.
        all.push_back({"PEF with seven IFDs", "pef", f, kStripEnd + 512, 0, true});
    }
    // Without SubIFDs a NEF is taken only when its header lacks the TIFF magic (else it is
    // an ordinary TIFF).
    {
        TiffFile f("IIBN");
        // The strip ends at 210, so the furthest thing in the file is the Make text: 1,024 + 6
        // bytes with its null + 512 = 1,542.
        f.ifd(16, withSize({f.ascii(0x010F, 1024, "NIKON"), {0x0111, 4, 1, 200}, {0x0117, 4, 1, 10}}));
        all.push_back({"NEF without SubIFDs: the walked end (its Make text) + 512", "nef", f, 1024 + 6 + 512});
    }
    {
        TiffFile f("IIBN");
        std::vector<E> many = withSize({f.ascii(0x010F, 1024, "NIKON")});
        // Seven empty entries, 0x0200 to 0x0206, bring the count to ten and keep the tags
        // ascending. The size stays that of the case before.
        for (uint16_t t = 0x0200; many.size() < 10; ++t)
            many.push_back({t, 4, 1, 0});
        f.ifd(16, many);
        all.push_back({"NEF without SubIFDs, ten entries: the walked end + 512", "nef", f, 1024 + 6 + 512});
    }
    {
        TiffFile f;
        // 200,000 LONGs are 800,000 bytes, which from 3,000 reach 803,000, past the strips. The
        // device is made 1 MiB so that this range lies on it.
        f.ifd(2048, join(strips(), {{0xFDE9, 4, 200000, 3000}}));
        f.ifd(16, withSize({f.ascii(0x0110, 1040, "DCS Pro SLR/n"), {0x014A, 4, 1, 2048}}));
        all.push_back({"DCR whose 0xFDE9 counts 200,000: the walk counts its values where they lie", "dcr", f,
                       3000 + 800000 + 512, 0, false, 1 << 20});
    }
    {
        TiffFile f;
        f.ifd(2048, {{0x0111, 4, 1, 1000}, {0x0117, 4, 1, 39999000}});
        f.ifd(16, withSize({f.ascii(0x010F, 1024, "Hasselblad"), {0x014A, 4, 1, 2048}}));
        all.push_back({"3FR whose strips end at 40,000,000: no cut for its size", "3fr", f, 40000000, 0, false,
                       40 << 20});
    }
    {
        TiffFile f("IIU");
        // The scan data exceeds the 5 MiB limit and has no 0xFF in it. The entry below gives a
        // count of 1, so the reported 5,242,881 comes from the search and not from the directory.
        // The file's size still follows the strips.
        f.put(kPreview, Bytes().be16(0xFFD8).be16(0xFFE0).be16(4).be16(0).be16(0xFFDA).be16(2).fill(5300000, 0x44));
        f.ifd(16, join(strips(), {{0x002E, 7, 1, kPreview}, f.ascii(0x010F, 1024, "Panasonic")}));
        all.push_back({"Panasonic JPEG without an end marker: just above 5 MiB", "raw", f, kStripEnd + 512, 5242881});
    }
    {
        // 26 directories of two entries each, chained.
        TiffFile f;
        uint32_t at = 2048;
        // Each directory takes 30 bytes of its 64. With IFD0 the 25 make 26, and they end before
        // the strip starts.
        for (int k = 0; k < 25; ++k, at += 64)
            f.ifd(at, {{0x0100, 4, 1, 1}, {0x0101, 4, 1, 1}}, k < 24 ? at + 64 : 0);
        f.ifd(16, {{0x0100, 3, 1, 1}, {0x0101, 3, 1, 1}, {0x0103, 3, 1, 1}, {0x0111, 4, 1, kStrip},
                   {0x0117, 4, 1, 10000}},
              2048);
        all.push_back({"TIFF with 26 directories: walked (the cap is 64)", "tiff", f, kStrip + 10000 + 512});
    }
    {
        // Three strips of 4,000: the byte counts as an array of LONGs outside the directory.
        TiffFile f;
        // With a count of 3 both entries hold offsets of arrays. The strips adjoin, the last
        // running from 16,192 to 20,192.
        f.u32(1100, kStrip);
        f.u32(1104, kStrip + 4000);
        f.u32(1108, kStrip + 8000);
        f.u32(1200, 4000);
        f.u32(1204, 4000);
        f.u32(1208, 4000);
        f.ifd(16, {{0x0100, 3, 1, 1}, {0x0101, 3, 1, 1}, {0x0103, 3, 1, 1}, {0x0111, 4, 3, 1100},
                   {0x0117, 4, 3, 1200}});
        all.push_back({"TIFF with three strips: the last strip's end + 512", "tiff", f, kStrip + 12000 + 512});
    }
    {
        TiffFile f;
        // 0x0082 without 0x0081 names no JPEG, so the size falls back to the strips.
        f.ifd(3072, {{0x0082, 4, 1, 0}});
        f.ifd(2048, {{0x927C, 7, 100, 3072}});
        f.ifd(16, join(strips(), {f.ascii(0x010F, 1024, "Canon"), {0x0100, 3, 1, 1}, {0x0101, 3, 1, 1},
                                  {0x8769, 4, 1, 2048}}));
        all.push_back({"Canon TIFF without 0x0081: the walked end + 512", "tiff", f, kStripEnd + 512});
    }
    {
        // IFD0 at 1,024: its 12 n counts in the camera rule.
        TiffFile f;
        f.u32(4, 1024);
        // The Make text moves to 900, since its usual place at 1,024 is now the directory's.
        f.ifd(1024, join(strips(), {f.ascii(0x010F, 900, "Phase"), {0x0100, 3, 1, 1}, {0x0101, 3, 1, 1}}));
        all.push_back({"camera TIFF with IFD0 at 1,024", "tiff", f, kStripEnd + 512});
    }
    {
        TiffFile f = orf();
        // Breaks the start marker of the JPEG. The preview goes, the size stays.
        f.b[kOrfNote + 901] = 0;
        all.push_back({"ORF whose settings name no JPEG: no preview", "orf", f, kStripEnd + 512});
    }
    {
        // As libtiff writes a large image: its strip from byte 8, IFD0 after it, here past 157 MB.
        constexpr uint32_t kIfd0 = 170u << 20;
        TiffFile header;
        header.u32(4, kIfd0);
        // Cut to the header, so the 170 MiB of image data are a hole in the sparse image and not
        // memory.
        header.b.resize(512);
        TiffFile directory;
        // This TiffFile serves only as a buffer, so its directory may overwrite the header at 0.
        // The strip runs from 8 exactly to kIfd0, and the 66 bytes of the directory (2 + 12 * 5 +
        // 4) end the file.
        directory.ifd(0, withSize({{0x0102, 3, 1, 8}, {0x0111, 4, 1, 8}, {0x0117, 4, 1, kIfd0 - 8}}));
        directory.b.resize(2 + 12 * 5 + 4);
        SizeCase c{"TIFF whose IFD0 follows 170 MiB of image data", "tiff", header, kIfd0 + 66 + 512};
        c.device = kIfd0 + (1u << 20);
        c.far = {{kIfd0, directory.b}};
        all.push_back(std::move(c));
    }
    return all;
}

TEST(TiffRawFileChecks, SizesAndPreviewsOfTheRules) {
    TempDir dir;
    for (SizeCase& c : sizeCases()) {
        SCOPED_TRACE(c.name);
        CarvingState state;
        // ARW is added only where its walk must leave a flag behind; otherwise the key is chosen
        // alone, so no other member can take the file.
        const Outcome o = screen(c.file,
                                 c.afterArw ? std::vector<std::string_view>{"arw", c.key}
                                            : std::vector<std::string_view>{c.key},
                                 state, dir, 512, c.device, c.far);
        // Stops at a wrong or missing taker, because the sizes below would then belong to another
        // rule.
        ASSERT_STREQ(o.taker, c.key);
        EXPECT_EQ(o.size, c.size);
        EXPECT_EQ(o.previewSize, c.previewSize);
    }
}

} // namespace
