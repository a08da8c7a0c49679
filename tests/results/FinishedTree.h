#pragma once

#include <map>
#include <string>
#include <vector>

#include "tree/NewDir.h"
#include "tree/TreeBuilder.h"
#include "tree/TreeCleanup.h"

// A result tree as a finished scan leaves it: built with TreeBuilder, then summed, its
// deleted lists filled and its display arrays made by the clean-up passes. Nodes are found by
// the name given when adding them.
struct FinishedTree : TreeBuilder {
    std::map<std::u16string, NewDir*> byName;

    NewDir* dir(const std::u16string& parent, const std::u16string& name, bool deleted = false) {
        NewDir* d = folder(parentOf(parent), name);
        d->deleted = deleted ? 1 : 0;
        return byName[name] = d;
    }
    NewDir* put(const std::u16string& parent, const std::u16string& name, uint64_t size,
                bool deleted = false) {
        NewDir* d = file(parentOf(parent), name);
        d->fileSize = size;
        d->deleted = deleted ? 1 : 0;
        return byName[name] = d;
    }
    // A file on one-sector blocks, its data in one run from a block on.
    NewDir* putOnSectors(const std::u16string& parent, const std::u16string& name, uint64_t size,
                         uint64_t startBlock, uint32_t blocks) {
        NewDir* d = put(parent, name, size);
        d->sectorsPerBlock = 1;
        TreeBuildingOps::addDataExtStartBlock(startBlock, blocks, d);
        return d;
    }
    // Sums, deleted marks, deleted lists and display arrays, as the clean-up does.
    void finish() {
        TreeCleanup::rearrangeTreeFromDir(root);
        TreeCleanup::rearrangeDeletedTree(root);
        TreeBuildingOps::fillChildrenDirectArrays(root);
    }
    NewDir* operator[](const std::u16string& name) { return byName.at(name); }

private:
    NewDir* parentOf(const std::u16string& name) { return name.empty() ? root : byName.at(name); }
};

// Every node below a folder through its full child lists, whichever of its two lists holds
// them now; each node at most once.
inline std::vector<NewDir*> allNodesBelow(NewDir* top) {
    std::vector<NewDir*> out;
    std::vector<NewDir*> stack{top};
    while (!stack.empty()) {
        NewDir* d = stack.back();
        stack.pop_back();
        const bool swapped = d->showsDeleted == 1;
        NewDirP* owning = swapped ? d->deletedChildList : d->childList;
        for (NewDirP* c = owning; c; c = c->next) {
            out.push_back(c->dir);
            stack.push_back(c->dir);
        }
    }
    return out;
}

// The names of a folder's shown children in order, as the views show them.
inline std::vector<std::u16string> shownNames(const NewDir* folder) {
    std::vector<std::u16string> out;
    for (uint32_t i = 0; i < folder->childrenArrayCount; ++i) {
        const NewDir* c = TreeViewingOps::childAtIndex_(i, folder);
        out.push_back(c ? NewDirOps::fileNameOfDir(c) : u"?");
    }
    return out;
}
