/*
 * Remembers CRC-32 values of sectors already read, so that the CRC of a span of whole sectors can
 * be worked out without reading it again. passed() extends runs of consecutive sectors with one
 * running CRC per sector, crcOf() derives a span's CRC from two of them, and forgetBefore() drops
 * what lies behind the scan.
 */
#include "signatures/validators/SectorCrcs.h"

#include <zlib.h>

namespace {

uint32_t crcOfSector(uint32_t crc, const uint8_t* bytes, uint32_t count) {
    return static_cast<uint32_t>(crc32(crc, bytes, count));
}

} // namespace

template <class Runs> auto SectorCrcs::runIn(Runs& runs, uint64_t sector) -> decltype(runs.end()) {
    auto it = runs.upper_bound(sector);
    if (it == runs.begin())
        return runs.end();
    --it;
    // A sector equal to end() is not in the run but directly after it; it counts here so that
    // passed() can extend the run.
    return sector <= it->second.end() ? it : runs.end();
}

std::map<uint64_t, SectorCrcs::Run>::iterator SectorCrcs::runAt(uint64_t sector) {
    return runIn(runs_, sector);
}

std::map<uint64_t, SectorCrcs::Run>::const_iterator SectorCrcs::runAt(uint64_t sector) const {
    return runIn(runs_, sector);
}

void SectorCrcs::passed(uint64_t first, std::span<const uint8_t> bytes) {
    if (bps_ == 0)
        return;
    // A partial sector at the end of the bytes is left out.
    const uint64_t count = bytes.size() / bps_;
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t s = first + k;
        const uint8_t* at = bytes.data() + k * bps_;
        auto it = runAt(s);
        if (it != runs_.end() && s < it->second.end())
            continue; // known already
        if (it == runs_.end()) {
            Run run;
            run.first = s;
            // The CRC of no bytes, so prefix[n] covers the run's first n sectors.
            run.prefix = {0};
            it = runs_.emplace(s, std::move(run)).first;
        }
        Run& run = it->second;
        run.prefix.push_back(crcOfSector(run.prefix.back(), at, bps_));
    }
}

uint64_t SectorCrcs::knownFrom(uint64_t from) const {
    const auto it = runAt(from);
    return it == runs_.end() ? 0 : it->second.end() - from;
}

// Looks strictly after `from`: from inside a run, this is the start of the following one.
uint64_t SectorCrcs::nextKnown(uint64_t from) const {
    const auto it = runs_.upper_bound(from);
    return it == runs_.end() ? UINT64_MAX : it->second.first;
}

std::optional<uint32_t> SectorCrcs::crcOf(uint64_t from, uint64_t count) const {
    const auto it = runAt(from);
    // The span must lie within one run. Runs that touch are not merged, so a span across their
    // border gives none.
    if (it == runs_.end() || count > it->second.end() - from)
        return std::nullopt;
    const Run& run = it->second;
    // In a run that starts at 100, sectors 103 to 106 use prefix[3] and prefix[7].
    const uint32_t before = run.prefix[from - run.first], through = run.prefix[from - run.first + count];
    // The prefix through the span is the one before it carried over the span, and the span's own.
    const uint64_t bytes = count * bps_;
    return static_cast<uint32_t>(through ^ crc32_combine64(before, 0, static_cast<z_off64_t>(bytes)));
}

void SectorCrcs::forgetBefore(uint64_t sector) {
    while (!runs_.empty() && runs_.begin()->second.end() <= sector)
        runs_.erase(runs_.begin());
    if (runs_.empty())
        return;
    Run& run = runs_.begin()->second;
    // Dropped in halves at most, so that each prefix is moved a bounded number of times.
    if (sector > run.first && sector - run.first >= run.prefix.size() / 2) {
        // A map key cannot be changed in place, so the node is taken out and put back under its
        // new first sector. With 40 sectors known from 100 on, this happens from sector 120.
        auto node = runs_.extract(runs_.begin());
        Run& r = node.mapped();
        // The first prefix left is no longer 0 but still counts from the old start. crcOf()
        // cancels that part out, and passed() can go on from the last one.
        r.prefix.erase(r.prefix.begin(), r.prefix.begin() + static_cast<std::ptrdiff_t>(sector - r.first));
        r.first = sector;
        node.key() = sector;
        runs_.insert(std::move(node));
    }
}
