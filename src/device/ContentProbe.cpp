/*
 * Finds out which partition map a disk carries and what type each entry states, and separately
 * recognises a file system from the signatures in its first bytes. readDisk tries GPT, then the
 * Apple map, then MBR, and the first reader that accepts the disk sets the scheme and fills the
 * entries. contentAt then searches that result without reading again, while fileSystemAt reads the
 * device itself. All reads go through a Reader, which keeps the first open error and turns
 * failures into zeros.
 */
#include "device/ContentProbe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/Keys.h"
#include "common/ByteOrder.h"
#include "device/DeviceIO.h"
#include "device/PartitionMapAPM.h"
#include "device/PartitionMapGPT.h"
#include "device/PartitionMapMBR.h"

namespace {

// Bounds on what a map may make us read: real maps stay far below them.
constexpr uint64_t kMaxGptEntryBytes = 1u << 20;
constexpr uint32_t kMaxApmEntries = 256;

// Holds the path by reference, so the string must outlive the reader.
struct Reader {
    const std::string& path;
    int openError = 0;

    std::vector<uint8_t> read(uint64_t offset, size_t length) {
        std::vector<uint8_t> b(length, 0);
        devio::ReadResult r = devio::readAt(path, offset, b.data(), length);
        if (!r.ok && r.openFailed && openError == 0)
            openError = r.error;
        // A partly filled buffer is wiped, so no signature is matched against half a read. The
        // length is the requested one even on failure, which is why callers may index fixed
        // offsets without checking.
        if (!r.ok)
            b.assign(length, 0);
        return b;
    }
};

bool textAt(const std::vector<uint8_t>& b, size_t offset, const char* text) {
    const size_t n = std::strlen(text);
    return fits(b, offset, n) && std::memcmp(b.data() + offset, text, n) == 0;
}


// True means a GPT header was found, even if its entries cannot be used. Returning false there
// would let readDisk go on to the protective MBR and report the wrong scheme.
bool readGpt(Reader& r, uint32_t bps, ContentProbe::Result& out) {
    // The header sits in sector 1, so its byte offset equals the sector size.
    const auto header = GUIDPartitionTableHeader::read(r.read(bps, bps));
    if (!header || header->signature != GUIDPartitionTableHeader::kSignature)
        return false;
    out.scheme = "GUID_partition_scheme";
    const uint64_t entriesLba = header->partitionEntryLBA;
    const uint32_t count = header->numberOfPartitionEntries;
    const uint32_t entrySize = header->sizeOfPartitionEntry;
    // The usual 128 entries of 128 bytes make 16,384 bytes, well under the limit. The last test
    // keeps the table's byte offset from overflowing.
    if (entrySize < GUIDPartitionTableEntry::kSize || entrySize % 8 != 0 || count == 0 ||
        static_cast<uint64_t>(count) * entrySize > kMaxGptEntryBytes || entriesLba > UINT64_MAX / bps)
        return true;
    const auto table = r.read(entriesLba * bps, static_cast<size_t>(count) * entrySize);
    for (uint32_t i = 0; i < count; ++i) {
        const auto e =
            GUIDPartitionTableEntry::read(std::span<const uint8_t>(table).subspan(size_t{i} * entrySize));
        // An all-zero type marks an unused slot. Used slots may follow it, so the loop goes on.
        if (!e || e->partitionTypeGUID == std::array<uint8_t, 16>{} || e->startingLBA > UINT64_MAX / bps)
            continue;
        out.entries.push_back(
            {e->startingLBA * bps, ContentProbe::gptTypeContent(guidTextFromBytes(e->partitionTypeGUID))});
    }
    return true;
}

bool readMbr(Reader& r, const std::vector<uint8_t>& s0, uint32_t bps, ContentProbe::Result& out) {
    const auto mbr = MasterBootRecord::read(s0);
    if (!mbr || mbr->signature != MasterBootRecord::kSignature || ContentProbe::isVolumeBootSector(s0))
        return false;
    bool any = false;
    for (const Fdisk_Partition_Table& p : mbr->partitionTable) {
        if (p.bootIndicator != 0x00 && p.bootIndicator != 0x80)
            return false; // not a partition table
        any = any || p.systemID != 0;
    }
    // A valid signature with four empty slots is not taken as a map, and the scheme stays empty.
    if (!any)
        return false;
    out.scheme = "FDisk_partition_scheme";
    // Hints must start where the kernel's partition devices do.
    const auto chain = walkMBRChain(
        [&](uint64_t sector) { return sector == 0 ? s0 : r.read(sector * bps, bps); }, MBRLinkBase::OwnChain);
    for (const MBRChainEntry& c : chain) {
        // Links are no partitions. An extended boot record names its partition in its first
        // slot; one starting on the record itself is an empty slot.
        const bool logical = c.tableSector != 0;
        if (isExtendedSystemID(c.entry.systemID) ||
            (logical && (c.slot != 0 || c.entry.relativeSector == c.tableSector)))
            continue;
        out.entries.push_back({c.entry.relativeSector * bps, ContentProbe::mbrTypeContent(c.entry.systemID)});
    }
    return true;
}

bool readApm(Reader& r, const std::vector<uint8_t>& s0, uint32_t bps, ContentProbe::Result& out) {
    // Block 0, the driver descriptor, gives the block size the map counts in.
    if (s0[0] != 'E' || s0[1] != 'R')
        return false;
    // The stated block size must be a power of two from 512 to 65,536: 2048 is kept, while 0 or
    // 1000 falls back to the device's sector size.
    uint32_t block = loadBE16(&s0[2]);
    if (block < 512 || block > 65536 || (block & (block - 1)) != 0)
        block = bps;
    auto entry = PartitionMap::read(r.read(block, PartitionMap::kSize));
    if (!entry || entry->pmSig != PartitionMap::kSignature)
        return false;
    out.scheme = "Apple_partition_scheme";
    // The first map entry tells how many entries the map has. They start at block 1, which is
    // already read when the loop begins.
    const uint32_t count = std::min(static_cast<uint32_t>(entry->pmMapBlkCnt), kMaxApmEntries);
    for (uint32_t b = 1; b <= count; ++b) {
        if (b > 1)
            entry = PartitionMap::read(r.read(static_cast<uint64_t>(b) * block, PartitionMap::kSize));
        // A damaged entry ends the map, but the partitions gathered before it are kept.
        if (!entry || entry->pmSig != PartitionMap::kSignature)
            break;
        std::string type = entry->partitionType();
        if (type != "Apple_Free") // free space, not a partition
            out.entries.push_back({static_cast<uint64_t>(entry->pmPyPartStart) * block, std::move(type)});
    }
    return true;
}

} // namespace

