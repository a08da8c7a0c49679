/*
 * Checks that a volume is a usable FAT volume and then builds the tree of its folders and files,
 * deleted ones included. The check has to succeed first, because it fills the boot sector, the
 * geometry and the FAT reader that the rest relies on. The walk keeps open directories on a stack:
 * each 32-byte entry becomes a node, a folder is pushed and listed before its parent goes on, and
 * a file gets its runs of blocks. One set of directory clusters is shared by the whole walk, so
 * loops and folders that share clusters come to an end.
 */
#include "filesystems/fat/FatRecovery.h"

#include <algorithm>

#include "common/AppController.h"
#include "common/Keys.h"
#include "tree/NewDir.h"
#include "device/DMedia.h"
#include "device/DeviceIO.h"
#include "formats/fat/FatDirectoryEntry.h"

namespace {

constexpr uint32_t kCheckBytes = 4096;

} // namespace

// One open directory on the stack of listTree(). It holds its own buffer and offset, so a parent
// resumes at the entry after the folder that was just listed.
struct FatRecovery::Directory {
    NewDir* node = nullptr;   // parent of the entries listed here
    std::u16string childPath; // path of the entries listed here
    bool root = false;
    bool rootRegion = false; // the fixed root directory of FAT12/16
    uint64_t sector = 0;     // the region's next sector
    uint64_t regionEnd = 0;
    std::optional<std::vector<uint32_t>> chain; // clusters after the first; none when unreadable
    size_t chainIndex = 0;
    std::vector<uint8_t> buffer;
    uint32_t bytes = 0;  // bytes of buffer read
    uint32_t offset = 0; // next entry
    FatLongNameAssembler names;
};

FatRecovery::FatRecovery(DMedia& media, FileSystemPassState& state, std::string volumeContent)
    : media_(media), state_(state), content_(std::move(volumeContent)) {}

bool FatRecovery::checkFATFileSystemHealthy() {
    // A negative sector size becomes 0 here and is refused by the next test.
    const uint32_t sectorSize = static_cast<uint32_t>(std::max(media_.u32BytesInSector(), 0));
    if (sectorSize == 0 || sectorSize > kCheckBytes * 16)
        return false;
    // Whole sectors are read: 8 of 512 bytes, or a single one when a sector is larger than 4096
    // bytes.
    const uint32_t perRead = std::max<uint32_t>(1, kCheckBytes / sectorSize);
    std::vector<uint8_t> buffer(static_cast<size_t>(perRead) * sectorSize);
    if (!readVolumeSectors(media_, 0, perRead, buffer.data()))
        return false;
    const auto boot = FatBootSector::read(buffer);
    if (!boot || !boot->hasJump() || !boot->hasSignature())
        return false;
    boot_ = *boot;
    // One copy of the table is as valid a volume as two.
    if (boot_.bytesPerSector % 512 != 0 ||
        !(boot_.sectorsPerCluster == 1 || boot_.sectorsPerCluster % 2 == 0) || boot_.numberOfFats < 1 ||
        boot_.numberOfFats > 2)
        return false;
    // The volume's content text names the type, except that a FAT32 layout can be nothing
    // else; without a text the boot sector decides by the rule detection follows.
    std::optional<FatType> type = boot_.hasFat32Layout() ? FatType::FAT32 : fatTypeFromContent(content_);
    if (!type)
        type = boot_.type();
    if (!type)
        return false;
    const auto geometry = FatGeometry::from(boot_, *type, sectorSize, media_.sizeInSect());
    if (!geometry)
        return false;
    geometry_ = *geometry;

    // The media byte opens the first copy, or else the second.
    for (uint32_t copy = 0; copy < geometry_.numberOfFats; ++copy) {
        // An unreadable first copy ends the check at once; the second copy is tried only when the
        // first was read but opens with another byte.
        if (!readVolumeSectors(media_, geometry_.reservedSectors + copy * geometry_.fatSectors, perRead,
                               buffer.data())) {
            if (copy == 0)
                return false;
            continue;
        }
        if (buffer[0] == boot_.media) {
            // The reader captures this object's address, so the object has to stay where it is for
            // as long as fat_ is used.
            fat_ = std::make_unique<FatTable>(geometry_, [this](uint64_t s, uint32_t n, uint8_t* out) {
                return readVolumeSectors(media_, s, n, out);
            });
            return true;
        }
    }
    return false;
}

