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
    struct E {
        uint16_t tag, type;
        uint32_t count, value;
    };
    bool little = true;
    std::vector<uint8_t> b = std::vector<uint8_t>(32768);

    explicit TiffFile(const char* header = "II*", bool le = true, const char* bytes8 = nullptr) : little(le) {
        b[0] = b[1] = le ? 'I' : 'M';
        b[2] = le ? 0x2A : 0;
        b[3] = le ? 0 : 0x2A;
        if (header[2] != '*') {
            b[2] = static_cast<uint8_t>(header[2]);
            b[3] = static_cast<uint8_t>(header[3]);
        }
        u32(4, 16);
        if (bytes8)
            std::memcpy(b.data() + 8, bytes8, 2);
    }
    void grow(size_t end) {
        if (b.size() < end)
            b.resize(end);
    }
    void u16(size_t at, uint32_t v) {
        grow(at + 2);
        for (int i = 0; i < 2; ++i)
            b[at + i] = static_cast<uint8_t>(v >> (little ? 8 * i : 8 * (1 - i)));
    }
    void u32(size_t at, uint32_t v) {
        grow(at + 4);
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<uint8_t>(v >> (little ? 8 * i : 8 * (3 - i)));
    }
    void text(size_t at, const std::string& s) {
        grow(at + s.size() + 1);
        std::memcpy(b.data() + at, s.data(), s.size());
    }
    void put(size_t at, const std::vector<uint8_t>& v) {
        grow(at + v.size());
        std::copy(v.begin(), v.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    }
    void ifd(size_t at, const std::vector<E>& entries, uint32_t next = 0) {
        u16(at, static_cast<uint32_t>(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) {
            const E& e = entries[i];
            const size_t p = at + 2 + 12 * i;
            u16(p, e.tag);
            u16(p + 2, e.type);
            u32(p + 4, e.count);
            if (e.type == 3 && e.count == 1)
                u16(p + 8, e.value);
            else
                u32(p + 8, e.value);
        }
        u32(at + 2 + 12 * entries.size(), next);
    }
    // An ASCII entry whose text stands at offset.
    E ascii(uint16_t tag, size_t offset, const std::string& s) {
        text(offset, s);
        return {tag, 2, static_cast<uint32_t>(s.size() + 1), static_cast<uint32_t>(offset)};
    }
};

using E = TiffFile::E;
constexpr uint32_t kStrip = 8192;
constexpr uint32_t kStripBytes = 20000;
constexpr uint64_t kStripEnd = kStrip + kStripBytes; // 28,192
constexpr uint32_t kPreview = 4096;

// A JPEG of 82 bytes: SOI, APP0 of 16, SOS of 8, 50 bytes of scan data, EOI.
std::vector<uint8_t> smallJpeg() {
    Bytes j = Bytes().be16(0xFFD8).be16(0xFFE0).be16(16).fill(14, 0x11).be16(0xFFDA).be16(8).fill(6, 0x22);
    j.fill(50, 0x33).be16(0xFFD9);
    return j.v;
}

std::vector<E> strips() {
    return {{0x0111, 4, 1, kStrip}, {0x0117, 4, 1, kStripBytes}};
}

// Image width and height: a camera's IFD0 has more entries than the few a test needs.
std::vector<E> withSize(std::vector<E> entries) {
    entries.push_back({0x0100, 3, 1, 160});
    entries.push_back({0x0101, 3, 1, 120});
    std::sort(entries.begin(), entries.end(), [](const E& x, const E& y) { return x.tag < y.tag; });
    return entries;
}

std::vector<E> join(std::vector<E> a, const std::vector<E>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end(), [](const E& x, const E& y) { return x.tag < y.tag; });
    return a;
}

const std::vector<std::string_view> kAllTiffKeys = {"arw", "sr2", "kdc", "k25", "dcr", "pef", "dng",
                                                    "cr2", "nef", "tiff", "orf", "raw", "lei", "3fr"};

// The driver's choice: the selection flags of the chosen TIFF-based types.
void select(CarvingState& state, const std::vector<std::string_view>& keys) {
    state.clearSelection();
    for (std::string_view k : keys)
        for (int m = 0; m <= static_cast<int>(TiffRawMember::Threefr); ++m) {
            const TiffRawProfile& p = tiffRawProfile(static_cast<TiffRawMember>(m));
            if (fileCheckEntry(k) != nullptr && fileCheckEntry(k)->info.className.substr(0, 3) != "Crw" &&
                [&] {
                    static constexpr std::string_view keysInOrder[] = {"arw", "sr2", "kdc", "k25", "dcr",
                                                                       "pef", "dng", "cr2", "nef", "tiff",
                                                                       "orf", "raw", "lei", "3fr"};
                    return keysInOrder[m] == k;
                }())
                state.*(p.selected) = true;
        }
}

