#include "filesystems/exfat/ExFatRecovery.h"

#include <algorithm>
#include <chrono>

#include "common/AppController.h"
#include "common/ByteOrder.h"
#include "common/Keys.h"
#include "device/DMedia.h"
#include "device/DeviceIO.h"
#include "formats/exfat/FileDirectoryEntry.h"
#include "formats/exfat/StreamExtensionDirectoryEntery.h"
#include "platform/Log.h"
#include "tree/NewDir.h"

namespace {

constexpr uint32_t kEntry = 32;
constexpr uint32_t kNameUnitsPerEntry = 15;

// The name of an entry set: the UTF-16 units of its name entries, as many as the stream
// entry counts when that many are there, and never past a 0 unit.
std::u16string setName(const uint8_t* set, uint32_t secondaryCount, uint8_t nameLength) {
    std::u16string units;
    for (uint32_t i = 2; i <= secondaryCount; ++i)
        for (uint32_t k = 0; k < kNameUnitsPerEntry; ++k)
            units.push_back(static_cast<char16_t>(loadLE16(set + kEntry * i + 2 + 2 * k)));
    if (nameLength != 0 && nameLength <= units.size())
        units.resize(nameLength);
    const size_t end = units.find(u'\0');
    if (end != std::u16string::npos)
        units.resize(end);
    return units;
}

} // namespace

struct ExFatRecovery::Frame {
    NewDir* parent = nullptr;
    std::u16string childPath; // path of the entries listed here
    bool parentDeleted = false;
    uint32_t cluster = 0;
    bool single = false;     // one cluster only (a cluster of the sweep)
    bool contiguous = false; // the folder's clusters follow each other, no FAT chain
    uint64_t remaining = 0;  // contiguous clusters after this one
    uint32_t offset = 0;
};

ExFatRecovery::ExFatRecovery(DMedia& media, FileSystemPassState& state) : media_(media), state_(state) {}

bool ExFatRecovery::readGeometry() {
    const int32_t deviceSector = media_.u32BytesInSector();
    if (deviceSector < 512 || deviceSector > 65536)
        return false;
    std::vector<uint8_t> sector(static_cast<size_t>(deviceSector));
    if (!readVolumeSectors(media_, 0, 1, sector.data()))
        return false;
    mbs_ = MainBootSector::initMBSWithData(sector);
    if (!mbs_ || !mbs_->isExFAT())
        return false;
    // Shifts the format allows (512-byte to 4 KiB sectors, clusters up to 32 MiB); the
    // volume's sectors are read as whole runs of the device's.
    const int bytesShift = mbs_->bytes_per_sector();
    const int clusterShift = mbs_->sectors_per_cluster();
    if (bytesShift < 9 || bytesShift > 12 || clusterShift < 0 || clusterShift > 25 - bytesShift)
        return false;
    const uint32_t volumeSector = 1u << bytesShift;
    if (volumeSector < static_cast<uint32_t>(deviceSector) || volumeSector % deviceSector != 0)
        return false;
    scale_ = volumeSector / static_cast<uint32_t>(deviceSector);
    sectorsPerCluster_ = (1u << clusterShift) * scale_;
    fatStart_ = static_cast<uint64_t>(mbs_->fat_offset()) * scale_;
    heapStart_ = static_cast<uint64_t>(mbs_->cluster_heap_offset()) * scale_;
    const uint64_t volumeSectors = media_.sizeInSect();
    if (fatStart_ == 0 || heapStart_ <= fatStart_ || heapStart_ >= volumeSectors)
        return false;
    // No more clusters than the volume holds.
    const uint64_t fit = (volumeSectors - heapStart_) / sectorsPerCluster_;
    clusterCount_ = static_cast<uint32_t>(std::min<uint64_t>({mbs_->cluster_count(), fit, 0xFFFFFFF5u}));
    if (clusterCount_ == 0)
        return false;
    cluster_.assign(static_cast<size_t>(sectorsPerCluster_) * deviceSector, 0);
    fatSector_.assign(static_cast<size_t>(deviceSector), 0);
    loaded_ = 0;
    fatSectorLoaded_ = UINT64_MAX;
    return true;
}

bool ExFatRecovery::listRoot() {
    if (!readGeometry())
        return false;
    directoryClusters_.assign(clusterCount_, false);
    fileClusters_.clear();
    Frame root;
    root.parent = state_.dirRoot;
    root.childPath = NewDirOps::pathNameOfDir(root.parent) + u"/" + NewDirOps::fileNameOfDir(root.parent);
    root.cluster = mbs_->root_directory_first_cluster();
    listDirectory(std::move(root), false);
    return true;
}

