#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tree/BTreeTableClass.h"
#include "signatures/SigNode.h"

// One group of the chosen signatures: those with the same header offset and length, indexed
// by header value.
struct SigGroup {
    uint16_t offset = 0;
    uint8_t headerLength = 0;
    std::unique_ptr<BTreeTableClassSig> btree;
};

// The signature groups of a scan (the Volume's btreeSigArray), in the order in which their
// (offset, length) pairs first occur among the chosen signatures.
class SigGroups {
public:
    // Regroups the signatures of the given file-type nodes, in order. A header met twice in
    // one group keeps the first signature; the later one joins its extraExts.
    void populate(const SigNode::List& sigArray);
    void clear();
    bool empty() const { return groups_.empty(); }
    size_t size() const { return groups_.size(); }
    const SigGroup& group(size_t i) const { return groups_[i]; }

    // The header of a group read big-endian from a sector; none when it does not lie
    // wholly inside the sector.
    static std::optional<uint64_t> headerValue(std::span<const uint8_t> sector, uint16_t offset,
                                               uint8_t length);
    // The signature stored under value in group g, or null.
    Sig* lookup(size_t g, uint64_t value);

    struct Match {
        size_t group;
        uint64_t value;
        Sig* sig;
    };
    // The first group, from `from` on, whose header in the sector names a stored signature.
    std::optional<Match> screen(std::span<const uint8_t> sector, size_t from = 0);

private:
    // Each group's filter has one bit per hash of the header's first two bytes (its only byte
    // for one-byte headers): most sectors are turned away without a tree lookup, and the
    // filters of all groups stay in the first-level cache.
    static constexpr size_t kFilterWords = 64;
    static size_t filterBit(const uint8_t* header, uint8_t length) {
        const uint32_t v = length >= 2 ? uint32_t{header[0]} << 8 | header[1] : header[0];
        return (v * 0x9E3779B1u) >> 20; // 12 bits
    }
    struct Screen {
        uint16_t offset;
        uint8_t headerLength;
    };
    std::vector<SigGroup> groups_;
    std::vector<Screen> screens_;
    std::vector<uint64_t> filters_;                // kFilterWords per group
    std::vector<std::shared_ptr<Sig>> signatures_; // the trees point at these
};