bool FatRecovery::startFATFileSystemRecovery() {
    const devio::DevicePass devicePass(media_.cPath());
    const bool healthy = checkFATFileSystemHealthy();
    app::setUpTimer();
    if (!healthy) {
        app::runAlertPanel(
            {"!Volume corrupted",
             "File system based recovery not possible. Recommend for Advanced scan or Signature Search",
             "OK",
             {},
             {},
             {}});
        app::invalidateTimer();
        return false;
    }
    // Reset only after the check has passed, so a refused volume leaves the earlier figures as
    // they were.
    state_.fileCount = 0;
    state_.folderCount = 0;
    state_.entryCount = 0;
    state_.dataSize = 0;
    state_.blocksStartsAtSector = geometry_.dataStart;
    // Clusters left over from an earlier run would make their folders look already listed, and
    // they would stay empty.
    directoryClusters_.clear();
    const bool listed = listTree();
    app::invalidateTimer();
    return listed;
}

void FatRecovery::postDirectoryProgress() {
    Value start = Value::dictionary();
    start.set(keys::kProgressStatus, "default");
    start.set(keys::kProgressType, 0);
    start.set(keys::kStartAnimation, true);
    app::updateProgress(start);
    Value time = Value::dictionary();
    time.set(keys::kTimeRemaining, "");
    app::updateProgress(time);
}

void FatRecovery::offerProgress() {
    if (media_.timerFireMethodCanRun())
        return;
    Value figures = Value::dictionary();
    figures.set(keys::kProgressStatus, "default");
    figures.set(keys::kFolders, static_cast<int64_t>(state_.folderCount));
    figures.set(keys::kFiles, static_cast<int64_t>(state_.fileCount));
    figures.set(keys::kEntriesFound, static_cast<int64_t>(state_.entryCount));
    figures.set(keys::kData, static_cast<unsigned long long>(state_.dataSize));
    media_.offerProgress(figures);
}

// Reads the first piece of a directory, at most one cluster. The caller sets rootRegion
// beforehand, since it decides whether later reads follow sectors or the cluster chain. False
// means the directory must not be listed.
bool FatRecovery::openDirectory(Directory& dir, uint64_t firstSector, bool root) {
    const uint32_t clusterSectors = geometry_.sectorsPerCluster;
    dir.buffer.assign(static_cast<size_t>(geometry_.clusterBytes()) + geometry_.bytesPerSector, 0);
    dir.root = root;
    uint32_t count = clusterSectors;
    if (dir.rootRegion) {
        dir.regionEnd = firstSector + geometry_.rootDirectorySectors;
        count = static_cast<uint32_t>(std::min<uint64_t>(clusterSectors, geometry_.rootDirectorySectors));
        // advance() goes on from here: a root region of 32 sectors with 4 per cluster takes this
        // read and seven more.
        dir.sector = firstSector + count;
    }
    if (count == 0 || !readVolumeSectors(media_, firstSector, count, dir.buffer.data()))
        return false;
    dir.bytes = count * geometry_.bytesPerSector;
    dir.offset = 0;
    if (!root) {
        const uint8_t* b = dir.buffer.data();
        // A folder's first cluster opens with the "." and ".." entries. A deleted folder's cluster
        // may since hold other data, which this keeps from being read as entries; the two entries,
        // 64 bytes, are then skipped.
        if (!(b[0] == '.' && b[32] == '.' && b[33] == '.'))
            return false;
        dir.offset = 64;
    }
    return true;
}

// Loads the next piece of the directory into the same buffer. On false, ok tells a regular end
// (true) from a failed read or a chain that is missing or ran out (false).
bool FatRecovery::advance(Directory& dir, bool& ok) {
    ok = true;
    if (dir.rootRegion) {
        if (dir.sector >= dir.regionEnd)
            return false;
        const auto count = static_cast<uint32_t>(
            std::min<uint64_t>(geometry_.sectorsPerCluster, dir.regionEnd - dir.sector));
        std::fill(dir.buffer.begin(), dir.buffer.end(), 0);
        if (!readVolumeSectors(media_, dir.sector, count, dir.buffer.data())) {
            ok = false;
            return false;
        }
        dir.sector += count;
        dir.bytes = count * geometry_.bytesPerSector;
        dir.offset = 0;
        return true;
    }
    if (!dir.chain || dir.chainIndex >= dir.chain->size()) {
        ok = false;
        return false;
    }
    const uint32_t next = (*dir.chain)[dir.chainIndex++];
    // The insert comes last so that only real cluster numbers are recorded. It fails for a cluster
    // listed before, which ends a looping chain as a regular end.
    if (fat_->isEndOfChain(next) || !geometry_.isCluster(next) || !directoryClusters_.insert(next).second)
        return false;
    std::fill(dir.buffer.begin(), dir.buffer.end(), 0);
    if (!readVolumeSectors(media_, geometry_.clusterSector(next), geometry_.sectorsPerCluster,
                           dir.buffer.data())) {
        ok = false;
        return false;
    }
    dir.bytes = geometry_.clusterBytes();
    dir.offset = 0;
    return true;
}

