#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define VEMLO_POOL_PASSTHROUGH 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEMLO_POOL_PASSTHROUGH 1
#endif
#endif
#ifndef VEMLO_POOL_PASSTHROUGH
#define VEMLO_POOL_PASSTHROUGH 0
#endif

// Zero-filled slots of one size, cut from slabs that grow geometrically. Result trees hold
// millions of small records, and a general allocator spends 8 to 16 bytes of its own on each.
// Freed slots are reused; once the last live slot goes, every slab but the newest is handed back.
// Not thread-safe: the owner locks where more than one thread can reach it.
// Under AddressSanitizer every slot is an allocation of its own, so leaks and stale uses still show.
class FixedPool {
public:
    static constexpr bool kPassThroughByDefault = VEMLO_POOL_PASSTHROUGH;

    explicit FixedPool(size_t slotSize, size_t firstSlabSlots = 16, size_t maxSlabBytes = size_t{1} << 20,
                       bool passThrough = kPassThroughByDefault);
    ~FixedPool();
    FixedPool(const FixedPool&) = delete;
    FixedPool& operator=(const FixedPool&) = delete;

    void* allocate();
    void release(void* slot);

    size_t liveSlots() const { return live_; }
    size_t slotSize() const { return slotSize_; }
    // Bytes held from the system, slab headers included.
    size_t reservedBytes() const { return reserved_; }

private:
    struct Slab {
        Slab* next;
        size_t bytes;
    };
    void newSlab();
    void dropAllButNewestSlab();

    size_t slotSize_;
    bool passThrough_;
    size_t nextSlabSlots_;
    size_t maxSlabBytes_;
    Slab* slabs_ = nullptr; // newest first
    char* bump_ = nullptr;
    char* bumpEnd_ = nullptr;
    void* freeList_ = nullptr;
    size_t live_ = 0;
    size_t reserved_ = 0;
};
