#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

#include "common/ByteOrder.h"
#include "signatures/Sig.h"
#include "signatures/validators/SigValidator.h"
#include "signatures/validators/ZipRecords.h"

// ZIP, RAR 1.5 to 4, PDF, compound documents (doc, xls, ppt) and InDesign databases.

namespace {

constexpr std::array<uint8_t, 4> kEndOfCentralDirectory{0x50, 0x4B, 0x05, 0x06};
constexpr uint64_t kEndRecordSize = 22;
constexpr std::array<uint8_t, 1> kPercent{'%'};
constexpr uint64_t kCfbSector = 512;
constexpr uint64_t kCfbLastRegularSector = 0xFFFFFFFA; // the FAT's own marks begin here
constexpr size_t kCfbDirectorySectors = 64;
constexpr uint64_t kInddPage = 4096;
constexpr std::array<uint8_t, 8> kInddMasterTail{0xBD, 0x31, 0xEF, 0xE7, 0xFE, 0x74, 0xB7, 0x1D};
constexpr std::array<uint8_t, 8> kInddStreamHeader{0xDE, 0x39, 0x39, 0x79, 0x51, 0x88, 0x4B, 0x6C};
constexpr std::array<uint8_t, 8> kInddStreamTrailer{0xFD, 0xCE, 0xDB, 0x70, 0xF7, 0x86, 0x4B, 0x4F};
constexpr std::array<uint8_t, 8> kInddTailA{0x8E, 0x63, 0xEE, 0xF8, 0xAE, 0xE0, 0xDD, 0x38};
constexpr std::array<uint8_t, 8> kInddTailB{0xA4, 0xD3, 0xC7, 0x28, 0xB3, 0x41, 0x71, 0x06};

bool same(std::span<const uint8_t> bytes, std::span<const uint8_t> expected) {
    return bytes.size() == expected.size() && std::equal(bytes.begin(), bytes.end(), expected.begin());
}

bool isRarBlockType(uint8_t type) {
    return type >= 0x72 && type <= 0x7B;
}

constexpr std::array<uint32_t, 256> kCrc32Table = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}();

uint16_t rarCheckValue(std::span<const uint8_t> bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (const uint8_t b : bytes)
        c = kCrc32Table[(c ^ b) & 0xFF] ^ (c >> 8);
    return static_cast<uint16_t>(~c);
}

// One block of a RAR 1.5 to 4 archive whose header is whole and whose check value (the low 16
// bits of the CRC-32 of the header from its type on) holds; none otherwise.
struct RarBlock {
    uint8_t type;
    uint64_t headerSize;
    uint64_t dataSize;
};
std::optional<RarBlock> rarBlockAt(BlockBytes& bytes, uint64_t p) {
    constexpr uint16_t kLongBlock = 0x8000, kMainComment = 0x0002, kFileComment = 0x0008, kLargeFile = 0x0100;
    const std::span<const uint8_t> head = bytes.span(p, 7);
    if (head.size() < 7 || !isRarBlockType(head[2]))
        return std::nullopt;
    const uint16_t flags = loadLE16(head.data() + 3);
    RarBlock block{head[2], loadLE16(head.data() + 5), 0};
    const bool hasData = (flags & kLongBlock) != 0;
    if (block.headerSize < (hasData ? 11u : 7u))
        return std::nullopt;
    const std::span<const uint8_t> header = bytes.span(p, static_cast<size_t>(block.headerSize));
    if (header.size() != block.headerSize)
        return std::nullopt;
    if (hasData)
        block.dataSize = loadLE32(header.data() + 7);
    const bool fileLike = block.type == 0x74 || block.type == 0x7A;
    if (fileLike && (flags & kLargeFile) && block.headerSize >= 40)
        block.dataSize |= uint64_t{loadLE32(header.data() + 32)} << 32;
    const uint16_t stored = loadLE16(header.data());
    if (stored == rarCheckValue(header.subspan(2)))
        return block;
    // Archives before 3.0 keep a comment inside the main or a file header; the check value
    // covers only the fields before it.
    size_t covered = 0;
    if (block.type == 0x73 && (flags & kMainComment))
        covered = 13;
    else if (block.type == 0x74 && (flags & kFileComment) && block.headerSize >= 32)
        covered = 32 + loadLE16(header.data() + 26) + ((flags & kLargeFile) ? 8 : 0);
    if (covered != 0 && covered <= block.headerSize && stored == rarCheckValue(header.subspan(2, covered - 2)))
        return block;
    return std::nullopt;
}

