#pragma once

#include <string>
#include <vector>

#include "common/Utf16Text.h"
#include "tree/NewDir.h"

// A tree as lines of text, one per node below the root in pre-order over the child lists
// (the full lists, whichever holds them): path of names, kind, size, deleted and marked
// flags, completeness and extents. Two trees are the same to a reader when these are equal.
inline std::vector<std::string> treeSignature(const NewDir* root, bool withComplete = true) {
    std::vector<std::string> out;
    struct Item {
        const NewDir* d;
        std::string path;
    };
    std::vector<Item> stack;
    auto push = [&stack](const NewDir* folder, const std::string& path) {
        std::vector<Item> kids;
        const NewDirP* c = folder->showsDeleted == 1 ? folder->deletedChildList : folder->childList;
        for (; c; c = c->next)
            kids.push_back({c->dir, path + "/" + utf16ToUtf8(NewDirOps::fileNameOfDir(c->dir))});
        stack.insert(stack.end(), kids.rbegin(), kids.rend());
    };
    push(root, "");
    while (!stack.empty()) {
        Item it = stack.back();
        stack.pop_back();
        const NewDir* d = it.d;
        std::string line = it.path + (d->fileType == kFolderType ? " dir" : " file");
        if (d->fileType == kFileType) {
            line += " size=" + std::to_string(d->fileSize) + " spb=" + std::to_string(d->sectorsPerBlock) +
                    " sso=" + std::to_string(d->startSectorOffset) + " ext=";
            for (const ExtP* e = d->extentList; e; e = e->next)
                line += std::to_string(e->startBlock) + "+" + std::to_string(e->blockCount) + ",";
            if (withComplete)
                line += " complete=" + std::to_string(d->complete);
        }
        line += " deleted=" + std::to_string(d->deleted) + " marked=" + std::to_string(d->selected);
        out.push_back(line);
        if (d->fileType == kFolderType)
            push(d, it.path);
    }
    return out;
}
