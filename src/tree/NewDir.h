#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tree/BTreeTableClass.h"

class NewDirViewHelper;
struct NewDir;

// One cell of a child list or of a deleted-child list. A cell only points at its node.
struct NewDirP {
    NewDir* dir;
    NewDirP* next;
};

// One data extent: allocation block (relative to NewDir::startSectorOffset) and block count.
struct ExtP {
    uint64_t startBlock;
    uint32_t blockCount;
    ExtP* next;
};

// An extent record found apart from its file, waiting to be joined to the file's extents.
struct ExtCompP {
    uint32_t startBlock;  // the file-relative block at which its extents continue the file
    uint32_t extentCount; // cells in extentList
    ExtP* extentList;
    ExtCompP* next;
};

// One node of the result tree, folder or file. A plain record: made zero-filled by newNDir()
// and freed only by freeNDir() (or freeOnlyFileTypesNDir() for the file-types view's folders).
// Lists, arrays and texts are changed only through the primitives below: they keep the tail
// pointers and array capacities that make appends constant-time.
// Special nodes: Root has nodeID 2 and parentID 1; "Lost Files" 7 and "Lost Folders" 8 under it.
struct NewDir {
    NewDirViewHelper* viewHelper; // the outline item showing this node; not owned
    uint64_t fileSize;            // file: bytes; folder: sum over its subtree
    uint32_t createDate;          // seconds since 1904, or FAT packed when isFATEntry; 0 none
    uint32_t modDate;
    uint32_t parentID;
    uint32_t nodeID;
    BTreeTableClass* childBTree;  // index of the children by nodeID; not owned
    BTreeTableClass* folderBTree; // index of the sub-folders by nodeID; not owned
    uint32_t fileCount;           // file: 1; folder: files in its subtree
    uint32_t childrenCount;       // entries in the subtree below
    NewDir** childArray;          // direct array of childList, childrenArrayCount entries
    NewDir** deletedChildArray;   // direct array of deletedChildList
    uint32_t childrenArrayCount;  // cells in childList
    uint32_t deletedChildrenCount;
    NewDirP* childList;         // the children in appending order; owns them
    NewDirP* deletedChildList;  // the deleted ones among them; points only
    uint64_t startSectorOffset; // volume sector of allocation block 0 of the extents
    uint64_t carvedConfirmed;   // a carved file whose length was only stated: the bytes read of it
    uint16_t nameLength;        // UTF-16 units in nameChars
    uint16_t pathLength;        // UTF-16 units in pathChars
    uint16_t repeatCount;       // times an entry in the same folder was renamed for this one
    uint16_t fileType;          // 1 folder, 2 file
    NewDir* pndirPointer;       // the parent; null for Root
    uint32_t extentCount;
    uint32_t extCompCount;
    ExtP* extentList; // data extents in file order
    ExtCompP* extCompList;
    char16_t* nameChars;      // host order, no terminator
    char16_t* pathChars;      // path of the folder that holds it ("1" for Root)
    char16_t* extensionChars; // carved-type folder: the extension of its files, no dot
    NewDirP* childListTail;
    NewDirP* deletedChildListTail;
    ExtP* extentListTail;
    uint32_t firstSectorByteOffset; // byte offset of a carved preview inside its first sector
    uint16_t sectorsPerBlock;       // wide enough for 128 KiB clusters on 512-byte sectors
    uint8_t extensionLength;
    uint8_t showsDeleted; // 1 while the lists are swapped for the deleted-only view
    uint8_t selected;     // 1 marked for saving
    uint8_t isFATEntry;
    uint8_t complete; // kCompleteGood when the extents cover the whole file
    uint8_t deleted;  // 1 for a deleted or lost entry (a folder: anything below)
    // A carved file: how the pass that filed it knew its end (the carving's filed extents
    // give the values), so that a resumed pass can rebuild what it knew; 0 for any other node.
    uint8_t carvedEnd;
};

constexpr uint32_t kRootNodeID = 2;
constexpr uint32_t kRootParentID = 1;
constexpr uint32_t kLostFilesNodeID = 7;
constexpr uint32_t kLostFoldersNodeID = 8;
constexpr uint16_t kFolderType = 1;
constexpr uint16_t kFileType = 2;
// NewDir::complete: not judged, the extents cover the file, or part of its data is missing.
constexpr uint8_t kCompleteUnknown = 0;
constexpr uint8_t kCompleteGood = 1;
constexpr uint8_t kCompleteBad = 2;

// Adds an entry's figures to the sums of a folder and of every folder above it. The sums stop
// at their largest value instead of wrapping: a damaged volume can claim more bytes than 64
// bits hold, and a sum wrapped to 0 would make a full folder look empty.
void addToFolderSums(NewDir* folder, uint64_t bytes, uint32_t files, uint32_t entries);
// a + b, or the type's largest value when that does not fit.
template <typename T> T saturatingAdd(T a, T b) {
    T sum;
    return __builtin_add_overflow(a, b, &sum) ? static_cast<T>(~T{0}) : sum;
}

