#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

// The CRC-32 of the sectors one carving pass has read, kept as prefixes over runs of
// consecutive sectors, so that the CRC of any whole-sector span inside a run comes from two
// of them at once, however long the span and however many walks ask. Walks that check a
// file's own CRC-32 over the bytes they jump share them: a span is read for a CRC once.
// Sectors are counted as the owner counts them; walks come in the order of their first
// sectors, so what lies behind the latest is dropped.
class SectorCrcs {
public:
    explicit SectorCrcs(uint32_t bytesPerSector) : bps_(bytesPerSector) {}

    // The bytes of consecutive sectors from `first`, as a read passed them (a partial last
    // sector is left out).
    void passed(uint64_t first, std::span<const uint8_t> bytes);
    // The CRC-32 of the sectors [from, from + count) when every one of them is known.
    std::optional<uint32_t> crcOf(uint64_t from, uint64_t count) const;
    // How many sectors from `from` on are known in one run (0: `from` is not known).
    uint64_t knownFrom(uint64_t from) const;
    // The first known sector after `from` (none: UINT64_MAX).
    uint64_t nextKnown(uint64_t from) const;
    // No one asks about sectors before `sector` any more.
    void forgetBefore(uint64_t sector);

private:
    // Sectors [first, end): prefix[i] is the CRC of the sectors from where the run began to
    // first + i (those before first are dropped).
    struct Run {
        uint64_t first = 0;
        std::vector<uint32_t> prefix;
        uint64_t end() const { return first + prefix.size() - 1; }
    };
    // The run that holds a sector, or ends just before it (to be extended).
    template <class Runs> static auto runIn(Runs& runs, uint64_t sector) -> decltype(runs.end());
    std::map<uint64_t, Run>::iterator runAt(uint64_t sector);
    std::map<uint64_t, Run>::const_iterator runAt(uint64_t sector) const;

    uint32_t bps_;
    std::map<uint64_t, Run> runs_; // by their first sectors
};