bool pdfSpace(uint8_t b) {
    return b == ' ' || b == '\r' || b == '\n' || b == '\t' || b == '\f';
}

// Whether more of a PDF follows an end-of-file marker's line at pos: an incremental update
// appended to it begins with an object ("n g obj"), a cross-reference section or a comment.
bool pdfGoesOn(BlockBytes& bytes, uint64_t pos) {
    for (int i = 0; i < 64 && pdfSpace(bytes.at(pos)); ++i)
        ++pos;
    if (bytes.equals(pos, "xref"))
        return true;
    if (bytes.at(pos) == '%')
        return !bytes.equals(pos, "%PDF-") && !bytes.equals(pos, "%%EOF");
    for (int part = 0; part < 2; ++part) {
        const uint64_t from = pos;
        while (pos - from < 10 && bytes.at(pos) >= '0' && bytes.at(pos) <= '9')
            ++pos;
        if (pos == from || !pdfSpace(bytes.at(pos)))
            return false;
        while (pdfSpace(bytes.at(pos)) && pos - from < 20)
            ++pos;
    }
    return bytes.equals(pos, "obj");
}

// The file length a linearized PDF declares in its first object ("/Linearized 1 /L n"); none
// for any other PDF.
std::optional<uint64_t> linearizedLength(std::span<const uint8_t> head) {
    const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
    const size_t lin = text.find("/Linearized");
    if (lin == std::string_view::npos)
        return std::nullopt;
    const size_t dictEnd = text.find(">>", lin);
    for (size_t at = text.find("/L", lin + 11); at != std::string_view::npos && at < dictEnd;
         at = text.find("/L", at + 2)) {
        size_t i = at + 2;
        if (i >= text.size() || (text[i] != ' ' && text[i] != '\r' && text[i] != '\n' && text[i] != '\t'))
            continue;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\r' || text[i] == '\n' || text[i] == '\t'))
            ++i;
        uint64_t n = 0;
        size_t digits = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 15; ++i, ++digits)
            n = n * 10 + static_cast<uint64_t>(text[i] - '0');
        if (digits != 0)
            return n;
    }
    return std::nullopt;
}

} // namespace

bool SigValidator::checkZIP_FileAtBlock(uint64_t block, Sig& sig) {
    const uint32_t ss = sectorSize();
    if (ss == 0)
        return false;
    const uint64_t budget = sig.sizeBudget();
    const uint64_t windowEnd = SectorNumbering::add(block, budget / ss / 2 + 63);
    crcs_.forgetBefore(block);
    if (const auto end = zipEndSearch(block, windowEnd)) {
        // A stored entry's data is the ZIP's only where its CRC-32 holds: a newer file written
        // over it at a sector start is a file of its own. The search read the entries' bytes.
        BlockBytes bytes(*this, block, 2);
        walkStoredEntries(bytes, *end, [&](const StoredEntry& e) {
            if (!holdsSectorStart(e.from, e.to))
                return true;
            const std::optional<uint32_t> crc =
                e.to <= *end ? crcOfSpan(block, bytes, e.from, e.to) : std::nullopt;
            if (crc && *crc == e.crc)
                return true;
            unvouched(e.from, e.to);
            return false;
        });
        acceptWithSkip(sig, *end, block);
        return true;
    }
    acceptWithEstimate(sig, clampToVolume(block, budget / ss));
    return true;
}

