/*
 * Tests TiffWalk on hand-built buffers, with no device or validator. The walk pulls its bytes
 * through a callback from Reader, which refuses reads past the buffer and counts them, so a test
 * can also bound the work done. Results are read from the layout: dataEnd is the furthest end of
 * pointed-at data, end also takes in the directories themselves, and directories lists those that
 * passed. Later tests call the lookup and entry helpers directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "TiffFile.h"
#include "signatures/TiffWalk.h"

namespace {

constexpr uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kUndefined = 7;

// Reads the file's bytes as they lie, counting the reads; past its end nothing is read.
struct Reader {
    const std::vector<uint8_t>& bytes;
    size_t reads = 0;
    // The returned function keeps this Reader's address, and the Reader refers to the caller's
    // buffer, so both must outlive every read.
    TiffWalk::Bytes fn() {
        return [this](uint64_t pos, std::span<uint8_t> out) {
            ++reads;
            // Comparing with the room left after pos, instead of adding, keeps a huge pos from
            // wrapping round and passing. A read that crosses the end fails whole, with nothing
            // copied.
            if (pos > bytes.size() || out.size() > bytes.size() - pos)
                return false;
            std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(pos), out.size(), out.begin());
            return true;
        };
    }
};

std::optional<TiffWalk::Layout> walk(const TiffFile& f, uint64_t limit = 0,
                                     const TiffWalk::Options& o = TiffWalk::Options{}) {
    Reader r{f.bytes};
    return TiffWalk::walk(r.fn(), limit ? limit : f.bytes.size(), o);
}

// A camera file's parts: IFD0 with a thumbnail strip, SubIFDs (a JPEG preview and the raw's
// strips), an EXIF directory with a maker note. Laid out with directories first or after all
// their data, the end is the same.
TiffFile cameraFile(bool big, bool directoriesLast) {
    TiffFile f(big, 200000);
    // Data: thumbnail 1000..5999, maker note 6000..6999, the SubIFD list, strip arrays and Make
    // from 7000, preview 10000..59999, raw strips 60000..189999.
    const uint32_t dirs = directoriesLast ? 190000 : 8;
    // Directories are 200 bytes apart; the largest, IFD0 with six entries, takes 78. Laid first,
    // the EXIF directory ends at 626, below the thumbnail at 1000.
    const uint32_t ifd0 = dirs, sub1 = dirs + 200, sub2 = dirs + 400, exif = dirs + 600;
    const uint32_t subList = 7000, stripOffsets = 7020, stripCounts = 7040, make = 7060;
    f.put32(4, ifd0);
    f.directory(ifd0, {{254, kLong, 1, 1},
                       {271, kAscii, 5, make},
                       {273, kLong, 1, 1000},
                       {279, kLong, 1, 5000},
                       {330, kLong, 2, subList},
                       {34665, kLong, 1, exif}});
    std::copy_n("NIKON", 5, f.bytes.begin() + make);
    f.put32(subList, sub1);
    f.put32(subList + 4, sub2);
    f.directory(sub1, {{513, kLong, 1, 10000}, {514, kLong, 1, 50000}});
    f.directory(sub2, {{273, kLong, 2, stripOffsets}, {279, kLong, 2, stripCounts}});
    // The strips lie back to back: the first ends at 125,000, where the second starts, and that
    // one ends at 190,000.
    f.put32(stripOffsets, 60000);
    f.put32(stripOffsets + 4, 125000);
    f.put32(stripCounts, 65000);
    f.put32(stripCounts + 4, 65000);
    f.directory(exif, {{37500, kUndefined, 1000, 6000}});
    return f;
}

TEST(TiffWalk, DirectoriesBeforeOrAfterTheirDataGiveTheSameEnd) {
    for (bool big : {false, true}) {
        const auto first = walk(cameraFile(big, false));
        ASSERT_TRUE(first) << big;
        EXPECT_EQ(first->end, 190000u) << big;
        EXPECT_EQ(first->dataEnd, 190000u) << big;
        EXPECT_EQ(first->directories.size(), 4u) << big;

        // Written after their data, the directories themselves are the last bytes.
        const auto last = walk(cameraFile(big, true));
        ASSERT_TRUE(last) << big;
        EXPECT_EQ(last->dataEnd, 190000u) << big;
        // The EXIF directory starts at 190,600 and takes a 2-byte count, one 12-byte entry and a
        // 4-byte next offset, so the end is 190,618.
        EXPECT_EQ(last->end, 190000u + 600 + 2 + 12 + 4) << big; // the EXIF directory lies last
        EXPECT_EQ(last->directories.size(), 4u) << big;
        EXPECT_EQ(last->directories[1].branch, TiffWalk::Branch::subIfd);
        EXPECT_EQ(last->directories[3].branch, TiffWalk::Branch::exif);
    }
}

// Every branch that fails ends alone; only IFD0 failing loses the file.
TEST(TiffWalk, BranchesEndAloneAndIfd0Decides) {
    struct Case {
        const char* what;
        std::function<void(TiffFile&)> build;
        std::optional<uint64_t> end; // none: rejected
        size_t directories;
    };
    // IFD0's own strip ends at 1000 + 1000 = 2000, the end that must remain when an added branch
    // fails.
    auto ifd0With = [](std::vector<TiffFile::Entry> more, uint32_t next = 0) {
        return [more, next](TiffFile& f) {
            std::vector<TiffFile::Entry> e{{273, kLong, 1, 1000}, {279, kLong, 1, 1000}};
            e.insert(e.end(), more.begin(), more.end());
            f.directory(8, e, next);
        };
    };
    std::vector<TiffFile::Entry> many(257, {270, kAscii, 1, 0});
    const std::vector<Case> cases{
        {"an EXIF entry of an unknown type ends the EXIF directory",
         [&](TiffFile& f) {
             ifd0With({{34665, kLong, 1, 200}})(f);
             // The maker note alone would end at 5100. The end stays 2000, so a valid entry adds
             // nothing when another entry fails its directory.
             f.directory(200, {{37500, kUndefined, 100, 5000}, {0xA000, 129, 4, 0}});
         },
         2000, 1},
        {"a tag 330 that points at raw data",
         [&](TiffFile& f) {
             ifd0With({{330, kLong, 1, 1000}})(f);
             // The fill reads as a count of 0xA5A5, or 42,405 entries, far over the 256 allowed.
             std::fill(f.bytes.begin() + 1000, f.bytes.begin() + 2000, 0xA5);
         },
         2000, 1},
        {"a SubIFD into zeros", ifd0With({{330, kLong, 1, 3000}}), 2000, 1},
        {"a chain that loops back, a SubIFD that is its own directory",
         [&](TiffFile& f) {
             // Offset 8 is IFD0 itself, while the directory at 200 names itself as SubIFD and 8 as
             // next. Each is listed once, which leaves two.
             ifd0With({{330, kLong, 1, 8}}, 200)(f);
             f.directory(200, {{273, kLong, 1, 100}, {330, kLong, 1, 200}}, 8);
         },
         2000, 2},
        {"a SubIFD past the volume", ifd0With({{330, kLong, 1, 9000}}), 2000, 1},
        {"a SubIFD of 257 entries",
         [&](TiffFile& f) {
             ifd0With({{330, kLong, 1, 200}})(f);
             f.directory(200, many);
         },
         2000, 1},
        {"IFD0 of 257 entries", [&](TiffFile& f) { f.directory(8, many); }, std::nullopt, 0},
        {"IFD0 with an entry of count 0", ifd0With({{270, kAscii, 0, 0}}), std::nullopt, 0},
        {"IFD0 at an odd offset",
         [&](TiffFile& f) {
             f.put32(4, 9);
             f.directory(9, {{273, kLong, 1, 1000}});
         },
         std::nullopt, 0},
        {"IFD0 past the volume", [&](TiffFile& f) { f.put32(4, 8190); }, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        TiffFile f(false, 8192);
        c.build(f);
        const auto l = walk(f);
        ASSERT_EQ(l.has_value(), c.end.has_value()) << c.what;
        if (!l)
            continue;
        EXPECT_EQ(l->dataEnd, *c.end) << c.what;
        EXPECT_EQ(l->directories.size(), c.directories) << c.what;
    }
}

TEST(TiffWalk, StripsTilesAndJpegCountFirstAndLast) {
    TiffFile f(true, 8192);
    // Strips listed out of order: the first one lies last.
    f.directory(8, {{273, kLong, 3, 400}, {279, kShort, 3, 500}, {513, kLong, 1, 600}, {514, kLong, 1, 50}});
    // The first strip ends at 7000 + 900 = 7900 and the last at 2000 + 100 = 2100, so taking only
    // the last would miss the end. The counts are SHORTs, so the third is at 504.
    f.put32(400, 7000);
    f.put32(404, 1000);
    f.put32(408, 2000);
    f.put16(500, 900);
    f.put16(504, 100);
    auto l = walk(f);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->dataEnd, 7900u);

    TiffFile tiles(false, 8192);
    // The last tile ends at 3000 + 2000 = 5000 and the JPEG at 6000 + 2000 = 8000.
    tiles.directory(
        8, {{324, kLong, 2, 400}, {325, kLong, 2, 500}, {513, kLong, 1, 6000}, {514, kLong, 1, 2000}});
    tiles.put32(400, 1000);
    tiles.put32(404, 3000);
    tiles.put32(500, 2000);
    tiles.put32(504, 2000);
    l = walk(tiles);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->dataEnd, 8000u); // the JPEG after the tiles
}

TEST(TiffWalk, CapsEndTheWalkWithWhatItFound) {
    // A chain of 100 directories, each a sector on.
    TiffFile chain(false, 101 * 512);
    // Directory i has a strip ending at 512 * i + 110, so dataEnd tells which one was walked last:
    // index 63, the 64th, gives 32,366. The chain itself ends properly with next 0; only the cap
    // cuts it short.
    for (uint32_t i = 0; i < 100; ++i)
        chain.directory(512 * i + 8, {{273, kLong, 1, 512 * i + 100}, {279, kLong, 1, 10}},
                        i + 1 < 100 ? 512 * (i + 1) + 8 : 0);
    Reader r{chain.bytes};
    auto l = TiffWalk::walk(r.fn(), chain.bytes.size());
    ASSERT_TRUE(l);
    EXPECT_EQ(l->directories.size(), TiffWalk::kMostDirectories);
    EXPECT_EQ(l->chainLength, TiffWalk::kMostDirectories);
    EXPECT_TRUE(l->capped);
    EXPECT_EQ(l->dataEnd, 512u * 63 + 110);
    EXPECT_LE(r.reads, 3 * TiffWalk::kMostDirectories);

    // Directories of 256 entries: eight fill the entry cap, the ninth is left.
    TiffFile full(false, 10 * 4096);
    std::vector<TiffFile::Entry> e(256, {270, kAscii, 1, 0});
    for (uint32_t i = 0; i < 10; ++i) {
        // A directory of 256 entries takes 3,078 bytes and ends 3,086 into its 4,096-byte block,
        // below the strip at 3,200. Eight of them hold 2,048 entries.
        e[0] = {273, kLong, 1, 4096 * i + 3200};
        full.directory(4096 * i + 8, e, i + 1 < 10 ? 4096 * (i + 1) + 8 : 0);
    }
    l = walk(full);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->directories.size(), 8u);
    EXPECT_EQ(l->entries.size(), TiffWalk::kMostEntries);
    EXPECT_TRUE(l->capped);

    // A SubIFDs list of a billion offsets is read no further than the cap.
    TiffFile list(false, 8192);
    list.directory(8, {{273, kLong, 1, 100}, {330, kLong, 1000000000, 400}});
    Reader lr{list.bytes};
    // The limit lies above the list's claimed end, 400 + 4,000,000,000, so the cap and not the
    // limit has to stop the reading.
    l = TiffWalk::walk(lr.fn(), UINT32_MAX * 8ull);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->directories.size(), 1u);
    EXPECT_LE(lr.reads, 10u);
}

// Offsets and counts at their largest add up without wrapping.
TEST(TiffWalk, PositionsSaturate) {
    TiffFile f(false, 4096);
    // Type 12 takes 8 bytes a value, so the third entry ends far beyond 32 bits and past the
    // strip's 2 * UINT32_MAX. The walk reports that end uncut, though the limit is 4,096.
    f.directory(
        8, {{273, kLong, 1, UINT32_MAX}, {279, kLong, 1, UINT32_MAX}, {270, 12, UINT32_MAX, 0xFFFFFFF0}});
    const auto l = walk(f);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->dataEnd, 0xFFFFFFF0ull + 8ull * UINT32_MAX);
    EXPECT_EQ(l->end, l->dataEnd);
}

TEST(TiffWalk, PanasonicRawDataOffsetStandsInForStripsPastTheVolume) {
    TiffFile f(false, 8192);
    f.bytes[2] = 'U', f.bytes[3] = 0;
    // The strip offset is past the 8,192-byte limit. Without the option it is still used; with it,
    // entry 0x118 gives 2000 + 6000 = 8000.
    f.directory(8, {{273, kLong, 1, 90000000}, {279, kLong, 1, 6000}, {0x118, kLong, 1, 2000}});
    EXPECT_EQ(walk(f)->dataEnd, 90006000u);
    TiffWalk::Options o;
    o.rawDataOffset = true;
    EXPECT_EQ(walk(f, 0, o)->dataEnd, 8000u);
    // Where the strips lie inside, they stand.
    f.directory(8, {{273, kLong, 1, 1000}, {279, kLong, 1, 6000}, {0x118, kLong, 1, 2000}});
    EXPECT_EQ(walk(f, 0, o)->dataEnd, 7000u);
}

TEST(TiffWalk, LookupsForTheMakerTests) {
    TiffFile f(true, 8192);
    // Entry 271 points at its text, while 272 holds four bytes in the field itself: A, B, 1 and a
    // NUL in big-endian order.
    f.directory(8, {{271, kAscii, 5, 300},
                    {272, kAscii, 4, 0x41423100},
                    {273, kLong, 1, 1000},
                    {330, kLong, 1, 400},
                    {0xC612, kByte, 4, 0x01040000},
                    {34665, kLong, 1, 500}});
    std::copy_n("SONY", 5, f.bytes.begin() + 300);
    f.directory(400, {{273, kLong, 1, 2000}, {279, kLong, 1, 10}});
    f.directory(500, {{37500, kUndefined, 8, 600}});
    Reader r{f.bytes};
    const auto l = TiffWalk::walk(r.fn(), f.bytes.size());
    ASSERT_TRUE(l);
    const TiffWalk::Directory& ifd0 = l->ifd0();
    ASSERT_TRUE(l->find(ifd0, 271));
    EXPECT_EQ(TiffWalk::text(r.fn(), f.bytes.size(), *l->find(ifd0, 271)), "SONY");
    EXPECT_EQ(TiffWalk::text(r.fn(), f.bytes.size(), *l->find(ifd0, 272)), "AB1");
    EXPECT_EQ(TiffWalk::value(r.fn(), true, f.bytes.size(), *l->find(ifd0, 0xC612), 1), 4u);
    EXPECT_TRUE(l->find(ifd0, TiffWalk::kTagSubIFDs));
    // The SubIFD is listed before the EXIF directory, so the one with the maker note has index 2.
    EXPECT_EQ(l->firstWith(TiffWalk::kTagMakerNote), &l->directories[2]);
    EXPECT_EQ(l->firstWith(TiffWalk::kTagDngVersion), &ifd0);
    EXPECT_FALSE(l->firstWith(0x0118));
    EXPECT_EQ(l->chainLength, 1u);
    EXPECT_EQ(l->dataEnd, 2010u);
    // Nothing past the volume is read.
    EXPECT_EQ(TiffWalk::text(r.fn(), 200, *l->find(ifd0, 271)), "");
}

TEST(TiffWalk, NoHeaderOrNoReadIsNoFile) {
    TiffFile f(false);
    f.directory(8, {{273, kLong, 1, 100}});
    // Only this byte changes, and putting it back makes the file pass, so the refusal comes from
    // the header.
    f.bytes[0] = 'X';
    EXPECT_FALSE(walk(f));
    f.bytes[0] = 'I';
    EXPECT_TRUE(walk(f));
    EXPECT_FALSE(TiffWalk::walk([](uint64_t, std::span<uint8_t>) { return false; }, 4096));
    TiffWalk::Options stop;
    // A stop that is true from the outset gives no layout, as a failed read does.
    stop.stop = [] { return true; };
    EXPECT_FALSE(walk(f, 0, stop));
}

TEST(TiffWalk, EntryAndDirectoryTests) {
    using E = TiffWalk::Entry;
    TiffWalk::Directory d;
    EXPECT_TRUE(TiffWalk::directoryPasses(d, {}, true)) << "a directory without entries passes";
    // An odd next offset fails only while the last argument asks for offset checks.
    d.next = 3;
    EXPECT_FALSE(TiffWalk::directoryPasses(d, {}, true));
    EXPECT_TRUE(TiffWalk::directoryPasses(d, {}, false)) << "without offset checks";
    // Three 2-byte values need 6 bytes, so 7 is an offset; two fit in the field, where 7 is just
    // data.
    EXPECT_FALSE(TiffWalk::entryPasses(E{273, 8, 3, 7, {}})) << "SSHORT array at an odd offset";
    EXPECT_TRUE(TiffWalk::entryPasses(E{273, 8, 2, 7, {}})) << "two SSHORTs fit in the field";
    EXPECT_FALSE(TiffWalk::entryPasses(E{273, 9, 2, 7, {}}));
    EXPECT_TRUE(TiffWalk::entryPasses(E{273, 12, 1, 7, {}})) << "only word and long arrays must be even";
    EXPECT_FALSE(TiffWalk::entryPasses(E{273, 13, 1, 8, {}}));
    EXPECT_FALSE(TiffWalk::entryPasses(E{273, 3, 0, 8, {}}));
}

} // namespace
