#pragma once

#include <atomic>
#include <cstdint>

// Process-wide values shared by the shell, the scan workers and the file-type checkers.
extern std::atomic<bool> gAutoRecoveryLaunch;  // started with "auto": resume at once
extern std::atomic<bool> gScanRunning;         // a scan worker is running
extern std::atomic<uint32_t> gBytesPerSector;  // 512 until a Volume is built
extern std::atomic<bool> gStopScan;            // mirror of the Volume's stop flag for the checkers
extern std::atomic<bool> gKeepAwakeStop;       // the keep-awake thread runs while this is clear
