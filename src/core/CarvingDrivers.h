#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

class Volume;

// The carving drivers a scan entry can start after its file-system pass. Which one runs for an
// entry, method and content is the entries' choice (ScanEntries); what each one is, is a row
// of a CarvingDriverTable handed to the entry.
enum class CarvingDriver : uint8_t {
    signatureSearchStartAt,                                   // HFS+ free blocks, plain
    signatureSearchOnFreeSpaceOnlyStartAt,                    // HFS+ free blocks, photo-and-file
    signatureSearchFATStartAt,                                // FAT free clusters, plain
    signatureSearchOnFreeSpaceOnFATVolumeStartAt,             // FAT free clusters, photo-and-file
    signatureSearchExFATStartAt,                              // exFAT volume, plain
    signatureSearchVolPhotoAndFileRecoveryExFATMethodStartAt, // exFAT volume, photo-and-file
    signatureSearchAPFSStartAt,                               // APFS free units, plain
    signatureSearchVolPhotoAndFileRecoveryAPFSMethodStartAt,  // APFS volume, photo-and-file
    signatureSearchDiskStartAt,                               // whole disk, plain
    signatureSearchDiskPhotoMethodStartAt,                    // whole disk, photo-and-file
    signatureSearchVolPhotoAndFileRecoveryMethodStartAt,      // whole volume in blocks, photo-and-file
    signatureSearchVolPhotoAndFileRecoveryMethodExFATStartAt, // basic-data partition after a tree scan
    // A volume of a file system no body reads, plain: the whole-disk driver's sector loop run
    // over the volume's range.
    signatureSearchVolStartAt,
};
inline constexpr size_t kCarvingDriverCount = 13;

std::string_view carvingDriverName(CarvingDriver driver);

// What a driver is started with, on the scan worker, after the pause handshake.
struct CarvingRun {
    Volume& volume;
    CarvingDriver driver;
    // 0, or the saved position of an interrupted search; the driver resumes from it
    // (ScanCheckpoint::resumeStart) when the Volume's autoCrashRecovery is 1.
    uint64_t startAt = 0;
    // Where the auto-recovery pair lies (autorecovery::folder()); empty: no checkpoints and no
    // appended records.
    std::filesystem::path autoRecoveryFolder;
    // Tests: called with each unit the chunk loop reaches, before anything is done there (a
    // copy of the pair made then is what a kill at that moment leaves).
    std::function<void(uint64_t unit)> unitReached = nullptr;
};

using CarvingDriverFunction = std::function<void(const CarvingRun&)>;

// One function per driver. A new table holds the stand-in in every row; whoever has the real
// drivers puts them in with set().
class CarvingDriverTable {
public:
    CarvingDriverTable();
    void set(CarvingDriver driver, CarvingDriverFunction function);
    void run(const CarvingRun& run) const;

    // A shared table of stand-ins only.
    static std::shared_ptr<const CarvingDriverTable> standIns();

private:
    std::array<CarvingDriverFunction, kCarvingDriverCount> rows_;
};

// A driver's search range in its units: startPos and endPos are percentages of size, taken
// in double precision (single precision loses units past 2^24) and kept inside [0, size].
struct CarvingRange {
    uint64_t firstUnit = 0;
    uint64_t unitsInRange = 0;
    uint64_t endUnit() const { return firstUnit + unitsInRange; }
};
CarvingRange carvingRange(uint64_t size, float startPos, float endPos);

// Stands in for a driver that is not built yet: it walks the driver's range of the target in
// sector units as a driver does (start reports, periodic reports, checkpoints, resume start,
// stop test before every chunk) and examines nothing, so the scan around it runs to its end.
void carvingStandIn(const CarvingRun& run);
