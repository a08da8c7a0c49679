/*
 * Measures how far a TIFF-structured file reaches by following directory offsets from the header
 * with a work queue instead of recursion. TiffWalk::walk owns the queue and the Layout; for each
 * queued offset Walker::directory parses and tests one directory and appends it, and
 * Walker::children then looks through its entries for further offsets. Entries of all kept
 * directories share one flat vector, with a start index and a count in each directory. Single
 * values come through TiffWalk::value, which takes them from the entry's own four bytes or from
 * the caller's reader.
 */
#include "signatures/TiffWalk.h"

#include <algorithm>

#include "common/ByteOrder.h"

namespace {

constexpr uint16_t kTypeByte = 1;
constexpr uint16_t kTypeAscii = 2;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;

uint16_t load16(const uint8_t* p, bool bigEndian) {
    return bigEndian ? loadBE16(p) : loadLE16(p);
}
uint32_t load32(const uint8_t* p, bool bigEndian) {
    return bigEndian ? loadBE32(p) : loadLE32(p);
}

// Subtracting only once pos <= limit holds avoids the wrap that pos + length could suffer. With
// limit 100 and pos 98, length 2 passes and length 3 fails, as 3 > 100 - 98.
bool within(uint64_t pos, uint64_t length, uint64_t limit) {
    return pos <= limit && length <= limit - pos;
}

struct Pending {
    uint32_t offset;
    TiffWalk::Branch branch;
};

// What reading a directory came to: kept in the layout, failed (nothing of it kept), or left
// unread for the entry cap.
enum class Read { kept, failed, capped };

// Holds references to the caller's reader, options and Layout, so it must not outlive them. The
// byte order is read from the Layout, which must have it set before the first directory is parsed.
class Walker {
public:
    Walker(const TiffWalk::Bytes& bytes, uint64_t limit, const TiffWalk::Options& options,
           TiffWalk::Layout& l)
        : bytes_(bytes), limit_(limit), options_(options), l_(l) {}

    Read directory(const Pending& p) {
        TiffWalk::Directory d;
        d.offset = p.offset;
        d.branch = p.branch;
        std::array<uint8_t, 2> countBytes{};
        if (!within(p.offset, 2, limit_) || !bytes_(p.offset, countBytes))
            return Read::failed;
        d.entryCount = load16(countBytes.data(), l_.bigEndian);
        if (d.entryCount > TiffWalk::kMostEntriesPerDirectory)
            return Read::failed;
        // An empty directory anywhere but the header's is a pointer into nothing.
        if (d.entryCount == 0 && p.branch != TiffWalk::Branch::ifd0)
            return Read::failed;
        // Two bytes of count, twelve for each entry and four for the next offset: 10 entries take
        // 2 + 120 + 4 = 126 bytes.
        const uint64_t size = 2 + 12ull * d.entryCount + 4;
        if (!within(p.offset, size, limit_))
            return Read::failed;
        // Checked before anything is appended, so a capped directory leaves the Layout as it was.
        // With 2000 entries held, a directory of 48 still fits and one of 49 does not.
        if (l_.entries.size() + d.entryCount > TiffWalk::kMostEntries)
            return Read::capped;
        buffer_.assign(size - 2, 0);
        // Widened first, because an offset near the top of 32 bits would wrap when 2 is added. The
        // count is already read, so the buffer begins at the first entry.
        if (!bytes_(uint64_t{p.offset} + 2, buffer_))
            return Read::failed;
        d.firstEntry = static_cast<uint32_t>(l_.entries.size());
        for (uint32_t i = 0; i < d.entryCount; ++i) {
            const uint8_t* at = buffer_.data() + 12ull * i;
            TiffWalk::Entry e;
            e.tag = load16(at, l_.bigEndian);
            e.type = load16(at + 2, l_.bigEndian);
            e.count = load32(at + 4, l_.bigEndian);
            e.value = load32(at + 8, l_.bigEndian);
            // The raw bytes are kept beside the number because short values are packed from the
            // field's first byte: a big-endian SHORT 5 lies there as 00 05 00 00, which as one
            // number is 0x00050000.
            std::copy_n(at + 8, 4, e.field.begin());
            l_.entries.push_back(e);
        }
        d.next = load32(buffer_.data() + 12ull * d.entryCount, l_.bigEndian);
        // Taken only after the loop, since push_back may move the vector and leave an earlier span
        // dangling.
        const std::span<const TiffWalk::Entry> entries = l_.entriesOf(d);
        // The test sees the directory's offset, branch, count and next offset; end and dataEnd are
        // still 0 here.
        const bool passed =
            options_.test ? options_.test(d, entries) : TiffWalk::directoryPasses(d, entries, true);
        if (!passed) {
            // This directory's entries are the last ones appended, so cutting back to firstEntry
            // removes exactly them.
            l_.entries.resize(d.firstEntry);
            return Read::failed;
        }
        d.dataEnd = dataEnd(d);
        d.end = std::max(uint64_t{p.offset} + size, d.dataEnd);
        l_.directories.push_back(d);
        return Read::kept;
    }

