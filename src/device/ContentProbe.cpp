#include "device/ContentProbe.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "common/Keys.h"
#include "device/ByteOrder.h"
#include "device/DeviceIO.h"

namespace {

// Bounds on what a map may make us read: real maps stay far below them.
constexpr uint64_t kMaxGptEntryBytes = 1u << 20;
constexpr int kMaxLogicalPartitions = 256;
constexpr uint32_t kMaxApmEntries = 256;

struct Reader {
    const std::string& path;
    int openError = 0;

    std::vector<uint8_t> read(uint64_t offset, size_t length) {
        std::vector<uint8_t> b(length, 0);
        devio::ReadResult r = devio::readAt(path, offset, b.data(), length);
        if (!r.ok && r.openFailed && openError == 0)
            openError = r.error;
        if (!r.ok)
            b.assign(length, 0);
        return b;
    }
};

bool textAt(const std::vector<uint8_t>& b, size_t offset, const char* text) {
    const size_t n = std::strlen(text);
    return fits(b, offset, n) && std::memcmp(b.data() + offset, text, n) == 0;
}

// A volume boot sector also ends in 55 AA; its partition "entries" are code.
bool isVolumeBootSector(const std::vector<uint8_t>& s) {
    return textAt(s, 3, "EXFAT   ") || textAt(s, 3, "NTFS    ") || textAt(s, 54, "FAT") ||
           textAt(s, 82, "FAT");
}

std::string guidText(const uint8_t* g) {
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", loadLE32(g),
                  loadLE16(g + 4), loadLE16(g + 6), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return text;
}

bool readGpt(Reader& r, uint32_t bps, ContentProbe::Result& out) {
    const auto header = r.read(bps, bps);
    if (!textAt(header, 0, "EFI PART"))
        return false;
    out.scheme = "GUID_partition_scheme";
    const uint64_t entriesLba = loadLE64(&header[72]);
    const uint32_t count = loadLE32(&header[80]);
    const uint32_t entrySize = loadLE32(&header[84]);
    if (entrySize < 128 || entrySize % 8 != 0 || count == 0 ||
        static_cast<uint64_t>(count) * entrySize > kMaxGptEntryBytes || entriesLba > UINT64_MAX / bps)
        return true;
    const auto table = r.read(entriesLba * bps, static_cast<size_t>(count) * entrySize);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = table.data() + static_cast<size_t>(i) * entrySize;
        const std::string type = guidText(e);
        const uint64_t firstLba = loadLE64(e + 32);
        if (type == "00000000-0000-0000-0000-000000000000" || firstLba > UINT64_MAX / bps)
            continue;
        out.entries.push_back({firstLba * bps, ContentProbe::gptTypeContent(type)});
    }
    return true;
}

bool isExtended(uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

bool readMbr(Reader& r, const std::vector<uint8_t>& s0, uint32_t bps, ContentProbe::Result& out) {
    if (s0[510] != 0x55 || s0[511] != 0xAA || isVolumeBootSector(s0))
        return false;
    struct Primary {
        uint8_t status, type;
        uint32_t start;
    };
    std::vector<Primary> primaries;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = &s0[446 + 16 * i];
        primaries.push_back({e[0], e[4], loadLE32(e + 8)});
    }
    bool any = false;
    for (const Primary& p : primaries) {
        if (p.status != 0x00 && p.status != 0x80)
            return false; // not a partition table
        any = any || p.type != 0;
    }
    if (!any)
        return false;
    out.scheme = "FDisk_partition_scheme";
    for (const Primary& p : primaries) {
        if (p.type == 0)
            continue;
        if (!isExtended(p.type)) {
            out.entries.push_back(
                {static_cast<uint64_t>(p.start) * bps, ContentProbe::mbrTypeContent(p.type)});
            continue;
        }
        // The chain of extended boot records; each names one logical partition and the next.
        const uint64_t extStart = p.start;
        uint64_t ebr = extStart;
        std::set<uint64_t> seen;
        for (int step = 0; step < kMaxLogicalPartitions && seen.insert(ebr).second; ++step) {
            const auto s = r.read(ebr * bps, bps);
            if (s[510] != 0x55 || s[511] != 0xAA)
                break;
            const uint8_t* e0 = &s[446];
            const uint8_t* e1 = &s[462];
            if (e0[4] != 0 && loadLE32(e0 + 8) != 0)
                out.entries.push_back({(ebr + loadLE32(e0 + 8)) * bps, ContentProbe::mbrTypeContent(e0[4])});
            if (!isExtended(e1[4]) || loadLE32(e1 + 8) == 0)
                break;
            ebr = extStart + loadLE32(e1 + 8);
        }
    }
    return true;
}

bool readApm(Reader& r, const std::vector<uint8_t>& s0, uint32_t bps, ContentProbe::Result& out) {
    if (s0[0] != 'E' || s0[1] != 'R')
        return false;
    uint32_t block = loadBE16(&s0[2]);
    if (block < 512 || block > 65536 || (block & (block - 1)) != 0)
        block = bps;
    auto entry = r.read(block, 512);
    if (!textAt(entry, 0, "PM"))
        return false;
    out.scheme = "Apple_partition_scheme";
    const uint32_t count = std::min(loadBE32(&entry[4]), kMaxApmEntries);
    for (uint32_t b = 1; b <= count; ++b) {
        if (b > 1)
            entry = r.read(static_cast<uint64_t>(b) * block, 512);
        if (!textAt(entry, 0, "PM"))
            break;
        const char* text = reinterpret_cast<const char*>(&entry[48]);
        std::string type(text, strnlen(text, 32));
        if (type != "Apple_Free") // free space, not a partition
            out.entries.push_back({static_cast<uint64_t>(loadBE32(&entry[8])) * block, std::move(type)});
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
    if (r.openError == 0 && !readGpt(r, bps, out) && !readApm(r, s0, bps, out))
        readMbr(r, s0, bps, out);
    out.openError = r.openError;
    return out;
}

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
        std::snprintf(text, sizeof text, "0x%02X", id);
        return text;
    }
    }
}

std::string ContentProbe::gptTypeContent(const std::string& guid) {
    // An APFS container partition is where the volumes are read on Linux.
    if (guid == "7C3457EF-0000-11AA-AA11-00306543ECAC")
        return keys::kContentAPFSContainer;
    return guid;
}
