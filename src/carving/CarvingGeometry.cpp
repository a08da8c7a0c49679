#include "carving/CarvingGeometry.h"

#include <algorithm>

CarvingGeometry::CarvingGeometry(Layout layout, uint64_t deviceSectors) : layout_(layout) {
    Layout& l = layout_;
    l.sectorsPerUnit = std::max<uint32_t>(1, l.sectorsPerUnit);
    l.sectorsExamined = std::clamp<uint32_t>(l.sectorsExamined, 1, l.sectorsPerUnit);
    // Units wholly inside the volume, and inside the device as far as it is known.
    uint64_t sectors = l.volumeSectors > l.firstUnitVolumeSector ? l.volumeSectors - l.firstUnitVolumeSector : 0;
    if (deviceSectors != 0) {
        const uint64_t first = l.numbering.deviceSectorOfVolumeSector(l.firstUnitVolumeSector);
        sectors = std::min(sectors, deviceSectors > first ? deviceSectors - first : 0);
    }
    l.unitCount = std::min(l.unitCount, sectors / l.sectorsPerUnit);
}

uint64_t CarvingGeometry::volumeSectorOfUnit(uint64_t unit) const {
    const uint64_t index = unit > layout_.firstUnitNumber ? unit - layout_.firstUnitNumber : 0;
    return SectorNumbering::add(layout_.firstUnitVolumeSector, SectorNumbering::mul(index, layout_.sectorsPerUnit));
}

std::optional<uint32_t> CarvingGeometry::knownFileKey(uint64_t unit) const {
    uint64_t key = unit;
    switch (layout_.knownFileKey) {
    case KnownFileKey::None:
        return std::nullopt;
    case KnownFileKey::Unit:
        break;
    case KnownFileKey::UnitMinus2:
        if (unit < 2)
            return std::nullopt;
        key = unit - 2;
        break;
    case KnownFileKey::FirstCluster: {
        const uint64_t first = volumeSectorOfUnit(unit);
        const uint64_t end = SectorNumbering::add(first, layout_.sectorsPerUnit);
        const uint64_t dataStart = layout_.clusterDataStart;
        const uint64_t n = std::max<uint32_t>(1, layout_.clusterSectors);
        if (end <= dataStart)
            return std::nullopt; // in front of the data area
        const uint64_t index = first <= dataStart ? 0 : (first - dataStart) / n + ((first - dataStart) % n != 0);
        if (SectorNumbering::add(dataStart, SectorNumbering::mul(index, n)) >= end)
            return std::nullopt; // no cluster starts in this unit
        key = SectorNumbering::add(index, 2);
        break;
    }
    }
    if (key > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(key);
}

void CarvingGeometry::usage(uint64_t, std::span<uint8_t> used) {
    std::fill(used.begin(), used.end(), uint8_t{0});
}
