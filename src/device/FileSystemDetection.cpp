/*
 * Recognises exFAT, FAT, APFS and HFS+ volumes from signatures near their start. The forms taking
 * a dictionary pull out path and sector size and pass them to the path forms, which read the
 * device anew on each call. Signature tests go through firstSectors, where a failed read becomes
 * zeros that match no signature. The journal test uses readSectors directly, because it must tell
 * an unreadable device (null) from a readable volume of another kind (Content "-").
 */
#include "device/FileSystemDetection.h"

#include <cstring>
#include <optional>
#include <vector>

#include "common/ByteOrder.h"
#include "common/Keys.h"
#include "common/RecordCopy.h"
#include "device/DeviceIO.h"
#include "formats/fat/FatBootSector.h"
#include "formats/hfsplus/HFSPlusConverters.h"

namespace {

// The tests look at the first 1.2 KiB of a volume; the buffer is never smaller than the
// sectors read, whatever the sector size.
constexpr size_t kMinBuffer = 65536;
// Bounds the largest read as well: 8 sectors of 1 MiB make 8 MiB.
constexpr uint32_t kMaxSectorSize = 1u << 20;

// The lower bound also refuses 0, sectorSizeOf's answer for an unusable size, so checkForJournal
// never gets as far as dividing by it.
bool usableSectorSize(uint32_t bps) {
    return bps >= 512 && bps <= kMaxSectorSize;
}

// The range is checked in 64 bits before narrowing; otherwise 4294967808 would turn into a
// plausible 512. Sizes from 1 to 511 pass here and are refused by readSectors.
uint32_t sectorSizeOf(const Value& dict) {
    const int64_t bps = dict[keys::kPreferredBlockSize].toInt64();
    return bps > 0 && bps <= kMaxSectorSize ? static_cast<uint32_t>(bps) : 0;
}

// count sectors from byte offset into a zeroed buffer; nullopt when the read fails or finds
// nothing.
std::optional<std::vector<uint8_t>> readSectors(const std::string& path, uint32_t bps, uint64_t offset,
                                                uint32_t count) {
    if (!usableSectorSize(bps))
        return std::nullopt;
    const size_t length = static_cast<size_t>(bps) * count;
    std::vector<uint8_t> buffer(std::max(length, kMinBuffer), 0);
    devio::ReadResult r = devio::readAt(path, offset, buffer.data(), length);
    // A short read is accepted, since the signatures may well lie in the part that arrived; only
    // an error or no bytes at all counts as failure.
    if (!r.ok || r.bytesRead == 0)
        return std::nullopt;
    return buffer;
}

// The silent reader's contract: a failed read leaves the buffer zeroed.
std::vector<uint8_t> firstSectors(const std::string& path, uint32_t bps, uint64_t startByte) {
    auto b = readSectors(path, bps, startByte, 4);
    return b ? std::move(*b) : std::vector<uint8_t>(kMinBuffer, 0);
}

bool textAt(const std::vector<uint8_t>& b, size_t offset, const char* text) {
    const size_t n = std::strlen(text);
    return fits(b, offset, n) && std::memcmp(b.data() + offset, text, n) == 0;
}

std::string hfsContent(uint16_t signature) {
    if (signature == kHFSPlusSigWord)
        return keys::kContentAppleHFS;
    if (signature == kHFSXSigWord)
        return keys::kContentAppleHFSX;
    return "-";
}

} // namespace

// The name field follows the 3-byte jump instruction, and its padding spaces are part of the
// match.
bool FileSystemDetection::isVolumeExFAT(const std::string& path, uint32_t bps, uint64_t startByte) {
    return textAt(firstSectors(path, bps, startByte), 3, "EXFAT   ");
}

