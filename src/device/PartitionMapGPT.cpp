/*
 * Converts GUIDs between text and their on-disk byte order, decodes the GPT header and its
 * entries, and records the recognised partitions in volumePMArray. The walk takes the place, size
 * and number of the entries from the header in sector 1, then maps each entry's type GUID to a
 * content. Types shared by several file systems are settled by sharedTypeContent, which reads the
 * volume's own start. Structural damage ends the walk but keeps what was already recorded, while
 * an unsuitable entry is only skipped.
 */
#include "device/PartitionMapGPT.h"

#include <cstdio>
#include <cstring>

#include "common/Keys.h"
#include "common/ByteOrder.h"
#include "device/DMedia.h"
#include "common/Utf16Text.h"
#include "platform/HexDigit.h"

namespace {

// Far more entries than any partitioning tool writes; a larger count is damage.
constexpr uint32_t kMaxEntries = 16384;

// Text that does not parse gives sixteen zero bytes. No entry can match those, because isUnused
// skips it before the types are compared.
std::array<uint8_t, 16> guid(std::string_view text) {
    return guidBytesFromText(text).value_or(std::array<uint8_t, 16>{});
}

const std::array<uint8_t, 16> kTypeHFSPlus = guid("48465300-0000-11AA-AA11-00306543ECAC");
const std::array<uint8_t, 16> kTypeAPFSContainer = guid("7C3457EF-0000-11AA-AA11-00306543ECAC");
const std::array<uint8_t, 16> kTypeBasicData = guid(keys::kContentExFAT);
// Always a FAT volume.
const std::array<uint8_t, 16> kTypeEFISystem = guid("C12A7328-F81F-11D2-BA4B-00A0C93EC93B");

} // namespace

// Gives the bytes as they lie on the disk, so they compare directly with an entry's type field.
// For example 48465300-0000-11AA-AA11-00306543ECAC becomes 00 53 46 48, 00 00, AA 11, then AA 11
// 00 30 65 43 EC AC unchanged.
std::optional<std::array<uint8_t, 16>> guidBytesFromText(std::string_view text) {
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
    std::array<uint8_t, 16> big{};
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            continue;
        // The groups between hyphens have even lengths (8, 4, 4, 4, 12), so a pair never straddles
        // a hyphen and i + 1 stays within the 36 characters.
        const int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        big[n++] = static_cast<uint8_t>(hi << 4 | lo);
        ++i;
    }
    // The first three groups are stored little-endian, the last two as written.
    std::array<uint8_t, 16> disk = big;
    for (int i = 0; i < 4; ++i)
        disk[i] = big[3 - i];
    disk[4] = big[5];
    disk[5] = big[4];
    disk[6] = big[7];
    disk[7] = big[6];
    return disk;
}

std::string guidTextFromBytes(const std::array<uint8_t, 16>& g) {
    // Room for 36 characters and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", loadLE32(&g[0]),
                  loadLE16(&g[4]), loadLE16(&g[6]), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return text;
}

// Only the length is checked here; comparing the signature is left to the caller. Fields are
// picked out by offset, so neither the alignment of the bytes nor the host's byte order matters.
std::optional<GUIDPartitionTableHeader> GUIDPartitionTableHeader::read(std::span<const uint8_t> bytes) {
    if (bytes.size() < kSize)
        return std::nullopt;
    const uint8_t* p = bytes.data();
    GUIDPartitionTableHeader h;
    h.signature = loadLE64(p);
    h.revision = loadLE32(p + 8);
    h.headerSize = loadLE32(p + 12);
    h.headerCRC32 = loadLE32(p + 16);
    h.currentLBA = loadLE64(p + 24);
    h.backupLBA = loadLE64(p + 32);
    h.firstUsableLBA = loadLE64(p + 40);
    h.lastUsableLBA = loadLE64(p + 48);
    std::memcpy(h.diskGUID.data(), p + 56, 16);
    h.partitionEntryLBA = loadLE64(p + 72);
    h.numberOfPartitionEntries = loadLE32(p + 80);
    h.sizeOfPartitionEntry = loadLE32(p + 84);
    h.partitionEntryArrayCRC32 = loadLE32(p + 88);
    return h;
}

