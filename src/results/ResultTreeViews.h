#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "results/ViewHelperStore.h"
#include "tree/NewDir.h"

// The four views of a result tree: the Data View (the folders as the scan found them) and
// the File Types View (every file under one folder per extension), each with all entries or
// with deleted entries only. No node is copied: the File Types tree lists the data tree's
// own file nodes, and the deleted-only views exchange each folder's lists with its
// deleted-child lists. A file's parent pointer, its row and the folders' sums follow the
// view arranged last.
//
// Not thread-safe: one thread at a time, and no reader of the shown tree while a view is
// arranged or the tree freed (the interface shows no tree meanwhile).
class ResultTreeViews {
public:
    enum class View : uint8_t { DataAll, DataDeleted, FileTypesAll, FileTypesDeleted };
    static bool isFileTypes(View v) { return v == View::FileTypesAll || v == View::FileTypesDeleted; }
    static bool isDeletedOnly(View v) { return v == View::DataDeleted || v == View::FileTypesDeleted; }
    static View viewOf(bool fileTypes, bool deletedOnly);

    ResultTreeViews() = default;
    ~ResultTreeViews();
    ResultTreeViews(const ResultTreeViews&) = delete;
    ResultTreeViews& operator=(const ResultTreeViews&) = delete;

    // Takes a finished tree and shows it in the Data View with all entries: a helper for every
    // node, the display arrays where a folder lacks them, parent pointers, rows, sums and the
    // marked figures, all in one walk. A tree taken before is forgotten, not freed.
    void showTree(NewDir* dataRoot);
    NewDir* dataRoot() const { return dataRoot_; }
    // The root of the view shown now; null while none is (while a view is arranged or freed).
    NewDir* dirRootTemp() const { return dirRootTemp_; }
    void clearShownRoot() { dirRootTemp_ = nullptr; }
    View view() const { return view_; }

    // Arranges the tree for the view and shows it (Data/File Types x all/deleted only). The
    // File Types tree is built on first use and every arrangement is kept for later switches.
    void prepareTree(View next);

    // The building steps, exposed for the session reader and the tests.
    void arrangeTreeForFileTypes(NewDir* dataFolder);
    void rearrangeFileTypesTreeInAplhaNumOrder();
    NewDir* arrangeTreeForDeleted(NewDir* folder, uint8_t showDeletedOnly);
    void recurseTreeForDeleted(NewDir* folder, uint8_t showDeletedOnly);
    // Fills each folder's deleted-child list from its children's deleted flags (with
    // forViewingTree 1 the deleted arrays too), walking the display arrays (1) or lists (0).
    static void rearrangeDeletedTree(NewDir* folder, uint8_t forViewingTree);
    // Parent pointers, rows, sums, folder marks and marked figures of the shown tree.
    void setParents(NewDir* root);

    // Marked files and their bytes in the shown tree, and each shown folder's marked count,
    // counted again after marks changed (one walk).
    void countMarkedDataAndFiles();
    uint64_t markedData() const { return markedData_; }
    uint32_t markedFiles() const { return markedFiles_; }
    // Whether the root shown now is marked (what enables saving).
    bool shownRootMarked() const { return dirRootTemp_ && dirRootTemp_->selected == 1; }
    // Marks (1) or unmarks (0) a node with its subtree and ancestors, then counts again.
    void mark(NewDir* node, uint8_t flag);
    // The check box of a shown node: 1 all below marked, 0 none, -1 mixed; a node with nothing
    // below shows its own mark; none for a node that is neither folder nor file.
    static std::optional<int> markState(const NewDir* node);

    // Brings the data tree back to all entries (before a session is written or the tree freed).
    void returnTree();
    // Frees the File Types folders and root, then the data tree (the pointer is cleared), and
    // releases every helper. Nothing of the tree may be used afterwards.
    void freeTree(NewDir*& dataRoot);
    bool hasFileTypesTree() const { return dirRootFileTypes_ != nullptr; }
    NewDir* dirRootFileTypes() const { return dirRootFileTypes_; }
    const std::vector<NewDirViewHelper*>& arrayDirFileTypesHelper() const { return arrayDirFileTypesHelper_; }

    // A helper outside the tree, e.g. for a placeholder; released with the views.
    NewDirViewHelper* makeHelper(NewDir* dir);
    const ViewHelperStore& helpers() const { return store_; }

private:
    struct HashU16 {
        using is_transparent = void;
        size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>{}(s); }
    };
    using ExtensionFolders = std::unordered_map<std::u16string, NewDir*, HashU16, std::equal_to<>>;

    void buildFileTypesTree();
    void freeFileTypesTree();
    // The walk behind setParents (rearrange) and countMarkedDataAndFiles (count only).
    void walkShownTree(NewDir* root, bool rearrange, bool makeHelpers);
    void forget();

    NewDir* dataRoot_ = nullptr;
    NewDir* dirRootTemp_ = nullptr;
    NewDir* dirRootDeleted_ = nullptr;
    NewDir* dirRootFileTypes_ = nullptr;
    NewDir* dirRootFileTypesDeleted_ = nullptr;
    View view_ = View::DataAll;
    ExtensionFolders dictFileTypesExtensions_;
    std::vector<std::u16string> arrayFileTypeExtension_;
    std::vector<NewDirViewHelper*> arrayDirFileTypesHelper_;
    uint64_t markedData_ = 0;
    uint32_t markedFiles_ = 0;
    ViewHelperStore store_;
};
