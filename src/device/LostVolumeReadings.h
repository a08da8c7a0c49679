#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "formats/hfsplus/HFSPlusVolumeHeader.h"

// Volume-header readings that no catalog header node confirmed, kept per header key until the
// whole disk is read, in bounded room and without grading anything on the way.
//
// A volume's main header is the first of its structures on the disk and its alternate header
// the last; copies of either (a journal, free blocks, a disk image stored in a file) lie
// between. So per key the earliest readings as a main header and the latest readings as an
// alternate header are kept, each list in its own cap: copies inside a volume can push out
// neither of its own headers. Past the key cap, a new key with an alternate reading takes the
// place of the latest key that holds main readings only.
class LostVolumeReadings {
public:
    static constexpr size_t kPerPosition = 8; // readings per key as main, and as alternate headers
    static constexpr size_t kKeys = 4096;

    struct Reading {
        uint64_t start = 0;           // the volume's first sector
        uint64_t alternateSector = 0; // the header's sector when read as an alternate header, else 0
        VolumeInformationBlock header{};
    };

    // Files what one header gives as a main header, as an alternate one, or both (null where it
    // does not fit). Answers false when the key found no room.
    bool add(uint64_t key, const Reading* asMain, const Reading* asAlternate);

    struct Key {
        uint64_t key = 0;
        std::vector<const Reading*> readings; // distinct starts, in the order met
    };
    // The keys kept, in the order first met.
    std::vector<Key> keys() const;

    // Keys that found no room or lost it to a key with an alternate reading.
    uint64_t droppedKeys() const { return dropped_; }

private:
    struct Kept {
        uint64_t met = 0;
        Reading reading;
    };
    struct Slot {
        uint64_t key = 0;
        uint64_t firstMet = 0; // also tells a slot's successive keys apart
        std::vector<Kept> asMain;
        std::vector<Kept> asAlternate;
    };
    static constexpr size_t kNone = SIZE_MAX;
    size_t slotForNewKey(uint64_t key, bool hasAlternate);

    std::vector<Slot> slots_;
    std::unordered_map<uint64_t, size_t> slotOf_;
    // Slots taken by keys with main readings only, latest last; entries whose slot has gained an
    // alternate reading or changed key since are skipped when taken.
    std::vector<std::pair<size_t, uint64_t>> mainOnly_;
    uint64_t met_ = 0;
    uint64_t dropped_ = 0;
};