    // The offsets a kept directory leads to, in the order they are walked; of a SubIFDs list
    // no more than room + 1 (one past the room tells the cap).
    void children(const TiffWalk::Directory& d, size_t room, std::vector<Pending>& out) {
        if (const TiffWalk::Entry* e = l_.find(d, TiffWalk::kTagSubIFDs); e && e->type == kTypeLong) {
            // With a count of 200 and room for 10, only 11 offsets (44 bytes) are read.
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(e->count, room + 1));
            // A single LONG fits the value field, so the value is itself the directory's offset;
            // from two on it says where the list lies.
            if (e->count == 1) {
                out.push_back({e->value, TiffWalk::Branch::subIfd});
            } else if (n != 0 && within(e->value, 4ull * n, limit_)) {
                buffer_.assign(4ull * n, 0);
                if (bytes_(e->value, buffer_))
                    for (uint32_t k = 0; k < n; ++k)
                        out.push_back(
                            {load32(buffer_.data() + 4ull * k, l_.bigEndian), TiffWalk::Branch::subIfd});
            }
        }
        if (const TiffWalk::Entry* e = l_.find(d, TiffWalk::kTagExif);
            e && e->type == kTypeLong && e->count == 1)
            out.push_back({e->value, TiffWalk::Branch::exif});
        // Next offsets of SubIFD and EXIF directories are not followed. A 0 may be pushed here;
        // walk drops it.
        if (d.branch == TiffWalk::Branch::ifd0 || d.branch == TiffWalk::Branch::chained)
            out.push_back({d.next, TiffWalk::Branch::chained});
    }

private:
    // A missing entry, an unsupported type, an index past the count and a failed read all become
    // 0, so they add nothing to the sums built from them.
    uint64_t valueOr0(const TiffWalk::Entry* e, uint32_t index) const {
        if (!e)
            return 0;
        return TiffWalk::value(bytes_, l_.bigEndian, limit_, *e, index).value_or(0);
    }

    // The end of the first and of the last strip or tile, whichever lies further.
    uint64_t pieces(const TiffWalk::Directory& d, uint16_t offsetsTag, uint16_t countsTag) const {
        const TiffWalk::Entry* offsets = l_.find(d, offsetsTag);
        if (!offsets || offsets->count == 0)
            return 0;
        const TiffWalk::Entry* counts = l_.find(d, countsTag);
        const uint32_t last = offsets->count - 1;
        // When there are fewer counts than offsets, the last offset is paired with the last count:
        // 10 offsets and 4 counts pair index 9 with index 3.
        const uint32_t lastCount = counts && counts->count != 0 ? std::min(last, counts->count - 1) : 0;
        uint64_t end = valueOr0(offsets, 0) + valueOr0(counts, 0);
        end = std::max(end, valueOr0(offsets, last) + valueOr0(counts, lastCount));
        // The alternative replaces the end rather than competing in a max, since the larger,
        // out-of-range figure would otherwise win.
        if (end > limit_ && options_.rawDataOffset) {
            // Panasonic states where its raw data begin in a tag of its own too.
            if (const TiffWalk::Entry* raw = l_.find(d, TiffWalk::kTagRawDataOffset))
                end = valueOr0(raw, 0) + valueOr0(counts, lastCount);
        }
        return end;
    }

