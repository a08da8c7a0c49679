#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/ScanRequest.h"
#include "platform/Value.h"

struct NewDir;
class DMedia;
class Volume;

// The scan driver: the command-line face of the scan entries. It runs an entry on a disk
// image as the window would, on a worker thread, and prints the result tree as JSON lines.
namespace scanimage {

constexpr int kExitBadArguments = 2;
constexpr int kExitFailed = 1;

enum class SignatureSet { Files, Photos, All };

struct Options {
    std::string image;
    uint64_t offset = 0;       // bytes from the image's start to the volume
    bool offsetGiven = false;
    uint32_t sectorSize = 512; // device sector, as "Preferred Block Size"
    std::optional<std::string> content;
    std::optional<int> rawSearchMode;
    std::optional<bool> advanced; // --mode: "Advanced Scan" rather than the normal one
    std::optional<int> method;
    std::optional<SignatureSet> signatures;
    bool hash = true;
    std::string stateDir; // empty: a new temporary folder, removed at exit
    std::string sessionOut; // save the finished tree as a recovery session
    std::string sessionIn;  // open this session instead of scanning
    bool resume = false;    // resume from the auto-recovery pair in stateDir
    std::string saveDir;  // --save: every node marked and saved there, as the window saves
    bool verbose = false;
    bool findVolumes = false; // --find-volumes: the lost-volume scan instead of a scan
    uint64_t foundVolume = 0; // --found-volume N: scan the Nth volume --find-volumes lists (from 1)
    bool listDrives = false; // --list-drives: the machine's drive list instead of a scan
};

extern const char* const kUsage;

// Nothing and a one-line reason when the command line is not usable: an unknown or malformed
// option, one that does not belong to the raw-search mode, or one whose work is not built yet.
std::optional<Options> parseArguments(int argc, const char* const* argv, std::string& error);

// A JSON string literal, quotes included, of text that is valid UTF-8.
void appendJsonString(std::string& out, std::string_view utf8);
// A JSON value of a property-list value (data and dates as their text forms).
void appendJsonValue(std::string& out, const Value& value);

// What the application would make of the image: the dictionary the drive list (a disk, or a
// volume filling the image) or the partition readers (a volume at an offset, or of a given
// content) give it, and the raw-search mode that picks the entry.
struct Target {
    Value dictionary;
    std::string content;
    int rawSearchMode = 0;
};

// Nothing and a one-line reason when the image holds nothing the mode can scan.
std::optional<Target> describeTarget(const Options& options, uint64_t imageSize, std::string& error);

// The scan mode the window would be in for the target (what the auto-recovery file keeps).
int scanModeFor(const Options& options, const Target& target);
// The request the window builds for the target's mode, with the given signatures.
ScanRequest requestFor(const Options& options, const Target& target, ScanRequest::Signatures signatures);
// The file-type nodes of the chosen signature file, all marked; nothing and a reason when the
// file the build made cannot be read.
std::optional<ScanRequest::Signatures> loadSignatures(const Options& options, std::string& error);

struct TreeFigures {
    uint64_t nodes = 0;
    uint64_t dirs = 0;
    uint64_t files = 0;
    uint64_t deleted = 0;
    uint64_t lost = 0;
    uint64_t unhashed = 0; // files whose extents do not give all their bytes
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

// Recovery sessions and resuming (scan_image_session.cpp).
// The shell's half of the pause handshake: the auto-recovery pair written in folder.
bool writeAutoRecoveryPair(Volume& volume, const std::filesystem::path& folder, const Options& options,
                           const Target& target);
// --resume: the Volume and request the window's replay starts from the pair in folder; the
// pair must belong to the image. Nothing and a reason when it cannot.
struct Resumed {
    std::shared_ptr<Volume> volume;
    ScanRequest request;
    uint64_t restoredFiles = 0; // files in the restored tree
};
std::optional<Resumed> resumeFromState(const Options& options, const std::filesystem::path& folder, std::string& error);
// --session-out: the finished tree as a session; false and a reason when it was not saved.
bool saveSessionOut(const Options& options, const Target& target, Volume& volume, const NewDir* root,
                    std::string& error);
// --save of a reopened session: the same save as after a scan (scan_image.cpp).
bool saveTree(const Options& options, Volume& volume, const Target& target, NewDir* root, std::string& line);
// --session-in: opens the session, binds it to the image and prints its tree; the exit status.
int runSessionIn(const Options& options, uint64_t imageSize);

// The shell's one-second timer: while it is set up, a tick at least a second after the last
// one has the worker's object hand its waiting figures over (main thread only).
class ShellTimer {
public:
    void setUp() { valid_ = true; }
    void invalidate() { valid_ = false; }
    void tick(DMedia& worker);

private:
    bool valid_ = false;
    std::chrono::steady_clock::time_point last_{};
};

// --find-volumes: the window's lost-volume scan on the image as a disk, one line per volume
// found and a summary; the exit status, with a reason in error when it failed.
int runFindVolumes(const Options& options, uint64_t imageSize, std::string& error);
// --found-volume: the lost-volume scan, then the target the window builds from the chosen row
// of its found-volume list; nothing and a reason when the scan lists no such row.
std::optional<Target> foundVolumeTarget(const Options& options, uint64_t imageSize, std::string& error);
// The dictionary the drive list makes for the image as a whole disk, whatever it holds.
Value diskDictionary(const Options& options, uint64_t imageSize, const std::string& scheme);
// --list-drives: the drive list the window shows, one JSON line per disk, partition of its
// map and volume; the exit status.
int listDrives(std::FILE* out);

// Peak resident memory of the process so far, in KiB.
uint64_t peakMemoryKiB();

} // namespace scanimage
