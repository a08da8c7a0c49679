/*
 * Defines the process-wide flags and tree sentinels with their starting values.
 */
#include "common/Globals.h"

std::atomic<bool> gAutoRecoveryLaunch{false};
std::atomic<bool> gScanRunning{false};
std::atomic<uint32_t> gBytesPerSector{512};
std::atomic<bool> gStopScan{false};
std::atomic<bool> gKeepAwakeStop{true};

// These five hold the same address value, so they mark an empty branch but cannot tell the
// variants apart. They are for comparison and must not be dereferenced.
const void* const gBTreeNilNode = reinterpret_cast<const void*>(~uintptr_t{0});
const void* const gBTreeUInt32NilNode = reinterpret_cast<const void*>(~uintptr_t{0});
const void* const gBTreeSigNilNode = reinterpret_cast<const void*>(~uintptr_t{0});
const void* const gBTreeOrphNilNode = reinterpret_cast<const void*>(~uintptr_t{0});
const void* const gBTreeUInt64NDirNilNode = reinterpret_cast<const void*>(~uintptr_t{0});
