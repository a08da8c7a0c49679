/*
 * Switches one scanned tree between four views and keeps the marked figures in step with the one
 * shown. Both data views use the same root node, as do both File Types views; showsDeleted on that
 * root tells which child lists are in place. A switch exchanges lists if needed, records the new
 * root and view, then runs setParents, since the two trees share their file nodes. Helpers live in
 * store_, so code that reads them has to run before the store is cleared.
 */
#include "results/ResultTreeViews.h"

#include "tree/CheckController.h"

ResultTreeViews::~ResultTreeViews() {
    freeFileTypesTree();
}

ResultTreeViews::View ResultTreeViews::viewOf(bool fileTypes, bool deletedOnly) {
    if (fileTypes)
        return deletedOnly ? View::FileTypesDeleted : View::FileTypesAll;
    return deletedOnly ? View::DataDeleted : View::DataAll;
}

void ResultTreeViews::forget() {
    // Goes first: it finds the extension folders through their helpers, which store_.clear()
    // releases below.
    freeFileTypesTree();
    dataRoot_ = nullptr;
    dirRootTemp_ = nullptr;
    dirRootDeleted_ = nullptr;
    dirRootFileTypesDeleted_ = nullptr;
    view_ = View::DataAll;
    markedData_ = 0;
    markedFiles_ = 0;
    arrayDirFileTypesHelper_.clear();
    store_.clear();
}

void ResultTreeViews::showTree(NewDir* dataRoot) {
    forget();
    dataRoot_ = dataRoot;
    dirRootTemp_ = dataRoot;
    if (!dataRoot)
        return;
    // A tree shown with its deleted entries only before (a reopened session) starts from all.
    if (dataRoot->showsDeleted == 1)
        arrangeTreeForDeleted(dataRoot, 0);
    // The walk below makes helpers just for the nodes under its root, so the root gets its own
    // here.
    NewDirViewHelper* rootHelper = store_.make();
    rootHelper->initWithNewDir(dataRoot, &store_);
    walkShownTree(dataRoot, true, true);
}

NewDirViewHelper* ResultTreeViews::makeHelper(NewDir* dir) {
    NewDirViewHelper* h = store_.make();
    h->initWithNewDir(dir, &store_);
    return h;
}

void ResultTreeViews::prepareTree(View next) {
    if (!dataRoot_)
        return;
    NewDir* root = nullptr;
    switch (next) {
    case View::DataAll:
        root = dataRoot_;
        if (root->showsDeleted == 1)
            arrangeTreeForDeleted(root, 0);
        root->showsDeleted = 0;
        break;
    case View::DataDeleted:
        if (!dirRootDeleted_)
            dirRootDeleted_ = dataRoot_;
        root = dirRootDeleted_;
        if (root->showsDeleted == 0)
            arrangeTreeForDeleted(root, 1);
        root->showsDeleted = 1;
        break;
    case View::FileTypesAll:
        if (!dirRootFileTypes_)
            buildFileTypesTree();
        root = dirRootFileTypes_;
        if (root->showsDeleted == 1)
            arrangeTreeForDeleted(root, 0);
        root->showsDeleted = 0;
        break;
    case View::FileTypesDeleted:
        if (!dirRootFileTypesDeleted_) {
            if (!dirRootFileTypes_)
                buildFileTypesTree();
            dirRootFileTypesDeleted_ = dirRootFileTypes_;
        }
        root = dirRootFileTypesDeleted_;
        if (root->showsDeleted == 0)
            arrangeTreeForDeleted(root, 1);
        root->showsDeleted = 1;
        break;
    }
    dirRootTemp_ = root;
    view_ = next;
    // A file node hangs in both trees but has one parent pointer; without this walk it would still
    // point to its folder in the view arranged before.
    setParents(root);
}

void ResultTreeViews::returnTree() {
    // The data tree's own state decides, not the view shown: a path through the File Types
    // views can leave the data tree arranged for deleted entries while all are shown there.
    if (!dataRoot_ || dataRoot_->showsDeleted != 1)
        return;
    arrangeTreeForDeleted(dataRoot_, 0);
    dataRoot_->showsDeleted = 0;
    // With a File Types view showing, just the data tree's lists go back; parent pointers stay
    // with the File Types folders.
    if (view_ == View::DataDeleted) {
        view_ = View::DataAll;
        dirRootTemp_ = dataRoot_;
        setParents(dataRoot_);
    }
}

void ResultTreeViews::freeFileTypesTree() {
    if (!dirRootFileTypes_)
        return;
    for (NewDirViewHelper* h : arrayDirFileTypesHelper_) {
        NewDir* folder = h->newDir();
        // The root's helper is in this array too, so the root is skipped here and freed once,
        // after its folders.
        if (folder && folder != dirRootFileTypes_)
            TreeViewingOps::freeOnlyFileTypesNDir(&folder);
    }
    TreeViewingOps::freeOnlyFileTypesNDir(&dirRootFileTypes_);
    dirRootFileTypesDeleted_ = nullptr;
    arrayDirFileTypesHelper_.clear();
    if (isFileTypes(view_))
        dirRootTemp_ = nullptr;
}

void ResultTreeViews::freeTree(NewDir*& dataRoot) {
    returnTree();
    freeFileTypesTree();
    if (dataRoot == dataRoot_)
        dataRoot_ = nullptr;
    TreeViewingOps::freeNDir(&dataRoot);
    forget();
}

void ResultTreeViews::mark(NewDir* node, uint8_t flag) {
    if (!node)
        return;
    CheckController(node, flag).run();
    countMarkedDataAndFiles();
}

std::optional<int> ResultTreeViews::markState(const NewDir* node) {
    if (node->childrenCount > 0) {
        // The marked count and childrenCount both take in files and folders at every depth. A
        // folder with two files and a subfolder of one file has 4 below: 4 marked gives 1, none
        // gives 0, 2 gives -1.
        const uint32_t marked =
            node->viewHelper ? node->viewHelper->markedBelow() : NewDirOps::childrenSelectedOfDir(node);
        if (marked >= node->childrenCount)
            return 1;
        return marked == 0 ? 0 : -1;
    }
    if (node->fileType == kFolderType || node->fileType == kFileType)
        return node->selected;
    return std::nullopt;
}
