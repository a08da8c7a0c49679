#pragma once

#include <cstdint>
#include <optional>

class CarvedFileRegistration;
struct NewDir;

// What one carving pass keeps of the files it filed, so that it never lists a file twice over
// the same bytes: a hit inside a file whose end was found is part of that file, and a file
// filed with no end of its own, or with one only guessed, ends where the next filed file
// begins. A cut is recorded where the size was: in the node and in an auto-recovery record.
class FiledExtents {
public:
    enum class End {
        found,  // seen at the file's end: kept, and what lies inside is the file's
        open,   // none, or guessed: the next filed file cuts it
        pointed, // taken from offsets the file points to: kept, but what lies inside may be a
                 // file of its own (a RAW photo's previews)
        claimed, // a length the file states, or an end with a margin past it: as pointed, but a
                 // file whose end was found, beginning inside it, cuts it (a cut-down file's
                 // length claims what follows it)
    };

    FiledExtents(CarvedFileRegistration& registration, uint32_t bytesPerSector)
        : registration_(registration), bytesPerSector_(bytesPerSector) {}

    // What a carved node keeps of its end (NewDir::carvedEnd), so that a resumed pass can give
    // its files back here; 0 stays for nodes not filed through here, kPreviewEnd marks a RAW
    // photo's preview, filed beside its photo and not here.
    static constexpr uint8_t recorded(End end) { return static_cast<uint8_t>(static_cast<uint8_t>(end) + 1); }
    static std::optional<End> endOf(uint8_t recorded);
    static constexpr uint8_t kPreviewEnd = 0x80;

    // Whether a volume sector lies inside a file filed with a found end.
    bool inside(uint64_t volumeSector) const { return volumeSector < foundEnd_; }
    // A file filed at a volume sector (node null: none was made); cuts the open file before it.
    void filed(NewDir* node, uint64_t volumeSector, End end) { file(node, volumeSector, end, true); }
    // A file an interrupted pass filed, given again in filing order on resuming: what filed()
    // keeps of it, without cutting (its size already has every cut it got).
    void refiled(NewDir* node, uint64_t volumeSector, End end) { file(node, volumeSector, end, false); }

private:
    void file(NewDir* node, uint64_t volumeSector, End end, bool cuts);

    CarvedFileRegistration& registration_;
    uint32_t bytesPerSector_;
    // One past the last volume sector of the files filed with a found end.
    uint64_t foundEnd_ = 0;
    // The latest open file and its first volume sector.
    NewDir* open_ = nullptr;
    uint64_t openStart_ = 0;
    // The latest claimed file, its first volume sector and one past its last.
    NewDir* claimed_ = nullptr;
    uint64_t claimedStart_ = 0;
    uint64_t claimedEnd_ = 0;
};
