/*
 * Builds synthetic camera RAW files and lays them out on a card image. A maker such as cr2 or orf
 * describes its directories as lambdas that take offsets, measures them with Tiff::size while the
 * offsets are still zero, gives them and the image data places through a Cursor, then calls the
 * lambdas again with the real offsets and writes into a Sparse. This works because an offset's
 * value never changes a directory's size. build writes the files one after another at sector
 * boundaries with random sectors between, and records each one's start and length.
 */
#include "support/RawCard.h"

#include <algorithm>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

namespace rawcard {

namespace {

using Entries = Tiff::Entries;

// Rounds up to an even number: 7 gives 8, and 8 stays 8. TIFF wants values to begin on an even
// byte, and Tiff::size, Tiff::write and Cursor::take share this rule so that their sums agree.
uint64_t even(uint64_t v) {
    return v + (v & 1);
}

// Takes one generator step per byte. The generator is the caller's and moves on by n, so adding,
// dropping or reordering calls changes what is drawn later.
Bytes randomBytes(size_t n, std::mt19937& rng) {
    Bytes b(n);
    for (auto& v : b)
        v = static_cast<uint8_t>(rng());
    return b;
}

Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Lays pieces one after another from a start, each on an even offset.
struct Cursor {
    // The next free byte. It may be odd after a piece of odd size, so a file length read from it
    // includes no padding.
    uint64_t at;
    // Aligns first and only then hands out the space, so any padding falls before the piece. From
    // at = 8, take(5) returns 8 and leaves 13; a following take(4) returns 14 and leaves 18.
    uint64_t take(uint64_t bytes) {
        at = even(at);
        const uint64_t first = at;
        at += bytes;
        return first;
    }
};

constexpr const char* kDate = "2026:11:28 14:03:51";

// The EXIF directory most cameras write, with a maker note of makerNote's bytes (laid by the
// caller at makerNoteAt when placed) and, when asked, a field of a type no TIFF reader knows
// (EXIF 3.0's UTF-8, 129).
Entries exif(const Tiff& t, uint32_t makerNoteBytes, uint32_t makerNoteAt, bool unknownType = false) {
    // The maker note is a placed entry, so its size and offset change only numbers inside the
    // directory, and callers can measure with zeros. Its bytes are the caller's to put at
    // makerNoteAt.
    Entries e = {
        t.rationals(0x829A, {{1, 250}}),
        t.rationals(0x829D, {{56, 10}}),
        t.shorts(0x8822, {3}),
        t.shorts(0x8827, {400}),
        t.bytes(0x9000, 7, text("0231")),
        t.ascii(0x9003, kDate),
        t.ascii(0x9004, kDate),
        t.rationals(0x9204, {{0, 3}}, true),
        t.shorts(0x9207, {5}),
        t.rationals(0x920A, {{50, 1}}),
        Tiff::placedAt(0x927C, 7, makerNoteBytes, makerNoteAt),
        t.bytes(0xA000, 7, text("0100")),
        t.shorts(0xA001, {1}),
        t.shorts(0xA402, {0}),
        t.shorts(0xA403, {0}),
    };
    // Adds 22 bytes to the directory: a 12-byte entry and nine value bytes padded to ten. The flag
    // must therefore be the same when measuring and when writing, or the directory runs into what
    // follows it.
    if (unknownType)
        e.push_back(t.bytes(0xA430, 129, text("Anna Berg")));
    return e;
}

// Tile or strip sizes that add up to total, a little uneven as compressed ones are.
std::vector<uint32_t> pieceSizes(uint64_t total, uint32_t count) {
    // Sizes vary around the mean by -64 to +64 in steps of 16, and the last piece takes what is
    // left, so the sum is exact. Total 4000 in 4 pieces gives 936, 952, 968 and 1144. Needs a
    // count of at least 1 and a mean of at least 64, as the arithmetic is unsigned.
    std::vector<uint32_t> sizes(count);
    const uint64_t base = total / count;
    uint64_t sum = 0;
    for (uint32_t i = 0; i + 1 < count; ++i) {
        sizes[i] = static_cast<uint32_t>(base - 64 + (i % 9) * 16);
        sum += sizes[i];
    }
    sizes[count - 1] = static_cast<uint32_t>(total - sum);
    return sizes;
}
// Running sums: the pieces lie back to back with no padding. From first = 100, sizes 936 and 952
// give offsets 100 and 1036. The list's length does not depend on first.
std::vector<uint32_t> offsetsOf(uint64_t first, const std::vector<uint32_t>& sizes) {
    std::vector<uint32_t> at;
    for (uint32_t s : sizes) {
        at.push_back(static_cast<uint32_t>(first));
        first += s;
    }
    return at;
}

// ADD_FAILURE marks the running test as failed without leaving the function, so the file is still
// built. Ending exactly at limit is allowed.
void checkFits(uint64_t end, uint64_t limit, const char* what) {
    if (end > limit)
        ADD_FAILURE() << what << " runs to " << end << ", past " << limit;
}

} // namespace

// A piece put at an offset that already has one replaces it, while length only grows here. The
// makers set length themselves afterwards, since a file can run on past its last piece.
void Sparse::put(uint64_t at, Bytes bytes) {
    // Has to come before the move, which may leave bytes empty.
    length = std::max(length, at + bytes.size());
    pieces[at] = std::move(bytes);
}

// upper_bound finds the first piece that starts after offset, so the one before it is the only
// candidate. With 12 bytes at 0 and 20 at 16, offset 17 reads the second byte of the latter, while
// 14 lies in a gap and reads as 0. Where pieces overlap, the one starting last decides.
uint8_t Sparse::at(uint64_t offset) const {
    auto it = pieces.upper_bound(offset);
    if (it == pieces.begin())
        return 0;
    --it;
    return offset - it->first < it->second.size() ? it->second[offset - it->first] : 0;
}

// Writes the low 16 bits and drops the rest: 0x1234 becomes 34 12 in a little-endian file and 12
// 34 in a big-endian one. u32 builds on this for its halves.
void Tiff::u16(Bytes& b, uint32_t v) const {
    if (little_) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    } else {
        b.push_back(static_cast<uint8_t>(v >> 8));
        b.push_back(static_cast<uint8_t>(v));
    }
}

void Tiff::u32(Bytes& b, uint32_t v) const {
    if (little_) {
        u16(b, v & 0xFFFF);
        u16(b, v >> 16);
    } else {
        u16(b, v >> 16);
        u16(b, v & 0xFFFF);
    }
}

// Type 3 is TIFF's SHORT. The count is in values, not bytes: three shorts count 3 but take six
// bytes, too many for the entry's four-byte field, so write stores them after the directory.
Tiff::Entry Tiff::shorts(uint16_t tag, std::vector<uint16_t> v) const {
    Entry e{tag, 3, static_cast<uint32_t>(v.size()), {}};
    for (uint16_t x : v)
        u16(e.values, x);
    return e;
}

// Type 4 is LONG. One value fits in the entry, two or more do not. Values are encoded here, so the
// Tiff that writes the entry must have the same byte order.
Tiff::Entry Tiff::longs(uint16_t tag, std::vector<uint32_t> v) const {
    Entry e{tag, 4, static_cast<uint32_t>(v.size()), {}};
    for (uint32_t x : v)
        u32(e.values, x);
    return e;
}

// TIFF counts the closing zero of an ASCII value, so "Canon" has count 6 and is stored after the
// directory.
Tiff::Entry Tiff::ascii(uint16_t tag, std::string_view s) const {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return Entry{tag, 2, static_cast<uint32_t>(b.size()), b};
}

