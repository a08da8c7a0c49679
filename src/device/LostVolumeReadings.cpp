/*
 * Collects volume header readings under their keys within fixed limits on keys and on readings per
 * position. add finds the key's slot or has slotForNewKey provide one, and keys flattens the slots
 * into the order in which things were met. The counter met_ supplies that order and also
 * identifies a slot's current occupant.
 */
#include "device/LostVolumeReadings.h"

#include <algorithm>

namespace {

template <class List>
bool holdsStart(const List& list, uint64_t start) {
    return std::any_of(list.begin(), list.end(), [&](const auto& k) { return k.reading.start == start; });
}

} // namespace

size_t LostVolumeReadings::slotForNewKey(uint64_t key, bool hasAlternate) {
    size_t slot = kNone;
    if (slots_.size() < kKeys) {
        slot = slots_.size();
        slots_.emplace_back();
    } else if (hasAlternate) {
        // Once full, the latest met key with only main readings gives way. Entries of mainOnly_ go
        // stale when their slot changes hands or gains an alternate; neither is ever undone, so a
        // stale entry can simply be discarded.
        while (slot == kNone && !mainOnly_.empty()) {
            const auto [s, firstMet] = mainOnly_.back();
            mainOnly_.pop_back();
            if (slots_[s].firstMet == firstMet && slots_[s].asAlternate.empty())
                slot = s;
        }
        if (slot != kNone) {
            // Must come before the slot is reset, which wipes the old key.
            slotOf_.erase(slots_[slot].key);
            slots_[slot] = Slot{};
            ++dropped_;
        }
    }
    if (slot == kNone) {
        ++dropped_;
        return kNone;
    }
    slots_[slot].key = key;
    slots_[slot].firstMet = met_;
    slotOf_.emplace(key, slot);
    if (!hasAlternate)
        mainOnly_.emplace_back(slot, met_);
    return slot;
}

// False means only that the key got no slot; a reading skipped as a duplicate or over the limit
// still answers true.
bool LostVolumeReadings::add(uint64_t key, const Reading* asMain, const Reading* asAlternate) {
    if (!asMain && !asAlternate)
        return true;
    // Both readings of one call share this number, a tie that keys resolves in favour of the main
    // one.
    ++met_;
    const auto it = slotOf_.find(key);
    const size_t slot = it != slotOf_.end() ? it->second : slotForNewKey(key, asAlternate != nullptr);
    if (slot == kNone)
        return false;
    Slot& s = slots_[slot];
    // As main headers the earliest met stay; as alternate headers the latest.
    if (asMain && s.asMain.size() < kPerPosition && !holdsStart(s.asMain, asMain->start))
        s.asMain.push_back({met_, *asMain});
    if (asAlternate && !holdsStart(s.asAlternate, asAlternate->start)) {
        if (s.asAlternate.size() == kPerPosition)
            s.asAlternate.erase(s.asAlternate.begin());
        s.asAlternate.push_back({met_, *asAlternate});
    }
    return true;
}

// The result points into slots_, so use it before the next add, which may move or drop readings.
std::vector<LostVolumeReadings::Key> LostVolumeReadings::keys() const {
    std::vector<const Slot*> order;
    order.reserve(slots_.size());
    for (const Slot& s : slots_)
        order.push_back(&s);
    // A slot taken over past the key cap holds a key met later than the slots after it.
    std::sort(order.begin(), order.end(), [](const Slot* a, const Slot* b) { return a->firstMet < b->firstMet; });
    std::vector<Key> out;
    out.reserve(order.size());
    for (const Slot* s : order) {
        std::vector<const Kept*> kept;
        for (const auto* list : {&s->asMain, &s->asAlternate})
            for (const Kept& k : *list)
                kept.push_back(&k);
        // A header read both ways gives its main reading first.
        std::stable_sort(kept.begin(), kept.end(), [](const Kept* a, const Kept* b) { return a->met < b->met; });
        Key key{s->key, {}};
        // A start met in both positions is listed once, at its earliest place.
        for (const Kept* k : kept) {
            const bool known = std::any_of(key.readings.begin(), key.readings.end(),
                                           [&](const Reading* r) { return r->start == k->reading.start; });
            if (!known)
                key.readings.push_back(&k->reading);
        }
        out.push_back(std::move(key));
    }
    return out;
}
