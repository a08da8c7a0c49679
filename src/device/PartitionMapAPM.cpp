/*
 * Decodes Apple partition map blocks and records the HFS and HFSX partitions in volumePMArray. The
 * entry in block 1 gives the length of the map; the walk then takes one sector per entry, starting
 * at block 2. Entries of other types, or starting beyond the disk, are passed over without ending
 * the walk.
 */
#include "device/PartitionMapAPM.h"

#include <algorithm>
#include <cstring>

#include "common/Keys.h"
#include "common/ByteOrder.h"
#include "device/DMedia.h"
#include "common/Utf16Text.h"

namespace {

// Maps written by the partitioning tools hold at most a few dozen entries.
constexpr int32_t kMaxMapEntries = 1024;

// A text that fills all 32 bytes has no terminator; find then returns the field's end and the
// whole field is used.
std::string fieldText(const std::array<uint8_t, 32>& field) {
    const auto end = std::find(field.begin(), field.end(), uint8_t{0});
    return std::string(field.begin(), end);
}

} // namespace

std::optional<PartitionMap> PartitionMap::read(std::span<const uint8_t> bytes) {
    if (bytes.size() < kSize)
        return std::nullopt;
    const uint8_t* p = bytes.data();
    PartitionMap pm;
    pm.pmSig = loadBE16(p);
    pm.pmSigPad = static_cast<int16_t>(loadBE16(p + 2));
    pm.pmMapBlkCnt = static_cast<int32_t>(loadBE32(p + 4));
    pm.pmPyPartStart = loadBE32(p + 8);
    pm.pmPartBlkCnt = loadBE32(p + 12);
    std::memcpy(pm.pmPartName.data(), p + 16, 32);
    std::memcpy(pm.pmParType.data(), p + 48, 32);
    return pm;
}

std::string PartitionMap::partitionName() const {
    return validUtf8(fieldText(pmPartName));
}

std::string PartitionMap::partitionType() const {
    return fieldText(pmParType);
}

void DMedia::readAndInterpretPM() {
    const auto first = PartitionMap::read(readZeroedSectors(1, 1));
    // The count is signed, so a damaged value with its top bit set is negative and is refused here
    // along with 0 and 1.
    if (!first || first->pmSig != PartitionMap::kSignature || first->pmMapBlkCnt < 2)
        return;
    int64_t last = std::min(first->pmMapBlkCnt, kMaxMapEntries);
    // Block numbers are used as sector numbers, so the last one that can be read is the disk size
    // minus one.
    if (sizeInSect() != 0)
        last = std::min<int64_t>(last, static_cast<int64_t>(std::min<uint64_t>(sizeInSect() - 1, INT32_MAX)));
    // Block 1 describes the map itself and is never a partition.
    for (int64_t b = 2; b <= last; ++b) {
        const auto pm = PartitionMap::read(readZeroedSectors(static_cast<uint64_t>(b), 1));
        if (!pm)
            continue;
        const std::string type = pm->partitionType();
        if (type != keys::kContentAppleHFS && type != keys::kContentAppleHFSX)
            continue;
        uint64_t size = pm->pmPartBlkCnt;
        if (!fitsOnDisk(pm->pmPyPartStart, size))
            continue;
        // HFSX entries are recorded under the plain HFS content too, and the size is the one
        // fitsOnDisk may have shortened.
        volumePMArray.push_back(
            partitionDictionary(pm->pmPyPartStart, size, pm->partitionName(), keys::kContentAppleHFS));
    }
}