// Takes the byte length as the count, which holds for types of one byte per value, such as 1
// (BYTE) and 7 (UNDEFINED).
Tiff::Entry Tiff::bytes(uint16_t tag, uint16_t type, Bytes b) const {
    return Entry{tag, type, static_cast<uint32_t>(b.size()), std::move(b)};
}

// Each pair takes eight bytes, so even one rational is stored after the directory. Type 10 is the
// signed form; negative parts come in as their unsigned 32-bit pattern.
Tiff::Entry Tiff::rationals(uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> v, bool isSigned) const {
    Entry e{tag, static_cast<uint16_t>(isSigned ? 10 : 5), static_cast<uint32_t>(v.size()), {}};
    for (const auto& [n, d] : v) {
        u32(e.values, n);
        u32(e.values, d);
    }
    return e;
}

// Type 13 is IFD, the offset of another directory. It is stored as given, so a caller that writes
// with a base has to subtract it first.
Tiff::Entry Tiff::ifd(uint16_t tag, uint32_t offset) const {
    Entry e{tag, 13, 1, {}};
    u32(e.values, offset);
    return e;
}

// For bytes that lie elsewhere in the file. size leaves them out and write only records count and
// offset, so the caller has to reserve their room and put them.
Tiff::Entry Tiff::placedAt(uint16_t tag, uint16_t type, uint32_t count, uint32_t offset) {
    Entry e{tag, type, count, {}};
    e.placed = true;
    e.offset = offset;
    return e;
}

// Must mirror write exactly, as the makers reserve this many bytes before writing: two for the
// entry count, 12 per entry, four for the next directory's offset, then the padded values over
// four bytes. An entry of three shorts and one of a single long make 2 + 24 + 4 + 6 = 36.
uint64_t Tiff::size(const Entries& entries) {
    uint64_t n = 2 + 12 * entries.size() + 4;
    for (const Entry& e : entries)
        if (!e.placed && e.values.size() > 4)
            n += even(e.values.size());
    return n;
}

// Puts the directory at at with its larger values right behind it, and returns the end, which
// equals at + size(entries). next is the offset of the following directory, 0 for the last. base
// is subtracted from the offsets of those larger values, but not from next or placed offsets.
uint64_t Tiff::write(Sparse& file, uint64_t at, Entries entries, uint32_t next, uint64_t base) const {
    // TIFF requires ascending tags, and the lists handed in are not always in order, for example
    // those append joins. Being stable, the sort keeps entries with equal tags in their order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    Bytes d;
    u16(d, static_cast<uint32_t>(entries.size()));
    const uint64_t valuesAt = at + 2 + 12 * entries.size() + 4;
    Bytes values;
    for (const Entry& e : entries) {
        u16(d, e.tag);
        u16(d, e.type);
        u32(d, e.count);
        if (e.placed) {
            u32(d, e.offset);
        } else if (e.values.size() <= 4) {
            // Small values sit left-justified in the four-byte field, with zeros after them. A
            // big-endian short of 6 becomes 00 06 00 00, not 00 00 00 06.
            Bytes field = e.values;
            field.resize(4, 0);
            d.insert(d.end(), field.begin(), field.end());
        } else {
            // The offset is taken before the value is appended. With at = 8 and two entries,
            // valuesAt is 8 + 2 + 24 + 4 = 38: the first large value gets 38 and, if five bytes
            // long, is padded so that the next gets 44.
            u32(d, static_cast<uint32_t>(valuesAt + values.size() - base));
            values.insert(values.end(), e.values.begin(), e.values.end());
            values.resize(even(values.size()), 0);
        }
    }
    u32(d, next);
    file.put(at, std::move(d));
    // Computed before values is moved into the file below.
    const uint64_t end = valuesAt + values.size();
    if (!values.empty())
        file.put(valuesAt, std::move(values));
    return end;
}

// Eight bytes: order mark, magic and the first directory's offset. The magic follows the file's
// byte order too, so 0x4F52 in a little-endian file is stored as 52 4F, the letters RO.
Bytes Tiff::header(uint32_t ifd0, uint16_t magic) const {
    Bytes b = little_ ? Bytes{'I', 'I'} : Bytes{'M', 'M'};
    u16(b, magic);
    u32(b, ifd0);
    return b;
}

