#pragma once

#include <filesystem>
#include <memory>

class CarvingDriverTable;
class ScanPasses;

// What a scan entry works with besides its Volume and request. Every field may stay empty:
// the stand-in drivers, no auto-recovery pair, the Volume's own file-system passes.
struct ScanEnvironment {
    std::shared_ptr<const CarvingDriverTable> drivers;
    // Where the auto-recovery pair lies: for the program, the folder chosen off the disk being
    // scanned (autorecovery::folderForScan); empty: none.
    std::filesystem::path autoRecoveryFolder;
    // The file-system passes and clean-up the entries call (tests record them).
    std::shared_ptr<ScanPasses> passes;
};
