/*
 * Sorts signatures into groups by header offset and length, then finds the one a sector's bytes
 * match. populate builds the tables from scratch; screen walks the groups by index, testing each
 * one's bit filter first and its tree only when the filter lets the sector through. groups_,
 * screens_ and filters_ grow together, so one index g addresses all three.
 */
#include "signatures/SigGroups.h"

void SigGroups::clear() {
    groups_.clear();
    screens_.clear();
    filters_.clear();
    signatures_.clear();
}

void SigGroups::populate(const SigNode::List& sigArray) {
    clear();
    for (const auto& node : sigArray) {
        if (!node || !node->sig())
            continue;
        const std::shared_ptr<Sig>& s = node->sig();
        if (s->headerLength() < 1 || s->headerLength() > 8)
            continue;
        size_t g = 0;
        while (g < groups_.size() &&
               !(groups_[g].offset == s->offset() && groups_[g].headerLength == s->headerLength()))
            ++g;
        if (g == groups_.size()) {
            SigGroup group;
            group.offset = s->offset();
            group.headerLength = s->headerLength();
            group.btree = std::make_unique<BTreeTableClassSig>();
            groups_.push_back(std::move(group));
            screens_.push_back({s->offset(), s->headerLength()});
            filters_.resize(filters_.size() + kFilterWords, 0);
        }
        // The trees hold plain pointers, so this shared reference keeps the signature alive even
        // if its node drops it.
        signatures_.push_back(s);
        groups_[g].btree->insert(ItemTypeSig{s->header(), s.get()});
        const std::vector<uint8_t> bytes = s->headerBytes();
        // The hash picks a word of the group's filter and a bit in it: 200 is bit 8 of word 3.
        const size_t bit = filterBit(bytes.data(), s->headerLength());
        filters_[g * kFilterWords + bit / 64] |= uint64_t{1} << (bit % 64);
    }
}

std::optional<uint64_t> SigGroups::headerValue(std::span<const uint8_t> sector, uint16_t offset,
                                               uint8_t length) {
    if (length < 1 || length > 8 || size_t{offset} + length > sector.size())
        return std::nullopt;
    uint64_t v = 0;
    for (uint8_t i = 0; i < length; ++i)
        v = v << 8 | sector[offset + i];
    return v;
}

Sig* SigGroups::lookup(size_t g, uint64_t value) {
    if (g >= groups_.size())
        return nullptr;
    ItemTypeSig* item = groups_[g].btree->retrieveKeyField(value);
    return item ? item->sig : nullptr;
}

std::optional<SigGroups::Match> SigGroups::screen(std::span<const uint8_t> sector, size_t from) {
    for (size_t g = from; g < screens_.size(); ++g) {
        const Screen screen = screens_[g];
        if (size_t{screen.offset} + screen.headerLength > sector.size())
            continue;
        const size_t bit = filterBit(sector.data() + screen.offset, screen.headerLength);
        // A clear bit rules the group out; a set one may come from a different header with the
        // same hash, so the tree decides.
        if (!(filters_[g * kFilterWords + bit / 64] >> (bit % 64) & 1))
            continue;
        // The size check above and the lengths of 1 to 8 that populate lets in mean the optional
        // has a value.
        const uint64_t value = *headerValue(sector, screen.offset, screen.headerLength);
        if (Sig* sig = lookup(g, value))
            return Match{g, value, sig};
    }
    return std::nullopt;
}
