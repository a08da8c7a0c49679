#include "signatures/SigGroups.h"

void SigGroups::clear() {
    groups_.clear();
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
        SigGroup* group = nullptr;
        for (SigGroup& g : groups_)
            if (g.offset == s->offset() && g.headerLength == s->headerLength())
                group = &g;
        if (!group) {
            SigGroup g;
            g.offset = s->offset();
            g.headerLength = s->headerLength();
            g.btree = std::make_unique<BTreeTableClassSig>();
            groups_.push_back(std::move(g));
            group = &groups_.back();
        }
        signatures_.push_back(s);
        group->btree->insert(ItemTypeSig{s->header(), s.get()});
        const size_t bit = filterIndex(s->header(), s->headerLength());
        group->filter[bit / 64] |= uint64_t{1} << (bit % 64);
    }
}

std::optional<uint64_t> SigGroups::headerValue(std::span<const uint8_t> sector, uint16_t offset, uint8_t length) {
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
    for (size_t g = from; g < groups_.size(); ++g) {
        const SigGroup& group = groups_[g];
        const size_t end = size_t{group.offset} + group.headerLength;
        if (end > sector.size())
            continue;
        const uint8_t* p = sector.data() + group.offset;
        const size_t bit = group.headerLength >= 2 ? size_t{p[0]} << 8 | p[1] : p[0];
        if (!(group.filter[bit / 64] >> (bit % 64) & 1))
            continue;
        const uint64_t value = *headerValue(sector, group.offset, group.headerLength);
        if (Sig* sig = lookup(g, value))
            return Match{g, value, sig};
    }
    return std::nullopt;
}
