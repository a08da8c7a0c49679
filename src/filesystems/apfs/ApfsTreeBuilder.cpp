#include "filesystems/apfs/ApfsTreeBuilder.h"

#include <algorithm>
#include <chrono>

#include "common/AppController.h"
#include "common/Keys.h"
#include "common/Utf16Text.h"
#include "device/DMedia.h"
#include "formats/apfs/ApfsObjPhys.h"
#include "tree/NewDir.h"

namespace {

// Inode numbers of the root directory and of the private directory.
constexpr uint64_t kRootDirectoryInode = 2;
constexpr uint64_t kPrivateDirectoryInode = 3;
constexpr uint64_t kSecondsFrom1904To1970 = 2082844800;

uint64_t nowNanoseconds() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

std::u16string nameOf(const std::string& utf8) {
    if (auto units = utf8ToUtf16(utf8))
        return std::move(*units);
    return utf8ToUtf16(validUtf8(utf8)).value_or(std::u16string{});
}

std::u16string fullPathOf(const NewDir* dir) {
    return NewDirOps::pathNameOfDir(dir) + u"/" + NewDirOps::fileNameOfDir(dir);
}

} // namespace

ApfsTreeBuilder::ApfsTreeBuilder(DMedia& media, FileSystemPassState& state, const ApfsGeometry& geometry)
    : media_(media), state_(state), geometry_(geometry) {}

uint32_t ApfsTreeBuilder::nodeDateOf(uint64_t apfsTime) {
    if (apfsTime == 0)
        return 0;
    const uint64_t seconds = apfsTime / 1000000000ull + kSecondsFrom1904To1970;
    return static_cast<uint32_t>(std::min<uint64_t>(seconds, UINT32_MAX));
}

NewDir* ApfsTreeBuilder::lostFiles() {
    return findOrMakeLostFiles(state_);
}

bool ApfsTreeBuilder::enumerateDirectoryEntryApfsItemsDict(std::vector<ApfsVolumeHarvest>& volumes,
                                                           NewDir* parent) {
    uint64_t total = 0;
    size_t withItems = 0;
    for (const ApfsVolumeHarvest& v : volumes) {
        total += v.items.size();
        withItems += v.items.empty() ? 0 : 1;
    }
    Value update = Value::dictionary();
    update.set(keys::kProgressStatus, "Mapping File Folder Entries..");
    update.set(keys::kProgressType, 1);
    update.set(keys::kStartAnimation, true);
    update.set(keys::kBarMaxValue, static_cast<unsigned long long>(total));
    app::updateProgress(update);
    app::setUpTimer();
    Value cleared = Value::dictionary();
    cleared.set(keys::kTimeRemaining, "");
    app::updateProgress(cleared);
    started_ = nowNanoseconds();
    itemsTotal_ = total;
    itemsDone_ = 0;
    if (!parent)
        return true;

    const bool several = volumes.size() > 1;
    for (const ApfsVolumeHarvest& v : volumes) {
        if (v.items.empty())
            continue;
        // Nodes that no volume reaches have no top of their own.
        if (several && !v.known) {
            buildVolume(v, parent, true);
            continue;
        }
        if (withItems <= 1) {
            buildVolume(v, parent, false);
            continue;
        }
        // A folder per volume: it stands for the volume's root directory.
        NewDir* folder = newNDir();
        folder->fileType = kFolderType;
        folder->parentID = parent->nodeID;
        folder->nodeID = static_cast<uint32_t>(kRootDirectoryInode);
        folder->pndirPointer = parent;
        folder->sectorsPerBlock = 1;
        NewDirOps::setFileName(nameOf(v.name), folder);
        NewDirOps::setPathName(fullPathOf(parent), folder);
        TreeBuildingOps::addChild(folder, parent);
        for (NewDir* up = parent; up; up = up->pndirPointer)
            ++up->childrenCount;
        ++state_.folderCount;
        ++state_.entryCount;
        ++figures_.nodes;
        buildVolume(v, folder, false);
    }
    return true;
}