// The search reads the records of 63-sector chunks from block on while a chunk starts before
// windowEnd, to the volume's last sector. The first record that closes this ZIP ends it. So does
// a split set's record, and the record of another archive that begins after block at a sector
// start: this ZIP was cut before it, unless the walk over this ZIP's local headers finds that
// archive inside it, at one of its headers or in a stored entry that the ZIP goes on after, at
// any depth (or cannot tell). Records of archives kept in it, or of ones that begin before it,
// are passed.
std::optional<uint64_t> SigValidator::zipEndSearch(uint64_t block, uint64_t windowEnd) {
    const uint32_t ss = sectorSize();
    const uint64_t volumeEnd = v_.numbering.bytesOfSectors(v_.volumeSectors);
    const uint64_t chunks = windowEnd > block ? (windowEnd - block + 62) / 63 : 1;
    const uint64_t first = v_.numbering.bytesOfSectors(block);
    // Only a record whose 22 bytes lie on the volume counts.
    const uint64_t last =
        std::min(v_.numbering.bytesOfSectors(SectorNumbering::add(block, SectorNumbering::mul(chunks, 63))),
                 volumeEnd >= kEndRecordSize ? volumeEnd - kEndRecordSize + 1 : 0);
    if (first >= last)
        return std::nullopt;
    ZipEndRecords& r = zipEnds_;
    if (first < r.from || first > r.to)
        r.restart(first);
    else
        r.forgetBefore(first);

    BlockBytes ours(*this, block, 2);
    LocalHeaderWalk walk(ours, volumeEnd - first);
    for (;;) {
        uint64_t best = last;
        bool take = false;
        if (const auto it = r.byStart.find(first); it != r.byStart.end() && !it->second.ends.empty() &&
                                                   it->second.ends.front() < best) {
            best = it->second.ends.front();
            take = true;
        }
        if (const auto split = std::lower_bound(r.splits.begin(), r.splits.end(), first);
            split != r.splits.end() && *split < best) {
            best = *split;
            take = false;
        }
        // Every record names a start at or before itself, so starts from best on cannot matter.
        // The walk tells a span at a time which positions are this ZIP's: the starts of a span
        // that is are passed together, and of one that is not, the start named first decides.
        for (uint64_t from = first + 1; from < best;) {
            const std::optional<uint64_t> start = r.opened.firstFrom(from);
            if (!start || *start >= best)
                break;
            const LocalHeaderWalk::Span span = walk.spanAt(*start - first);
            const uint64_t spanEnd = SectorNumbering::add(first, span.end);
            const auto other =
                span.ours ? std::nullopt : r.opened.earliestEndIn(*start, std::min(spanEnd, best));
            if (other && other->end < best) {
                best = other->end;
                take = false;
            }
            from = spanEnd;
        }
        if (best < last) {
            if (!take)
                return std::nullopt;
            BlockBytes record(*this, 0, 2);
            return best - first + kEndRecordSize + record.le16(best + 20);
        }
        if (r.to >= last)
            return std::nullopt;
        // Read on at least as far again as this search has come, so that it asks again seldom.
        const uint64_t further = std::max<uint64_t>(r.to - first, uint64_t{63} * ss);
        if (!readZipEnds(std::min(last, SectorNumbering::add(r.to, further))))
            return std::nullopt;
    }
}

