#include "common/Globals.h"

std::atomic<bool> gAutoRecoveryLaunch{false};
std::atomic<bool> gScanRunning{false};
std::atomic<uint32_t> gBytesPerSector{512};
std::atomic<bool> gStopScan{false};
std::atomic<bool> gKeepAwakeStop{true};