std::optional<GUIDPartitionTableEntry> GUIDPartitionTableEntry::read(std::span<const uint8_t> bytes) {
    if (bytes.size() < kSize)
        return std::nullopt;
    const uint8_t* p = bytes.data();
    GUIDPartitionTableEntry e;
    std::memcpy(e.partitionTypeGUID.data(), p, 16);
    std::memcpy(e.uniquePartitionGUID.data(), p + 16, 16);
    e.startingLBA = loadLE64(p + 32);
    e.endingLBA = loadLE64(p + 40);
    e.attributes = loadLE64(p + 48);
    // The name field holds 36 UTF-16 units, ending at byte 127 of the entry. A name of full length
    // has no terminator, so the loop bound has to stop it.
    for (size_t i = 0; i < 36; ++i) {
        const uint16_t unit = loadLE16(p + 56 + 2 * i);
        if (unit == 0)
            break;
        e.partitionName.push_back(static_cast<char16_t>(unit));
    }
    return e;
}

bool GUIDPartitionTableEntry::isUnused() const {
    // An unused entry has a zero type GUID; a type whose first half is zero names none we know.
    for (size_t i = 0; i < 8; ++i)
        if (partitionTypeGUID[i] != 0)
            return false;
    return true;
}

void DMedia::readAndInterpretGPT() {
    const auto header = GUIDPartitionTableHeader::read(readZeroedSectors(1, 1));
    if (!header || header->signature != GUIDPartitionTableHeader::kSignature ||
        header->numberOfPartitionEntries == 0)
        return;
    const uint32_t bps = static_cast<uint32_t>(u32BytesInSector());
    const uint32_t entrySize = header->sizeOfPartitionEntry;
    // An entry size that is not a whole number of 128-byte entries, or does not fit in a
    // sector, leaves no way to find the entries: the map is not read.
    if (entrySize == 0 || entrySize % GUIDPartitionTableEntry::kSize != 0 || entrySize > bps)
        return;
    // The checks above make this at least 1, since a sector size of 0 fails entrySize > bps; the
    // divisions in the loop rely on it. Sectors of 512 bytes hold four 128-byte entries.
    const uint32_t perSector = bps / entrySize;
    const uint32_t count = std::min(header->numberOfPartitionEntries, kMaxEntries);

    std::vector<uint8_t> sector;
    uint64_t loaded = UINT64_MAX;
    for (uint32_t i = 0; i < count; ++i) {
        // With four entries per sector, entry 6 lies in the table's second sector at byte 256. A
        // sum smaller than the table's start has wrapped past 64 bits, and the next line ends the
        // walk on it.
        const uint64_t s = header->partitionEntryLBA + i / perSector;
        if (s < header->partitionEntryLBA || (sizeInSect() != 0 && s >= sizeInSect()))
            return;
        // Neighbouring entries share a sector, so the device is read again only when the walk
        // moves on to the next one.
        if (s != loaded) {
            sector = readZeroedSectors(s, 1);
            loaded = s;
        }
        // The step is the header's entry size, which may be a multiple of 128; read decodes just
        // the first 128 bytes of each.
        const auto entry = GUIDPartitionTableEntry::read(
            std::span<const uint8_t>(sector).subspan(static_cast<size_t>(i % perSector) * entrySize));
        if (!entry)
            return;
        // A deleted partition leaves an empty entry among the used ones: every entry is read.
        if (entry->isUnused())
            continue;

        std::string content;
        if (entry->partitionTypeGUID == kTypeHFSPlus) {
            content = keys::kContentAppleHFS;
        } else if (entry->partitionTypeGUID == kTypeAPFSContainer) {
            content = keys::kContentAPFSContainer;
        } else if (entry->partitionTypeGUID == kTypeBasicData || entry->partitionTypeGUID == kTypeEFISystem) {
            content = sharedTypeContent(entry->startingLBA);
        }
        // Content is empty for an unlisted type and also when sharedTypeContent recognised no file
        // system. The order of the two LBAs must be tested before the subtraction below, which
        // would wrap.
        if (content.empty() || entry->endingLBA < entry->startingLBA)
            continue;
        // Both LBAs are inclusive: 40 to 409639 is 409600 sectors. A range covering all 64-bit
        // values wraps to 0, which the next test refuses.
        uint64_t size = entry->endingLBA - entry->startingLBA + 1;
        if (size == 0 || !fitsOnDisk(entry->startingLBA, size))
            continue;
        volumePMArray.push_back(
            partitionDictionary(entry->startingLBA, size, utf16ToUtf8(entry->partitionName), content.c_str()));
    }
}