void ExFatRecovery::logIncompleteFiles() const {
    if (state_.incompleteFiles != 0)
        logging::logf("exFAT: %u files longer than the volume holds, cut to it", state_.incompleteFiles);
}

bool ExFatRecovery::startExFATFileSystemRecovery() {
    const devio::DevicePass devicePass(media_.cPath());
    if (!listRoot())
        return false;
    logIncompleteFiles();
    return true;
}

bool ExFatRecovery::startExFATFormattedFileSystemRecovery() {
    const devio::DevicePass devicePass(media_.cPath());
    const auto started = std::chrono::steady_clock::now();
    Value update = Value::dictionary();
    update.set(keys::kProgressStatus, "Reading Clusters..");
    update.set(keys::kProgressType, 1);
    app::updateProgress(update);
    app::setUpTimer();
    if (!listRoot())
        return true;
    update.set(keys::kBarMaxValue, static_cast<unsigned long long>(clusterCount_));
    app::updateProgress(update);
    findOrMakeLostFiles(state_);
    if (state_.dirLostFiles && !ABMData_.empty())
        sweepFreeClusters(started);
    logIncompleteFiles();
    return true;
}

void ExFatRecovery::sweepFreeClusters(std::chrono::steady_clock::time_point started) {
    for (uint32_t c = 2; c - 2 < clusterCount_; ++c) {
        if (state_.stopped())
            break;
        if (!media_.timerFireMethodCanRun()) {
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            Value figures = Value::dictionary();
            figures.set(keys::kTimeRemaining, c <= clusterCount_ / 1000
                                                  ? std::string("Calculating ...")
                                                  : DMedia::getTimeFormStringForInterval(
                                                        (clusterCount_ - (c - 2)) * elapsed / (c - 1)));
            figures.set(keys::kPercentDone,
                        static_cast<unsigned long long>(100ull * (c - 2) / clusterCount_));
            figures.set(keys::kProgressStatus, "Reading Clusters..");
            figures.set(keys::kBarDoubleValue, static_cast<unsigned long long>(c));
            figures.set(keys::kFolders, static_cast<unsigned long long>(state_.folderCount));
            figures.set(keys::kFiles, static_cast<unsigned long long>(state_.fileCount));
            figures.set(keys::kData, static_cast<unsigned long long>(state_.dataSize));
            media_.offerProgress(figures);
        }
        const uint32_t bit = c - 2;
        if (bit / 8 >= ABMData_.size() || IsBitSet(ABMData_[bit / 8], bit % 8))
            continue;
        if (directoryClusters_[c - 2])
            continue;
        Frame free;
        free.parent = state_.dirLostFiles;
        free.parentDeleted = true;
        free.childPath = NewDirOps::pathNameOfDir(free.parent) + u"/" + NewDirOps::fileNameOfDir(free.parent);
        free.cluster = c;
        free.single = true;
        listDirectory(std::move(free), true);
    }
}

bool ExFatRecovery::loadCluster(uint32_t cluster) {
    if (loaded_ == cluster)
        return true;
    loaded_ = cluster;
    if (readVolumeSectors(media_, clusterSector(cluster), sectorsPerCluster_, cluster_.data()))
        return true;
    std::fill(cluster_.begin(), cluster_.end(), 0); // an unreadable cluster reads as empty
    return false;
}

std::optional<uint32_t> ExFatRecovery::fatEntry(uint32_t cluster) {
    const uint64_t byte = static_cast<uint64_t>(cluster) * 4;
    const uint64_t sector = fatStart_ + byte / fatSector_.size();
    if (sector >= heapStart_)
        return std::nullopt;
    if (sector != fatSectorLoaded_) {
        fatSectorLoaded_ = UINT64_MAX;
        if (!readVolumeSectors(media_, sector, 1, fatSector_.data()))
            return std::nullopt;
        fatSectorLoaded_ = sector;
    }
    return loadLE32(fatSector_.data() + byte % fatSector_.size());
}

void ExFatRecovery::readBitmap(const uint8_t* slot) {
    abm_ = AllocationBitMapDirectoryEntry::initABMWithData({slot, kEntry});
    if (!abm_ || !isCluster(abm_->first_cluster()))
        return;
    const uint64_t bytes = (static_cast<uint64_t>(clusterCount_) + 7) / 8;
    const uint64_t deviceSector = fatSector_.size();
    const uint64_t sectors = (bytes + deviceSector - 1) / deviceSector;
    std::vector<uint8_t> data(sectors * deviceSector);
    if (readVolumeSectors(media_, clusterSector(abm_->first_cluster()), static_cast<uint32_t>(sectors),
                          data.data()))
        ABMData_ = std::move(data);
}