bool SigValidator::readZipEnds(uint64_t untilByte) {
    const uint32_t ss = sectorSize();
    const uint64_t volumeEnd = v_.numbering.bytesOfSectors(v_.volumeSectors);
    ZipEndRecords& r = zipEnds_;
    BlockBytes bytes(*this, 0, 2);
    while (r.to < untilByte) {
        if (stopRequested())
            return false;
        const uint64_t c = r.to / ss;
        const uint64_t chunkStart = v_.numbering.bytesOfSectors(c);
        if (c >= v_.volumeSectors || volumeEnd - chunkStart < kEndRecordSize) {
            r.to = untilByte;
            break;
        }
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(64, v_.volumeSectors - c));
        const std::vector<uint8_t> chunk = readBlocks(c, count);
        crcs_.passed(c, chunk);
        // Records that begin in the chunk's first 63 sectors, whole on the volume with their comment.
        const size_t end = static_cast<size_t>(std::min<uint64_t>(uint64_t{63} * ss, chunk.size() - 3));
        const uint8_t* base = chunk.data();
        for (size_t i = 0; i < end;) {
            const void* hit = std::memchr(base + i, kEndOfCentralDirectory[0], end - i);
            if (!hit)
                break;
            i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - base);
            const uint64_t at = chunkStart + i;
            if (std::memcmp(base + i, kEndOfCentralDirectory.data(), kEndOfCentralDirectory.size()) == 0 &&
                volumeEnd - at >= kEndRecordSize && volumeEnd - at - kEndRecordSize >= bytes.le16(at + 20)) {
                const ZipEnd e = zipEndAt(bytes, at);
                if (e.split) {
                    r.splits.push_back(at);
                } else if (e.start && *e.start % ss == 0) {
                    ZipEndRecords::Archive& a = r.byStart[*e.start];
                    if (a.ends.empty()) {
                        a.opens = bytes.le32(*e.start) == 0x04034B50 ||
                                  (e.directorySize == 0 && *e.start == e.directoryEnd);
                        if (a.opens)
                            r.opened.insert(*e.start, at);
                    }
                    a.ends.push_back(at);
                }
            }
            ++i;
        }
        r.to = chunkStart + uint64_t{63} * ss;
    }
    return true;
}

bool SigValidator::checkPDF_FileAtBlock(uint64_t block, Sig& sig) {
    const uint32_t ss = sectorSize();
    if (ss == 0)
        return false;
    const uint64_t budget = sig.sizeBudget();
    BlockBytes bytes(*this, block, 2);
    // A linearized file's first part ends with a "%%EOF" of its own; the file ends at the
    // length its linearization dictionary gives, with a line break or two after that marker.
    const std::optional<uint64_t> declared = linearizedLength(bytes.span(0, 1024));
    const uint64_t windowEnd = SectorNumbering::add(block, budget / ss + 63);
    // An incremental update appends to the file after its "%%EOF": the end is the last marker
    // that nothing of the file follows, and never past another PDF's header at a sector start.
    uint64_t size = 0;
    endMarkerSearch(block, block, 0, windowEnd, kPercent, [&](const MarkerHit& hit) {
        const uint64_t inFile = hit.inFile;
        // The volume's last chunk ends at its last byte.
        const std::span<const uint8_t> at = hit.chunk.subspan(hit.at, std::min<size_t>(5, hit.chunk.size() - hit.at));
        if (at.size() == 5 && inFile % ss == 0 && inFile != 0 && at[1] == 'P' && at[2] == 'D' && at[3] == 'F' &&
            at[4] == '-')
            return Marker::stop;
        if (at.size() < 4 || at[1] != 'E' || at[2] != 'O' || at[3] != 'F' || inFile < 2)
            return Marker::pass;
        // "%%EOF" whole, at the start of a line.
        const uint8_t percent = hit.at >= 1 ? hit.chunk[hit.at - 1] : bytes.at(inFile - 1);
        const uint8_t before = hit.at >= 2 ? hit.chunk[hit.at - 2] : bytes.at(inFile - 2);
        if (percent != '%' || (before != 0x0D && before != 0x0A))
            return Marker::pass;
        if (declared && inFile + 4 + 2 < *declared)
            return Marker::pass;
        // The line break that ends the marker's line is the file's last byte.
        size = inFile + 4;
        if (bytes.at(size) == 0x0D)
            ++size;
        if (bytes.at(size) == 0x0A)
            ++size;
        return pdfGoesOn(bytes, size) ? Marker::pass : Marker::take;
    });
    if (size != 0) {
        acceptWithSkip(sig, size, block);
        return true;
    }
    acceptWithEstimate(sig, clampToVolume(block, budget / ss));
    return true;
}