void ApfsTreeBuilder::buildVolume(const ApfsVolumeHarvest& volume, NewDir* top, bool topLevelIsLost) {
    // Every item's node first, numbered in ascending inode order; then each is attached
    // through the index of inode numbers.
    constexpr uint32_t kNone = UINT32_MAX;
    std::vector<const Item*> items;
    std::vector<NewDir*> nodes;
    std::unordered_map<uint64_t, uint32_t> indexOf;
    items.reserve(volume.items.size());
    nodes.reserve(volume.items.size());
    indexOf.reserve(volume.items.size());
    for (const auto& [id, item] : volume.items) {
        offerProgress();
        if (id == kRootDirectoryInode || id == kPrivateDirectoryInode)
            continue;
        const auto extents = volume.extents.find(item.private_id);
        indexOf.emplace(id, static_cast<uint32_t>(items.size()));
        items.push_back(&item);
        nodes.push_back(ApfsTreeItem(item, extents == volume.extents.end() ? nullptr : &extents->second));
    }
    const auto n = static_cast<uint32_t>(items.size());

    // The parent of each item, where it is a folder of this volume.
    std::vector<uint32_t> parentOf(n, kNone);
    for (uint32_t i = 0; i < n; ++i) {
        const auto up = indexOf.find(items[i]->parent);
        if (up != indexOf.end() && items[up->second]->type == Item::Type::Folder)
            parentOf[i] = up->second;
    }
    // A chain of parents that comes back to itself (stale inodes naming each other) is cut
    // where it closes, and one deeper than kMaxDepth where it gets too deep: every node stores
    // its parent's whole path. The item at the cut continues from "Lost Files".
    enum : uint8_t { kNew, kOnPath, kDone };
    std::vector<uint8_t> mark(n, kNew);
    std::vector<uint32_t> depth(n, 0);
    std::vector<uint32_t> path;
    for (uint32_t i = 0; i < n; ++i) {
        path.clear();
        uint32_t at = i;
        while (at != kNone && mark[at] == kNew) {
            mark[at] = kOnPath;
            path.push_back(at);
            at = parentOf[at];
        }
        if (at != kNone && mark[at] == kOnPath) {
            parentOf[path.back()] = kNone; // the last one names one on the path: a loop
            ++figures_.loopsBroken;
        }
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            const uint32_t up = parentOf[*it];
            uint32_t d = up == kNone ? 1 : depth[up] + 1;
            if (d > kMaxDepth) {
                parentOf[*it] = kNone;
                ++figures_.tooDeep;
                d = 1;
            }
            depth[*it] = d;
            mark[*it] = kDone;
        }
    }

    // Attach, and list each node's children for the walk from the top down.
    std::vector<uint32_t> firstChild(n + 1, 0);
    std::vector<uint32_t> roots;
    for (uint32_t i = 0; i < n; ++i) {
        NewDir* node = nodes[i];
        NewDir* parent;
        if (parentOf[i] != kNone) {
            parent = nodes[parentOf[i]];
            node->parentID = static_cast<uint32_t>(items[parentOf[i]]->node_id);
            ++firstChild[parentOf[i] + 1];
        } else {
            roots.push_back(i);
            if (items[i]->parent <= kRootDirectoryInode && !topLevelIsLost) {
                parent = top;
                node->parentID = top->nodeID;
            } else if (NewDir* lost = lostFiles()) {
                parent = lost;
                node->parentID = kLostFilesNodeID;
                ++figures_.lost;
            } else {
                parent = top; // no Root to hold "Lost Files"
                node->parentID = top->nodeID;
            }
        }
        node->pndirPointer = parent;
        TreeBuildingOps::addChild(node, parent);
    }
    for (uint32_t i = 0; i < n; ++i)
        firstChild[i + 1] += firstChild[i];
    std::vector<uint32_t> children(firstChild[n]);
    std::vector<uint32_t> filled(firstChild.begin(), firstChild.end() - 1);
    for (uint32_t i = 0; i < n; ++i)
        if (parentOf[i] != kNone)
            children[filled[parentOf[i]]++] = i;

    // Paths from the top down: each node's is its parent's path and name.
    std::vector<uint32_t> topDown(roots);
    topDown.reserve(n);
    std::u16string aboveRoots[2]; // the paths children of top and of "Lost Files" get
    for (const uint32_t r : roots) {
        std::u16string& p = aboveRoots[nodes[r]->pndirPointer == top ? 0 : 1];
        if (p.empty())
            p = fullPathOf(nodes[r]->pndirPointer);
        NewDirOps::setPathName(p, nodes[r]);
    }
    for (size_t k = 0; k < topDown.size(); ++k) {
        const uint32_t i = topDown[k];
        if (firstChild[i] == firstChild[i + 1])
            continue;
        const std::u16string childPath = fullPathOf(nodes[i]);
        for (uint32_t c = firstChild[i]; c < firstChild[i + 1]; ++c) {
            NewDirOps::setPathName(childPath, nodes[children[c]]);
            topDown.push_back(children[c]);
        }
    }
    // Counts and sizes from the bottom up: a folder's hold its whole subtree.
    for (auto it = topDown.rbegin(); it != topDown.rend(); ++it) {
        const NewDir* node = nodes[*it];
        const uint32_t up = parentOf[*it];
        for (NewDir* a = up != kNone ? nodes[up] : node->pndirPointer; a; a = a->pndirPointer) {
            a->childrenCount += 1 + node->childrenCount;
            a->fileSize += node->fileSize;
            if (up != kNone)
                break; // the parent passes it on in its own turn
        }
    }
}

