#include "carving/CarvedFirstSectors.h"

#include "carving/FiledExtents.h"
#include "tree/NewDir.h"

CarvedFirstSectors::CarvedFirstSectors(const NewDir* root) {
    if (!root)
        return;
    walkChildLists(
        root->childList, root->childrenArrayCount,
        [this](NewDir* d) {
            if (d->fileType != kFileType || d->carvedEnd == 0 || !d->extentList)
                return true;
            At& at = files_[d->extentList->startBlock];
            NewDir*& slot = d->carvedEnd == FiledExtents::kPreviewEnd ? at.preview : at.filed;
            // One file is filed per sector; a second one there is not ours to take.
            if (!slot)
                slot = d;
            return true;
        },
        [](const NewDir* d) { return d->fileType == kFolderType; });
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
    for (auto it = files_.begin(); it != files_.end() && it->first < volumeSector; ++it)
        if (NewDir* node = it->second.filed)
            if (const auto end = FiledExtents::endOf(node->carvedEnd))
                extents.refiled(node, it->first, *end, node->carvedConfirmed);
}