    // Works on a directory whose entries are in the Layout but which is not yet listed in
    // directories. The result is not clamped to limit_, so it may lie beyond it.
    uint64_t dataEnd(const TiffWalk::Directory& d) const {
        uint64_t end = 0;
        for (const TiffWalk::Entry& e : l_.entriesOf(d))
            if (!e.inLine())
                end = std::max(end, uint64_t{e.value} + e.valueBytes());
        end = std::max(end, pieces(d, TiffWalk::kTagStripOffsets, TiffWalk::kTagStripByteCounts));
        end = std::max(end, pieces(d, TiffWalk::kTagTileOffsets, TiffWalk::kTagTileByteCounts));
        if (const TiffWalk::Entry* jpeg = l_.find(d, TiffWalk::kTagJpegOffset))
            end = std::max(end, valueOr0(jpeg, 0) + valueOr0(l_.find(d, TiffWalk::kTagJpegLength), 0));
        return end;
    }

    const TiffWalk::Bytes& bytes_;
    uint64_t limit_;
    const TiffWalk::Options& options_;
    TiffWalk::Layout& l_;
    // Scratch shared by directory and children, refilled by each use; nothing may keep a pointer
    // into it across calls.
    std::vector<uint8_t> buffer_;
};

} // namespace

uint32_t TiffWalk::typeBytes(uint16_t type) {
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
        return 1;
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
        return 4;
    case 5:
    case 10:
    case 12:
        return 8;
    default:
        return 0;
    }
}

uint64_t TiffWalk::Entry::valueBytes() const {
    return uint64_t{count} * typeBytes(type);
}

std::span<const TiffWalk::Entry> TiffWalk::Layout::entriesOf(const Directory& d) const {
    if (d.firstEntry > entries.size())
        return {};
    // The length is clamped to what the vector still holds, so the span cannot run past its end.
    return std::span<const Entry>(entries).subspan(
        d.firstEntry, std::min<size_t>(d.entryCount, entries.size() - d.firstEntry));
}

// Searches backwards, so a duplicated tag resolves to its last entry. The pointer leads into
// entries and is good only until that vector grows.
const TiffWalk::Entry* TiffWalk::Layout::find(const Directory& d, uint16_t tag) const {
    const std::span<const Entry> all = entriesOf(d);
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->tag == tag)
            return &*it;
    return nullptr;
}

const TiffWalk::Directory* TiffWalk::Layout::firstWith(uint16_t tag) const {
    for (const Directory& d : directories)
        if (find(d, tag))
            return &d;
    return nullptr;
}

std::optional<TiffWalk::Layout> TiffWalk::walk(const Bytes& bytes, uint64_t limit, const Options& options) {
    std::array<uint8_t, 8> head{};
    if (!within(0, head.size(), limit) || !bytes(0, head))
        return std::nullopt;
    Layout l;
    if (head[0] == 'M' && head[1] == 'M')
        l.bigEndian = true;
    else if (head[0] != 'I' || head[1] != 'I')
        return std::nullopt;

    Walker walker(bytes, limit, options, l);
    // Every offset met is queued once: one met again is a loop or a shared pointer, and the
    // queue's length caps the directories walked.
    std::vector<Pending> queue{{load32(head.data() + 4, l.bigEndian), Branch::ifd0}};
    std::vector<Pending> leads;
    for (size_t next = 0; next < queue.size(); ++next) {
        // Polled before each directory; what was kept so far is still returned, marked as stopped.
        if (options.stop && options.stop()) {
            l.stopped = true;
            break;
        }
        const Pending p = queue[next];
        const Read read = walker.directory(p);
        if (read == Read::capped) {
            l.capped = true;
            break;
        }
        if (read == Read::failed) {
            if (p.branch == Branch::ifd0)
                return std::nullopt;
            continue;
        }
        const Directory& d = l.directories.back();
        l.end = std::max(l.end, d.end);
        l.dataEnd = std::max(l.dataEnd, d.dataEnd);
        if (d.branch == Branch::ifd0 || d.branch == Branch::chained)
            ++l.chainLength;
        leads.clear();
        // The queue never grows past kMostDirectories, so this subtraction cannot wrap.
        walker.children(d, kMostDirectories - queue.size(), leads);
        for (const Pending& lead : leads) {
            if (lead.offset == 0)
                continue;
            // Only offsets are compared, not branches, and failed ones stay in the queue, so no
            // offset is tried twice.
            const bool met = std::any_of(queue.begin(), queue.end(),
                                         [&](const Pending& q) { return q.offset == lead.offset; });
            if (met)
                continue;
            // Zero and repeated offsets were skipped above, so only a new directory that finds no
            // room marks the walk as capped.
            if (queue.size() >= kMostDirectories) {
                l.capped = true;
                break;
            }
            queue.push_back(lead);
        }
    }
    // Holds only when the stop came before IFD0 was read: a failed IFD0 has returned already, and
    // its at most 256 entries cannot reach the total cap.
    if (l.directories.empty())
        return std::nullopt;
    return l;
}

