#pragma once

#include <atomic>
#include <cstdint>

// Process-wide values shared by the shell, the scan workers and the file-type checkers.
extern std::atomic<bool> gAutoRecoveryLaunch;  // started with "auto": resume at once
extern std::atomic<bool> gScanRunning;         // a scan worker is running
extern std::atomic<uint32_t> gBytesPerSector;  // 512 until a Volume is built
extern std::atomic<bool> gStopScan;            // mirror of the Volume's stop flag for the checkers
extern std::atomic<bool> gKeepAwakeStop;       // the keep-awake thread runs while this is clear

// Empty-branch sentinels of the B-tree variants (core/BTreeTableClass.h): all 64 bits set.
// Walkers of a tree compare its branches against the one of its variant.
extern const void* const gBTreeNilNode;
extern const void* const gBTreeUInt32NilNode;
extern const void* const gBTreeSigNilNode;
extern const void* const gBTreeOrphNilNode;
extern const void* const gBTreeUInt64NDirNilNode;