bool FileSystemDetection::isVolumeFAT(const std::string& path, uint32_t bps, uint64_t startByte) {
    const auto b = firstSectors(path, bps, startByte);
    // FAT12 and FAT16 boot sectors carry their type text at byte 54, FAT32 at 82 behind its longer
    // parameter block. The text only says FAT; fatFileSystemDetermination settles the width.
    return textAt(b, 54, "FAT") || textAt(b, 82, "FAT");
}

bool FileSystemDetection::isVolumeAPFS(const std::string& path, uint32_t bps, uint64_t startByte) {
    // The container superblock's magic follows a 32-byte object header.
    return textAt(firstSectors(path, bps, startByte), 32, "NXSB");
}

std::string FileSystemDetection::fatFileSystemDetermination(const std::string& path, uint32_t bps,
                                                            uint64_t startByte) {
    const auto boot = FatBootSector::read(firstSectors(path, bps, startByte));
    const std::optional<FatType> type = boot ? boot->type() : std::nullopt;
    if (!type)
        return "-";
    switch (*type) {
    case FatType::FAT12:
        return keys::kContentFAT12;
    case FatType::FAT16:
        return keys::kContentFAT16;
    case FatType::FAT32:
        return keys::kContentFAT32;
    }
    return "-";
}

Value FileSystemDetection::checkForJournal(const std::string& path, uint32_t bps, uint64_t startByte) {
    // The header sits at byte 1024 whatever the sector size. The buffer holds at least 64 KiB, so
    // the fixed offsets below need no range checks.
    auto b = readSectors(path, bps, startByte, 8);
    if (!b)
        return Value();
    Value result = Value::dictionary();
    uint64_t hfsVolumeStart = 0;
    const size_t h = 1024;
    if (loadBE16(&(*b)[h]) == kHFSSigWord) {
        // An HFS wrapper: the embedded volume lies inside it.
        MasterDirectoryBlock mdb{};
        copyRecord(*b, h, mdb);
        hfsplus::convertMDB(&mdb);
        // Its start is kept in bytes: drAlBlSt counts 512-byte units, which need not make
        // whole sectors of 4096 bytes.
        const auto embedded = embeddedVolumeOffset(mdb);
        // Tested before the addition below, which could otherwise wrap round to an unrelated place
        // on the device.
        if (!embedded || *embedded > UINT64_MAX - startByte)
            return Value();
        // Reported in whole sectors counted from startByte, while the read uses exact bytes: an
        // offset of 5632 gives 11 with 512-byte sectors and 1 with 4096-byte ones.
        hfsVolumeStart = *embedded / bps;
        b = readSectors(path, bps, startByte + *embedded, 8);
        if (!b)
            return Value();
    }
    result.set(keys::kHFSVolumeStart, hfsVolumeStart);
    result.set(keys::kContent, hfsContent(loadBE16(&(*b)[h])));
    // By now the buffer holds the embedded volume if there was a wrapper, so signature and
    // attributes both describe the inner volume.
    const uint32_t attributes = loadBE32(&(*b)[h + 4]);
    const bool journaled = (attributes & 0x2000) != 0;
    result.set(keys::kJournaled, journaled ? "Yes" : "No");
    result.set(keys::kSupportFileSystemRecovery, journaled ? 1 : 0);
    return result;
}

bool FileSystemDetection::isVolumeExFAT(const Value& d) {
    return isVolumeExFAT(d[keys::kPath].toString(), sectorSizeOf(d));
}

bool FileSystemDetection::isVolumeFAT(const Value& d) {
    return isVolumeFAT(d[keys::kPath].toString(), sectorSizeOf(d));
}

bool FileSystemDetection::isVolumeAPFS(const Value& d) {
    return isVolumeAPFS(d[keys::kPath].toString(), sectorSizeOf(d));
}

std::string FileSystemDetection::fatFileSystemDetermination(const Value& d) {
    return fatFileSystemDetermination(d[keys::kPath].toString(), sectorSizeOf(d));
}

Value FileSystemDetection::checkForJournal(const Value& d) {
    return checkForJournal(d[keys::kPath].toString(), sectorSizeOf(d));
}
