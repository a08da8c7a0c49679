/*
 * Hands out zeroed slots of one size: first from the list of released slots, then from the unused
 * end of the newest slab, and from a new slab when that is used up. A released slot holds the link
 * to the next free one in its own first bytes. In pass-through mode each slot is a separate malloc
 * and no slab is made.
 */
#include "tree/FixedPool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {
constexpr size_t kAlign = alignof(std::max_align_t);
constexpr size_t roundUp(size_t n, size_t a) {
    return (n + a - 1) / a * a;
}
} // namespace

FixedPool::FixedPool(size_t slotSize, size_t firstSlabSlots, size_t maxSlabBytes, bool passThrough)
    : slotSize_(roundUp(std::max(slotSize, sizeof(void*)), alignof(void*))), passThrough_(passThrough),
      nextSlabSlots_(std::max<size_t>(firstSlabSlots, 1)), maxSlabBytes_(maxSlabBytes) {}

FixedPool::~FixedPool() {
    while (slabs_) {
        Slab* next = slabs_->next;
        std::free(slabs_);
        slabs_ = next;
    }
}

void FixedPool::newSlab() {
    const size_t header = roundUp(sizeof(Slab), kAlign);
    size_t slots = std::max<size_t>(1, nextSlabSlots_);
    // A slab over the byte limit is cut to the slots that fit, but it gets at least one, even if
    // that slot alone exceeds the limit.
    if (header + slots * slotSize_ > maxSlabBytes_)
        slots = std::max<size_t>(1, (maxSlabBytes_ - std::min(maxSlabBytes_, header)) / slotSize_);
    const size_t bytes = header + slots * slotSize_;
    auto* slab = static_cast<Slab*>(std::malloc(bytes));
    if (!slab)
        throw std::bad_alloc();
    slab->next = slabs_;
    slab->bytes = bytes;
    slabs_ = slab;
    reserved_ += bytes;
    bump_ = reinterpret_cast<char*>(slab) + header;
    bumpEnd_ = bump_ + slots * slotSize_;
    nextSlabSlots_ = std::min(slots * 2, std::max<size_t>(1, maxSlabBytes_ / slotSize_));
}

void* FixedPool::allocate() {
    void* slot;
    if (passThrough_) {
        slot = std::malloc(slotSize_);
        if (!slot)
            throw std::bad_alloc();
    } else if (freeList_) {
        slot = freeList_;
        freeList_ = *static_cast<void**>(slot);
    } else {
        if (bump_ == bumpEnd_)
            newSlab();
        slot = bump_;
        bump_ += slotSize_;
    }
    // Clears the free-list link and old contents of a reused slot.
    std::memset(slot, 0, slotSize_);
    ++live_;
    return slot;
}

void FixedPool::release(void* slot) {
    if (!slot)
        return;
    --live_;
    if (passThrough_) {
        std::free(slot);
        return;
    }
    *static_cast<void**>(slot) = freeList_;
    freeList_ = slot;
    if (live_ == 0)
        dropAllButNewestSlab();
}

void FixedPool::dropAllButNewestSlab() {
    if (!slabs_)
        return;
    Slab* keep = slabs_;
    Slab* s = keep->next;
    while (s) {
        Slab* next = s->next;
        reserved_ -= s->bytes;
        std::free(s);
        s = next;
    }
    keep->next = nullptr;
    size_t header = roundUp(sizeof(Slab), kAlign);
    bump_ = reinterpret_cast<char*>(keep) + header;
    bumpEnd_ = bump_ + (keep->bytes - header) / slotSize_ * slotSize_;
    // The old free list points into freed slabs, and bump_ will hand out the kept slab's slots
    // again, so it must be emptied.
    freeList_ = nullptr;
}
