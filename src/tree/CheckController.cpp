#include "tree/CheckController.h"

namespace {

// Whether a node below `dir` is marked, walking the lists as the marked count does. `known` is
// a child of `dir` whose own answer is already `knownAny`: its subtree is not walked again, so
// a walk up through all ancestors visits each node at most once.
bool anyMarkedBelow(const NewDir* dir, const NewDir* known, bool knownAny) {
    // The direct children settle most answers without a descent.
    uint32_t left = dir->childrenArrayCount;
    for (const NewDirP* c = dir->childList; c && left > 0; c = c->next, --left) {
        if (c->dir && (c->dir->selected == 1 || (c->dir == known && knownAny)))
            return true;
    }
    bool found = false;
    walkChildLists(
        dir->childList, dir->childrenArrayCount,
        [&](const NewDir* d) {
            found = d->selected == 1 || (d == known && knownAny && d->childrenArrayCount != 0);
            return !found;
        },
        [&](const NewDir* d) { return d->childrenArrayCount != 0 && d != known; });
    return found;
}

} // namespace

void CheckController::setSelected() {
    if (!hdir_ || (flag_ != 0 && flag_ != 1))
        return;
    hdir_->selected = flag_;
    if (flag_ == 1) {
        for (NewDir* a = hdir_->pndirPointer; a; a = a->pndirPointer)
            a->selected = 1;
        if (hdir_->childrenCount != 0)
            markAllChildrenDirArray(hdir_->childList, hdir_->childrenArrayCount, 1);
        return;
    }
    if (hdir_->childrenCount != 0)
        markAllChildrenDirArray(hdir_->childList, hdir_->childrenArrayCount, 0);
    clearAncestors();
}

// An ancestor is cleared when nothing below it is marked (its marked count is 0). Each one's
// answer is handed to the next, so the subtree below it is not walked twice.
void CheckController::clearAncestors() {
    const NewDir* below = nullptr;
    bool belowAny = false;
    for (NewDir* a = hdir_->pndirPointer; a; a = a->pndirPointer) {
        bool any = anyMarkedBelow(a, below, belowAny);
        if (a->childrenCount == 0 || !any)
            a->selected = 0;
        below = a;
        belowAny = any;
    }
}

void CheckController::markAllChildrenDirArray(NewDirP* list, uint32_t length, uint8_t value) {
    walkChildLists(
        list, length,
        [value](NewDir* d) {
            d->selected = value;
            return true;
        },
        [](const NewDir* d) { return d->childrenCount != 0; });
}

std::optional<int> CheckController::markStateOfDir(const NewDir* dir) {
    if (dir->childrenCount > 0) {
        uint32_t marked = NewDirOps::childrenSelectedOfDir(dir);
        if (marked >= dir->childrenCount)
            return 1;
        return marked == 0 ? 0 : -1;
    }
    if (dir->fileType == kFolderType || dir->fileType == kFileType)
        return dir->selected;
    return std::nullopt;
}
