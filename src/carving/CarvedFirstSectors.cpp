/*
 * Indexes the files of an earlier carving pass by their first sector, so that a resumed pass can
 * find them again. The constructor walks the folders under the root and hands each node to take,
 * which decides whether it counts as carved and whether it is a preview. The map's sector order
 * then serves as filing order for refileBefore and filedSince. Nodes are only pointed to, so the
 * tree must outlive this object.
 */
#include "carving/CarvedFirstSectors.h"

#include <string_view>

#include "carving/FiledExtents.h"
#include "carving/PhotoTypeTable.h"
#include "tree/NewDir.h"

namespace {

// Folds only A to Z before comparing, so "JPG Files" and "jpg files" both match.
bool endsWithFiles(std::u16string_view name) {
    constexpr std::u16string_view files = u" files";
    if (name.size() < files.size())
        return false;
    const std::u16string_view tail = name.substr(name.size() - files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const char16_t c = tail[i] >= u'A' && tail[i] <= u'Z' ? static_cast<char16_t>(tail[i] + 32) : tail[i];
        if (c != files[i])
            return false;
    }
    return true;
}

} // namespace

CarvedFirstSectors::CarvedFirstSectors(const NewDir* root, bool previousFormat) {
    if (!root)
        return;
    // Carving files under Root only in type folders ("<ext> files", "JPG Files", the RAW
    // previews' folder) and the one folder a validator names; a file-system pass's "Lost Files"
    // has its own node ID.
    const auto untaggedIn = [previousFormat](const NewDir* top) {
        // The answer for a top folder holds for everything below it. In the current format it is
        // always no, which leaves carvedEnd as the only evidence of carving.
        if (!previousFormat || top->fileType != kFolderType || top->nodeID == kLostFilesNodeID ||
            top->nodeID == kLostFoldersNodeID)
            return Untagged::no;
        const std::u16string name = TreeBuildingOps::fileNameOfDir(top);
        if (name == kRawJpgFolderName)
            return Untagged::previews;
        return endsWithFiles(name) || name == u"Office 2011 Identities" ? Untagged::files : Untagged::no;
    };
    const auto isFolder = [](const NewDir* d) { return d->fileType == kFolderType; };
    uint32_t left = root->childrenArrayCount;
    for (const NewDirP* cell = root->childList; cell && left > 0; cell = cell->next, --left) {
        NewDir* top = cell->dir;
        if (!top)
            continue;
        const Untagged untagged = untaggedIn(top);
        take(top, untagged);
        if (isFolder(top))
            walkChildLists(
                top->childList, top->childrenArrayCount,
                [this, untagged](NewDir* d) {
                    take(d, untagged);
                    return true;
                },
                isFolder);
    }
}

void CarvedFirstSectors::take(NewDir* d, Untagged untagged) {
    if (d->fileType != kFileType || !d->extentList)
        return;
    // Without an end kind, a node is taken only inside a folder recognised above and only with a
    // single extent, since carving files its finds with one.
    if (d->carvedEnd == 0 && (untagged == Untagged::no || d->extentList->next))
        return;
    At& at = files_[d->extentList->startBlock];
    const bool preview = d->carvedEnd == FiledExtents::kPreviewEnd || (d->carvedEnd == 0 && untagged == Untagged::previews);
    NewDir*& slot = preview ? at.preview : at.filed;
    // One file is filed per sector; a second one there is not ours to take.
    if (!slot)
        slot = d;
}

NewDir* CarvedFirstSectors::filedAt(uint64_t volumeSector) const {
    const auto it = files_.find(volumeSector);
    return it != files_.end() ? it->second.filed : nullptr;
}

NewDir* CarvedFirstSectors::previewAt(uint64_t volumeSector) const {
    const auto it = files_.find(volumeSector);
    return it != files_.end() ? it->second.preview : nullptr;
}

void CarvedFirstSectors::refileBefore(uint64_t volumeSector, FiledExtents& extents) const {
    // A pass files in the order of the sectors it examines.
    for (auto it = files_.begin(); it != files_.end() && it->first < volumeSector; ++it) {
        NewDir* node = it->second.filed;
        // A sector where only a preview begins has an entry with no filed node.
        if (!node)
            continue;
        if (node->carvedEnd == 0)
            extents.refiled(node, it->first, FiledExtents::End::pointed, 0);
        else if (const auto end = FiledExtents::endOf(node->carvedEnd))
            extents.refiled(node, it->first, *end, node->carvedConfirmed);
    }
}

std::vector<std::pair<uint64_t, NewDir*>> CarvedFirstSectors::filedSince(
    uint64_t volumeSector, const std::function<bool(const NewDir*)>& which,
    const std::function<bool(const NewDir*)>& start) const {
    // Walks back from the last file before volumeSector and stops at the first start it meets.
    // With accepted files at 10, 20, 30 and 40, starts at 10 and 30, and volumeSector 50, it
    // collects 40 and 30 and returns 30, 40.
    std::vector<std::pair<uint64_t, NewDir*>> out;
    auto it = files_.lower_bound(volumeSector);
    while (it != files_.begin()) {
        --it;
        NewDir* node = it->second.filed;
        if (!node || !which(node))
            continue;
        out.emplace_back(it->first, node);
        if (start(node))
            break;
    }
    // If the walk reached the beginning without a start, the files collected have no beginning to
    // build on, so none are returned.
    if (out.empty() || !start(out.back().second))
        return {};
    return {out.rbegin(), out.rend()};
}
