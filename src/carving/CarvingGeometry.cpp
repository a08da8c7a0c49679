/*
 * Bounds a carving layout once, in the constructor, and then answers from it where units lie and
 * how much of each is unlisted.
 */
#include "carving/CarvingGeometry.h"

#include <algorithm>

CarvingGeometry::CarvingGeometry(Layout layout, uint64_t deviceSectors) : layout_(layout) {
    Layout& l = layout_;
    // Must come first: clamp needs an upper bound of at least 1, and the unit count is divided by
    // this value.
    l.sectorsPerUnit = std::max<uint32_t>(1, l.sectorsPerUnit);
    l.sectorsExamined = std::clamp<uint32_t>(l.sectorsExamined, 1, l.sectorsPerUnit);
    // Units wholly inside the volume, and inside the device as far as it is known.
    uint64_t sectors = l.volumeSectors > l.firstUnitVolumeSector ? l.volumeSectors - l.firstUnitVolumeSector : 0;
    if (deviceSectors != 0) {
        const uint64_t first = l.numbering.deviceSectorOfVolumeSector(l.firstUnitVolumeSector);
        sectors = std::min(sectors, deviceSectors > first ? deviceSectors - first : 0);
    }
    // Division drops a partial last unit: 100 sectors at 8 per unit give 12 units.
    l.unitCount = std::min(l.unitCount, sectors / l.sectorsPerUnit);
}

uint64_t CarvingGeometry::volumeSectorOfUnit(uint64_t unit) const {
    const uint64_t index = unit > layout_.firstUnitNumber ? unit - layout_.firstUnitNumber : 0;
    return SectorNumbering::add(layout_.firstUnitVolumeSector, SectorNumbering::mul(index, layout_.sectorsPerUnit));
}

uint32_t CarvingGeometry::sectorsBeforeListedFile(uint64_t unit, const BTreeTableClassUInt32* firstBlocks) const {
    const uint32_t n = layout_.sectorsPerUnit;
    if (!layout_.passesListedFiles || !firstBlocks)
        return n;
    const uint64_t first = layout_.numbering.firstBlockKeyOfVolumeSector(volumeSectorOfUnit(unit));
    // The key found is never below first, so the subtraction cannot wrap. A unit starting at key
    // 800 with a listed file at 803 returns 3.
    const ItemTypeUInt32* listed = firstBlocks->lowestKeyFrom(first);
    if (!listed || listed->keyField - first >= n)
        return n;
    return static_cast<uint32_t>(listed->keyField - first);
}

void CarvingGeometry::usage(uint64_t, std::span<uint8_t> used) {
    std::fill(used.begin(), used.end(), uint8_t{0});
}
