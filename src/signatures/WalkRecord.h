#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

// Where the structure walks of one kind went during a carving pass, from each position they
// stepped on (read a header there and moved past it), so that a walk landing where an earlier
// one stepped takes that walk's end instead of reading the same headers again: candidates whose
// walks run into each other's (a header in every sector) are walked once between them.
//
// Positions are absolute bytes, counted as the walk's owner counts them. From a position it
// stepped on, a walk goes where the bytes and the volume's end lead it, whatever it started
// from; only its own bound (a budget or a cap counted from the file's first byte) may cut it
// sooner. So the record keeps, for the positions of a walk, either where it ended and what it
// carried there, which any walk whose bound lies past that end takes as is, or where its bound
// cut it, from where a walk whose bound reaches at least as far goes on by itself. Either way
// an answer is the one the walk would find by reading. Walks come in the order of their first
// sectors, so what lies behind the latest is dropped when room is short; the positions held
// are capped, and past the cap a walk just reads.
class WalkRecord {
public:
    struct Reach {
        uint64_t at = 0; // where the walk ended, or was cut before looking at it
        uint64_t a = 0;  // what the walk carried there, as its owner counts it
        uint64_t b = 0;
        std::optional<uint64_t> cutBy; // the bound (walks go on below it) that cut it; none: ended
    };
    static Reach endedAt(uint64_t at, uint64_t a = 0, uint64_t b = 0) { return {at, a, b, std::nullopt}; }
    static Reach cutAt(uint64_t at, uint64_t bound, uint64_t a = 0) { return {at, a, 0, bound}; }

    // A walk from a first byte at `position` is about to start; none starts before it from now on.
    void startsAt(uint64_t position);
    // What the record tells a walk that goes on while its positions lie below `bound` and has
    // landed on `position`: an end below that bound, or where a walk whose bound was no
    // further was cut (the walk goes on from there). None when the record cannot tell.
    std::optional<Reach> from(uint64_t position, uint64_t bound);
    // The walk read a header at `position` and moved past it.
    void steppedOn(uint64_t position) {
        if (stepped_.size() < kMostPositions)
            stepped_.push_back(position);
    }
    // The walk is over (one that a stop request ended says nothing): where it ended or was cut,
    // for the positions it stepped on and the walks it went on from.
    void walked(const Reach& reach);

    static constexpr size_t kMostPositions = size_t{1} << 18;

private:
    uint32_t root(uint32_t r);
    void makeRoom();

    struct Entry {
        Reach reach;
        uint32_t next; // itself, or the walk that went on from where this one was cut
    };
    std::unordered_map<uint64_t, uint32_t> at_;
    std::vector<Entry> reaches_;
    std::vector<uint64_t> stepped_;   // by the current walk
    std::vector<uint32_t> continued_; // the cut walks the current walk went on from
    uint64_t behind_ = 0;
};