// A JPEG by structure only, with random bytes in place of compressed picture data. The result has
// the size asked for, or one byte more when the last random byte is 0xFF and brings its stuffing
// zero, so callers must take offsets and lengths from the returned size.
Bytes jpeg(uint64_t bytes, uint32_t seed) {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    b.insert(b.end(), {0xFF, 0xDB, 0, 67, 0});
    b.insert(b.end(), 64, 1);
    b.insert(b.end(), {0xFF, 0xC0, 0, 17, 8, 0x0F, 0xA0, 0x17, 0x70, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
    b.insert(b.end(), {0xFF, 0xDA, 0, 12, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 63, 0});
    std::mt19937 rng(seed);
    while (b.size() + 2 < bytes) {
        const auto v = static_cast<uint8_t>(rng());
        b.push_back(v);
        // In JPEG scan data 0xFF starts a marker unless 0x00 follows. Without the zero, random
        // bytes would form markers, even an early end of image.
        if (v == 0xFF)
            b.push_back(0x00);
    }
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

// Four directories in a chain: IFD0 with the preview, then the thumbnail, an uncompressed RGB
// picture and the raw data. The RGB and raw ranges are only reserved, so they read as zeros.
Sparse cr2(uint64_t rawBytes, uint32_t seed, bool unknownExifType) {
    const Tiff t(true);
    std::mt19937 rng(seed);
    const Bytes thumb = jpeg(11800, seed + 1), preview = jpeg(1900000, seed + 2),
                maker = randomBytes(5400, rng);
    const uint32_t rgbBytes = 592 * 395 * 6;
    const auto ifd0 = [&](uint32_t exifAt, uint32_t previewAt) -> Entries {
        return {t.shorts(0x100, {8688}),
                t.shorts(0x101, {5792}),
                t.shorts(0x102, {8, 8, 8}),
                t.shorts(0x103, {6}),
                t.ascii(0x10F, "Canon"),
                t.ascii(0x110, "Canon EOS 5DS R"),
                t.longs(0x111, {previewAt}),
                t.shorts(0x112, {1}),
                t.longs(0x117, {static_cast<uint32_t>(preview.size())}),
                t.rationals(0x11A, {{72, 1}}),
                t.rationals(0x11B, {{72, 1}}),
                t.shorts(0x128, {2}),
                t.ascii(0x132, kDate),
                t.ascii(0x13B, ""),
                t.longs(0x8769, {exifAt}),
                t.bytes(0x8298, 2, Bytes(64, 0))};
    };
    const auto ifd1 = [&](uint32_t thumbAt) -> Entries {
        return {t.shorts(0x103, {6}),
                t.longs(0x201, {thumbAt}),
                t.longs(0x202, {static_cast<uint32_t>(thumb.size())}),
                t.rationals(0x11A, {{180, 1}}),
                t.rationals(0x11B, {{180, 1}}),
                t.shorts(0x128, {2})};
    };
    const auto ifd2 = [&](uint32_t rgbAt) -> Entries {
        return {t.shorts(0x100, {592}),
                t.shorts(0x101, {395}),
                t.shorts(0x102, {16, 16, 16}),
                t.shorts(0x103, {1}),
                t.shorts(0x106, {2}),
                t.longs(0x111, {rgbAt}),
                t.shorts(0x115, {3}),
                t.shorts(0x116, {395}),
                t.longs(0x117, {rgbBytes}),
                t.shorts(0x11C, {1}),
                t.shorts(0xC5D9, {2}),
                t.longs(0xC6C5, {3}),
                t.longs(0xC6DC, {1, 1, 591, 394})};
    };
    // Has no width or height entries; the strip's offset and length alone tell where the raw data
    // lies and so where the file ends.
    const auto ifd3 = [&](uint32_t rawAt) -> Entries {
        return {
            t.shorts(0x103, {6}),  t.longs(0x111, {rawAt}), t.longs(0x117, {static_cast<uint32_t>(rawBytes)}),
            t.shorts(0xC5D8, {1}), t.shorts(0xC5E0, {3}),   t.shorts(0xC640, {1, 2896, 2896})};
    };
    // The TIFF header takes 8 bytes and the CR2 additions 8 more: the letters CR, two bytes after
    // them and the offset of the fourth directory.
    Cursor c{16};
    const auto at0 = static_cast<uint32_t>(c.take(Tiff::size(ifd0(0, 0))));
    const auto atExif = static_cast<uint32_t>(c.take(Tiff::size(exif(t, 0, 0, unknownExifType))));
    const auto atMaker = static_cast<uint32_t>(c.take(maker.size()));
    const auto at1 = static_cast<uint32_t>(c.take(Tiff::size(ifd1(0))));
    const auto at2 = static_cast<uint32_t>(c.take(Tiff::size(ifd2(0))));
    const auto at3 = static_cast<uint32_t>(c.take(Tiff::size(ifd3(0))));
    const auto thumbAt = static_cast<uint32_t>(c.take(thumb.size()));
    const auto previewAt = static_cast<uint32_t>(c.take(preview.size()));
    const auto rgbAt = static_cast<uint32_t>(c.take(rgbBytes));
    const auto rawAt = static_cast<uint32_t>(c.take(rawBytes));

    Sparse f;
    Bytes head = t.header(at0);
    head.insert(head.end(), {'C', 'R', 2, 0});
    t.u32(head, at3);
    f.put(0, head);
    // The last argument chains the directories: IFD0 to at1, at1 to at2, at2 to at3, and 0 ends
    // the chain at the raw one.
    t.write(f, at0, ifd0(atExif, previewAt), at1);
    t.write(f, atExif, exif(t, static_cast<uint32_t>(maker.size()), atMaker, unknownExifType), 0);
    f.put(atMaker, maker);
    t.write(f, at1, ifd1(thumbAt), at2);
    t.write(f, at2, ifd2(rgbAt), at3);
    t.write(f, at3, ifd3(rawAt), 0);
    f.put(thumbAt, thumb);
    f.put(previewAt, preview);
    // No piece covers the raw data, so put alone would leave length at the preview's end; c.at is
    // the end of the raw range.
    f.length = c.at;
    return f;
}

// The preview and the raw data hang off IFD0's tag 0x14A instead of a chain, so each directory's
// next is 0. Sizes do not depend on the byte order, so both variants share one layout.
Sparse nef(bool littleEndian, uint64_t rawBytes, uint32_t seed) {
    const Tiff t(littleEndian);
    std::mt19937 rng(seed);
    const Bytes preview = jpeg(1150000, seed + 1);
    Bytes maker = text("Nikon");
    maker.insert(maker.end(), {0, 2, 0x11, 0, 0});
    const Bytes makerBody = randomBytes(7000, rng);
    maker.insert(maker.end(), makerBody.begin(), makerBody.end());
    const uint32_t thumbBytes = 160 * 120 * 3;
    // IFD0 itself describes the small uncompressed thumbnail. 0x14A holds two offsets, the
    // preview's directory first and the raw one second.
    const auto ifd0 = [&](uint32_t sub0, uint32_t sub1, uint32_t exifAt, uint32_t thumbAt) -> Entries {
        return {t.longs(0xFE, {1}),
                t.longs(0x100, {160}),
                t.longs(0x101, {120}),
                t.shorts(0x102, {8, 8, 8}),
                t.shorts(0x103, {1}),
                t.shorts(0x106, {2}),
                t.ascii(0x10F, "NIKON CORPORATION"),
                t.ascii(0x110, "NIKON D850"),
                t.longs(0x111, {thumbAt}),
                t.shorts(0x112, {1}),
                t.shorts(0x115, {3}),
                t.shorts(0x116, {120}),
                t.longs(0x117, {thumbBytes}),
                t.rationals(0x11A, {{300, 1}}),
                t.rationals(0x11B, {{300, 1}}),
                t.shorts(0x11C, {1}),
                t.shorts(0x128, {2}),
                t.ascii(0x131, "Ver.1.10"),
                t.ascii(0x132, kDate),
                t.longs(0x14A, {sub0, sub1}),
                t.rationals(0x214, {{0, 1}, {255, 1}, {0, 1}, {255, 1}, {0, 1}, {255, 1}}),
                t.longs(0x8769, {exifAt}),
                t.bytes(0x9216, 1, {1, 0, 0, 0})};
    };
    const auto sub0 = [&](uint32_t previewAt) -> Entries {
        return {t.longs(0xFE, {1}),
                t.shorts(0x103, {6}),
                t.rationals(0x11A, {{300, 1}}),
                t.rationals(0x11B, {{300, 1}}),
                t.shorts(0x128, {2}),
                t.longs(0x201, {previewAt}),
                t.longs(0x202, {static_cast<uint32_t>(preview.size())}),
                t.shorts(0x213, {2})};
    };
    const auto sub1 = [&](uint32_t rawAt) -> Entries {
        return {t.longs(0xFE, {0}),
                t.longs(0x100, {8288}),
                t.longs(0x101, {5520}),
                t.shorts(0x102, {14}),
                t.shorts(0x103, {34713}),
                t.shorts(0x106, {32803}),
                t.longs(0x111, {rawAt}),
                t.shorts(0x115, {1}),
                t.longs(0x116, {5520}),
                t.longs(0x117, {static_cast<uint32_t>(rawBytes)}),
                t.rationals(0x11A, {{300, 1}}),
                t.rationals(0x11B, {{300, 1}}),
                t.shorts(0x11C, {1}),
                t.shorts(0x128, {2}),
                t.shorts(0x828D, {2, 2}),
                t.bytes(0x828E, 1, {0, 1, 1, 2}),
                t.shorts(0x9217, {2})};
    };
    Cursor c{8};
    const auto at0 = static_cast<uint32_t>(c.take(Tiff::size(ifd0(0, 0, 0, 0))));
    const auto atSub0 = static_cast<uint32_t>(c.take(Tiff::size(sub0(0))));
    const auto atSub1 = static_cast<uint32_t>(c.take(Tiff::size(sub1(0))));
    const auto atExif = static_cast<uint32_t>(c.take(Tiff::size(exif(t, 0, 0))));
    const auto atMaker = static_cast<uint32_t>(c.take(maker.size()));
    const auto thumbAt = static_cast<uint32_t>(c.take(thumbBytes));
    const auto previewAt = static_cast<uint32_t>(c.take(preview.size()));
    const auto rawAt = static_cast<uint32_t>(c.take(rawBytes));

    Sparse f;
    f.put(0, t.header(at0));
    t.write(f, at0, ifd0(atSub0, atSub1, atExif, thumbAt), 0);
    t.write(f, atSub0, sub0(previewAt), 0);
    t.write(f, atSub1, sub1(rawAt), 0);
    t.write(f, atExif, exif(t, static_cast<uint32_t>(maker.size()), atMaker), 0);
    f.put(atMaker, maker);
    f.put(thumbAt, randomBytes(thumbBytes, rng));
    f.put(previewAt, preview);
    f.length = c.at;
    return f;
}

// IFD0 points to the preview, the chained directory to the thumbnail, and tag 0x14A to the raw
// one. model affects the layout through two strings, but ILCE-7M3 and DSLR-A900 take 9 and 10
// bytes with their zero, both padded to 10.
Sparse arw(std::string_view model, uint64_t rawBytes, uint32_t seed) {
    const Tiff t(true);
    std::mt19937 rng(seed);
    const Bytes thumb = jpeg(9200, seed + 1), preview = jpeg(420000, seed + 2),
                maker = randomBytes(36000, rng);
    Bytes printIm = text("PrintIM");
    printIm.push_back(0);
    printIm.insert(printIm.end(), {'0', '3', '0', '0'});
    printIm.resize(32, 0);
    const auto ifd0 = [&](uint32_t sub, uint32_t exifAt, uint32_t previewAt) -> Entries {
        return {t.longs(0xFE, {1}),
                t.shorts(0x103, {6}),
                t.ascii(0x10E, std::string(31, ' ')),
                t.ascii(0x10F, "SONY"),
                t.ascii(0x110, model),
                t.shorts(0x112, {1}),
                t.rationals(0x11A, {{350, 1}}),
                t.rationals(0x11B, {{350, 1}}),
                t.shorts(0x128, {2}),
                t.ascii(0x131, std::string(model) + " v3.01"),
                t.ascii(0x132, kDate),
                t.longs(0x14A, {sub}),
                t.longs(0x201, {previewAt}),
                t.longs(0x202, {static_cast<uint32_t>(preview.size())}),
                t.shorts(0x213, {2}),
                t.longs(0x8769, {exifAt}),
                t.bytes(0xC4A5, 7, printIm)};
    };
    const auto ifd1 = [&](uint32_t thumbAt) -> Entries {
        return {t.longs(0xFE, {1}),
                t.longs(0x100, {160}),
                t.longs(0x101, {120}),
                t.shorts(0x103, {6}),
                t.rationals(0x11A, {{72, 1}}),
                t.rationals(0x11B, {{72, 1}}),
                t.shorts(0x128, {2}),
                t.longs(0x201, {thumbAt}),
                t.longs(0x202, {static_cast<uint32_t>(thumb.size())}),
                t.shorts(0x213, {2})};
    };
    const auto sub = [&](uint32_t rawAt) -> Entries {
        return {t.longs(0xFE, {0}),
                t.longs(0x100, {6048}),
                t.longs(0x101, {4024}),
                t.shorts(0x102, {14}),
                t.shorts(0x103, {32767}),
                t.shorts(0x106, {32803}),
                t.longs(0x111, {rawAt}),
                t.shorts(0x115, {1}),
                t.longs(0x116, {4024}),
                t.longs(0x117, {static_cast<uint32_t>(rawBytes)}),
                t.rationals(0x11A, {{350, 1}}),
                t.rationals(0x11B, {{350, 1}}),
                t.shorts(0x11C, {1}),
                t.shorts(0x128, {2}),
                t.shorts(0x7000, {2}),
                t.shorts(0x7001, {0}),
                t.shorts(0x7010, {1024, 2048, 4096, 8192}),
                t.shorts(0x7031, {256, 256}),
                t.shorts(0x7032, {8, 8}),
                t.shorts(0x828D, {2, 2}),
                t.bytes(0x828E, 1, {0, 1, 1, 2})};
    };
    Cursor c{8};
    const auto at0 = static_cast<uint32_t>(c.take(Tiff::size(ifd0(0, 0, 0))));
    const auto at1 = static_cast<uint32_t>(c.take(Tiff::size(ifd1(0))));
    const auto atSub = static_cast<uint32_t>(c.take(Tiff::size(sub(0))));
    const auto atExif = static_cast<uint32_t>(c.take(Tiff::size(exif(t, 0, 0))));
    const auto atMaker = static_cast<uint32_t>(c.take(maker.size()));
    const auto thumbAt = static_cast<uint32_t>(c.take(thumb.size()));
    const auto previewAt = static_cast<uint32_t>(c.take(preview.size()));
    const auto rawAt = static_cast<uint32_t>(c.take(rawBytes));

    Sparse f;
    f.put(0, t.header(at0));
    t.write(f, at0, ifd0(atSub, atExif, previewAt), at1);
    t.write(f, at1, ifd1(thumbAt), 0);
    t.write(f, atSub, sub(rawAt), 0);
    t.write(f, atExif, exif(t, static_cast<uint32_t>(maker.size()), atMaker), 0);
    f.put(atMaker, maker);
    f.put(thumbAt, thumb);
    f.put(previewAt, preview);
    f.length = c.at;
    return f;
}

// Here tag 0x14A gives the offset of the raw data itself, not of a directory, and no directory
// states how long that data is. A reader has to go through tag 0xC634 to learn where the file
// ends.
Sparse arwPointingAtRawData(uint64_t rawBytes, uint32_t seed) {
    const Tiff t(true);
    std::mt19937 rng(seed);
    const Bytes preview = jpeg(260000, seed + 1), maker = randomBytes(20000, rng);
    // The raw data's length stands in Sony's private data, which tag 0xC634 points to.
    const auto privateData = [&]() {
        // Random filler with four bytes overwritten; t.u32 gives them the file's byte order. Drawn
        // after the maker note from the same generator.
        Bytes b = randomBytes(0x200, rng);
        Bytes length;
        t.u32(length, static_cast<uint32_t>(rawBytes));
        std::copy(length.begin(), length.end(), b.begin() + 0x94);
        return b;
    }();
    const auto ifd0 = [&](uint32_t rawAt, uint32_t exifAt, uint32_t previewAt,
                          uint32_t privateAt) -> Entries {
        // The offset goes in as four BYTE values instead of one LONG. Being four bytes, they stay
        // inside the entry, and t.u32 puts them in the file's order, which Tiff::bytes would not
        // do.
        Bytes field;
        t.u32(field, privateAt);
        return {t.longs(0xFE, {0}),
                t.shorts(0x103, {6}),
                t.ascii(0x10F, "SONY"),
                t.ascii(0x110, "DSLR-A100"),
                t.shorts(0x112, {1}),
                t.rationals(0x11A, {{72, 1}}),
                t.rationals(0x11B, {{72, 1}}),
                t.shorts(0x128, {2}),
                t.ascii(0x131, "DSLR-A100 v1.00"),
                t.ascii(0x132, kDate),
                t.longs(0x14A, {rawAt}),
                t.longs(0x201, {previewAt}),
                t.longs(0x202, {static_cast<uint32_t>(preview.size())}),
                t.longs(0x8769, {exifAt}),
                t.bytes(0xC634, 1, field)};
    };
    Cursor c{8};
    const auto at0 = static_cast<uint32_t>(c.take(Tiff::size(ifd0(0, 0, 0, 0))));
    const auto atExif = static_cast<uint32_t>(c.take(Tiff::size(exif(t, 0, 0))));
    const auto atMaker = static_cast<uint32_t>(c.take(maker.size()));
    const auto privateAt = static_cast<uint32_t>(c.take(privateData.size()));
    const auto previewAt = static_cast<uint32_t>(c.take(preview.size()));
    const auto rawAt = static_cast<uint32_t>(c.take(rawBytes));

    Sparse f;
    f.put(0, t.header(at0));
    t.write(f, at0, ifd0(rawAt, atExif, previewAt, privateAt), 0);
    t.write(f, atExif, exif(t, static_cast<uint32_t>(maker.size()), atMaker), 0);
    f.put(atMaker, maker);
    f.put(privateAt, privateData);
    f.put(previewAt, preview);
    // Read as a directory, the raw data's first bytes count more entries than any has.
    f.put(rawAt, {0x3F, 0xA7, 0x51, 0x0C});
    // The raw data has just that four-byte piece at its start; the rest is a gap. Read
    // little-endian, 3F A7 would be a count of 0xA73F = 42,815 entries.
    f.length = c.at;
    return f;
}

// The preview lies inside the maker note, which has directories of its own. So two bases are in
// play: IFD0 and EXIF count offsets from the file's start, while main, equipment and settings
// count from atMaker.
Sparse orf(uint64_t rawBytes, uint32_t seed) {
    const Tiff t(true);
    std::mt19937 rng(seed);
    const Bytes preview = jpeg(1420000, seed + 1);
    const auto ifd0 = [&](uint32_t exifAt, uint32_t rawAt) -> Entries {
        return {t.longs(0xFE, {0}),
                t.longs(0x100, {5240}),
                t.longs(0x101, {3912}),
                t.shorts(0x102, {16}),
                t.shorts(0x103, {1}),
                t.shorts(0x106, {32803}),
                t.ascii(0x10E, "OLYMPUS DIGITAL CAMERA         "),
                t.ascii(0x10F, "OLYMPUS CORPORATION    "),
                t.ascii(0x110, "E-M1MarkII"),
                t.longs(0x111, {rawAt}),
                t.shorts(0x112, {1}),
                t.shorts(0x115, {1}),
                t.longs(0x116, {3912}),
                t.longs(0x117, {static_cast<uint32_t>(rawBytes)}),
                t.rationals(0x11A, {{350, 1}}),
                t.rationals(0x11B, {{350, 1}}),
                t.shorts(0x11C, {1}),
                t.shorts(0x128, {2}),
                t.ascii(0x131, "Version 3.0"),
                t.ascii(0x132, kDate),
                t.longs(0x8769, {exifAt})};
    };
    // The maker note: "OLYMPUS", its byte order and version, then directories whose offsets are
    // counted from its own first byte.
    const auto main = [&](uint32_t equipment, uint32_t settings) -> Entries {
        return {t.bytes(0x0000, 7, text("0100")), t.ifd(0x2010, equipment), t.ifd(0x2020, settings),
                t.ifd(0x2030, 0), t.ifd(0x2040, 0)};
    };
    const auto equipment = [&]() -> Entries {
        return {t.bytes(0x0000, 7, text("0100")), t.ascii(0x0100, "S0067"), t.ascii(0x0101, "BHP234021"),
                t.bytes(0x0201, 1, {0, 0, 0x31, 0, 0, 0}), t.ascii(0x0203, "M.12-40mm F2.8")};
    };
    // previewStart is relative to the maker note, so a reader has to add the note's own offset to
    // find the JPEG.
    const auto settings = [&](uint32_t previewStart) -> Entries {
        return {t.bytes(0x0000, 7, text("0100")),
                t.longs(0x0100, {1}),
                t.longs(0x0101, {previewStart}),
                t.longs(0x0102, {static_cast<uint32_t>(preview.size())}),
                t.shorts(0x0200, {1, 0, 0, 0}),
                t.shorts(0x0201, {0, 0}),
                t.shorts(0x0202, {0})};
    };
    Cursor c{8};
    const auto at0 = static_cast<uint32_t>(c.take(Tiff::size(ifd0(0, 0))));
    const auto atExif = static_cast<uint32_t>(c.take(Tiff::size(exif(t, 0, 0))));
    const auto atMaker = static_cast<uint32_t>(c.take(12));
    const auto atMain = static_cast<uint32_t>(c.take(Tiff::size(main(0, 0))));
    const auto atEquipment = static_cast<uint32_t>(c.take(Tiff::size(equipment())));
    const auto atSettings = static_cast<uint32_t>(c.take(Tiff::size(settings(0))));
    // Directories have even sizes, so c.at is even here and 3001 bytes on is odd. If settings
    // ended at 1000, the filler would take 1000 to 3999, byte 4000 would stay zero and the preview
    // would start at 4001.
    c.take(3000 + 1); // more of the maker note; the preview starts on an odd byte
    // Taken directly, as take would round the odd position up.
    const auto previewAt = static_cast<uint32_t>(c.at);
    c.at += preview.size();
    // The preview belongs to the note, so the note's length in EXIF runs from atMaker to here.
    const uint64_t makerEnd = c.at;
    const auto rawAt = static_cast<uint32_t>(c.take(rawBytes));

    Sparse f;
    f.put(0, t.header(at0, 0x4F52)); // "IIRO"
    t.write(f, at0, ifd0(atExif, rawAt), 0);
    t.write(f, atExif, exif(t, static_cast<uint32_t>(makerEnd - atMaker), atMaker), 0);
    Bytes makerHeader = text("OLYMPUS");
    makerHeader.insert(makerHeader.end(), {0, 'I', 'I', 3, 0});
    f.put(atMaker, makerHeader);
    // The two arguments already have atMaker subtracted, since write applies base only to the
    // values it places itself.
    t.write(f, atMain, main(atEquipment - atMaker, atSettings - atMaker), 0, atMaker);
    t.write(f, atEquipment, equipment(), 0, atMaker);
    t.write(f, atSettings, settings(previewAt - atMaker), 0, atMaker);
    f.put(atSettings + Tiff::size(settings(0)), randomBytes(3000, rng));
    f.put(previewAt, preview);
    f.length = c.at;
    return f;
}

// Big-endian, with both JPEG directories chained behind IFD0, which describes the raw data itself.
// jpegAfterRaw decides what ends the file: the raw strip or the preview. Stopping at the raw
// data's end would lose the preview in the second case.
Sparse pef(bool jpegAfterRaw, uint64_t rawBytes, uint32_t seed) {
    const Tiff t(false);
    std::mt19937 rng(seed);
    const Bytes thumb = jpeg(7600, seed + 1), preview = jpeg(980000, seed + 2),
                maker = randomBytes(31000, rng);
    const auto ifd0 = [&](uint32_t exifAt, uint32_t rawAt) -> Entries {
        return {t.longs(0x100, {4992}),
                t.longs(0x101, {3284}),
                t.shorts(0x102, {12}),
                t.shorts(0x103, {65535}),
                t.shorts(0x106, {32803}),
                t.ascii(0x10F, "PENTAX"),
                t.ascii(0x110, "PENTAX K-5 II s"),
                t.longs(0x111, {rawAt}),
                t.shorts(0x112, {1}),
                t.shorts(0x115, {1}),
                t.longs(0x116, {3284}),
                t.longs(0x117, {static_cast<uint32_t>(rawBytes)}),
                t.rationals(0x11A, {{300, 1}}),
                t.rationals(0x11B, {{300, 1}}),
                t.shorts(0x11C, {1}),
                t.shorts(0x128, {2}),
                t.ascii(0x131, "K-5 II s Ver 1.02"),
                t.ascii(0x132, kDate),
                t.longs(0x8769, {exifAt})};
    };
    const auto jpegIfd = [&](uint32_t width, uint32_t height, uint32_t at, size_t bytes) -> Entries {
        return {t.longs(0x100, {width}),       t.longs(0x101, {height}),
                t.shorts(0x103, {6}),          t.rationals(0x11A, {{72, 1}}),
                t.rationals(0x11B, {{72, 1}}), t.shorts(0x128, {2}),
                t.longs(0x201, {at}),          t.longs(0x202, {static_cast<uint32_t>(bytes)}),
                t.shorts(0x213, {2})};
    };
    Cursor c{8};
    const auto at0 = static_cast<uint32_t>(c.take(Tiff::size(ifd0(0, 0))));
    const auto at1 = static_cast<uint32_t>(c.take(Tiff::size(jpegIfd(0, 0, 0, 0))));
    const auto at2 = static_cast<uint32_t>(c.take(Tiff::size(jpegIfd(0, 0, 0, 0))));
    const auto atExif = static_cast<uint32_t>(c.take(Tiff::size(exif(t, 0, 0))));
    const auto atMaker = static_cast<uint32_t>(c.take(maker.size()));
    const auto thumbAt = static_cast<uint32_t>(c.take(thumb.size()));
    uint32_t previewAt = 0, rawAt = 0;
    if (jpegAfterRaw) {
        rawAt = static_cast<uint32_t>(c.take(rawBytes));
        previewAt = static_cast<uint32_t>(c.take(preview.size()));
    } else {
        previewAt = static_cast<uint32_t>(c.take(preview.size()));
        rawAt = static_cast<uint32_t>(c.take(rawBytes));
    }

    Sparse f;
    f.put(0, t.header(at0));
    t.write(f, at0, ifd0(atExif, rawAt), at1);
    t.write(f, at1, jpegIfd(160, 120, thumbAt, thumb.size()), at2);
    t.write(f, at2, jpegIfd(1024, 672, previewAt, preview.size()), 0);
    t.write(f, atExif, exif(t, static_cast<uint32_t>(maker.size()), atMaker), 0);
    f.put(atMaker, maker);
    f.put(thumbAt, thumb);
    f.put(previewAt, preview);
    f.length = c.at;
    return f;
}

// The preview has a fixed place and the raw data follows it. The raw offset stands under two tags,
// 0x111 and 0x118, and its length under 0x117.
Sparse rw2(uint64_t rawBytes, uint32_t seed) {
    const Tiff t(true);
    constexpr uint32_t kPreviewAt = 1536;
    const Bytes preview = jpeg(1650000, seed + 1);
    const auto ifd0 = [&](uint32_t exifAt, uint32_t rawAt) -> Entries {
        return {t.bytes(0x0001, 7, text("0410")),
                t.shorts(0x0002, {5200}),
                t.shorts(0x0003, {3888}),
                t.shorts(0x0004, {8}),
                t.shorts(0x0005, {8}),
                t.shorts(0x0006, {3896}),
                t.shorts(0x0007, {5208}),
                t.shorts(0x0009, {1}),
                t.shorts(0x000A, {12}),
                t.shorts(0x000B, {34316}),
                t.shorts(0x000E, {4095}),
                t.shorts(0x000F, {4095}),
                t.shorts(0x0010, {4095}),
                t.shorts(0x0017, {200}),
                t.shorts(0x0018, {0}),
                t.shorts(0x0019, {0}),
                t.shorts(0x001A, {0}),
                t.shorts(0x001C, {512}),
                t.shorts(0x001D, {512}),
                t.shorts(0x001E, {512}),
                t.shorts(0x0024, {468}),
                t.shorts(0x0025, {256}),
                t.shorts(0x0026, {436}),
                t.shorts(0x002D, {4}),
                Tiff::placedAt(0x002E, 7, static_cast<uint32_t>(preview.size()), kPreviewAt),
                t.ascii(0x010F, "Panasonic"),
                t.ascii(0x0110, "DC-GH5"),
                t.longs(0x0111, {rawAt}),
                t.shorts(0x0112, {1}),
                t.shorts(0x0116, {3888}),
                t.longs(0x0117, {static_cast<uint32_t>(rawBytes)}),
                t.longs(0x0118, {rawAt}),
                t.longs(0x8769, {exifAt})};
    };
    const auto exifE = [&]() -> Entries {
        return {t.rationals(0x829A, {{1, 100}}), t.shorts(0x8827, {200}), t.bytes(0x9000, 7, text("0231")),
                t.ascii(0x9003, kDate)};
    };
    Cursor c{8};
    const auto at0 = static_cast<uint32_t>(c.take(Tiff::size(ifd0(0, 0))));
    const auto atExif = static_cast<uint32_t>(c.take(Tiff::size(exifE())));
    // IFD0 takes 420 bytes and EXIF 82, so the directories end at 8 + 420 + 82 = 510. Enough new
    // entries would push them past 1536 and into the preview; the check makes that fail the test.
    checkFits(c.at, kPreviewAt, "the RW2's directories");
    c.at = kPreviewAt + preview.size();
    const auto rawAt = static_cast<uint32_t>(c.take(rawBytes));

    Sparse f;
    f.put(0, t.header(at0, 0x55)); // "IIU\0"
    t.write(f, at0, ifd0(atExif, rawAt), 0);
    t.write(f, atExif, exifE(), 0);
    f.put(kPreviewAt, preview);
    f.length = c.at;
    return f;
}

namespace {

// What every DNG's IFD0 carries beside its image: versions, the camera, its colour.
Entries dngColour(const Tiff& t, std::string_view make, std::string_view model) {
    // Negative numerators are written as wrapped unsigned values: -1181u is 4294966115, the 32-bit
    // pattern of -1181. They read as negative because the entries below are made as signed
    // rationals.
    const std::vector<std::pair<uint32_t, uint32_t>> matrix = {
        {6875, 10000}, {-1181u, 10000}, {-741u, 10000}, {-4920u, 10000}, {12581, 10000},
        {2717, 10000}, {-930u, 10000},  {1820, 10000},  {6717, 10000}};
    return {t.bytes(0xC612, 1, {1, 4, 0, 0}),
            t.bytes(0xC613, 1, {1, 1, 0, 0}),
            t.ascii(0xC614, std::string(make) + " " + std::string(model)),
            t.rationals(0xC621, matrix, true),
            t.rationals(0xC622, matrix, true),
            t.rationals(0xC627, {{1, 1}, {1, 1}, {1, 1}}),
            t.rationals(0xC628, {{4401, 10000}, {1, 1}, {6521, 10000}}),
            t.rationals(0xC62A, {{-25, 100}}, true),
            t.rationals(0xC62B, {{8, 10}}),
            t.rationals(0xC62C, {{12, 10}}),
            t.rationals(0xC62E, {{1, 1}}),
            t.shorts(0xC65A, {17}),
            t.shorts(0xC65B, {21}),
            t.ascii(0xC6F8, "Adobe Standard"),
            t.longs(0xC6FD, {0})};
}

// Joins the lists without sorting them or dropping duplicates; write does the sorting.
Entries append(Entries a, const Entries& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr uint32_t kDngThumbBytes = 256 * 171 * 3;

} // namespace

// Directories come first in the file, then the maker note, thumbnail, preview and raw data. The
// picture's dimensions are fixed, whatever the make and rawBytes.
Sparse dngAdobe(std::string_view make, std::string_view model, bool tiles, uint64_t rawBytes, uint32_t seed) {
    const Tiff t(false);
    std::mt19937 rng(seed);
    // The private block is a value of IFD0 (tag 0xC634), so write stores its 42,000 bytes behind
    // that directory and no put is needed for it.
    const Bytes preview = jpeg(610000, seed + 1), privateData = randomBytes(42000, rng);
    // Tiles of 256 pixels over 8192 by 5464 need 32 columns and 22 rows (5464 / 256 = 21.3,
    // rounded up), 704 in all. Strips of 16 rows need 342 (341.5 rounded up).
    const uint32_t pieces = tiles ? 32 * 22 : 342;
    const std::vector<uint32_t> sizes = pieceSizes(rawBytes, pieces);
    const auto ifd0 = [&](uint32_t raw, uint32_t prev, uint32_t exifAt, uint32_t thumbAt) -> Entries {
        return append(
            {t.longs(0xFE, {1}), t.longs(0x100, {256}), t.longs(0x101, {171}), t.shorts(0x102, {8, 8, 8}),
             t.shorts(0x103, {1}), t.shorts(0x106, {2}), t.ascii(0x10F, make), t.ascii(0x110, model),
             t.longs(0x111, {thumbAt}), t.shorts(0x112, {1}), t.shorts(0x115, {3}), t.longs(0x116, {171}),
             t.longs(0x117, {kDngThumbBytes}), t.shorts(0x11C, {1}),
             t.ascii(0x131, "Adobe DNG Converter 16.0"), t.ascii(0x132, kDate), t.longs(0x14A, {raw, prev}),
             t.longs(0x8769, {exifAt}), t.bytes(0xC634, 1, privateData)},
            dngColour(t, make, model));
    };
    const auto rawIfd = [&](uint32_t rawAt) -> Entries {
        Entries e = {t.longs(0xFE, {0}),
                     t.longs(0x100, {8192}),
                     t.longs(0x101, {5464}),
                     t.shorts(0x102, {16}),
                     t.shorts(0x103, {7}),
                     t.shorts(0x106, {32803}),
                     t.shorts(0x115, {1}),
                     t.shorts(0x11C, {1}),
                     t.shorts(0x828D, {2, 2}),
                     t.bytes(0x828E, 1, {0, 1, 1, 2}),
                     t.shorts(0xC617, {1}),
                     t.longs(0xC61A, {512}),
                     t.longs(0xC61D, {16383}),
                     t.longs(0xC61F, {12, 12}),
                     t.longs(0xC620, {8160, 5440}),
                     t.longs(0xC68D, {0, 0, 5464, 8192})};
        // The same two lists go under different tags: 0x144 and 0x145 for tiles, 0x111 and 0x117
        // for strips. No entry holds the total size.
        if (tiles) {
            e.push_back(t.longs(0x142, {256}));
            e.push_back(t.longs(0x143, {256}));
            e.push_back(t.longs(0x144, offsetsOf(rawAt, sizes)));
            e.push_back(t.longs(0x145, sizes));
        } else {
            e.push_back(t.longs(0x111, offsetsOf(rawAt, sizes)));
            e.push_back(t.longs(0x116, {16}));
            e.push_back(t.longs(0x117, sizes));
        }
        return e;
    };
    const auto previewIfd = [&](uint32_t previewAt) -> Entries {
        return {t.longs(0xFE, {1}),          t.longs(0x100, {1024}),
                t.longs(0x101, {683}),       t.shorts(0x102, {8, 8, 8}),
                t.shorts(0x103, {7}),        t.shorts(0x106, {6}),
                t.longs(0x111, {previewAt}), t.shorts(0x115, {3}),
                t.longs(0x116, {683}),       t.longs(0x117, {static_cast<uint32_t>(preview.size())}),
                t.shorts(0x11C, {1}),        t.longs(0xC71A, {2})};
    };
    Cursor c{8};
    const auto at0 = static_cast<uint32_t>(c.take(Tiff::size(ifd0(0, 0, 0, 0))));
    const auto atRaw = static_cast<uint32_t>(c.take(Tiff::size(rawIfd(0))));
    const auto atPreview = static_cast<uint32_t>(c.take(Tiff::size(previewIfd(0))));
    const auto atExif = static_cast<uint32_t>(c.take(Tiff::size(exif(t, 0, 0))));
    // The 2000 here, in exif's arguments and in randomBytes below have to agree.
    const auto atMaker = static_cast<uint32_t>(c.take(2000));
    const auto thumbAt = static_cast<uint32_t>(c.take(kDngThumbBytes));
    const auto previewAt = static_cast<uint32_t>(c.take(preview.size()));
    const auto rawAt = static_cast<uint32_t>(c.take(rawBytes));

    Sparse f;
    f.put(0, t.header(at0));
    t.write(f, at0, ifd0(atRaw, atPreview, atExif, thumbAt), 0);
    t.write(f, atRaw, rawIfd(rawAt), 0);
    t.write(f, atPreview, previewIfd(previewAt), 0);
    t.write(f, atExif, exif(t, 2000, atMaker), 0);
    f.put(atMaker, randomBytes(2000, rng));
    f.put(thumbAt, randomBytes(kDngThumbBytes, rng));
    f.put(previewAt, preview);
    f.length = c.at;
    return f;
}

// The thumbnail, raw data and preview each lie before the directory that describes them, so the
// raw data is in the middle of the file. The maker note comes last, and the file ends with it.
Sparse dngLibtiff(uint64_t rawBytes, uint32_t seed) {
    const Tiff t(true);
    std::mt19937 rng(seed);
    const Bytes preview = jpeg(540000, seed + 1);
    const std::vector<uint32_t> sizes = pieceSizes(rawBytes, 342);
    const auto ifd0 = [&](uint32_t raw, uint32_t prev, uint32_t exifAt, uint32_t thumbAt) -> Entries {
        return append(
            {t.longs(0xFE, {1}), t.longs(0x100, {256}), t.longs(0x101, {171}), t.shorts(0x102, {8, 8, 8}),
             t.shorts(0x103, {1}), t.shorts(0x106, {2}), t.ascii(0x10F, "FUJIFILM"), t.ascii(0x110, "X-T4"),
             t.longs(0x111, {thumbAt}), t.shorts(0x112, {1}), t.shorts(0x115, {3}), t.longs(0x116, {171}),
             t.longs(0x117, {kDngThumbBytes}), t.shorts(0x11C, {1}), t.ascii(0x131, "darktable 4.6"),
             t.ascii(0x132, kDate), t.longs(0x14A, {raw, prev}), t.longs(0x8769, {exifAt})},
            dngColour(t, "FUJIFILM", "X-T4"));
    };
    const auto rawIfd = [&](uint32_t rawAt) -> Entries {
        return {t.longs(0xFE, {0}),
                t.longs(0x100, {6240}),
                t.longs(0x101, {4160}),
                t.shorts(0x102, {16}),
                t.shorts(0x103, {1}),
                t.shorts(0x106, {32803}),
                t.longs(0x111, offsetsOf(rawAt, sizes)),
                t.shorts(0x115, {1}),
                t.longs(0x116, {16}),
                t.longs(0x117, sizes),
                t.shorts(0x11C, {1}),
                t.shorts(0x828D, {2, 2}),
                t.bytes(0x828E, 1, {0, 1, 1, 2}),
                t.longs(0xC61D, {16383})};
    };
    const auto previewIfd = [&](uint32_t previewAt) -> Entries {
        return {t.longs(0xFE, {1}),          t.longs(0x100, {1024}),
                t.longs(0x101, {683}),       t.shorts(0x102, {8, 8, 8}),
                t.shorts(0x103, {7}),        t.shorts(0x106, {6}),
                t.longs(0x111, {previewAt}), t.shorts(0x115, {3}),
                t.longs(0x116, {683}),       t.longs(0x117, {static_cast<uint32_t>(preview.size())}),
                t.shorts(0x11C, {1})};
    };
    // libtiff writes an image's data, then its directory.
    Cursor c{8};
    // At byte 8; its 131,328 bytes put IFD0 at 131,336.
    const auto thumbAt = static_cast<uint32_t>(c.take(kDngThumbBytes));
    const auto at0 = static_cast<uint32_t>(c.take(Tiff::size(ifd0(0, 0, 0, 0))));
    const auto rawAt = static_cast<uint32_t>(c.take(rawBytes));
    const auto atRaw = static_cast<uint32_t>(c.take(Tiff::size(rawIfd(0))));
    const auto previewAt = static_cast<uint32_t>(c.take(preview.size()));
    const auto atPreview = static_cast<uint32_t>(c.take(Tiff::size(previewIfd(0))));
    const auto atExif = static_cast<uint32_t>(c.take(Tiff::size(exif(t, 0, 0))));
    const auto atMaker = static_cast<uint32_t>(c.take(1200));

    Sparse f;
    f.put(0, t.header(at0));
    f.put(thumbAt, randomBytes(kDngThumbBytes, rng));
    t.write(f, at0, ifd0(atRaw, atPreview, atExif, thumbAt), 0);
    t.write(f, atRaw, rawIfd(rawAt), 0);
    f.put(previewAt, preview);
    t.write(f, atPreview, previewIfd(previewAt), 0);
    t.write(f, atExif, exif(t, 1200, atMaker), 0);
    f.put(atMaker, randomBytes(1200, rng));
    f.length = c.at;
    return f;
}

// No subdirectories and no preview: IFD0 describes the raw data as one uncompressed strip. build
// passes 4032 * 3024 * 2 = 24,385,536 bytes, just what 16 bits per pixel need.
Sparse dngInIfd0(uint64_t rawBytes, uint32_t seed) {
    const Tiff t(true);
    std::mt19937 rng(seed);
    const auto ifd0 = [&](uint32_t exifAt, uint32_t rawAt) -> Entries {
        return append({t.longs(0xFE, {0}),
                       t.longs(0x100, {4032}),
                       t.longs(0x101, {3024}),
                       t.shorts(0x102, {16}),
                       t.shorts(0x103, {1}),
                       t.shorts(0x106, {32803}),
                       t.ascii(0x10F, "Google"),
                       t.ascii(0x110, "Pixel 7"),
                       t.longs(0x111, {rawAt}),
                       t.shorts(0x112, {1}),
                       t.shorts(0x115, {1}),
                       t.longs(0x116, {3024}),
                       t.longs(0x117, {static_cast<uint32_t>(rawBytes)}),
                       t.shorts(0x11C, {1}),
                       t.ascii(0x131, "HDR+ 1.0.540104767zd"),
                       t.ascii(0x132, kDate),
                       t.shorts(0x828D, {2, 2}),
                       t.bytes(0x828E, 1, {1, 0, 2, 1}),
                       t.longs(0x8769, {exifAt}),
                       t.longs(0xC61D, {1023}),
                       t.shorts(0xC61A, {64, 64, 64, 64})},
                      dngColour(t, "Google", "Pixel 7"));
    };
    Cursor c{8};
    const auto at0 = static_cast<uint32_t>(c.take(Tiff::size(ifd0(0, 0))));
    const auto atExif = static_cast<uint32_t>(c.take(Tiff::size(exif(t, 0, 0))));
    const auto atMaker = static_cast<uint32_t>(c.take(900));
    const auto rawAt = static_cast<uint32_t>(c.take(rawBytes));

    Sparse f;
    f.put(0, t.header(at0));
    t.write(f, at0, ifd0(atExif, rawAt), 0);
    t.write(f, atExif, exif(t, 900, atMaker), 0);
    f.put(atMaker, randomBytes(900, rng));
    f.length = c.at;
    return f;
}

// Keeps at as the write position, a multiple of 512 whenever a file or a run of noise starts. The
// same seed gives the same card.
Card build(const std::filesystem::path& image, uint32_t seed) {
    struct Made {
        const char* what;
        const char* extension;
        Sparse file;
        bool raw = true;
    };
    // The two ARW files share seed + 3 and the same sizes, so they differ only in the entries that
    // carry the model name. All files stand in memory at once, which costs little because their
    // raw data is a gap.
    const Made made[] = {
        {"CR2, its raw in the fourth directory", "cr2", cr2(27400000, seed + 1)},
        {"NEF (big-endian), SubIFDs of a preview and the raw", "nef", nef(false, 21400000, seed + 2)},
        {"ARW of an ILCE-7M3", "arw", arw("ILCE-7M3", 24000000, seed + 3)},
        {"ARW of a DSLR-A900", "arw", arw("DSLR-A900", 24000000, seed + 3)},
        {"ORF", "orf", orf(17400000, seed + 4)},
        {"PEF, its raw last", "pef", pef(false, 22000000, seed + 5)},
        {"PEF, its JPEG after the raw", "pef", pef(true, 22000000, seed + 6)},
        {"RW2, its preview at byte 1,536", "rw2", rw2(20200000, seed + 7)},
        {"DNG in Adobe's order (tiles)", "dng", dngAdobe("Canon", "Canon EOS R5", true, 26500000, seed + 8)},
        {"DNG in libtiff's order", "dng", dngLibtiff(20000000, seed + 9)},
        {"DNG made by NIKON", "dng", dngAdobe("NIKON CORPORATION", "NIKON Z 8", false, 20000000, seed + 10)},
        {"little-endian DNG, its raw in IFD0", "dng", dngInIfd0(4032ull * 3024 * 2, seed + 11)},
        {"CR2 of 62 MB", "cr2", cr2(58800000, seed + 12)},
        {"NEF (little-endian) of 62 MB", "nef", nef(true, 60800000, seed + 13)},
        {"ARW whose tag 330 points at the raw data", "arw", arwPointingAtRawData(10100000, seed + 14)},
        {"CR2 with an EXIF entry of an unknown type", "cr2", cr2(20000000, seed + 15, true)},
        {"DNG of 210 MB (100 megapixels)", "dng",
         dngAdobe("Hasselblad", "X2D 100C", true, 209000000, seed + 16)},
        {"JPEG behind the last RAW", "jpg", Sparse{}, false},
    };
    Card card;
    card.image = image;
    std::mt19937 rng(seed);
    // Truncates what was there, so ranges skipped below read as zeros and hold nothing of an
    // earlier image.
    std::ofstream out(image, std::ios::binary | std::ios::trunc);
    uint64_t at = 0;
    // Works on at by reference: writes whole sectors there and moves it on, so a multiple of 512
    // stays one.
    const auto noise = [&](uint64_t sectors) {
        const Bytes b = randomBytes(sectors * 512, rng);
        out.seekp(static_cast<std::streamoff>(at));
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        at += b.size();
    };
    for (const Made& m : made) {
        // 1 to 24 sectors, 512 to 12,288 bytes, so at least one sector of noise parts two files.
        noise(1 + rng() % 24);
        Sparse file = m.file;
        if (!m.raw)
            file.put(0, jpeg(480000, seed + 99));
        // Writes the pieces and seeks over the gaps between them. The skipped ranges read as
        // zeros, and file systems with sparse files need not store them.
        for (const auto& [offset, bytes] : file.pieces) {
            out.seekp(static_cast<std::streamoff>(at + offset));
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
        // at must still be the file's start here; it moves on below. The length is the exact one,
        // before rounding to a sector.
        card.files.push_back({m.what, m.extension, at, file.length, m.raw});
        // The rest of its last sector holds what lay there before.
        const uint64_t end = at + file.length;
        // Rounds up to the next sector: an end at 1000 gives (1000 + 511) / 512 = 2, so 1024, with
        // 24 bytes of tail. An end on a boundary stays put and the tail is skipped.
        at = (end + 511) / 512 * 512;
        if (at > end) {
            const Bytes tail = randomBytes(at - end, rng);
            out.seekp(static_cast<std::streamoff>(end));
            out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
        }
    }
    // Noise after the last file too, so it does not end where the image does.
    noise(1 + rng() % 24);
    // Flushes the stream's buffer before the size is set through the path.
    out.close();
    card.size = at;
    std::filesystem::resize_file(image, at);
    return card;
}

} // namespace rawcard
