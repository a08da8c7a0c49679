// Parent pointers, rows, sums and marked figures of the shown tree, in one walk.
#include <vector>

#include "results/ResultTreeViews.h"

namespace {

void zeroSums(NewDir* d) {
    d->fileSize = 0;
    d->fileCount = 0;
    d->childrenCount = 0;
}

// Gives a folder its direct arrays when it lacks them (a tree built without them).
void ensureDisplayArrays(NewDir* d) {
    const bool childrenMissing =
        d->childrenArrayCount != 0 && !TreeViewingOps::childAtIndex_(d->childrenArrayCount - 1, d);
    const bool deletedMissing =
        d->deletedChildrenCount != 0 && !TreeViewingOps::childAtIndexDeleted_(d->deletedChildrenCount - 1, d);
    if (childrenMissing || deletedMissing)
        TreeBuildingOps::fillChildrenDirectArrays(d);
}

} // namespace

void ResultTreeViews::setParents(NewDir* root) {
    walkShownTree(root, true, false);
}

void ResultTreeViews::countMarkedDataAndFiles() {
    walkShownTree(dirRootTemp_, false, false);
}

// Depth first over the display arrays, each folder's figures summed when it is left, so that
// every node is visited once however deep the tree (no walk up the ancestors per node).
// Rearranging sets parent pointers, rows and sums, and marks a folder exactly when something
// shown below it is marked (a folder with nothing shown keeps its own mark); counting only
// recounts the marked figures. Both give each folder's helper its marked count.
void ResultTreeViews::walkShownTree(NewDir* root, bool rearrange, bool makeHelpers) {
    markedData_ = 0;
    markedFiles_ = 0;
    if (!root)
        return;
    struct Frame {
        NewDir* dir;
        uint32_t next;
        uint32_t marked;
    };
    std::vector<Frame> stack;
    if (makeHelpers)
        ensureDisplayArrays(root);
    if (rearrange) {
        zeroSums(root);
        if (root->viewHelper)
            root->viewHelper->setRow(0);
    }
    stack.push_back({root, 0, 0});
    while (!stack.empty()) {
        const size_t top = stack.size() - 1;
        NewDir* d = stack[top].dir;
        const bool descend = rearrange || d->childrenCount != 0;
        if (descend && stack[top].next < d->childrenArrayCount) {
            const uint32_t row = stack[top].next++;
            NewDir* c = TreeViewingOps::childAtIndex_(row, d);
            if (!c)
                continue;
            if (makeHelpers)
                store_.make()->initWithNewDir(c, &store_);
            if (rearrange) {
                c->pndirPointer = d;
                if (c->viewHelper)
                    c->viewHelper->setRow(row);
            }
            if (c->fileType == kFolderType) {
                if (makeHelpers)
                    ensureDisplayArrays(c);
                if (rearrange)
                    zeroSums(c);
                stack.push_back({c, 0, 0});
            } else if (c->fileType == kFileType) {
                if (rearrange) {
                    d->fileSize += c->fileSize;
                    d->fileCount += 1;
                    d->childrenCount += 1;
                }
                if (c->selected == 1) {
                    ++stack[top].marked;
                    markedData_ += c->fileSize;
                    ++markedFiles_;
                }
            }
            continue;
        }
        const uint32_t marked = stack[top].marked;
        stack.pop_back();
        if (rearrange && d->childrenCount != 0)
            d->selected = marked != 0 ? 1 : 0;
        if (d->viewHelper)
            d->viewHelper->setMarkedBelow(marked);
        if (stack.empty())
            break;
        Frame& parent = stack.back();
        if (rearrange) {
            parent.dir->childrenCount += 1 + d->childrenCount;
            parent.dir->fileCount += d->fileCount;
            parent.dir->fileSize += d->fileSize;
        }
        parent.marked += marked + (d->selected == 1 ? 1 : 0);
    }
}
