#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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
// an answer is the one the walk would find by reading.
//
// A walk's positions are kept only where it first steps into each stretch of kStretch bytes: a
// later walk that lands on one it passed over follows the same headers from there, so it meets
// a kept one within a stretch. Walks come in the order of their first bytes, so what lies behind
// the latest is dropped; nothing ahead ever is. What the record holds is thus at most one
// position for each walk and stretch it stepped into ahead of the pass, and one end for each
// walk some such position leads to.
//
// What a walk vouches for is kept the same way: the first byte of a span it jumped that no check
// of the file vouches for, from each kept position on (one walk's positions differ in it), and
// for a cut walk that a later one went on from, the first such byte past the cut walk's last
// step as the later walk found it. So a walk that lands on a position learns the first
// unvouched byte a fresh walk from there would find, whatever walks ran before.
//
// A walk whose bound lies below where the walk it landed on went may be told to go on from the
// last position that walk kept below the bound (each walk keeps its positions in step order): the
// walk reads at most a stretch more than a fresh one would need to from there, whatever the
// bounds of the walks before it.
class WalkRecord {
public:
    static constexpr uint64_t kNone = UINT64_MAX;
    struct Reach {
        uint64_t at = 0; // where the walk ended, or was cut before looking at it
        uint64_t a = 0;  // what the walk carried there, as its owner counts it
        uint64_t b = 0;
        std::optional<uint64_t> cutBy; // the bound (walks go on below it) that cut it; none: ended
        // In an answer of from(): the first unvouched byte from the position landed on to `at`
        // (kNone: none); for a cut walk what lies past `at` is the walk's own to find.
        uint64_t unvouched = kNone;
        // In an answer of from() that allows it: the walk reads on from `at` itself, a position
        // it would step on (what it carried there it carries on).
        bool readOn = false;
    };
    static Reach endedAt(uint64_t at, uint64_t a = 0, uint64_t b = 0) {
        return {at, a, b, std::nullopt, kNone, false};
    }
    static Reach cutAt(uint64_t at, uint64_t bound, uint64_t a = 0) { return {at, a, 0, bound, kNone, false}; }

    // A walk from a first byte at `position` is about to start; none starts before it from now on.
    void startsAt(uint64_t position);
    // What the record tells a walk that goes on while its positions lie below `bound` and has
    // landed on `position`: an end below that bound, or where a walk whose bound was no
    // further was cut (the walk goes on from there), with the first unvouched byte from
    // `position` on. None when the record cannot tell. With readOn, where the walks went past
    // that bound: the last position kept below it on the way (readOn), or the cut of the walk
    // that stepped here, taken as it is, when that lies below it; none when the walk reads on
    // from `position` as well as from any.
    std::optional<Reach> from(uint64_t position, uint64_t bound, bool readOn = false);
    // The walk read a header at `position` and moved past it (positions rise along a walk).
    void steppedOn(uint64_t position) {
        lastStep_ = position;
        if (position / kStretch != stretch_ && position != kFree) {
            stretch_ = position / kStretch;
            stepped_.push_back(position);
        }
    }
    // The walk found the byte at `position` vouched for by nothing it checked (the first sector
    // start of a span it jumped whose bytes no check of the file holds), in any order. An answer
    // of from() needs no telling.
    void unvouchedAt(uint64_t position);
    // The walk is over (one that a stop request ended says nothing): where it ended or was cut,
    // for the positions it stepped on and the walks it went on from.
    void walked(const Reach& reach);

    // The positions held now (some may lie behind the pass until room is next made), and the
    // walks' ends they lead to.
    size_t positionsHeld() const { return held_; }
    size_t endsHeld() const { return reaches_.size(); }
    // How many ends the record may hold for its positions before it makes room.
    static size_t mostEnds(size_t positions) { return 4 * positions + 4096; }

    static constexpr uint64_t kStretch = 512;

private:
    static constexpr uint64_t kFree = UINT64_MAX;
    static constexpr size_t kLeastSlots = 256;

    // The walk r leads to (following the walks that went on from it), folding into each walk on
    // the way the first unvouched byte past its last step up to the one it now leads to.
    uint32_t root(uint32_t r);
    size_t slotOf(uint64_t position) const;
    // Drops what lies behind the pass and the ends nothing leads to, with slots for `more`
    // positions besides what is left.
    void makeRoom(size_t more);

    struct Entry {
        Reach reach;
        uint32_t next;      // itself, or the walk that went on from where this one was cut
        uint64_t lastStep;  // of a cut walk: the last position stepped on before it was cut
        uint64_t unvouched; // once gone on from: the first unvouched byte from lastStep up to
                            // where `next` leads (kNone: none)
        size_t keptFrom;    // its kept positions, rising: kept_[keptFrom, keptFrom + keptCount)
        size_t keptCount;
    };
    // Open addressing over a power of two of slots, at most three quarters in use: a position
    // (kFree where none), the end it leads to and the first unvouched byte from it up to there.
    std::vector<uint64_t> positions_;
    std::vector<uint32_t> leadsTo_;
    std::vector<uint64_t> unvouched_;
    std::vector<uint32_t> owners_; // the walk that stepped on the position
    size_t held_ = 0;
    uint64_t furthest_ = 0; // the furthest position held
    std::vector<Entry> reaches_;
    std::vector<uint64_t> kept_;
    std::vector<uint64_t> stepped_;        // by the current walk
    std::vector<uint32_t> continued_;      // the cut walks the current walk went on from
    std::vector<uint64_t> found_;          // the unvouched bytes the current walk found or was told
    std::vector<uint32_t> path_;           // scratch for root()
    uint64_t stretch_ = kFree;             // where the current walk last kept a position
    uint64_t lastStep_ = kFree;            // where the current walk last stepped
    uint64_t behind_ = 0;
};
