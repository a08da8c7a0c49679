#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <zlib.h>

#include "TestImage.h"
#include "common/ByteOrder.h"
#include "signatures/Sig.h"
#include "signatures/SigTypes.h"

// Whatever walks one validator ran before, a walk that lands where an earlier one went gives what
// a validator that never walked gives: the same size, skip, confirmed and vouched bytes. Disks
// whose walks meet, each asked in several orders.
namespace {

constexpr uint32_t kSector = 512;
constexpr uint64_t kAll = UINT64_MAX; // vouched for to the end

void put(std::vector<uint8_t>& d, size_t at, uint32_t be, const char* type) {
    storeBE32(d.data() + at, be);
    std::copy_n(type, 4, d.begin() + static_cast<std::ptrdiff_t>(at) + 4);
}

uint32_t crcOf(const std::vector<uint8_t>& d, size_t from, size_t to) {
    return static_cast<uint32_t>(crc32(0, d.data() + from, static_cast<uInt>(to - from)));
}

// A PNG signature and a header chunk of 1 by 1 pixels at `at`; its chunks start at at + 33.
void pngHead(std::vector<uint8_t>& d, size_t at) {
    std::copy_n("\x89PNG\r\n\x1a\n", 8, d.begin() + static_cast<std::ptrdiff_t>(at));
    put(d, at + 8, 13, "IHDR");
    storeBE32(d.data() + at + 16, 1);
    storeBE32(d.data() + at + 20, 1);
    d[at + 24] = 8;
    d[at + 25] = 2;
    std::fill_n(d.begin() + static_cast<std::ptrdiff_t>(at) + 26, 3, 0);
}

enum class Crc { holds, fails, asLaid };

// A chunk at `at` that ends at `end` (its data the bytes already there); gives `end`.
size_t chunk(std::vector<uint8_t>& d, size_t at, size_t end, const char* type, Crc crc = Crc::holds) {
    put(d, at, static_cast<uint32_t>(end - at - 12), type);
    if (crc != Crc::asLaid)
        storeBE32(d.data() + end - 4, crcOf(d, at + 4, end - 4) ^ (crc == Crc::fails ? 1u : 0u));
    return end;
}

size_t iend(std::vector<uint8_t>& d, size_t at) {
    put(d, at, 0, "IEND");
    storeBE32(d.data() + at + 8, 0xAE426082);
    return at + 12;
}

// Makes the CRC of the chunk at `at` ending at `end` the value its last four bytes already hold
// (another chunk's, where two chains meet), by setting the four data bytes at `patch`: CRC-32 is
// affine in the data, and flipping bits within 32 in a row always changes it.
void forgeCrc(std::vector<uint8_t>& d, size_t at, size_t end, size_t patch) {
    const auto crc = [&] { return crcOf(d, at + 4, end - 4); };
    const uint32_t want = loadBE32(d.data() + end - 4);
    std::vector<std::pair<uint32_t, uint32_t>> basis; // (effect on the CRC, bits flipped)
    const uint32_t base = crc();
    for (uint32_t bit = 0; bit < 32; ++bit) {
        d[patch + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        uint32_t effect = crc() ^ base, flips = 1u << bit;
        d[patch + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        for (const auto& [e, f] : basis)
            if ((effect ^ e) < effect) {
                effect ^= e;
                flips ^= f;
            }
        basis.emplace_back(effect, flips);
        std::sort(basis.begin(), basis.end(), std::greater<>());
    }
    uint32_t need = base ^ want, flips = 0;
    for (const auto& [e, f] : basis)
        if ((need ^ e) < need) {
            need ^= e;
            flips ^= f;
        }
    ASSERT_EQ(need, 0u);
    for (uint32_t bit = 0; bit < 32; ++bit)
        if (flips >> bit & 1)
            d[patch + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    ASSERT_EQ(crc(), want);
}

// PNGs in sectors 0 and 1 whose chains meet at 600: sector 0's text chunk jumps sector 1 (its
// CRC is sector 1's text chunk's, so it fails unless forged), sector 1's short one ends there too.
// Then, by variant: the reproducer's image data over sectors 2 and 3 to an IEND; the same with a
// chunk after it whose CRC fails; or, with sector 0's chunk forged whole, a chunk to 1024 and
// chunks from that sector start on, the last but one failing.
enum class Meet { reproducer, failsLater, headerAtSectorStart };

std::vector<uint8_t> pngsMeeting(Meet variant) {
    TestImage image(8, 11);
    std::vector<uint8_t>& d = image.bytes;
    pngHead(d, 0);
    pngHead(d, 512);
    chunk(d, 545, 600, "tEXt");
    switch (variant) {
    case Meet::reproducer:
        iend(d, chunk(d, 600, 2000, "IDAT"));
        break;
    case Meet::failsLater:
        iend(d, chunk(d, chunk(d, 600, 1600, "IDAT"), 2600, "IDAT", Crc::fails));
        break;
    case Meet::headerAtSectorStart:
        iend(d, chunk(d, chunk(d, chunk(d, 600, 1024, "IDAT"), 2000, "IDAT"), 3000, "IDAT", Crc::fails));
        break;
    }
    chunk(d, 33, 600, "tEXt", Crc::asLaid);
    if (variant == Meet::headerAtSectorStart)
        forgeCrc(d, 33, 600, 100);
    return d;
}

// PNGs in sectors 0, 1 and 2 whose chains meet before 1536 and run on in chunks of 60,000 bytes
// past what a budget of 1 MiB lets any of them walk: a chunk ends 100 bytes past the first walk's
// bound (inside the second's), the next 600 past it (inside the third's), then one more to an
// IEND none reaches. Either of the two chunks that end inside a later walk's bound fails its CRC.
constexpr uint64_t kMiB = 1 << 20;
constexpr uint64_t kFirstCutData = 1536 + 16 * 60000 + kSector; // the first cut chunk's data's first sector start

std::vector<uint8_t> pngsCutByBudget(bool firstCutChunkFails) {
    TestImage image(2 * kMiB / kSector + 16, 12);
    std::vector<uint8_t>& d = image.bytes;
    pngHead(d, 0);
    pngHead(d, 512);
    pngHead(d, 1024);
    chunk(d, 1057, 1536, "tEXt");
    chunk(d, 600, 1536, "tEXt", Crc::asLaid);
    forgeCrc(d, 600, 1536, 700);
    chunk(d, 545, 600, "tEXt");
    chunk(d, 33, 600, "tEXt", Crc::asLaid);
    forgeCrc(d, 33, 600, 100);
    const size_t cut0 = kMiB + 100, cut1 = kMiB + 600;
    size_t at = 1536;
    while (cut0 - at > 120000)
        at = chunk(d, at, at + 60000, "IDAT");
    chunk(d, at, cut0, "IDAT", firstCutChunkFails ? Crc::fails : Crc::holds);
    chunk(d, cut0, cut1, "IDAT", firstCutChunkFails ? Crc::holds : Crc::fails);
    iend(d, chunk(d, cut1, kMiB + 3000, "IDAT"));
    return d;
}

// Movies in sectors 0 and 1 (a file type box, a free atom) whose chains meet at 600, then a free
// atom to the sector start at 1024 and a movie atom there, its one child filling it; by variant
// media data over sector 3 follows, and another movie atom.
std::vector<uint8_t> moviesMeeting(bool mediaAfter) {
    TestImage image(8, 13);
    std::vector<uint8_t>& d = image.bytes;
    const auto moov = [&](size_t at, uint32_t size) {
        put(d, at, size, "moov");
        put(d, at + 8, size - 8, "mvhd");
        return at + size;
    };
    for (const size_t at : {size_t{0}, size_t{512}}) {
        put(d, at, 24, "ftyp");
        std::copy_n("qt  ", 4, d.begin() + static_cast<std::ptrdiff_t>(at) + 8);
        put(d, at + 24, static_cast<uint32_t>(600 - at - 24), "free");
    }
    put(d, 600, 424, "free");
    size_t end = moov(1024, 76);
    if (mediaAfter) {
        put(d, end, 1500, "mdat");
        end = moov(end + 1500, 100);
    }
    std::fill_n(d.begin() + static_cast<std::ptrdiff_t>(end), 8, 0);
    return d;
}

// Chunk headers written into a disk: lengths little-endian (RIFF) or big-endian (FORM).
struct ChunkHeaders {
    std::vector<uint8_t>& d;
    bool big;
    void id(size_t at, const char* text) const {
        std::copy_n(text, 4, d.begin() + static_cast<std::ptrdiff_t>(at));
    }
    void length(size_t at, size_t v) const {
        for (int i = 0; i < 4; ++i)
            d[at + (big ? 3 - i : i)] = static_cast<uint8_t>(v >> (8 * i));
    }
    // A chunk at `at` of `size` bytes after its header; gives where it ends.
    size_t chunk(size_t at, const char* type, size_t size) const {
        id(at, type);
        length(at + 4, size);
        return at + 8 + size;
    }
};

// RIFF (or FORM) files in sectors 0 and 1 whose chunk chains meet at a chunk header at the
// sector start 1024 (a chunk in sector 0 jumps sector 1's start), then a data chunk to 2000.
// By variant: both state 2000 as their end; both state 4000 and the chain breaks at 2000
// (zeros); both are AIFFs; or the file in sector 0 is an AVI whose RIFF ends at 2000 where an
// AVIX part follows to 3000, the one in sector 1 a WAVE that states 3000.
enum class Riff { reached, broken, form, openDml };

std::vector<uint8_t> riffsMeeting(Riff variant) {
    TestImage image(8, 14);
    std::vector<uint8_t>& d = image.bytes;
    const bool big = variant == Riff::form;
    const ChunkHeaders h{d, big};
    const auto id = [&](size_t at, const char* text) { h.id(at, text); };
    const auto chunk = [&](size_t at, size_t end, const char* type) {
        return h.chunk(at, type, end - at - 8);
    };
    const size_t end = variant == Riff::broken ? 4000 : variant == Riff::openDml ? 3000 : 2000;
    for (const size_t at : {size_t{0}, size_t{512}}) {
        const bool avi = variant == Riff::openDml && at == 0;
        chunk(at, avi ? 2000 : end, big ? "FORM" : "RIFF");
        id(at + 8, big ? "AIFF" : avi ? "AVI " : "WAVE");
        chunk(at + 12, at + 36, big ? "COMM" : "fmt ");
        d[at + 20] = 1; // PCM
        d[at + 21] = 0;
        chunk(at + 36, 1024, "JUNK");
    }
    chunk(1024, 2000, big ? "SSND" : "data");
    if (variant == Riff::broken)
        std::fill_n(d.begin() + 2000, 8, 0);
    if (variant == Riff::openDml) {
        chunk(2000, 3000, "RIFF");
        id(2008, "AVIX");
        chunk(2012, 3000, "LIST");
    }
    return d;
}

// RIFF (or FORM) files in sectors 0, 1 and 2 over one chain of JUNK chunks, each from 12 bytes
// into a sector to 12 into the next (jumping its header), on to sector 9, then zeros. By variant:
// WAVEs stating ends nearer than the one before, inside the chain; AVIs in sectors 0 and 2 whose
// lengths were never written, their movi lists entered and their frames leading into the chain,
// beside a WAVE in sector 1 (whose chain enters sector 2's movi list as well); AVIs in sectors 0
// and 1 ending at 2060, where AVIX parts follow (50 of 12 bytes, one holding a list, one whose
// length was never written holding a frame), beside a WAVE in sector 2 that steps over them as
// chunks; FORMs of length 0, of a length the chain reaches, and shorter than their first chunk.
enum class Chain { descending, unfinished, parts, forms };

std::vector<uint8_t> riffChain(Chain variant) {
    TestImage image(16, 15);
    std::vector<uint8_t>& d = image.bytes;
    const bool big = variant == Chain::forms;
    const ChunkHeaders h{d, big};
    const auto id = [&](size_t at, const char* text) { h.id(at, text); };
    const auto chunk = [&](size_t at, const char* type, uint32_t size) { return h.chunk(at, type, size); };
    for (size_t s = 0; s < 10; ++s) {
        std::fill_n(d.begin() + static_cast<std::ptrdiff_t>(s * 512), 12, 0);
        chunk(s * 512 + 12, "JUNK", 504);
    }
    std::fill(d.begin() + 9 * 512 + 12, d.end(), 0);
    const auto header = [&](size_t s, const char* type, uint32_t end) {
        chunk(s * 512, big ? "FORM" : "RIFF", end == 0 ? 0 : end - static_cast<uint32_t>(s) * 512 - 8);
        id(s * 512 + 8, type);
    };
    switch (variant) {
    case Chain::descending:
        header(0, "WAVE", 4700);
        header(1, "WAVE", 3100);
        header(2, "WAVE", 1700);
        break;
    case Chain::unfinished:
        for (const size_t s : {size_t{0}, size_t{2}}) {
            header(s, "AVI ", 0);
            chunk(s * 512 + 12, "LIST", 0);
            id(s * 512 + 20, "movi");
            chunk(s * 512 + 24, "00dc", 492);
        }
        header(1, "WAVE", 3100);
        break;
    case Chain::parts: {
        header(0, "AVI ", 2060);
        header(1, "AVI ", 2060);
        header(2, "WAVE", 6000);
        size_t at = 2060;
        for (int i = 0; i < 50; ++i) {
            chunk(at, "RIFF", 4);
            id(at + 8, "AVIX");
            at += 12;
        }
        chunk(at, "RIFF", 4 + 308);
        id(at + 8, "AVIX");
        at = chunk(at + 12, "LIST", 300);
        chunk(at, "RIFF", 0);
        id(at + 8, "AVIX");
        at = chunk(at + 12, "00dc", 100);
        std::fill(d.begin() + static_cast<std::ptrdiff_t>(at), d.end(), 0);
        break;
    }
    case Chain::forms:
        header(0, "AIFF", 0);
        header(1, "AIFF", 9 * 512 + 12);
        header(2, "AIFC", 2 * 512 + 14);
        break;
    }
    return d;
}

struct Ask {
    uint64_t block;
    uint32_t type;
    uint32_t budgetMB = 20;
};

struct Answer {
    bool accepted;
    uint64_t size;
    bool skip;
    uint64_t skipSize;
    bool claimed;
    uint64_t confirmed;
    uint64_t vouched;
    bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Answer& a) {
    return os << "{accepted " << a.accepted << ", size " << a.size << ", skip " << a.skip << "/" << a.skipSize
              << ", claimed " << a.claimed << ", confirmed " << a.confirmed << ", vouched " << a.vouched << "}";
}

std::string named(const Ask& a) {
    const std::map<uint32_t, std::string> names = {
        {SigTypePNG, "png"}, {SigTypeMOV, "mov"}, {SigTypeMP4, "mp4"}, {SigType3GPP, "3gp"},
        {SigTypeWAV, "wav"}, {SigTypeAIFF, "aif"},  {SigTypeAVI, "avi"}};
    return names.at(a.type) + "@" + std::to_string(a.block);
}

Answer ask(SigValidator& v, const Ask& a) {
    Sig sig;
    sig.setTypeOfFile(a.type);
    sig.setDefaultSize(a.budgetMB);
    const bool accepted = v.runCheckForSig(sig, 0, nullptr, a.block);
    return {accepted,        sig.foundSize(),    sig.skipFileSize(), sig.skipSize(),
            v.endClaimed(), v.confirmedBytes(), v.vouchedBytes()};
}

// A disk, the orders its candidates are asked in by one validator, and what a fresh validator
// vouches for where the case shows it (so that no row passes by vouching for nothing anywhere).
// Walked kinds of their own add rows here.
struct Row {
    const char* what;
    std::function<std::vector<uint8_t>()> disk;
    std::vector<std::vector<Ask>> orders;
    std::vector<std::pair<Ask, uint64_t>> vouched;
    std::vector<std::pair<Ask, uint64_t>> ends = {}; // and where the files end on the disk, where the case is about it
};

using WalkPurity = OneFileImage;

TEST_F(WalkPurity, SharedWalksAnswerAsFreshOnesInAnyOrder) {
    const Ask png0{0, SigTypePNG}, png1{1, SigTypePNG};
    const Ask cut0{0, SigTypePNG, 1}, cut1{1, SigTypePNG, 1}, cut2{2, SigTypePNG, 1};
    const Ask mov0{0, SigTypeMOV}, mov1{1, SigTypeMOV}, mp40{0, SigTypeMP4}, mp41{1, SigTypeMP4},
        gp1{1, SigType3GPP};
    const std::vector<std::vector<Ask>> pngOrders = {{png0, png1}, {png1, png0}, {png0, png1, png0}};
    const std::vector<std::vector<Ask>> cutOrders = {{cut0, cut1, cut2}, {cut0, cut2}, {cut1, cut2},
                                                     {cut0, cut1}, {cut2, cut1, cut0}, {cut0, png1, cut2}};
    const Ask wav0{0, SigTypeWAV}, wav1{1, SigTypeWAV}, aif0{0, SigTypeAIFF}, aif1{1, SigTypeAIFF},
        avi0{0, SigTypeAVI};
    const std::vector<std::vector<Ask>> wavOrders = {{wav0, wav1}, {wav1, wav0}, {wav0, wav1, wav0}};
    const std::vector<std::vector<Ask>> aifOrders = {{aif0, aif1}, {aif1, aif0}, {aif0, aif1, aif0}};
    const std::vector<std::vector<Ask>> aviOrders = {{avi0, wav1}, {wav1, avi0}, {avi0, wav1, avi0}};
    const Ask wav2{2, SigTypeWAV}, avi1{1, SigTypeAVI}, avi2{2, SigTypeAVI}, aif2{2, SigTypeAIFF};
    const std::vector<std::vector<Ask>> threeWavOrders = {
        {wav0, wav1, wav2}, {wav2, wav1, wav0}, {wav1, wav0, wav2}, {wav0, wav2, wav1}, {wav1, wav2, wav0, wav1}};
    const std::vector<std::vector<Ask>> unfinishedOrders = {
        {avi0, wav1, avi2}, {wav1, avi0, avi2}, {avi2, wav1, avi0}, {avi0, avi2, wav1}};
    const std::vector<std::vector<Ask>> partOrders = {
        {avi0, avi1, wav2}, {wav2, avi0, avi1}, {avi1, avi0, wav2}, {avi0, wav2, avi1, avi0}};
    const std::vector<std::vector<Ask>> formOrders = {
        {aif0, aif1, aif2}, {aif2, aif1, aif0}, {aif1, aif0, aif2}, {aif0, aif2, aif1}};
    const std::vector<std::vector<Ask>> movieOrders = {{mov0, mov1}, {mov0, mp41}, {mov0, mp40, mov1},
                                                       {mp40, mov1}, {mp41, mov0}, {mov1, mov0, gp1}};
    const Row rows[] = {
        {"png: chains meet, image data vouched after", [] { return pngsMeeting(Meet::reproducer); }, pngOrders,
         {{png0, 512}, {png1, kAll}}},
        {"png: chains meet, a chunk after fails its CRC", [] { return pngsMeeting(Meet::failsLater); },
         pngOrders, {{png0, 512}, {png1, 2048 - 512}}},
        {"png: chains meet, a chunk header at a sector start after",
         [] { return pngsMeeting(Meet::headerAtSectorStart); }, pngOrders, {{png0, 2048}, {png1, 2048 - 512}}},
        {"png: budgets cut the chains, the first cut chunk fails", [] { return pngsCutByBudget(true); },
         cutOrders, {{cut0, kAll}, {cut1, kFirstCutData - 512}, {cut2, kFirstCutData - 1024}}},
        {"png: budgets cut the chains, the second cut chunk fails", [] { return pngsCutByBudget(false); },
         cutOrders, {{cut0, kAll}, {cut1, kAll}, {cut2, kMiB - 512}}},
        {"movies: chains meet, an atom at a sector start after", [] { return moviesMeeting(false); },
         movieOrders, {{mov0, 512}, {mov1, kAll}, {mp41, kAll}}},
        {"movies: chains meet, media data after", [] { return moviesMeeting(true); }, movieOrders,
         {{mov0, 512}, {mov1, 1024}}},
        {"riff: chains meet at a chunk header at a sector start, the stated end reached",
         [] { return riffsMeeting(Riff::reached); }, wavOrders, {{wav0, 512}, {wav1, 1024}}},
        {"riff: chains meet, then break before the stated end", [] { return riffsMeeting(Riff::broken); },
         wavOrders, {{wav0, 512}, {wav1, 1024}}},
        {"form: chains meet at a chunk header at a sector start", [] { return riffsMeeting(Riff::form); },
         aifOrders, {{aif0, 512}, {aif1, 1024}}},
        {"riff: an AVI's AVIX part, a WAVE's chunk", [] { return riffsMeeting(Riff::openDml); }, aviOrders,
         {{avi0, 512}, {wav1, 1024}}},
        {"riff: one chain, stated ends nearer than the walk's before", [] { return riffChain(Chain::descending); },
         threeWavOrders, {{wav0, 512}, {wav2, 512}}, {{wav0, 4700}, {wav1, 3100}, {wav2, 1700}}},
        {"riff: films never finished entering their movi lists, a WAVE's chunks",
         [] { return riffChain(Chain::unfinished); }, unfinishedOrders, {{avi0, 512}, {wav1, 512}},
         {{avi0, 4620}, {wav1, 4620}, {avi2, 4620}}},
        {"riff: AVIX parts after two films' end, a WAVE's chunks", [] { return riffChain(Chain::parts); },
         partOrders, {{avi0, 512}, {wav2, 512}}, {{avi0, 3100}, {avi1, 3100}, {wav2, 3100}}},
        {"form: lengths 0, reached and short over one chain", [] { return riffChain(Chain::forms); }, formOrders,
         {{aif0, 512}, {aif2, 512}}, {{aif0, 4620}, {aif1, 4620}, {aif2, 4620}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TestImage image(0, 0, false);
        image.bytes = row.disk();
        if (HasFatalFailure())
            return;
        const auto media = image.open(dir / ("purity" + std::to_string(++count_)));
        const auto fresh = [&](const Ask& a) {
            SigValidator v(wholeImage(media.get()));
            return ask(v, a);
        };
        for (const auto& [a, vouched] : row.vouched) {
            const Answer f = fresh(a);
            EXPECT_TRUE(f.accepted) << named(a);
            EXPECT_EQ(f.vouched, vouched) << named(a);
        }
        for (const auto& [a, end] : row.ends)
            EXPECT_EQ(a.block * kSector + fresh(a).size, end) << named(a);
        for (const auto& order : row.orders) {
            std::string trace;
            for (const Ask& a : order)
                trace += named(a) + " ";
            SCOPED_TRACE(trace);
            SigValidator shared(wholeImage(media.get()));
            for (const Ask& a : order)
                EXPECT_EQ(ask(shared, a), fresh(a)) << named(a);
        }
    }
}

} // namespace