struct Outcome {
    const char* taker; // null: nobody takes it
    uint64_t size;
    uint64_t previewOffset = 0;
    uint64_t previewSize = 0; // 0: none reported
};

// Screens the file like a driver with the chosen types; the taker sizes it.
Outcome screen(const TiffFile& f, const std::vector<std::string_view>& keys, CarvingState& state,
               const TempDir& dir, uint32_t bps = 512) {
    CheckerImage image(64 * 1024 + f.b.size() + 65536, bps);
    const uint64_t sector = 65536 / bps;
    image.put(65536, f.b);
    const std::string path = image.write(dir / "tiff.img");
    state.bytesPerSector = bps;
    select(state, keys);
    state.clearAfterCandidate();
    state.clearRawJpg();
    FileCheckSet set(path, state, keys);
    const auto c = image.candidate(sector);
    FileCheck* taker = set.firstAccepting(c, sector);
    if (taker == nullptr)
        return {nullptr, 0};
    Outcome o{taker->info().parentKey.data(), taker->fileSizeCalculation(c, sector)};
    if (state.rawJpgFound) {
        o.previewOffset = (state.rawJpgStartSector - sector) * bps + state.rawJpgExtraBytes;
        o.previewSize = state.rawJpgSize;
    }
    return o;
}

struct Camera {
    const char* name;
    TiffFile file;
    Outcome expected;
};