NewDir* ApfsTreeBuilder::ApfsTreeItem(const Item& item, const std::vector<ApfsExtent>* extents) {
    NewDir* node = newNDir();
    const bool folder = item.type == Item::Type::Folder;
    node->fileType = folder ? kFolderType : kFileType;
    node->nodeID = static_cast<uint32_t>(item.node_id);
    state_.maxFileID = std::max(state_.maxFileID, node->nodeID);
    node->deleted = item.deleted ? 1 : 0;
    node->createDate = nodeDateOf(item.creationtime);
    node->modDate = nodeDateOf(item.modificationtime);
    // Extents are device sectors: one sector per block.
    node->sectorsPerBlock = 1;
    NewDirOps::setFileName(nameOf(item.name), node);
    ++figures_.nodes;
    if (folder) {
        ++state_.folderCount;
        ++state_.entryCount;
        return node;
    }
    node->fileSize = item.file_size;
    ++state_.fileCount;
    addCapped(state_.dataSize, item.file_size);
    node->complete = kCompleteGood;
    if (item.file_size > 0) {
        node->complete = kCompleteBad;
        if (extents)
            addExtents(node, item.file_size, *extents);
        // The extents hold device sectors.
        fileFirstBlock(state_, node, 0);
    }
    if (node->complete == kCompleteBad) {
        ++figures_.incomplete;
        ++state_.incompleteFiles;
    }
    return node;
}

void ApfsTreeBuilder::addExtents(NewDir* node, uint64_t size, const std::vector<ApfsExtent>& extents) {
    const uint64_t bps = geometry_.bytesPerSector;
    const uint64_t perBlock = geometry_.sectorsPerBlock();
    const uint64_t sectors = geometry_.containerSectors;
    if (bps == 0 || perBlock == 0)
        return;
    uint64_t covered = 0;
    for (const ApfsExtent& e : extents) {
        if (covered >= size || e.offset > covered)
            break; // done, or a part of the file that no extent found holds
        const uint64_t skip = covered - e.offset;
        if (skip >= e.length)
            continue; // an older extent wholly behind what is covered
        // Block 0 never holds file data: a hole, which extents cannot describe.
        if (e.start == 0 || skip % kApfsBlockSize != 0)
            break;
        const uint64_t take = std::min(e.length - skip, size - covered);
        // Extents are read back to back: only the file's last one may end inside a sector.
        if (take < size - covered && take % bps != 0)
            break;
        if (e.start > sectors / perBlock)
            break;
        const uint64_t first = e.start * perBlock + skip / bps;
        const uint64_t count = (take + bps - 1) / bps;
        if (first > sectors || count > sectors - first || geometry_.containerStart > UINT64_MAX - first)
            break;
        uint64_t at = geometry_.containerStart + first;
        for (uint64_t left = count; left > 0;) {
            const uint64_t part = std::min<uint64_t>(left, UINT32_MAX);
            NewDirOps::addDataExtStartBlock(at, static_cast<uint32_t>(part), node);
            at += part;
            left -= part;
        }
        covered += take;
    }
    node->complete = covered >= size ? kCompleteGood : kCompleteBad;
}

void ApfsTreeBuilder::offerProgress() {
    const uint64_t done = ++itemsDone_;
    const uint64_t total = std::max(itemsTotal_, done);
    if (media_.timerFireMethodCanRun())
        return;
    const double elapsed = static_cast<double>(nowNanoseconds() - started_) / 1e9;
    Value figures = Value::dictionary();
    figures.set(keys::kTimeRemaining, done <= total / 1000 ? std::string("Calculating ...")
                                                          : DMedia::getTimeFormStringForInterval(
                                                                elapsed * static_cast<double>(total - done) /
                                                                static_cast<double>(done)));
    figures.set(keys::kPercentDone, static_cast<unsigned long long>(100 * done / total));
    figures.set(keys::kProgressStatus, "Mapping File Folder Entries..");
    figures.set(keys::kBarDoubleValue, static_cast<unsigned long long>(done));
    media_.offerProgress(figures);
}
