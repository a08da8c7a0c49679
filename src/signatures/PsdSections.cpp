/*
 * Walks a version-1 document from its fixed header through three length-led sections to the image
 * data, and works out where that data ends when the compression word is 0 or 1. Positions are
 * counted from the document's first byte; base serves only to turn them into sector numbers for
 * the shared RowTables. A failed read, a refused header or a section past limit gives no layout at
 * all, while image data whose end can't be settled still gives a layout, with end unset.
 */
#include "signatures/PsdSections.h"

#include <algorithm>
#include <array>

#include "common/ByteOrder.h"
#include "common/SectorNumbering.h"

namespace {

constexpr uint32_t kLargestSide = 30000; // a PSB's sides go further
constexpr uint16_t kMostChannels = 56;

// out is written only on success, so a caller must not use it after false.
bool be16(const PsdSections::Bytes& bytes, uint64_t pos, uint16_t& out) {
    std::array<uint8_t, 2> b{};
    if (!bytes(pos, b))
        return false;
    out = loadBE16(b.data());
    return true;
}

bool be32(const PsdSections::Bytes& bytes, uint64_t pos, uint32_t& out) {
    std::array<uint8_t, 4> b{};
    if (!bytes(pos, b))
        return false;
    out = loadBE32(b.data());
    return true;
}

} // namespace

// The pointer leads into the map and holds until keep next clears it or overwrites that sector's
// entry.
const PsdSections::RowTables::Words* PsdSections::RowTables::find(uint64_t sector, unsigned phase) const {
    const auto it = sectors_.find(sector);
    return it == sectors_.end() ? nullptr : &it->second[phase & 1];
}

void PsdSections::RowTables::keep(uint64_t sector, std::span<const uint8_t> bytes) {
    // A full map is emptied whole before the insert, so a find straight after keep succeeds.
    if (sectors_.size() >= kMostSectors)
        sectors_.clear();
    std::array<Words, 2> words{};
    // Each pair of neighbouring bytes is taken as a word, so both alignments are summed in one
    // pass: 512 bytes give 256 words at phase 0 and 255 at phase 1. A word that straddles two
    // sectors is in neither sum.
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        const uint16_t w = loadBE16(bytes.data() + i);
        Words& to = words[i & 1];
        to.sum += w;
        to.least = std::min(to.least, w);
        to.most = std::max(to.most, w);
    }
    sectors_[sector] = words;
}

std::optional<PsdSections::Layout> PsdSections::read(const Bytes& bytes, uint64_t limit, uint64_t base,
                                                     uint32_t bytesPerSector, RowTables& tables,
                                                     const std::function<bool()>& stopRequested) {
    std::array<uint8_t, 26> head{};
    if (!bytes(0, head) || loadBE32(head.data()) != 0x38425053 || loadBE16(head.data() + 4) != 1)
        return std::nullopt;
    for (size_t i = 6; i < 12; ++i)
        if (head[i] != 0)
            return std::nullopt;
    Layout l;
    l.channels = loadBE16(head.data() + 12);
    l.height = loadBE32(head.data() + 14);
    l.width = loadBE32(head.data() + 18);
    l.depth = loadBE16(head.data() + 22);
    l.mode = loadBE16(head.data() + 24);
    if (l.channels == 0 || l.channels > kMostChannels || l.height == 0 || l.height > kLargestSide ||
        l.width == 0 || l.width > kLargestSide ||
        (l.depth != 1 && l.depth != 8 && l.depth != 16 && l.depth != 32))
        return std::nullopt;

    // Colour mode data, image resources, layer and mask information: each a length and what
    // it counts, stepped over.
    uint64_t p = 26;
    for (int section = 0; section < 3; ++section) {
        uint32_t length;
        if (SectorNumbering::add(p, 4) > limit || !be32(bytes, p, length))
            return std::nullopt;
        p += 4;
        // length counts from behind its own four bytes, so p has already moved past them here.
        const uint64_t next = SectorNumbering::add(p, length);
        if (next > limit)
            return std::nullopt;
        // The layer count leads the layer info, behind its own length.
        if (section == 2 && length >= 6) {
            uint16_t count;
            if (!be16(bytes, p + 4, count))
                return std::nullopt;
            l.layers = count;
        }
        if (length != 0)
            l.jumped.push_back({p, next});
        p = next;
    }
    l.imageData = p;
    if (SectorNumbering::add(p, 2) > limit || !be16(bytes, p, l.compression))
        return std::nullopt;
    p += 2;

    // Bits are rounded up to whole bytes: a row 10 pixels wide at depth 1 takes (10 + 7) / 8 = 2
    // bytes.
    const uint64_t rowBytes = (uint64_t{l.width} * l.depth + 7) / 8;
    // Each channel stores its own rows, so the row-length table has one word per channel and row.
    const uint64_t rows = uint64_t{l.channels} * l.height;
    uint64_t data = 0;
    if (l.compression == 0) {
        data = rows * rowBytes;
    } else if (l.compression == 1) {
        // No row is empty, and none packs to twice its bytes (PackBits adds one byte in 128;
        // some writers split runs less thriftily).
        const uint64_t longest = 2 * rowBytes + 2;
        const uint64_t table = rows * 2;
        if (SectorNumbering::add(p, table) > limit)
            return std::nullopt;
        const uint32_t bps = bytesPerSector;
        uint64_t at = p, left = rows;
        std::vector<uint8_t> sector(bps);
        while (left != 0) {
            // A stop returns the layout without an end, just as a refused table does; the caller
            // must look at its own stop request to tell them apart.
            if (stopRequested && stopRequested())
                return l;
            // Whole sectors' words from what was summed of them before; the words of a sector
            // begin at the table's phase.
            const unsigned phase = static_cast<unsigned>(at & 1);
            // With 512-byte sectors, a table at offset 101 is read word by word up to the one at
            // 511, which straddles the boundary; from 513 the 255 words of that sector come as one
            // sum, then the straddling word at 1023 is read singly.
            const uint64_t inSector = bps >= 2 ? at % bps : 1;
            const uint64_t words = bps >= 2 ? bps / 2 - phase : 0;
            // The words must all belong to the table: its last, partly filled sector goes word by
            // word, or bytes behind the table would be counted as row lengths.
            if (bps >= 2 && inSector == phase && words != 0 && words <= left) {
                const uint64_t s = (base + at) / bps;
                const RowTables::Words* w = tables.find(s, phase);
                if (!w) {
                    // Reading starts at the sector's first byte, one before at for phase 1,
                    // because keep sums both phases for later tables.
                    if (!bytes(at - phase, sector))
                        return std::nullopt;
                    tables.keep(s, sector);
                    w = tables.find(s, phase);
                }
                // The least and the most put every word of the sector to the test the single words
                // get below, so both routes refuse the same tables.
                if (w->most > longest || w->least == 0)
                    return l;
                data += w->sum;
                at += 2 * words;
                left -= words;
                continue;
            }
            uint16_t count;
            if (!be16(bytes, at, count))
                return std::nullopt;
            if (count > longest || count == 0)
                return l;
            data += count;
            at += 2;
            --left;
        }
        p = at;
    } else {
        return l;
    }
    const uint64_t end = SectorNumbering::add(p, data);
    if (end > limit)
        return l;
    if (data != 0)
        l.jumped.push_back({p, end});
    l.end = end;
    return l;
}