// Visits at most `length` cells of a child list in order and, below each visited node that
// `descend` accepts, at most childrenArrayCount cells of its own list: depth-first, without
// recursion. Stops as soon as `visit` answers false; answers whether the walk went through.
template <typename Cell, typename Visit, typename Descend>
bool walkChildLists(Cell* list, uint32_t length, Visit&& visit, Descend&& descend) {
    struct Pending {
        Cell* cell;
        uint32_t left;
    };
    std::vector<Pending> stack;
    Pending cur{list, length};
    for (;;) {
        while (cur.cell && cur.left > 0) {
            NewDir* d = cur.cell->dir;
            cur.cell = cur.cell->next;
            --cur.left;
            if (!d)
                continue;
            if (!visit(d))
                return false;
            if (descend(d)) {
                stack.push_back(cur);
                cur = {d->childList, d->childrenArrayCount};
            }
        }
        if (stack.empty())
            return true;
        cur = stack.back();
        stack.pop_back();
    }
}

// Zero-filled records for the callers that fill them before handing them to the primitives.
NewDir* newNDir();
// Root as the scans make it (folder, ID 2, parent 1, name "Root", path "1"), indexed under its
// ID in childIndex when there is one.
NewDir* newRootNDir(BTreeTableClass* childIndex, uint64_t startSectorOffset = 0);
ExtP* newExtP();
ExtCompP* newExtCompP();

// The primitives both owners share.
struct NewDirOps {
    // The texts; an empty result means the node has none. Setting keeps the units before the
    // first 0 unit; a name or path is cut to 65,535 units and an extension to 255, never inside
    // a surrogate pair.
    static std::u16string fileNameOfDir(const NewDir* dir);
    static void setFileName(std::u16string_view name, NewDir* dir);
    static std::u16string pathNameOfDir(const NewDir* dir);
    static void setPathName(std::u16string_view path, NewDir* dir);
    static std::u16string extensionOfDir(const NewDir* dir);
    static void setExtension(std::u16string_view extension, NewDir* dir);

    static void addDataExtStartBlock(uint64_t startBlock, uint32_t blockCount, NewDir* dir);
    // The node takes ownership of the record, the record of the cell.
    static void addDataExtComp(ExtCompP* record, NewDir* dir);
    static void addDataExtCompEXTP(ExtP* extent, ExtCompP* record);

    // Swaps the bytes of the first count units in place; nothing for count <= 0.
    static void convertBigUniCharArrayToHost(char16_t* units, int32_t count);

    // Marked nodes below the folder, the folder not counted; 0 at once when childrenCount is 0.
    // Any thread may call it while nobody changes the tree.
    static uint32_t childrenSelectedOfDir(const NewDir* dir);
    // The same over at most length cells of a list and everything below them.
    static uint32_t countChildrenSelectedInArray(const NewDirP* list, uint32_t length);

    // Frees the node's data extents; the list is left empty.
    static void removeDataExtents(NewDir* dir);
};

// The building set, used while a scan builds and cleans the tree (the Volume's node operations).
// Indexed access walks the lists.
struct TreeBuildingOps : NewDirOps {
    static NewDir* childAtIndex_(uint32_t index, const NewDir* dir);
    static NewDir* childAtIndexDeleted_(uint32_t index, const NewDir* dir);
    static void addChild(NewDir* node, NewDir* dir);
    static void addChildDeletedArray(NewDir* node, NewDir* dir);
    // addChild, then the node goes into the folder's childBTree when it has one.
    static void addChildUpdateBTree(NewDir* node, NewDir* dir);
    // addChild, then a folder node goes into the folder's folderBTree when it has one.
    static void addChildAdvScan(NewDir* node, NewDir* dir);
    // Unlinks the index-th child and frees its subtree; ancestors' sums stay the caller's.
    static void removeChildAtIndex(uint32_t index, NewDir* dir);
    // The same for the child in the cell after previous (the first cell when previous is
    // null), in constant time: walks that remove as they go keep the cell before.
    static void removeChildAfter(NewDirP* previous, NewDir* dir);
    // Frees the node and its whole subtree. Touches no index, helper or parent list.
    static void freeNDir(NewDir* dir);
    // Builds the direct arrays of the folder and of every folder below it.
    static void fillChildrenDirectArrays(NewDir* dir);
    // Frees every node the index holds (the live files met by the deleted-file scan).
    static void freeBtreeNormalScanNDIRs(BTreeTableClass* btreeNormalScan);
    // Frees the entries of an orphan index that hang nowhere (no pass placed them), with what
    // hangs below them, and forgets them. Placed entries belong to the tree: run this while
    // every node the index names is alive, before anything frees nodes of the tree.
    static void freeUnplacedOrphans(BTreeTableClassOrph* index);
};

// The viewing set, used once the tree is finished (the application delegate's copies).
// Indexed access reads the direct arrays.
struct TreeViewingOps : NewDirOps {
    static NewDir* childAtIndex_(uint32_t index, const NewDir* dir);
    static NewDir* childAtIndexDeleted_(uint32_t index, const NewDir* dir);
    static NewDir* childAtIndexOrig_(uint32_t index, const NewDir* dir);
    // Appends to the list; with forViewingTree 1 also to the direct array.
    static void addChild(NewDir* node, uint8_t forViewingTree, NewDir* dir);
    static void addChildDeletedArray(NewDir* node, uint8_t forViewingTree, NewDir* dir);
    // Exchanges child list, count and array with the deleted ones; the caller sets showsDeleted.
    static void swapChildrenArrayOfDir(NewDir* dir);
    // Frees the node and its subtree and clears the pointer.
    static void freeNDir(NewDir** dir);
    // Frees a folder of the file-types view without the nodes it lists; clears the pointer.
    static void freeOnlyFileTypesNDir(NewDir** dir);
};
