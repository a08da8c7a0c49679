#pragma once

#include <cstdint>

class CarvedFileRegistration;
struct NewDir;

// What one carving pass keeps of the files it filed, so that it never lists a file twice over
// the same bytes: a hit inside a file whose end was found is part of that file, and a file
// filed with no end of its own, or with one only guessed, ends where the next filed file
// begins. The auto-recovery records keep the size each file was filed with.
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

    // Whether a volume sector lies inside a file filed with a found end.
    bool inside(uint64_t volumeSector) const { return volumeSector < foundEnd_; }
    // A file filed at a volume sector (node null: none was made); cuts the open file before it.
    void filed(NewDir* node, uint64_t volumeSector, End end);

private:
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
