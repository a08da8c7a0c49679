#pragma once

// A finished result tree at scale for the result-view benchmarks: 1,000,000 files in 50,000
// folders (500 top folders of 99 sub-folders, 20 files each), 20-character names over twelve
// extensions, every tenth file deleted, with deleted lists and display arrays as the clean-up
// leaves them.
#include <malloc.h>

#include <cstdio>
#include <string>

#include "results/ResultTreeViews.h"
#include "tree/NewDir.h"

namespace largetree {

constexpr uint32_t kTopFolders = 500;
constexpr uint32_t kSubFolders = 99;
constexpr uint32_t kFilesPerFolder = 20;
constexpr size_t kNodes = 1 + kTopFolders * (1 + kSubFolders) * (1 + kFilesPerFolder);

inline std::u16string name20(const char* prefix, uint32_t n, const char* extension) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s%011u.%s", prefix, n, extension);
    std::u16string s(buf, buf + std::char_traits<char>::length(buf));
    return s;
}

inline NewDir* node(NewDir* parent, uint16_t type, const std::u16string& name, uint32_t id) {
    NewDir* d = newNDir();
    d->fileType = type;
    d->nodeID = id;
    d->pndirPointer = parent;
    NewDirOps::setFileName(name, d);
    if (type == kFileType) {
        d->fileSize = 4096 + id % 100000;
        d->fileCount = 1;
        d->deleted = id % 10 == 0;
    }
    if (parent)
        TreeBuildingOps::addChild(d, parent);
    return d;
}

inline NewDir* build() {
    static const char* const extensions[] = {"jpg", "JPG", "png", "txt", "pdf", "doc",
                                             "mp3", "mov", "zip", "bin", "dat", "html"};
    NewDir* root = node(nullptr, kFolderType, u"Root", kRootNodeID);
    uint32_t next = 16;
    auto fill = [&](NewDir* folder) {
        for (uint32_t f = 0; f < kFilesPerFolder; ++f, ++next)
            node(folder, kFileType, name20("F", next, extensions[next % 12]), next);
    };
    for (uint32_t i = 0; i < kTopFolders; ++i) {
        NewDir* top = node(root, kFolderType, name20("T", next, "d"), next);
        ++next;
        fill(top);
        for (uint32_t j = 0; j < kSubFolders; ++j) {
            NewDir* sub = node(top, kFolderType, name20("S", next, "d"), next);
            ++next;
            fill(sub);
        }
    }
    TreeBuildingOps::fillChildrenDirectArrays(root);
    // Folders holding deleted files count as deleted, as the clean-up leaves them.
    for (NewDirP* t = root->childList; t; t = t->next) {
        t->dir->deleted = 1;
        for (NewDirP* s = t->dir->childList; s; s = s->next)
            s->dir->deleted = 1;
    }
    root->deleted = 1;
    ResultTreeViews::rearrangeDeletedTree(root, 1);
    return root;
}

inline size_t heapBytes() {
    const auto m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

} // namespace largetree