std::optional<uint32_t> TiffWalk::value(const Bytes& bytes, bool bigEndian, uint64_t limit, const Entry& e,
                                        uint32_t index) {
    if (index >= e.count)
        return std::nullopt;
    const uint32_t size = typeBytes(e.type);
    if (e.type != kTypeByte && e.type != kTypeShort && e.type != kTypeLong)
        return std::nullopt;
    std::array<uint8_t, 4> b{};
    if (e.inLine()) {
        // Since index < count and all values fit four bytes, this stays inside the field: SHORT
        // index 1 copies bytes 2 and 3.
        std::copy_n(e.field.begin() + static_cast<ptrdiff_t>(size) * index, size, b.begin());
    } else {
        const uint64_t at = uint64_t{e.value} + uint64_t{size} * index;
        // Only the requested element has to lie within limit and is read, not the whole array.
        if (!within(at, size, limit) || !bytes(at, std::span<uint8_t>(b.data(), size)))
            return std::nullopt;
    }
    if (size == 1)
        return b[0];
    if (size == 2)
        return load16(b.data(), bigEndian);
    return load32(b.data(), bigEndian);
}

std::string TiffWalk::text(const Bytes& bytes, uint64_t limit, const Entry& e, size_t most) {
    if (e.type != kTypeAscii || e.count == 0)
        return {};
    // The smaller of count and most bounds the allocation, so a huge stated count costs no more
    // than most bytes.
    std::string out(std::min<uint64_t>(e.count, most), '\0');
    if (e.inLine()) {
        std::copy_n(e.field.begin(), out.size(), out.begin());
    } else {
        std::vector<uint8_t> b(out.size());
        if (!within(e.value, b.size(), limit) || !bytes(e.value, b))
            return {};
        std::copy(b.begin(), b.end(), out.begin());
    }
    // Without a NUL, find gives npos and the min keeps the full length; "ABC" plus a NUL shrinks
    // from 4 to 3.
    out.resize(std::min(out.size(), out.find('\0')));
    return out;
}

bool TiffWalk::entryPasses(const Entry& e) {
    if (e.count == 0 || e.type < 1 || e.type > 12)
        return false;
    // From 3 two-byte or 2 four-byte values on, the data exceed four bytes and the value is an
    // offset. Below that it holds the values themselves, which may rightly be odd.
    const bool wordArray = (e.type == 3 || e.type == 8) && e.count >= 3;
    const bool longArray = (e.type == 4 || e.type == 9) && e.count >= 2;
    return !((wordArray || longArray) && (e.value & 1));
}

bool TiffWalk::directoryPasses(const Directory& d, std::span<const Entry> entries, bool offsetChecks) {
    if (offsetChecks && ((d.offset & 1) || (d.next & 1)))
        return false;
    // An empty entry list passes, which lets an IFD0 without entries through; a next offset of 0
    // counts as even.
    return std::all_of(entries.begin(), entries.end(), entryPasses);
}