std::vector<Camera> cameras() {
    std::vector<Camera> all;
    {
        TiffFile f;
        f.ifd(2048, strips());
        f.ifd(16, {f.ascii(0x010F, 1024, "SONY"), f.ascii(0x0110, 1040, "DSLR-A900"), {0x014A, 4, 1, 2048},
                   {0x0201, 4, 1, kPreview}, {0x0202, 4, 1, 3000}});
        all.push_back({"ARW of the A900 family: the strips' end, no margin", f, {"arw", kStripEnd, kPreview, 3000}});
    }
    {
        TiffFile f;
        f.u32(6000 + 0x94, 20000);
        f.ifd(16, {f.ascii(0x010F, 1024, "SONY"), f.ascii(0x0110, 1040, "DSLR-A100"), {0x014A, 4, 1, 5000},
                   {0x0201, 4, 1, kPreview}, {0x0202, 4, 1, 3000}, {0xC634, 1, 200, 6000}});
        all.push_back({"ARW of the A100: raw length in the DNG private data + SubIFD", f,
                       {"arw", 25000, kPreview, 3000}});
    }
    {
        TiffFile f;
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
        f.ifd(2048, join(strips(), {{0xFDE9, 4, 100, 3000}}));
        f.ifd(16, withSize({f.ascii(0x010F, 1024, "Kodak"), f.ascii(0x0110, 1040, "KODAK DCS760C"), {0x014A, 4, 1, 2048}}));
        all.push_back({"DCR (DCS in the model): strips + 4 x 100 + 512", f, {"dcr", kStripEnd + 400 + 512}});
    }
    {
        TiffFile f;
        f.ifd(3072, {{0x0100, 4, 1, 1}, {0x0101, 4, 1, 1}});
        f.ifd(2048, {{0x0201, 4, 1, kPreview}, {0x0202, 4, 1, 3000}}, 3072);
        f.ifd(16, withSize(join(strips(), {f.ascii(0x010F, 1024, "PENTAX Corporation")})), 2048);
        all.push_back({"PEF (PENTAX, three IFDs): strips + preview + 512", f,
                       {"pef", kStripEnd + 3000 + 512, kPreview, 3000}});
    }
    {
        TiffFile f;
        f.ifd(2048, strips());
        f.ifd(16, withSize({f.ascii(0x010F, 1024, "Leaf"), {0x014A, 4, 1, 2048}, {0xC612, 1, 4, 0x00000101}}));
        all.push_back({"DNG (version tag): main image's strips + 512", f, {"dng", kStripEnd + 512}});
    }
    {
        TiffFile f("II*", true, "CR");
        f.ifd(3072, strips());
        f.ifd(2048, {{0x0100, 4, 1, 1}, {0x0101, 4, 1, 1}}, 3072);
        f.ifd(16, withSize({f.ascii(0x010F, 1024, "Canon"), {0x0111, 4, 1, kPreview}, {0x0117, 4, 1, 3000}}), 2048);
        all.push_back({"CR2: the last IFD's strip, no margin; IFD0's preview", f, {"cr2", kStripEnd, kPreview, 3000}});
    }
    {
        TiffFile f;
        f.u32(1200, 2048);
        f.u32(1204, 3072);
        f.ifd(2048, {{0x0201, 4, 1, kPreview}, {0x0202, 4, 1, 3000}});
        f.ifd(3072, strips());
        f.ifd(16, withSize({f.ascii(0x010F, 1024, "NIKON CORPORATION"), {0x014A, 4, 2, 1200}}));
        all.push_back({"NEF with two SubIFDs: strips + 512; the larger preview", f,
                       {"nef", kStripEnd + 512, kPreview, 3000}});
    }
    {
        TiffFile f("IIRO");
        f.text(3072, "OLYMPUS");
        f.b.resize(32768);
        f.b[24576 + 1000] = 0xFF;
        f.b[24576 + 1001] = 0xD9;
        f.ifd(2048, {{0x927C, 7, 100, 3072}});
        f.ifd(16, join(strips(), {f.ascii(0x010F, 1024, "OLYMPUS IMAGING CORP."), {0x8769, 4, 1, 2048}}));
        all.push_back({"ORF with an OLYMPUS maker note: strips + 512; end marker 1,000 bytes in", f,
                       {"orf", kStripEnd + 512, 24576, 66586}});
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
        // 8 + (12 x 10 + 6) + 10,000 + 512.
        TiffFile f;
        f.ifd(16, {{0x0100, 3, 1, 100}, {0x0101, 3, 1, 100}, {0x0102, 3, 1, 8}, {0x0103, 3, 1, 1},
                   {0x0106, 3, 1, 1}, {0x0111, 4, 1, kStrip}, {0x0115, 3, 1, 1}, {0x0116, 3, 1, 100},
                   {0x0117, 4, 1, 10000}, {0x011C, 3, 1, 1}});
        all.push_back({"ordinary TIFF: directory, strip and 512", f, {"tiff", 10646}});
    }
    {
        // Camera rule, IFD0 within the first 512 bytes: 8 + Make's 6 bytes + strips' end. The
        // rule counts every entry whose value field exceeds the directory's offset, numbers
        // kept in the field included: width and height (100 > 16) add 2 each.
        TiffFile f;
        f.ifd(16, join(strips(), {f.ascii(0x010F, 1024, "Phase"), {0x0100, 3, 1, 100}, {0x0101, 3, 1, 100},
                                  {0x0103, 3, 1, 1}}));
        all.push_back({"Phase TIFF: the camera rule", f, {"tiff", 512 + 8 + 6 + 2 + 2 + kStripEnd}});
    }
    {
        // The maker note's JPEG (82 + 512) is counted into the camera rule's base.
        TiffFile f;
        f.put(12000, smallJpeg());
        f.ifd(3072, {{0x0081, 4, 1, 12000}, {0x0082, 4, 1, 0}});
        f.ifd(2048, {{0x927C, 7, 100, 3072}});
        f.ifd(16, join(strips(), {f.ascii(0x010F, 1024, "Canon"), {0x0100, 3, 1, 100}, {0x0101, 3, 1, 100},
                                  {0x8769, 4, 1, 2048}}));
        // Outside values: Make (6); the EXIF pointer's value 2,048 lies beyond IFD0: LONG x 1.
        all.push_back({"Canon TIFF: camera rule with the maker-note JPEG", f,
                       {"tiff", (82 + 512) + 512 + 8 + 6 + 2 + 2 + 4 + kStripEnd}});
    }
    {
        TiffFile f;
        f.ifd(16, join(strips(), {f.ascii(0x010F, 1024, "PENTAX"), {0x0100, 3, 1, 100}, {0x0101, 3, 1, 100}}));
        all.push_back({"Pentax TIFF (one IFD): the camera rule", f, {"tiff", 512 + 8 + 7 + 2 + 2 + kStripEnd}});
    }
    return all;
}

TEST(TiffRawFileChecks, EveryCameraTakenBySingleChoiceAndAllChosen) {
    TestApp app;
    TempDir dir;
    for (Camera& c : cameras()) {
        SCOPED_TRACE(c.name);
        for (uint32_t bps : {512u, 4096u}) {
            for (bool all : {true, false}) {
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

} // namespace
