#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

#include "common/ByteOrder.h"
#include "signatures/Sig.h"
#include "signatures/validators/SigValidator.h"

// ZIP, RAR 1.5 to 4, PDF, compound documents (doc, xls, ppt) and InDesign databases.

namespace {

constexpr std::array<uint8_t, 4> kEndOfCentralDirectory{0x50, 0x4B, 0x05, 0x06};
constexpr std::array<uint8_t, 4> kPdfEOF{'%', 'E', 'O', 'F'};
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
    uint16_t comment = 0;
    const auto end =
        endMarkerSearch(block, block, 0, windowEnd, kEndOfCentralDirectory, [&](const MarkerHit& hit) {
            comment = fits(hit.chunk, hit.at + 20, 2) ? loadLE16(hit.chunk.data() + hit.at + 20) : 0;
            return true;
        });
    if (end) {
        acceptWithSkip(sig, *end + 18 + comment, block);
        return true;
    }
    acceptWithEstimate(sig, clampToVolume(block, budget / ss));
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
    const auto end = endMarkerSearch(block, block, 0, windowEnd, kPdfEOF, [&](const MarkerHit& hit) {
        const uint64_t inFile = (hit.chunkBlock - block) * ss + hit.at;
        if (inFile < 2)
            return false;
        const uint8_t before = hit.at >= 2 ? hit.chunk[hit.at - 2] : bytes.at(inFile - 2);
        if (before != 0x0D && before != 0x0A)
            return false;
        return !declared || inFile + kPdfEOF.size() + 2 >= *declared;
    });
    if (end) {
        // The line break that ends the marker's line is the file's last byte.
        uint64_t size = *end;
        if (bytes.at(size) == 0x0D)
            ++size;
        if (bytes.at(size) == 0x0A)
            ++size;
        acceptWithSkip(sig, size, block);
        return true;
    }
    acceptWithEstimate(sig, clampToVolume(block, budget / ss));
    return true;
}

bool SigValidator::checkRAR_FileAtBlock(uint64_t block, Sig& sig) {
    BlockBytes bytes(*this, block, 2);
    if (!isRarBlockType(bytes.at(9))) {
        acceptWithoutSkip(sig, 7);
        return true;
    }
    const uint64_t limit = volumeLimit(block);
    uint64_t p = 7;
    while (p < limit && !stopRequested()) {
        const std::span<const uint8_t> head = bytes.span(p, 11);
        if (head.size() < 11)
            break;
        // Zeroed space where a block would start: an archive without an end block ends here.
        if (std::all_of(head.begin(), head.begin() + 7, [](uint8_t b) { return b == 0; }))
            break;
        const uint8_t type = head[2];
        if (!isRarBlockType(type)) {
            sig.setSkipFileSize(false);
            return false;
        }
        const bool hasData = (head[4] & 0x80) != 0;
        const uint64_t headerSize = loadLE16(head.data() + 5);
        const uint64_t dataSize = hasData ? loadLE32(head.data() + 7) : 0;
        const uint64_t next = p + headerSize + dataSize;
        // A block that does not move the walk on ends it as well.
        const bool last = type == 0x7B || (headerSize == 0 && !hasData) || next == p;
        p = next;
        if (last)
            break;
    }
    acceptWithSkip(sig, p, block);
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
    static constexpr std::array<uint8_t, 8> kWord{'W', 0, 'o', 0, 'r', 0, 'd', 0};
    static constexpr std::array<uint8_t, 8> kWork{'W', 0, 'o', 0, 'r', 0, 'k', 0};
    if (!same(bytes.span(directory, 8), kRoot))
        return false;
    // The first Word or Workbook stream among the directory's entries names the type. The
    // first directory sector holds four; a writer that lists its main stream later gets the
    // directory's next sectors read too, through the FAT.
    std::string extension = "ppt";
    std::unordered_set<uint64_t> walked;
    uint64_t sector = bytes.le32(48);
    for (size_t n = 0; n < kCfbDirectorySectors && walked.insert(sector).second; ++n) {
        const uint64_t base = (sector + 1) * kCfbSector;
        if (base >= volumeLimit(block))
            break;
        for (uint64_t entry = 0; entry < 4 && extension == "ppt"; ++entry) {
            const std::span<const uint8_t> name = bytes.span(base + 128 * entry, 8);
            if (same(name, kWord))
                extension = "doc";
            else if (same(name, kWork))
                extension = "xls";
        }
        if (extension != "ppt")
            break;
        // The FAT sector that holds this sector's entry, from the header's first 109.
        const uint64_t fatIndex = sector / 128;
        if (fatIndex >= 109)
            break;
        const uint64_t fatSector = bytes.le32(76 + 4 * fatIndex);
        if (fatSector >= kCfbLastRegularSector)
            break;
        sector = bytes.le32((fatSector + 1) * kCfbSector + (sector % 128) * 4);
        if (sector >= kCfbLastRegularSector)
            break;
    }
    sig.setExtension(extension);
    acceptWithEstimate(sig, (fatSectors * 128 + 1) * kCfbSector);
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
    uint64_t p = uint64_t{count} * kInddPage;

    // The master pages were read; the page count and each stream's length are confirmed where
    // the walk reads what follows them.
    uint64_t confirmed = 2 * kInddPage;
    static constexpr std::array<uint8_t, 8> kBook{'B', 'O', 'O', 'K', 'B', 'O', 'O', 'K'};
    if (fileType == kBook) {
        sig.setExtension("indb");
    } else {
        const bool bigEndian = order == 2;
        const uint64_t limit = volumeLimit(block);
        while (p < limit && !stopRequested()) {
            const std::span<const uint8_t> stream = bytes.span(p, 36);
            const std::span<const uint8_t> head = stream.subspan(0, 8), tail = stream.subspan(8, 8);
            confirmed = p;
            if (std::all_of(head.begin(), head.end(), [](uint8_t b) { return b == 0; }))
                break;
            if ((!same(head, kInddStreamHeader) && !same(head, kInddStreamTrailer)) ||
                (!same(tail, kInddTailA) && !same(tail, kInddTailB)))
                return false;
            const uint32_t length = bigEndian ? loadBE32(stream.data() + 32) : loadLE32(stream.data() + 32);
            p += uint64_t{length} + 36;
            if (length == 0) {
                confirmed = p;
                break;
            }
        }
    }
    acceptClaim(sig, (p + kInddPage - 1) / kInddPage * kInddPage, confirmed);
    return true;
}
