#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Value.h"

struct NewDir;

// The scan driver: runs the engine's file-system recovery on a disk image as the application
// would, and prints the result tree as JSON lines.
namespace scanimage {

constexpr int kExitBadArguments = 2;
constexpr int kExitFailed = 1;

struct Options {
    std::string image;
    uint64_t offset = 0;       // bytes from the image's start to the volume
    uint32_t sectorSize = 512; // device sector, as "Preferred Block Size"
    bool advanced = false;     // "Advanced Scan" rather than the normal one
    bool hash = true;
};

extern const char* const kUsage;

// Nothing and a one-line reason when the command line is not usable.
std::optional<Options> parseArguments(int argc, const char* const* argv, std::string& error);

// A JSON string literal, quotes included, of text that is valid UTF-8.
void appendJsonString(std::string& out, std::string_view utf8);

// What the application would make of the image: the dictionary the drive list (a volume
// filling the image) or the partition readers (a volume at an offset) give it, and the scan
// entry it starts for that content and mode.
struct Target {
    Value dictionary;
    std::string content;
    bool partition = false; // a partition dictionary, scanned with the tree-scan entry
    bool treeScan = false;  // startMakingTree rather than scanForDeletedFiles
    Value request;          // the entry's ScanRequest
};

// Nothing and a one-line reason when the image holds nothing the passes know.
std::optional<Target> describeTarget(const Options& options, uint64_t imageSize, std::string& error);

struct TreeFigures {
    uint64_t nodes = 0;
    uint64_t dirs = 0;
    uint64_t files = 0;
    uint64_t deleted = 0;
    uint64_t lost = 0;
    uint64_t unreadable = 0; // files whose extents do not give all their bytes
    double hashSeconds = 0;
};

// How a node's extents map onto the device.
struct Addressing {
    std::string path;           // device to read
    uint32_t sectorSize = 512;  // bytes
    uint64_t sizeInSectors = 0; // the device's end
    uint64_t volumeStart = 0;   // HPlusVolStart, added to every extent but on APFS
    bool deviceSectors = false; // APFS: extents are device sectors already
};

// One line per node of the tree from root, in depth-first order. "Lost Files" and "Lost
// Folders" are the folders whose contents count as lost.
TreeFigures writeTree(std::FILE* out, const Addressing& addressing, const NewDir* root,
                      const NewDir* lostFiles, const NewDir* lostFolders, bool hash);

// Peak resident memory of the process so far, in KiB.
uint64_t peakMemoryKiB();

} // namespace scanimage
