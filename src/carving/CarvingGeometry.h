#pragma once

#include <cstdint>
#include <span>

#include "common/SectorNumbering.h"
#include "tree/BTreeTableClass.h"

// Where a carving driver's units lie and which of them it may examine. A unit is a run of
// sectorsPerUnit consecutive sectors; units are numbered from firstUnitNumber (2 for FAT
// clusters, else 0) and lie one after another from the volume sector of the first. Every
// count here has been bounded by the device's real end, so no unit examined can hold a
// sector the device does not have.
class CarvingGeometry {
public:
    struct Layout {
        SectorNumbering numbering;        // volume sector <-> device sector <-> data block
        uint32_t sectorsPerUnit = 1;      // at least 1
        uint32_t sectorsExamined = 1;     // of each unit, from its first; 1..sectorsPerUnit
        uint64_t firstUnitNumber = 0;     // the number of the first unit
        uint64_t firstUnitVolumeSector = 0;
        uint64_t unitCount = 0;           // the units a range's percentages apply to
        uint64_t volumeSectors = 0;       // the target's size (validators' V, registration's bound)
        // Whether units are looked up among the first-block keys a file-system pass filed.
        bool passesListedFiles = false;
    };

    // deviceSectors: the device's size in sectors (0: unknown); units reaching past it are cut.
    CarvingGeometry(Layout layout, uint64_t deviceSectors);
    virtual ~CarvingGeometry() = default;
    CarvingGeometry(const CarvingGeometry&) = delete;
    CarvingGeometry& operator=(const CarvingGeometry&) = delete;

    const Layout& layout() const { return layout_; }
    const SectorNumbering& numbering() const { return layout_.numbering; }
    uint32_t sectorsPerUnit() const { return layout_.sectorsPerUnit; }
    uint32_t sectorsExamined() const { return layout_.sectorsExamined; }
    uint64_t firstUnitNumber() const { return layout_.firstUnitNumber; }
    uint64_t unitCount() const { return layout_.unitCount; }
    // One past the last unit number.
    uint64_t endUnitNumber() const { return layout_.firstUnitNumber + layout_.unitCount; }

    uint64_t volumeSectorOfUnit(uint64_t unit) const;
    uint64_t deviceSectorOfUnit(uint64_t unit) const {
        return layout_.numbering.deviceSectorOfVolumeSector(volumeSectorOfUnit(unit));
    }
    // How many of the unit's first sectors lie in front of the first sector of a file the
    // pass listed (sectorsPerUnit when none starts in the unit, or the driver looks nothing up).
    // Carving examines only those: a listed file is found already.
    uint32_t sectorsBeforeListedFile(uint64_t unit, const BTreeTableClassUInt32* firstBlocks) const;

    // Whether this target has units in use that are not to be examined.
    virtual bool freeSpaceOnly() const { return false; }
    // Fills used[i] for unit first + i: 0 free, 1 in use. Entries it cannot decide stay as
    // they are (the caller sets them to 1 first). The default examines everything.
    virtual void usage(uint64_t first, std::span<uint8_t> used);

private:
    Layout layout_;
};