// Each block's header is read whole and checked by its check value, and its lengths are
// confirmed by the next block's; the end is found at an end-of-archive block. An archive
// without one (RAR 1.5 and 2.x often end after their last file block), or a length that leads
// to anything but a valid block, is a claim to where that length leads, confirmed to the end of
// the last good header.
bool SigValidator::checkRAR_FileAtBlock(uint64_t block, Sig& sig) {
    BlockBytes bytes(*this, block, 2);
    if (!isRarBlockType(bytes.at(9))) {
        acceptWithoutSkip(sig, 7);
        return true;
    }
    const uint64_t limit = volumeLimit(block);
    uint64_t p = 7;
    uint64_t confirmed = 7;
    while (p < limit && !stopRequested()) {
        const std::optional<RarBlock> b = rarBlockAt(bytes, p);
        if (!b)
            break;
        // Saturating: a packed size that would wrap back onto this block or an earlier one leads
        // past the volume instead, and every step moves on by at least the 7-byte header.
        const uint64_t headerEnd = SectorNumbering::add(p, b->headerSize);
        const uint64_t next = SectorNumbering::add(headerEnd, b->dataSize);
        if (b->type == 0x7B) {
            acceptWithSkip(sig, next, block);
            return true;
        }
        confirmed = headerEnd;
        p = next;
    }
    acceptClaim(sig, p, confirmed);
    return true;
}

bool SigValidator::checkMSOFileAtBlock(uint64_t block, Sig& sig) {
    if (sectorSize() == 0)
        return false;
    // Positions are counted in the document's own 512-byte sectors, whatever the device's.
    BlockBytes bytes(*this, block, 2);
    const uint64_t fatSectors = bytes.le32(44);
    const uint64_t directory = (uint64_t{bytes.le32(48)} + 1) * kCfbSector;
    if (directory >= volumeLimit(block))
        return false;
    static constexpr std::array<uint8_t, 8> kRoot{'R', 0, 'o', 0, 'o', 0, 't', 0};
    if (!same(bytes.span(directory, 8), kRoot))
        return false;
    // The first Word or Workbook stream among the directory's entries names the type. The
    // first directory sector holds four; a writer that lists its main stream later gets the
    // directory's next sectors read too, through the FAT. What the pass read of them is shared.
    const uint64_t origin = SectorNumbering::mul(block, sectorSize());
    const CompoundFileFat::Bytes read = [&bytes](uint64_t pos, std::span<uint8_t> out) {
        return bytes.copy(pos, out);
    };
    const uint64_t cutoff = bytes.le32(56);
    std::string extension = "ppt";
    std::unordered_set<uint64_t> walked;
    uint64_t sector = bytes.le32(48);
    for (size_t n = 0; n < kCfbDirectorySectors && walked.insert(sector).second; ++n) {
        const uint64_t base = (sector + 1) * kCfbSector;
        if (base >= volumeLimit(block))
            break;
        const std::optional<CompoundFileFat::Directory> names =
            cfbFats_.directory(read, base, origin, kCfbSector, cutoff);
        if (!names)
            break;
        if (names->named != CompoundFileFat::Directory::Named::neither) {
            extension = names->named == CompoundFileFat::Directory::Named::word ? "doc" : "xls";
            break;
        }
        // The FAT sector that holds this sector's entry, from the header's first 109.
        const uint64_t fatIndex = sector / 128;
        if (fatIndex >= 109)
            break;
        const uint64_t fatSector = bytes.le32(76 + 4 * fatIndex);
        if (fatSector >= kCfbLastRegularSector)
            break;
        const std::optional<uint32_t> following =
            cfbFats_.entry(read, (fatSector + 1) * kCfbSector + (sector % 128) * 4, origin);
        if (!following || *following >= kCfbLastRegularSector)
            break;
        sector = *following;
    }
    sig.setExtension(extension);
    // The end its FAT gives: a file whose directory accounts for every sector in use was read
    // to that end, and what lies in its streams (an attached picture, a newer file written over
    // them) is listed beside it; otherwise the end is a claim on what its header and FAT hold.
    const std::optional<CompoundFileFat::End> end =
        cfbFats_.end(read, volumeLimit(block), origin, [this] { return stopRequested(); });
    if (!end) {
        acceptWithEstimate(sig, (fatSectors * 128 + 1) * kCfbSector);
        return true;
    }
    if (!end->accounted) {
        acceptClaim(sig, end->bytes, std::min(end->firstUnread, end->bytes));
        return true;
    }
    unvouched(end->firstUnread, end->bytes);
    acceptWithSkip(sig, end->bytes, block);
    return true;
}

