/*
 * Gives tests a Root folder and helpers that hang named files and folders below it, with IDs,
 * parent links and counts filled in. Nodes must be added from the top down, since each addition
 * reads its parent's ID and climbs the parent links.
 */
#pragma once

#include <string>

#include "tree/NewDir.h"

// Builds small result trees the way the scan passes do: link the node, then raise the counts
// of every folder above it.
struct TreeBuilder {
    NewDir* root = nullptr;

    TreeBuilder() {
        root = newNDir();
        root->fileType = kFolderType;
        root->nodeID = kRootNodeID;
        root->parentID = kRootParentID;
        NewDirOps::setFileName(u"Root", root);
        NewDirOps::setPathName(u"1", root);
    }
    ~TreeBuilder() { TreeViewingOps::freeNDir(&root); }
    // The destructor frees the tree, so a copy would free the same root twice.
    TreeBuilder(const TreeBuilder&) = delete;
    TreeBuilder& operator=(const TreeBuilder&) = delete;

    NewDir* add(NewDir* parent, std::u16string_view name, uint16_t type, bool deleted = false) {
        NewDir* d = newNDir();
        d->fileType = type;
        d->nodeID = nextID++;
        d->parentID = parent->nodeID;
        d->pndirPointer = parent;
        d->deleted = deleted ? 1 : 0;
        if (type == kFileType)
            d->fileCount = 1;
        NewDirOps::setFileName(name, d);
        TreeBuildingOps::addChild(d, parent);
        // A deleted node sits in both lists of its parent; the folders above it are not marked
        // deleted.
        if (deleted)
            TreeBuildingOps::addChildDeletedArray(d, parent);
        // Ends at Root, which has no parent. A file raises both counts on each level.
        for (NewDir* a = parent; a; a = a->pndirPointer) {
            ++a->childrenCount;
            a->fileCount += d->fileCount;
        }
        return d;
    }
    NewDir* folder(NewDir* parent, std::u16string_view name, bool deleted = false) {
        return add(parent, name, kFolderType, deleted);
    }
    NewDir* file(NewDir* parent, std::u16string_view name, bool deleted = false) {
        return add(parent, name, kFileType, deleted);
    }

    uint32_t nextID = 16;
};
