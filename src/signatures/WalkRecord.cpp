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
        owners_.assign(kLeastSlots, 0);
        positions_.shrink_to_fit();
        leadsTo_.shrink_to_fit();
        unvouched_.shrink_to_fit();
        owners_.shrink_to_fit();
        held_ = 0;
        reaches_.clear();
        kept_.clear();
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

std::optional<WalkRecord::Reach> WalkRecord::from(uint64_t position, uint64_t bound, bool readOn) {
    if (held_ == 0)
        return std::nullopt;
    const size_t s = slotOf(position);
    if (positions_[s] == kFree)
        return std::nullopt;
    const uint32_t walk = leadsTo_[s];
    const uint32_t r = leadsTo_[s] = root(walk);
    if (walk != r)
        unvouched_[s] = std::min(unvouched_[s], reaches_[walk].unvouched);
    const auto past = [bound](const Reach& x) { return x.cutBy ? bound < *x.cutBy : x.at >= bound; };
    Reach reach = reaches_[r].reach;
    if (!past(reach)) {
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
    if (!readOn)
        return std::nullopt;
    // Where the walks from here went lies past the bound: the walk that stepped here went on
    // through positions that lie on any walk's way from here, kept in step order.
    const Entry& owner = reaches_[owners_[s]];
    if (!past(owner.reach)) {
        // It was cut below the bound (a later walk went further from there).
        reach = owner.reach;
        lastStep_ = owner.lastStep;
    } else {
        const auto first = kept_.begin() + static_cast<std::ptrdiff_t>(owner.keptFrom);
        const auto last =
            std::lower_bound(first, first + static_cast<std::ptrdiff_t>(owner.keptCount), bound);
        if (last == first || *(last - 1) <= position)
            return std::nullopt;
        reach = endedAt(*(last - 1));
        reach.readOn = true;
    }
    // What lies unvouched from here on up to where the walks went, as far as the walk is let go.
    reach.unvouched = unvouched_[s] < reach.at ? unvouched_[s] : kNone;
    unvouchedAt(reach.unvouched);
    stretch_ = kFree;
    return reach;
}

void WalkRecord::walked(const Reach& reach) {
    if (stepped_.empty() && continued_.empty()) {
        found_.clear();
        return;
    }
    if ((held_ + stepped_.size()) * 4 > positions_.size() * 3 || reaches_.size() > mostEnds(held_))
        makeRoom(stepped_.size());
    if (!std::is_sorted(found_.begin(), found_.end()))
        std::sort(found_.begin(), found_.end());
    const auto firstFrom = [&](uint64_t position) {
        const auto i = std::lower_bound(found_.begin(), found_.end(), position);
        return i == found_.end() ? kNone : *i;
    };
    const auto r = static_cast<uint32_t>(reaches_.size());
    reaches_.push_back({reach, r, lastStep_, kNone, kept_.size(), stepped_.size()});
    kept_.insert(kept_.end(), stepped_.begin(), stepped_.end());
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
        owners_[s] = r;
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
    std::vector<uint32_t> owners;
    positions.swap(positions_);
    leadsTo.swap(leadsTo_);
    unvouched.swap(unvouched_);
    owners.swap(owners_);
    size_t ahead = 0;
    for (const uint64_t p : positions)
        ahead += p != kFree && p >= behind_;
    // Half the slots in use at most once the current walk's positions are in: as many more may
    // come before the next rebuild as the last one saw, so each costs a constant.
    const size_t slots = std::max(kLeastSlots, std::bit_ceil(2 * (ahead + more)));
    positions_.assign(slots, kFree);
    leadsTo_.assign(slots, 0);
    unvouched_.assign(slots, kNone);
    owners_.assign(slots, 0);
    held_ = 0;
    // Only the walks some position or the current walk leads to, and those that stepped on a
    // position, are kept, with the positions they kept ahead of the pass.
    std::vector<Entry> entries;
    std::vector<uint64_t> kept;
    std::vector<uint32_t> moved(reaches_.size(), UINT32_MAX);
    const auto keep = [&](uint32_t r) {
        if (moved[r] == UINT32_MAX) {
            moved[r] = static_cast<uint32_t>(entries.size());
            Entry e = reaches_[r];
            e.next = moved[r];
            e.unvouched = kNone;
            const size_t from = kept.size();
            for (size_t i = e.keptFrom; i < e.keptFrom + e.keptCount; ++i)
                if (kept_[i] >= behind_)
                    kept.push_back(kept_[i]);
            e.keptFrom = from;
            e.keptCount = kept.size() - from;
            entries.push_back(e);
        }
        return moved[r];
    };
    for (size_t i = 0; i < positions.size(); ++i) {
        if (positions[i] == kFree || positions[i] < behind_)
            continue;
        const size_t s = slotOf(positions[i]);
        positions_[s] = positions[i];
        // What the walks on the way to the top hold past their cuts is the position's now.
        const uint32_t walk = leadsTo[i];
        const uint32_t top = root(walk);
        leadsTo_[s] = keep(top);
        unvouched_[s] = std::min(unvouched[i], walk != top ? reaches_[walk].unvouched : kNone);
        const uint32_t owner = keep(owners[i]);
        if (owner != leadsTo_[s])
            entries[owner].next = leadsTo_[s];
        owners_[s] = owner;
        ++held_;
    }
    for (uint32_t& c : continued_)
        c = keep(root(c));
    reaches_ = std::move(entries);
    kept_ = std::move(kept);
}
