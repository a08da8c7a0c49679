#pragma once

#include <cstdint>
#include <optional>
#include <vector>

class CarvedFileRegistration;
struct NewDir;

// What one carving pass keeps of the files it filed, so that it never lists a file twice over
// the same bytes, nor loses one behind a length nothing confirmed: a hit inside a file whose end
// was found is part of that file; a file filed with no end of its own, or with one only
// guessed, ends where the next filed file begins; a file that only states its length keeps
// what was read of it and is cut where a file whose structure was read begins inside it. A cut
// is recorded where the size was: in the node and in an auto-recovery record.
//
// Files are given in the order of their sectors, as a pass examines them; filing one then
// costs amortised logarithmic time in the claims still pending.
class FiledExtents {
public:
    enum class End {
        found,   // seen at the file's end: kept, and what lies inside is the file's
        open,    // none, or guessed: the next filed file cuts it
        pointed, // taken from offsets the file points to: kept, but what lies inside may be a
                 // file of its own (a RAW photo's previews)
        claimed, // a length the file states, or an end with a margin past it: what was read of
                 // it (confirmedBytes) is the file's; past that, a found or pointed file
                 // beginning inside cuts it (a cut-down file's length claims what follows it),
                 // while a claimed or open one does not (a RAW photo's own preview, a chance
                 // header match)
        vouched, // seen at the file's end, but the file's own checksums vouch only for its first
                 // confirmedBytes (spans its walk jumped, a movie's media data, an entry or
                 // chunk whose CRC-32 fails): what lies there is the file's; past that, a file
                 // beginning inside is a newer one written over it, listed, and this one is
                 // neither cut nor shortened
    };

    FiledExtents(CarvedFileRegistration& registration, uint32_t bytesPerSector)
        : registration_(registration), bytesPerSector_(bytesPerSector) {}

    // Whether a volume sector lies inside a file filed with a found end, or inside what was
    // read of a claimed one or vouched for of a vouched one.
    bool inside(uint64_t volumeSector) const { return volumeSector < foundEnd_; }
    // A file filed at a volume sector (node null: none was made); cuts the open file before it.
    void filed(NewDir* node, uint64_t volumeSector, End end, uint64_t confirmedBytes = 0) {
        file(node, volumeSector, end, confirmedBytes, false);
    }
    // A file an interrupted pass filed, given again in filing order on resuming: what filed()
    // keeps of it, without cutting (its size already has every cut it got).
    void refiled(NewDir* node, uint64_t volumeSector, End end, uint64_t confirmedBytes) {
        file(node, volumeSector, end, confirmedBytes, true);
    }

    // What a carved node keeps of its end (NewDir::carvedEnd, with NewDir::carvedConfirmed),
    // so that a resumed pass can give its files back here; 0 stays for nodes not filed through
    // here, kPreviewEnd marks a RAW photo's preview, filed beside its photo and not here.
    static constexpr uint8_t recorded(End end) { return static_cast<uint8_t>(static_cast<uint8_t>(end) + 1); }
    static std::optional<End> endOf(uint8_t recorded);
    static constexpr uint8_t kPreviewEnd = 0x80;

private:
    void file(NewDir* node, uint64_t volumeSector, End end, uint64_t confirmedBytes, bool replay);

    struct Claim {
        NewDir* node;
        uint64_t start; // first volume sector
        uint64_t end;   // one past the last
        uint64_t order; // filing order, in which cuts are made and recorded
    };
    static bool endsLater(const Claim& a, const Claim& b) { return a.end > b.end; }
    CarvedFileRegistration& registration_;
    uint32_t bytesPerSector_;
    // One past the last volume sector of the files filed with a found end.
    uint64_t foundEnd_ = 0;
    // The latest open file and its first volume sector.
    NewDir* open_ = nullptr;
    uint64_t openStart_ = 0;
    // The claimed files whose claim reaches past the latest filed file: a heap with the
    // earliest end on top, so that settled claims leave without a walk over the others.
    std::vector<Claim> claims_;
    uint64_t claimsFiled_ = 0;
};