void ExFatRecovery::offerProgress() {
    if (media_.timerFireMethodCanRun())
        return;
    Value figures = Value::dictionary();
    figures.set(keys::kFolders, static_cast<unsigned long long>(state_.folderCount));
    figures.set(keys::kFiles, static_cast<unsigned long long>(state_.fileCount));
    figures.set(keys::kData, static_cast<unsigned long long>(state_.dataSize));
    media_.offerProgress(figures);
}

uint32_t ExFatRecovery::nextClusterOf(const Frame& f) {
    if (f.single)
        return 0;
    if (f.contiguous)
        return f.remaining > 0 ? f.cluster + 1 : 0;
    return fatEntry(f.cluster).value_or(0);
}

bool ExFatRecovery::markDirectory(uint32_t cluster) {
    if (!isCluster(cluster) || directoryClusters_[cluster - 2])
        return false;
    directoryClusters_[cluster - 2] = true;
    return true;
}

void ExFatRecovery::listDirectory(Frame first, bool sweep) {
    if (!markDirectory(first.cluster))
        return;
    const uint32_t clusterBytes = static_cast<uint32_t>(cluster_.size());
    std::vector<uint8_t> joined;
    std::vector<Frame> stack;
    stack.push_back(std::move(first));
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.offset + kEntry > clusterBytes) {
            // The directory's next cluster, or its end.
            const uint32_t next = nextClusterOf(f);
            if (!markDirectory(next)) {
                stack.pop_back();
                continue;
            }
            if (f.contiguous)
                --f.remaining;
            f.cluster = next;
            f.offset = 0;
        }
        if (state_.stopped())
            return;
        loadCluster(f.cluster);
        const uint32_t offset = f.offset;
        f.offset += kEntry;
        const uint8_t type = cluster_[offset];
        std::optional<Frame> child;
        if (type == 0x81 && !sweep) {
            readBitmap(cluster_.data() + offset);
        } else if (type == 0x85 || type == 0x05) {
            const uint32_t setBytes = kEntry * (1u + cluster_[offset + 1]);
            if (offset + setBytes <= clusterBytes) {
                child = addEntrySet(f, cluster_.data() + offset, setBytes);
            } else if (setBytes <= kEntry * 19) {
                // A set that goes on in the directory's next cluster.
                const uint32_t next = nextClusterOf(f);
                const uint32_t rest = offset + setBytes - clusterBytes;
                const uint32_t sectors =
                    static_cast<uint32_t>((rest + fatSector_.size() - 1) / fatSector_.size());
                joined.assign(cluster_.begin() + offset, cluster_.end());
                joined.resize(setBytes + static_cast<size_t>(sectors) * fatSector_.size());
                if (isCluster(next) && readVolumeSectors(media_, clusterSector(next), sectors,
                                                         joined.data() + (clusterBytes - offset)))
                    child = addEntrySet(f, joined.data(), setBytes);
            }
        }
        if (child && stack.size() < kMaxDepth && markDirectory(child->cluster))
            stack.push_back(std::move(*child));
    }
}

