// Building the File Types tree and arranging folders for deleted entries only.
#include <algorithm>
#include <vector>

#include "results/ResultTreeViews.h"

namespace {

// Simple case folding for ordering extensions: ASCII, Latin-1, Greek and Cyrillic capitals.
char16_t foldCase(char16_t u) {
    if ((u >= u'A' && u <= u'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7) || (u >= 0x391 && u <= 0x3A9) ||
        (u >= 0x410 && u <= 0x42F))
        return static_cast<char16_t>(u + 0x20);
    if (u >= 0x400 && u <= 0x40F)
        return static_cast<char16_t>(u + 0x50);
    return u;
}

bool caseInsensitiveLess(const std::u16string& a, const std::u16string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = foldCase(a[i]);
        const char16_t y = foldCase(b[i]);
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

} // namespace

void ResultTreeViews::buildFileTypesTree() {
    // The File Types tree lists the data tree's files as all entries show them.
    if (dataRoot_->showsDeleted == 1)
        arrangeTreeForDeleted(dataRoot_, 0);
    NewDir* root = newRootNDir(nullptr);
    dirRootFileTypes_ = root;
    arrayDirFileTypesHelper_.push_back(makeHelper(root));
    dictFileTypesExtensions_.clear();
    arrayFileTypeExtension_.clear();
    arrangeTreeForFileTypes(dataRoot_);
    rearrangeFileTypesTreeInAplhaNumOrder();
    dictFileTypesExtensions_.clear();
    arrayFileTypeExtension_.clear();
}

// Files in the order a depth-first walk of the data tree meets them, each under the folder of
// its extension (exact case). A file without a helper or an extension is left out.
void ResultTreeViews::arrangeTreeForFileTypes(NewDir* dataFolder) {
    if (!dataFolder || !dirRootFileTypes_)
        return;
    struct Frame {
        NewDir* dir;
        uint32_t next;
        uint32_t count; // read once, as the walk found it
    };
    std::vector<Frame> stack{{dataFolder, 0, dataFolder->childrenArrayCount}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next >= f.count) {
            stack.pop_back();
            continue;
        }
        NewDir* c = TreeViewingOps::childAtIndex_(f.next++, f.dir);
        if (!c)
            continue;
        if (c->fileType == kFolderType) {
            stack.push_back({c, 0, c->childrenArrayCount});
            continue;
        }
        if (c->fileType != kFileType || !c->viewHelper || c->viewHelper->extension().empty())
            continue;
        const std::u16string_view ext = c->viewHelper->extension();
        NewDir* folder;
        if (auto it = dictFileTypesExtensions_.find(ext); it != dictFileTypesExtensions_.end()) {
            folder = it->second;
            ++folder->fileCount;
            ++folder->childrenCount;
            folder->fileSize += c->fileSize;
        } else {
            folder = newNDir();
            folder->fileType = kFolderType;
            folder->pndirPointer = dirRootFileTypes_;
            folder->fileCount = 1;
            folder->fileSize = c->fileSize;
            folder->childrenCount = 1;
            NewDirViewHelper* h = store_.make();
            h->initWithNewDirAppendChildrenArrayCount(folder, 1);
            h->setFileName(ext, &store_);
            arrayDirFileTypesHelper_.push_back(h);
            dictFileTypesExtensions_.emplace(std::u16string(ext), folder);
            arrayFileTypeExtension_.emplace_back(ext);
        }
        c->pndirPointer = folder;
        TreeViewingOps::addChild(c, 1, folder);
        if (c->deleted == 1) {
            TreeViewingOps::addChildDeletedArray(c, 1, folder);
            for (NewDir* a = folder; a; a = a->pndirPointer)
                a->deleted = 1;
        }
        if (c->selected == 1)
            folder->selected = 1;
    }
}

void ResultTreeViews::rearrangeFileTypesTreeInAplhaNumOrder() {
    NewDir* root = dirRootFileTypes_;
    if (!root)
        return;
    // Extensions that differ only in case keep the order in which they were met.
    std::stable_sort(arrayFileTypeExtension_.begin(), arrayFileTypeExtension_.end(), caseInsensitiveLess);
    for (const std::u16string& ext : arrayFileTypeExtension_) {
        auto it = dictFileTypesExtensions_.find(ext);
        if (it == dictFileTypesExtensions_.end())
            continue;
        NewDir* folder = it->second;
        root->fileCount += folder->fileCount;
        root->fileSize += folder->fileSize;
        root->childrenCount += folder->childrenArrayCount + 1;
        TreeViewingOps::addChild(folder, 1, root);
        if (folder->deleted == 1) {
            root->deleted = 1;
            TreeViewingOps::addChildDeletedArray(folder, 1, root);
        }
    }
}

NewDir* ResultTreeViews::arrangeTreeForDeleted(NewDir* folder, uint8_t showDeletedOnly) {
    recurseTreeForDeleted(folder, showDeletedOnly);
    return folder;
}

// Exchanges each folder's lists with its deleted ones (or back). Going to deleted only, the
// walk enters every child that has children, so that the way back finds every folder again.
void ResultTreeViews::recurseTreeForDeleted(NewDir* folder, uint8_t showDeletedOnly) {
    if (!folder)
        return;
    std::vector<NewDir*> pending{folder};
    while (!pending.empty()) {
        NewDir* f = pending.back();
        pending.pop_back();
        if (f->showsDeleted != showDeletedOnly)
            TreeViewingOps::swapChildrenArrayOfDir(f);
        f->showsDeleted = showDeletedOnly;
        if (showDeletedOnly == 1) {
            for (uint32_t i = 0; i < f->deletedChildrenCount; ++i)
                if (NewDir* c = TreeViewingOps::childAtIndexDeleted_(i, f); c && c->childrenArrayCount != 0)
                    pending.push_back(c);
        } else {
            for (uint32_t i = 0; i < f->childrenArrayCount; ++i)
                if (NewDir* c = TreeViewingOps::childAtIndex_(i, f); c && c->deletedChildrenCount != 0)
                    pending.push_back(c);
        }
    }
}

void ResultTreeViews::rearrangeDeletedTree(NewDir* folder, uint8_t forViewingTree) {
    if (!folder)
        return;
    std::vector<NewDir*> pending{folder};
    std::vector<NewDir*> children;
    while (!pending.empty()) {
        NewDir* f = pending.back();
        pending.pop_back();
        const uint32_t n = f->childrenArrayCount;
        if (n == 0)
            continue;
        children.clear();
        if (forViewingTree == 1) {
            for (uint32_t i = 0; i < n; ++i)
                if (NewDir* c = TreeViewingOps::childAtIndex_(i, f))
                    children.push_back(c);
        } else {
            uint32_t left = n;
            for (NewDirP* cell = f->childList; cell && left > 0; cell = cell->next, --left)
                if (cell->dir)
                    children.push_back(cell->dir);
        }
        for (NewDir* c : children)
            if (c->deleted == 1)
                TreeViewingOps::addChildDeletedArray(c, forViewingTree, f);
        // Folders in list order: pushed last first.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            if ((*it)->fileType == kFolderType)
                pending.push_back(*it);
    }
}
