#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "filesystems/FileSystemPass.h"
#include "formats/exfat/AllocationBitMapDirectoryEntry.h"
#include "formats/exfat/MainBootSector.h"

class DMedia;
struct NewDir;

// Rebuilds what an exFAT volume holds under the Root node: its folders and files, existing
// and deleted, and, for a volume formatted over, the old folders still in its free clusters
// under "Lost Files". Reads only.
class ExFatRecovery {
public:
    ExFatRecovery(DMedia& media, FileSystemPassState& state);

    // Lists the root directory and everything below it. False when the boot sector is not a
    // usable exFAT boot sector.
    bool startExFATFileSystemRecovery();
    // The pass above, then every free cluster read as a directory cluster into "Lost Files".
    bool startExFATFormattedFileSystemRecovery();

    static bool IsBitSet(uint32_t value, uint32_t bit) { return bit < 32 && ((value >> bit) & 1) != 0; }

    const std::optional<MainBootSector>& mbs() const { return mbs_; }
    const std::optional<AllocationBitMapDirectoryEntry>& abm() const { return abm_; }
    const std::vector<uint8_t>& ABMData() const { return ABMData_; }
    // Hands the bitmap over without copying it (it is as large as a volume's clusters / 8).
    std::vector<uint8_t> takeABMData() { return std::move(ABMData_); }
    // Geometry in the device's sectors, counted from the volume's first sector.
    uint32_t sectorsPerCluster() const { return sectorsPerCluster_; }
    uint64_t clusterSector(uint32_t cluster) const {
        return heapStart_ + static_cast<uint64_t>(cluster - 2) * sectorsPerCluster_;
    }
    bool isCluster(uint32_t cluster) const { return cluster >= 2 && cluster - 2 < clusterCount_; }

    // Folders deeper than this are listed as empty folders.
    static constexpr size_t kMaxDepth = 128;

private:
    struct Frame;

    bool readGeometry();
    // The geometry, then the root directory and everything below it.
    bool listRoot();
    // Every free cluster not listed yet, read as a directory cluster into "Lost Files".
    void sweepFreeClusters(std::chrono::steady_clock::time_point started);
    void logIncompleteFiles() const;
    // Lists a directory and, depth first, every folder below it. With `sweep` the allocation
    // bitmap is not read again.
    void listDirectory(Frame first, bool sweep);
    // Marks a cluster as listed as a directory; false when it is none or was listed already.
    bool markDirectory(uint32_t cluster);
    bool loadCluster(uint32_t cluster);
    std::optional<uint32_t> fatEntry(uint32_t cluster);
    void readBitmap(const uint8_t* slot);
    // Lists one entry set (setBytes bytes, the set whole); a folder to descend into is returned.
    std::optional<Frame> addEntrySet(const Frame& at, const uint8_t* set, uint32_t setBytes);
    // The cluster after the frame's, without moving on; 0 at the directory's end.
    uint32_t nextClusterOf(const Frame& f);
    void addFileExtents(NewDir* node, uint32_t firstCluster, bool contiguous, uint64_t length);
    void offerProgress();

    DMedia& media_;
    FileSystemPassState& state_;
    std::optional<MainBootSector> mbs_;
    std::optional<AllocationBitMapDirectoryEntry> abm_;
    std::vector<uint8_t> ABMData_;
    uint32_t scale_ = 1; // device sectors per exFAT sector
    uint32_t sectorsPerCluster_ = 0;
    uint64_t fatStart_ = 0;
    uint64_t heapStart_ = 0;
    uint32_t clusterCount_ = 0;

    std::vector<uint8_t> cluster_; // the loaded directory cluster
    uint32_t loaded_ = 0;          // its number, 0 when none
    std::vector<uint8_t> fatSector_;
    uint64_t fatSectorLoaded_ = UINT64_MAX;
    // One bit per cluster of every cluster listed as a directory: listed once, so loops and
    // shared clusters end and the sweep does not list again what the folders already gave.
    // A bit per cluster keeps this as small as the allocation bitmap, however many are free.
    std::vector<bool> directoryClusters_;
    // The clusters of the chained file being added, to end a looping chain; cleared after it.
    std::vector<bool> fileClusters_;
};
