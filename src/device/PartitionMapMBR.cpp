/*
 * Decodes the four partition slots of an MBR or extended boot record, follows links to further
 * records, and turns the entries of known types into volume dictionaries. The walk works on one
 * growing list: each table it reads appends its entries, and the same loop reaches them later. The
 * sector reader is passed in as a callback, so the walk itself does not depend on DMedia, which
 * supplies readZeroedSectors when it collects its own entries.
 */
#include "device/PartitionMapMBR.h"

#include <unordered_set>

#include "common/Keys.h"
#include "common/ByteOrder.h"
#include "device/DMedia.h"

namespace {
// A real chain holds a few dozen logical partitions; a longer one is damage or a trap.
constexpr size_t kMaxExtendedTables = 256;
} // namespace

std::optional<MasterBootRecord> MasterBootRecord::read(std::span<const uint8_t> bytes) {
    if (bytes.size() < kSize)
        return std::nullopt;
    MasterBootRecord mbr;
    for (size_t i = 0; i < 4; ++i) {
        // The table starts at byte 446 and each entry takes 16 bytes, so the last one begins at
        // 494 and ends right before the signature at 510.
        const uint8_t* p = bytes.data() + 446 + 16 * i;
        Fdisk_Partition_Table& e = mbr.partitionTable[i];
        e.bootIndicator = p[0];
        e.startingHead = p[1];
        e.startingSector = p[2];
        e.startingCylinder = p[3];
        e.systemID = p[4];
        e.endingHead = p[5];
        e.endingSector = p[6];
        e.endingCylinder = p[7];
        e.relativeSector = loadLE32(p + 8);
        e.numberOfSectors = loadLE32(p + 12);
    }
    mbr.signature = loadLE16(bytes.data() + 510);
    return mbr;
}

void appendMBRTableEntries(std::vector<MBRChainEntry>& list, std::span<const uint8_t> record,
                           uint64_t tableSector, uint64_t firstExtOffset) {
    const auto mbr = MasterBootRecord::read(record);
    // A record of zeros, as a failed read gives, has no signature and adds nothing, so its chain
    // ends there.
    if (!mbr || mbr->signature != MasterBootRecord::kSignature)
        return;
    for (size_t slot = 0; slot < mbr->partitionTable.size(); ++slot) {
        const Fdisk_Partition_Table& e = mbr->partitionTable[slot];
        if (e.systemID == 0)
            continue;
        // With firstExtOffset 2048, a link of 1000 in the table at sector 5000 leads to sector
        // 3048, while a data entry of 63 in that table starts at 5063.
        const uint64_t base = isExtendedSystemID(e.systemID) ? firstExtOffset : tableSector;
        list.push_back({{e.systemID, base + e.relativeSector, e.numberOfSectors}, tableSector, slot});
    }
}

std::vector<MBRChainEntry> walkMBRChain(const MBRSectorReader& readSector, MBRLinkBase linkBase) {
    std::vector<MBRChainEntry> list;
    appendMBRTableEntries(list, readSector(0), 0, 0);
    uint64_t firstExt = 0;
    // The extended partition each entry's chain hangs from; an entry of the MBR starts its own.
    std::vector<uint64_t> chainStart;
    for (const MBRChainEntry& e : list) {
        if (isExtendedSystemID(e.entry.systemID))
            firstExt = e.entry.relativeSector;
        chainStart.push_back(e.entry.relativeSector);
    }
    // Entries appended during the walk are walked too; a table is read at most once, so a
    // chain that links back to an earlier record ends.
    std::unordered_set<uint64_t> visited{0};
    // The list grows inside the loop, so it is indexed and its size is read anew each turn; an
    // iterator would be left dangling when it reallocates. Sector 0 counts among the visited, so
    // at most 256 further tables are read.
    for (size_t k = 0; k < list.size() && visited.size() <= kMaxExtendedTables; ++k) {
        const uint64_t table = list[k].entry.relativeSector;
        if (!isExtendedSystemID(list[k].entry.systemID) || !visited.insert(table).second)
            continue;
        const uint64_t chain = chainStart[k];
        appendMBRTableEntries(list, readSector(table), table,
                              linkBase == MBRLinkBase::OwnChain ? chain : firstExt);
        // Entries just appended inherit the chain start of the link that led to them, which keeps
        // chainStart as long as list.
        chainStart.resize(list.size(), chain);
    }
    return list;
}

void DMedia::fillPTList(std::vector<MBRRawEntry>& list, uint64_t tableSector, uint64_t firstExtOffset) {
    std::vector<MBRChainEntry> found;
    appendMBRTableEntries(found, readZeroedSectors(tableSector, 1), tableSector, firstExtOffset);
    for (const MBRChainEntry& e : found)
        list.push_back(e.entry);
}

std::vector<MBRRawEntry> DMedia::readMBRChain() {
    std::vector<MBRRawEntry> list;
    for (const MBRChainEntry& e : walkMBRChain([this](uint64_t s) { return readZeroedSectors(s, 1); }))
        list.push_back(e.entry);
    return list;
}

void DMedia::readAndInterpretMBR() {
    int n = 0;
    for (const MBRRawEntry& e : readMBRChain()) {
        const bool hfs = e.systemID == kSystemIDAppleHFS;
        if (!hfs && !isSharedSystemID(e.systemID))
            continue;
        // Counted before the check against the disk: if the second of three HFS partitions is
        // dropped, the others are still "Untitled 1" and "Untitled 3".
        n += hfs ? 1 : 0;
        uint64_t size = e.numberOfSectors;
        if (!fitsOnDisk(e.relativeSector, size))
            continue;
        if (hfs) {
            volumePMArray.push_back(partitionDictionary(e.relativeSector, size, "Untitled " + std::to_string(n),
                                                        keys::kContentAppleHFS));
        } else if (const std::string content = sharedTypeContent(e.relativeSector); !content.empty()) {
            // Named by its label when it has one.
            volumePMArray.push_back(
                partitionDictionary(e.relativeSector, size, keys::kUnlabelVolume, content.c_str()));
        }
    }
}