ContentProbe::Result ContentProbe::readDisk(const std::string& path, uint32_t bps) {
    Result out;
    if (bps < 512 || bps > (1u << 20))
        return out;
    Reader r{path};
    const auto s0 = r.read(0, bps);
    // GPT must come before MBR, because a GPT disk also carries a protective MBR. Nothing is tried
    // once the device has failed to open.
    if (r.openError == 0 && !readGpt(r, bps, out) && !readApm(r, s0, bps, out))
        readMbr(r, s0, bps, out);
    // Copied last, since a later read may also have been the one that failed to open.
    out.openError = r.openError;
    return out;
}

bool ContentProbe::isVolumeBootSector(const std::vector<uint8_t>& s) {
    // exFAT and NTFS put their name at byte 3; FAT12 and FAT16 have their type text at byte 54 and
    // FAT32 at byte 82.
    return textAt(s, 3, "EXFAT   ") || textAt(s, 3, "NTFS    ") || textAt(s, 54, "FAT") || textAt(s, 82, "FAT");
}

std::string ContentProbe::fileSystemAt(const std::string& path, uint32_t bps, uint64_t startByte) {
    if (bps < 512 || bps > (1u << 20))
        return {};
    Reader r{path};
    // The tests look at the first 1,026 bytes; sectors are read whole.
    const auto b = r.read(startByte, std::max<size_t>(bps, 2048));
    if (textAt(b, 3, "EXFAT   "))
        return keys::kContentExFAT;
    if (textAt(b, 3, "NTFS    "))
        return kContentNTFS;
    if (textAt(b, 54, "FAT") || textAt(b, 82, "FAT"))
        return keys::kContentFAT32;
    if (textAt(b, 32, "NXSB"))
        return keys::kContentAPFSContainer;
    // The HFS signature lies 1024 bytes into the volume. The read above is at least 2048 bytes
    // long whatever the sector size, so this index exists.
    const uint16_t hfs = loadBE16(&b[1024]);
    if (hfs == 0x482B || hfs == 0x4858 || hfs == 0x4244) // H+, HX, or a wrapper (BD)
        return keys::kContentAppleHFS;
    return {};
}

// Only an exact start matches; an offset inside a partition gives no hint. If two entries share a
// start, the first one wins.
std::string ContentProbe::contentAt(const Result& disk, uint64_t startByte) {
    for (const Entry& e : disk.entries)
        if (e.startByte == startByte)
            return e.content;
    return {};
}

std::string ContentProbe::mbrTypeContent(uint8_t id) {
    switch (id) {
    case 0x01:
        return "DOS_FAT_12";
    case 0x04:
    case 0x06:
    case 0x0E:
        return "DOS_FAT_16";
    case 0x0B:
    case 0x0C:
        return "DOS_FAT_32";
    case 0x07:
        // Basic data: exFAT (most SDXC cards) as often as NTFS; the sector tests decide.
        return keys::kContentExFAT;
    case 0xAF:
        return keys::kContentAppleHFS;
    case 0x83:
        return "Linux";
    case 0x82:
        return "Linux_Swap";
    default: {
        char text[8];
        // Unlisted types become their hex number, such as "0xA5": four characters and the
        // terminator, which fit the buffer.
        std::snprintf(text, sizeof text, "0x%02X", id);
        return text;
    }
    }
}

std::string ContentProbe::gptTypeContent(const std::string& guid) {
    // An APFS container partition is where the volumes are read on Linux.
    if (guid == "7C3457EF-0000-11AA-AA11-00306543ECAC")
        return keys::kContentAPFSContainer;
    // Other types keep their GUID text. The comparison above is exact, so it depends on upper-case
    // digits with dashes.
    return guid;
}