std::optional<ExFatRecovery::Frame> ExFatRecovery::addEntrySet(const Frame& at, const uint8_t* set,
                                                               uint32_t setBytes) {
    const uint32_t clusterBytes = static_cast<uint32_t>(cluster_.size());
    const auto file = FileDirectoryEntry::initFDEWithData({set, kEntry});
    const uint32_t count = file->secondary_count();
    if (count > 18 || count < 1 || file->reserved1() != 0 || setBytes < kEntry * (count + 1))
        return std::nullopt;
    const auto stream = StreamExtensionDirectoryEntery::initSEDWithData({set + kEntry, kEntry});
    const uint8_t streamType = stream->entry_type();
    if ((streamType != 0xC0 && streamType != 0xC1 && streamType != 0x40) || stream->reserved1() != 0 ||
        stream->reserved2() != 0 || stream->reserved3() != 0)
        return std::nullopt;

    const bool deleted = file->entry_type() == 0x05 || at.parentDeleted;
    const bool folder = (file->file_attributes() & 0x10) != 0;
    const bool contiguous = (stream->general_secondary_flags() & 0x02) != 0;
    uint64_t length = stream->data_length();
    if (!folder) {
        // No file is longer than the volume can hold from its first cluster on: a longer
        // length is cut to that, and the file counted incomplete.
        const uint32_t first = stream->first_cluster();
        const uint64_t clusters = (contiguous || deleted) && isCluster(first)
                                      ? clusterCount_ - (first - 2)
                                      : static_cast<uint64_t>(clusterCount_);
        const uint64_t room = clusters * clusterBytes;
        if (length > room) {
            length = room;
            ++state_.incompleteFiles;
        }
    }

    NewDir* node = newNDir();
    node->startSectorOffset = state_.blocksStartsAtSector;
    node->fileType = folder ? kFolderType : kFileType;
    node->parentID = at.parent->nodeID;
    node->pndirPointer = at.parent;
    node->sectorsPerBlock = 1;
    node->deleted = deleted ? 1 : 0;
    // exFAT timestamps are laid out as DOS date and time words.
    node->isFATEntry = 1;
    node->createDate = file->create_date();
    node->modDate = file->last_modified();
    if (folder) {
        ++state_.folderCount;
        ++state_.entryCount;
        node->nodeID = state_.folderCount;
    } else {
        ++state_.fileCount;
        addCapped(state_.dataSize, length);
        node->nodeID = state_.fileCount;
        node->fileSize = length;
    }
    TreeBuildingOps::addChild(node, at.parent);
    for (NewDir* up = at.parent; up; up = up->pndirPointer) {
        ++up->childrenCount;
        if (!folder)
            addCapped(up->fileSize, length);
    }
    const std::u16string name = setName(set, count, stream->name_length());
    if (!name.empty())
        NewDirOps::setFileName(name, node);
    NewDirOps::setPathName(at.childPath, node);
    offerProgress();

    if (!folder) {
        if (length != 0)
            addFileExtents(node, stream->first_cluster(), contiguous || deleted, length);
        fileFirstBlock(state_, node, media_.HPlusVolStart);
        return std::nullopt;
    }
    Frame child;
    child.parent = node;
    child.childPath = at.childPath + u"/" + name;
    child.parentDeleted = deleted;
    child.cluster = stream->first_cluster();
    child.contiguous = contiguous;
    const uint64_t clusterBytes64 = clusterBytes;
    const uint64_t clusters = (length + clusterBytes64 - 1) / clusterBytes64;
    child.remaining = clusters > 0 ? std::min<uint64_t>(clusters - 1, clusterCount_) : 0;
    return child;
}

void ExFatRecovery::addFileExtents(NewDir* node, uint32_t firstCluster, bool contiguous, uint64_t length) {
    if (!isCluster(firstCluster))
        return;
    const uint64_t deviceSector = fatSector_.size();
    uint64_t sectors = (length + deviceSector - 1) / deviceSector;
    // Never past the cluster heap's end.
    const uint64_t heapEnd = heapStart_ + static_cast<uint64_t>(clusterCount_) * sectorsPerCluster_;
    if (contiguous) {
        uint64_t start = clusterSector(firstCluster);
        sectors = std::min(sectors, heapEnd - start);
        while (sectors > 0) {
            const auto part = static_cast<uint32_t>(std::min<uint64_t>(sectors, UINT32_MAX));
            NewDirOps::addDataExtStartBlock(start, part, node);
            start += part;
            sectors -= part;
        }
        return;
    }
    // A live chained file: its clusters in FAT order, each at most once, joined where they
    // follow each other.
    if (fileClusters_.empty())
        fileClusters_.assign(clusterCount_, false);
    uint64_t runStart = 0;
    uint64_t runLength = 0;
    uint32_t cluster = firstCluster;
    while (sectors > 0 && isCluster(cluster) && !fileClusters_[cluster - 2]) {
        fileClusters_[cluster - 2] = true;
        const uint64_t start = clusterSector(cluster);
        const uint64_t take = std::min<uint64_t>(sectors, sectorsPerCluster_);
        if (runLength > 0 && runStart + runLength == start && runLength + take <= UINT32_MAX) {
            runLength += take;
        } else {
            if (runLength > 0)
                NewDirOps::addDataExtStartBlock(runStart, static_cast<uint32_t>(runLength), node);
            runStart = start;
            runLength = take;
        }
        sectors -= take;
        cluster = fatEntry(cluster).value_or(0);
        if (state_.stopped())
            break;
    }
    if (runLength > 0)
        NewDirOps::addDataExtStartBlock(runStart, static_cast<uint32_t>(runLength), node);
    // The file's runs are whole clusters from a cluster's first sector: clear their bits.
    for (const ExtP* e = node->extentList; e; e = e->next) {
        const uint64_t first = (e->startBlock - heapStart_) / sectorsPerCluster_;
        const uint64_t count = (e->blockCount + sectorsPerCluster_ - 1) / sectorsPerCluster_;
        for (uint64_t i = first; i < first + count && i < fileClusters_.size(); ++i)
            fileClusters_[i] = false;
    }
}
