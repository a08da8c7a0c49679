#include "signatures/WalkRecord.h"

#include <algorithm>
#include <bit>

void WalkRecord::startsAt(uint64_t position) {
    behind_ = position;
    stepped_.clear();
    continued_.clear();
    found_.clear();
    stretch_ = kFree;
    lastStep_ = kFree;
    // Everything held lies behind: let it go at once rather than at the next insert.
    if (position > furthest_ && (held_ != 0 || !reaches_.empty())) {
        positions_.assign(kLeastSlots, kFree);
        leadsTo_.assign(kLeastSlots, 0);
        unvouched_.assign(kLeastSlots, kNone);
        positions_.shrink_to_fit();
        leadsTo_.shrink_to_fit();
        unvouched_.shrink_to_fit();
        held_ = 0;
        reaches_.clear();
    }
}

size_t WalkRecord::slotOf(uint64_t position) const {
    // A stretch's positions lie side by side (Fibonacci hashing spreads the stretches), so the
    // lookups of a walk through a stretch touch a cache line or two.
    const size_t mask = positions_.size() - 1;
    const int shift = 64 - std::countr_zero(positions_.size());
    size_t s = (static_cast<size_t>((position / kStretch * 0x9E3779B97F4A7C15ull) >> shift) +
                static_cast<size_t>(position % kStretch / 8)) &
               mask;
    while (positions_[s] != kFree && positions_[s] != position)
        s = (s + 1) & mask;
    return s;
}

uint32_t WalkRecord::root(uint32_t r) {
    path_.clear();
    uint32_t top = r;
    while (reaches_[top].next != top) {
        path_.push_back(top);
        top = reaches_[top].next;
    }
    // From the walk nearest the top back: each then holds what lies past its last step up to the
    // top's cut.
    uint64_t unvouched = kNone;
    for (auto i = path_.rbegin(); i != path_.rend(); ++i) {
        Entry& e = reaches_[*i];
        unvouched = std::min(unvouched, e.unvouched);
        e.unvouched = unvouched;
        e.next = top;
    }
    return top;
}

void WalkRecord::unvouchedAt(uint64_t position) {
    if (position != kNone)
        found_.push_back(position);
}

std::optional<WalkRecord::Reach> WalkRecord::from(uint64_t position, uint64_t bound) {
    if (held_ == 0)
        return std::nullopt;
    const size_t s = slotOf(position);
    if (positions_[s] == kFree)
        return std::nullopt;
    const uint32_t walk = leadsTo_[s];
    const uint32_t r = leadsTo_[s] = root(walk);
    if (walk != r)
        unvouched_[s] = std::min(unvouched_[s], reaches_[walk].unvouched);
    Reach reach = reaches_[r].reach;
    if (reach.cutBy ? bound < *reach.cutBy : reach.at >= bound)
        return std::nullopt;
    reach.unvouched = unvouched_[s];
    unvouchedAt(reach.unvouched);
    if (reach.cutBy) {
        continued_.push_back(r);
        lastStep_ = reaches_[r].lastStep;
    }
    // The walk goes on from elsewhere: the next position it steps on is kept.
    stretch_ = kFree;
    return reach;
}

void WalkRecord::walked(const Reach& reach) {
    if (stepped_.empty() && continued_.empty()) {
        found_.clear();
        return;
    }
    if ((held_ + stepped_.size()) * 4 > positions_.size() * 3 || reaches_.size() > 2 * held_ + 4096)
        makeRoom(stepped_.size());
    if (!std::is_sorted(found_.begin(), found_.end()))
        std::sort(found_.begin(), found_.end());
    const auto firstFrom = [&](uint64_t position) {
        const auto i = std::lower_bound(found_.begin(), found_.end(), position);
        return i == found_.end() ? kNone : *i;
    };
    const auto r = static_cast<uint32_t>(reaches_.size());
    reaches_.push_back({reach, r, lastStep_, kNone});
    for (const uint32_t c : continued_) {
        reaches_[c].next = r;
        reaches_[c].unvouched = firstFrom(reaches_[c].lastStep);
    }
    continued_.clear();
    for (const uint64_t p : stepped_) {
        const size_t s = slotOf(p);
        if (positions_[s] != kFree)
            continue;
        positions_[s] = p;
        leadsTo_[s] = r;
        unvouched_[s] = firstFrom(p);
        ++held_;
        furthest_ = std::max(furthest_, p);
    }
    stepped_.clear();
    found_.clear();
}

void WalkRecord::makeRoom(size_t more) {
    std::vector<uint64_t> positions;
    std::vector<uint32_t> leadsTo;
    std::vector<uint64_t> unvouched;
    positions.swap(positions_);
    leadsTo.swap(leadsTo_);
    unvouched.swap(unvouched_);
    size_t ahead = 0;
    for (const uint64_t p : positions)
        ahead += p != kFree && p >= behind_;
    // Half the slots in use at most once the current walk's positions are in: as many more may
    // come before the next rebuild as the last one saw, so each costs a constant.
    const size_t slots = std::max(kLeastSlots, std::bit_ceil(2 * (ahead + more)));
    positions_.assign(slots, kFree);
    leadsTo_.assign(slots, 0);
    unvouched_.assign(slots, kNone);
    held_ = 0;
    // Only the walks some position or the current walk still leads to are kept.
    std::vector<Entry> kept;
    std::vector<uint32_t> moved(reaches_.size(), UINT32_MAX);
    const auto keep = [&](uint32_t r) {
        const uint32_t top = root(r);
        if (moved[top] == UINT32_MAX) {
            moved[top] = static_cast<uint32_t>(kept.size());
            kept.push_back({reaches_[top].reach, moved[top], reaches_[top].lastStep, kNone});
        }
        return moved[top];
    };
    for (size_t i = 0; i < positions.size(); ++i) {
        if (positions[i] == kFree || positions[i] < behind_)
            continue;
        const size_t s = slotOf(positions[i]);
        positions_[s] = positions[i];
        // What the walks on the way to the top hold past their cuts is the position's now.
        const uint32_t walk = leadsTo[i];
        leadsTo_[s] = keep(walk);
        unvouched_[s] = std::min(unvouched[i], reaches_[walk].next != walk ? reaches_[walk].unvouched : kNone);
        ++held_;
    }
    for (uint32_t& c : continued_)
        c = keep(c);
    reaches_ = std::move(kept);
}
