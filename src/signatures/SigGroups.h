#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/BTreeTableClass.h"
#include "signatures/SigNode.h"

// One group of the chosen signatures: those with the same header offset and length, indexed
// by header value. The filter holds one bit per value of the header's first two bytes (its
// only byte for one-byte headers), so most sectors are turned away without a tree lookup.
struct SigGroup {
    uint16_t offset = 0;
    uint8_t headerLength = 0;
    std::unique_ptr<BTreeTableClassSig> btree;
    std::array<uint64_t, 1024> filter{};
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
    static std::optional<uint64_t> headerValue(std::span<const uint8_t> sector, uint16_t offset, uint8_t length);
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
    static size_t filterIndex(uint64_t value, uint8_t length) {
        return length >= 2 ? static_cast<size_t>(value >> (8 * (length - 2))) & 0xFFFF : static_cast<size_t>(value);
    }
    std::vector<SigGroup> groups_;
    std::vector<std::shared_ptr<Sig>> signatures_;  // the trees point at these
};