bool SigValidator::checkInddAndOtherSuchFileAtBlock(uint64_t block, Sig& sig) {
    if (sectorSize() == 0)
        return false;
    BlockBytes bytes(*this, block, 16);
    if (!same(bytes.span(8, 8), kInddMasterTail))
        return false;
    const std::span<const uint8_t> first = bytes.span(0, 512);
    const std::array<uint8_t, 8> fileType = {first[16], first[17], first[18], first[19],
                                             first[20], first[21], first[22], first[23]};
    const uint8_t order = first[24];
    // The master pages themselves are little-endian; byte 24 orders the object streams.
    const uint32_t sequence1 = loadLE32(first.data() + 264);
    const uint32_t count1 = loadLE32(first.data() + 280);
    const std::span<const uint8_t> second = bytes.span(kInddPage, 512);
    if (!same(second.subspan(8, 8), kInddMasterTail) || !same(second.subspan(16, 8), fileType) ||
        second[24] != order)
        return false;
    const uint32_t sequence2 = loadLE32(second.data() + 264);
    const uint32_t count2 = loadLE32(second.data() + 280);
    uint32_t count = count1;
    if (count1 != count2)
        count = sequence1 > sequence2 ? count1 : sequence2 > sequence1 ? count2 : std::max(count1, count2);
    // The count takes in the master pages: one that ends among them names no database.
    if (count < 2)
        return false;
    uint64_t p = uint64_t{count} * kInddPage;

    // The master pages were read; the page count and each stream's length are confirmed only
    // by a stream header read where they lead (zeros confirm nothing).
    uint64_t confirmed = 2 * kInddPage;
    static constexpr std::array<uint8_t, 8> kBook{'B', 'O', 'O', 'K', 'B', 'O', 'O', 'K'};
    if (fileType == kBook) {
        sig.setExtension("indb");
    } else {
        const bool bigEndian = order == 2;
        const uint64_t limit = volumeLimit(block);
        while (p < limit && !stopRequested()) {
            const std::span<const uint8_t> stream = bytes.span(p, 36);
            if (stream.size() < 36)
                break;
            const std::span<const uint8_t> head = stream.subspan(0, 8), tail = stream.subspan(8, 8);
            if ((!same(head, kInddStreamHeader) && !same(head, kInddStreamTrailer)) ||
                (!same(tail, kInddTailA) && !same(tail, kInddTailB)))
                break;
            const uint32_t length = bigEndian ? loadBE32(stream.data() + 32) : loadLE32(stream.data() + 32);
            confirmed = p + 36;
            p = SectorNumbering::add(p, uint64_t{length} + 36);
            if (length == 0)
                break;
        }
    }
    const uint64_t pages = p % kInddPage == 0 ? p : SectorNumbering::add(p - p % kInddPage, kInddPage);
    acceptClaim(sig, pages, confirmed);
    return true;
}