// Walks the tree depth first without recursion. The result reflects the root directory alone: a
// folder that breaks off keeps the entries found so far, and a stop by the user still counts as
// success.
bool FatRecovery::listTree() {
    std::vector<Directory> stack;
    stack.emplace_back();
    Directory& root = stack.back();
    root.node = state_.dirRoot;
    root.childPath = NewDirOps::pathNameOfDir(root.node) + u"/" + NewDirOps::fileNameOfDir(root.node);
    uint64_t rootSector = geometry_.rootDirectoryStart;
    if (geometry_.type == FatType::FAT32) {
        // The root is a chain like any folder's, starting where the boot sector says; a root
        // cluster that cannot be one falls back to the data area's start.
        const uint32_t first = geometry_.isCluster(geometry_.rootCluster) ? geometry_.rootCluster : 2;
        rootSector = geometry_.clusterSector(first);
        root.chain = fat_->storeClusterDetailsOfFolder(first, state_.stopTreeThread);
        // Recorded like any folder's cluster, so an entry pointing back to the root is not
        // descended into.
        directoryClusters_.insert(first);
    } else {
        root.rootRegion = true;
    }
    postDirectoryProgress();
    if (!openDirectory(root, rootSector, true))
        return false;
    if (state_.stopped())
        return true;

    bool rootResult = true;
    while (!stack.empty()) {
        const size_t level = stack.size() - 1;
        if (stack[level].offset + FatDirectoryEntry::kSize > stack[level].bytes) {
            bool ok = true;
            if (!advance(stack[level], ok)) {
                if (level == 0)
                    rootResult = ok;
                stack.pop_back();
                continue;
            }
        }
        Directory& dir = stack[level];
        const uint8_t* raw = dir.buffer.data() + dir.offset;
        // Moved on before the entry is handled, because addEntry() may push a folder and this
        // directory must later resume behind it.
        dir.offset += FatDirectoryEntry::kSize;

        if (raw[0] == '.' && (raw[1] == '.' || raw[1] == ' ')) {
            dir.names.reset();
        } else if (raw[0] == 0x00) {
            // The directory ends here.
            stack.pop_back();
            continue;
        } else {
            const FatDirectoryEntry entry = FatDirectoryEntry::read(raw);
            if (entry.isLongNamePart()) {
                // A deleted part breaks the sequence, so the parts collected so far are dropped
                // and cannot attach to a later entry.
                if (entry.isDeleted())
                    dir.names.reset();
                else
                    dir.names.add(raw);
            } else {
                // May grow the stack and move its elements, so dir must not be used after this
                // call.
                addEntry(dir, entry, stack);
            }
        }
        if (state_.stopped())
            return true;
    }
    return rootResult;
}

NewDir* FatRecovery::makeNode(Directory& dir, const FatDirectoryEntry& entry, bool folder,
                              const std::u16string& name) {
    NewDir* node = newNDir();
    node->startSectorOffset = geometry_.dataStart;
    // The blocks given to addDataExtStartBlock() count from this sector, with cluster 2 as block
    // 0.
    node->isFATEntry = 1;
    node->fileType = folder ? kFolderType : kFileType;
    node->parentID = dir.node->nodeID;
    node->pndirPointer = dir.node;
    node->fileSize = entry.size;
    node->createDate = entry.createDateTime();
    node->modDate = entry.modDateTime();
    if (folder) {
        node->nodeID = state_.fileCount;
        ++state_.folderCount;
        ++state_.entryCount;
    } else {
        ++state_.fileCount;
        ++state_.entryCount;
        node->nodeID = state_.fileCount;
        node->fileCount = 1;
        node->sectorsPerBlock =
            static_cast<uint16_t>(std::min<uint32_t>(geometry_.sectorsPerCluster, UINT16_MAX));
    }
    TreeBuildingOps::addChild(node, dir.node);
    // Each ancestor up to the top is updated, so a 1000-byte file in a folder two levels down adds
    // 1000 to both folders and to the root. Deleted entries count as well.
    for (NewDir* up = dir.node; up; up = up->pndirPointer) {
        ++up->childrenCount;
        if (!folder)
            ++up->fileCount;
        addCapped(up->fileSize, entry.size);
    }
    addCapped(state_.dataSize, entry.size);
    if (entry.isDeleted())
        node->deleted = 1;
    if (!name.empty())
        NewDirOps::setFileName(name, node);
    // addEntry() reads this path back to form the path of a folder's children, so it has to be set
    // before the node is returned.
    NewDirOps::setPathName(dir.childPath, node);
    return node;
}

