#include "signatures/WalkRecord.h"

void WalkRecord::startsAt(uint64_t position) {
    behind_ = position;
    stepped_.clear();
    continued_.clear();
}

uint32_t WalkRecord::root(uint32_t r) {
    uint32_t top = r;
    while (reaches_[top].next != top)
        top = reaches_[top].next;
    while (reaches_[r].next != top) {
        const uint32_t next = reaches_[r].next;
        reaches_[r].next = top;
        r = next;
    }
    return top;
}

std::optional<WalkRecord::Reach> WalkRecord::from(uint64_t position, uint64_t bound) {
    const auto it = at_.find(position);
    if (it == at_.end())
        return std::nullopt;
    const uint32_t r = it->second = root(it->second);
    const Reach& reach = reaches_[r].reach;
    if (reach.cutBy ? bound < *reach.cutBy : reach.at >= bound)
        return std::nullopt;
    if (reach.cutBy)
        continued_.push_back(r);
    return reach;
}

void WalkRecord::walked(const Reach& reach) {
    if (stepped_.empty() && continued_.empty())
        return;
    if (at_.size() + stepped_.size() > kMostPositions)
        makeRoom();
    const auto r = static_cast<uint32_t>(reaches_.size());
    reaches_.push_back({reach, r});
    for (const uint32_t c : continued_)
        reaches_[c].next = r;
    continued_.clear();
    for (const uint64_t p : stepped_) {
        if (at_.size() >= kMostPositions)
            break;
        at_.emplace(p, r);
    }
    stepped_.clear();
    if (reaches_.size() > 2 * at_.size() + 4096)
        makeRoom();
}

void WalkRecord::makeRoom() {
    std::erase_if(at_, [this](const auto& e) { return e.first < behind_; });
    if (at_.size() > kMostPositions / 2) {
        at_.clear();
        reaches_.clear();
        continued_.clear();
        return;
    }
    // Only the walks some position or the current walk still leads to are kept.
    std::vector<Entry> kept;
    std::unordered_map<uint32_t, uint32_t> moved;
    const auto keep = [&](uint32_t r) {
        const uint32_t top = root(r);
        const auto [m, fresh] = moved.emplace(top, static_cast<uint32_t>(kept.size()));
        if (fresh)
            kept.push_back({reaches_[top].reach, m->second});
        return m->second;
    };
    for (auto& [position, r] : at_)
        r = keep(r);
    for (uint32_t& c : continued_)
        c = keep(c);
    reaches_ = std::move(kept);
}