void FatRecovery::addEntry(Directory& dir, const FatDirectoryEntry& entry, std::vector<Directory>& stack) {
    // Long names belong to live entries only: a deleted entry keeps its short name with the
    // blank that stands for its lost first character.
    std::optional<std::u16string> longName = dir.names.take(entry);
    const uint8_t a = entry.attributes;
    if ((a & 0x08) || (a & 0xC0))
        return; // a volume label, or bits no file or folder carries
    const bool folder = (a & 0x10) != 0;
    const std::u16string name = (longName && !entry.isDeleted()) ? *longName : entry.shortName();
    NewDir* node = makeNode(dir, entry, folder, name);

    if (!folder) {
        // An empty file gets no extents, whatever its first cluster says.
        if (entry.size != 0)
            addFileExtents(node, entry);
        fileFirstBlock(state_, node, media_.HPlusVolStart);
        offerProgress();
        return;
    }
    offerProgress();

    const uint32_t first = entry.firstCluster;
    if (stack.size() >= kMaxDepth || !geometry_.isCluster(first) || directoryClusters_.count(first))
        return; // stays an empty folder: nowhere to read, or already listed on this volume
    // Recorded before the folder is opened, so of two entries with the same first cluster only the
    // first is tried, even if opening fails.
    directoryClusters_.insert(first);
    Directory child;
    child.node = node;
    child.childPath = NewDirOps::pathNameOfDir(node) + u"/" + NewDirOps::fileNameOfDir(node);
    child.chain = fat_->storeClusterDetailsOfFolder(first, state_.stopTreeThread);
    postDirectoryProgress();
    // The node is already in the tree, so a folder that cannot be opened remains as an empty one.
    if (!openDirectory(child, geometry_.clusterSector(first), false))
        return;
    // Kept as the last step: growing the stack can invalidate dir, which refers to one of its
    // elements.
    stack.push_back(std::move(child));
}

void FatRecovery::addFileExtents(NewDir* node, const FatDirectoryEntry& entry) {
    const uint32_t first = entry.firstCluster;
    if (!geometry_.isCluster(first))
        return;
    const uint64_t clusterBytes = geometry_.clusterBytes();
    // Rounds up in 64 bits, so sizes near 4 GiB do not overflow: 10000 bytes in 4096-byte clusters
    // need 3.
    const uint64_t needed = (static_cast<uint64_t>(entry.size) + clusterBytes - 1) / clusterBytes;

    // Clusters of the chain, as many as the size needs, joined where they follow each other.
    std::vector<std::pair<uint64_t, uint64_t>>& runs = runs_;
    // The first cluster is not part of the chain list, so it opens the first run and counts as
    // covered even when the chain cannot be read.
    runs.assign(1, {first - 2, 1});
    uint64_t covered = 1;
    if (fat_->storeClusterDetailsOfFolder(first, chain_, state_.stopTreeThread)) {
        // The last chain element is left out, as it is not taken for data. With first cluster 5, a
        // chain of 6, 9 and an end value, and 3 clusters needed, the runs become blocks 3 to 4 and
        // block 7.
        for (size_t i = 0; i + 1 < chain_.size() && covered < needed; ++i, ++covered) {
            const uint64_t block = chain_[i] - 2;
            if (runs.back().first + runs.back().second == block)
                ++runs.back().second;
            else
                runs.emplace_back(block, 1);
        }
    }
    // A chain shorter than the size (a deleted file's freed chain) goes on as one run from
    // its last cluster, within the volume.
    if (covered < needed) {
        const uint64_t start = runs.back().first + runs.back().second;
        // The test keeps the unsigned subtraction from wrapping. If 3 clusters are needed and only
        // block 3 is known, the tail adds blocks 4 and 5; in a volume of 5 clusters just block 4
        // is left, and the runs stay shorter than the file size.
        const uint64_t available = start < geometry_.clusterCount ? geometry_.clusterCount - start : 0;
        const uint64_t tail = std::min(needed - covered, available);
        if (tail > 0) {
            if (runs.back().first + runs.back().second == start)
                runs.back().second += tail;
            else
                runs.emplace_back(start, tail);
        }
    }
    for (const auto& [start, count] : runs)
        NewDirOps::addDataExtStartBlock(start, static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX)),
                                        node);
}
