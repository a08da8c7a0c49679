/*
 * Builds, reads and frees the nodes of the result tree and the lists, arrays, texts and extents
 * that hang from them. Nodes and cells come from process-wide pools behind one mutex, which guards
 * the pools and not the trees, so callers must keep two threads from changing the same tree. While
 * a scan runs, children are appended to linked lists; fillChildrenDirectArrays then copies these
 * into arrays that give the viewing set constant-time access by index. Subtrees are freed by
 * freeSubtree, which relies on showsDeleted to tell the owning list from the pointing one.
 */
#include "tree/NewDir.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "tree/FixedPool.h"

namespace {

// The tree records of every tree in the process. One lock for all, so that freeing a whole
// subtree takes it once.
struct RecordPools {
    std::mutex mutex;
    FixedPool dirs{sizeof(NewDir), 64};
    FixedPool cells{sizeof(NewDirP), 256};
    FixedPool extents{sizeof(ExtP), 256};
    FixedPool records{sizeof(ExtCompP), 16};
};

// Never destroyed: a detached thread may still free a tree while the process exits.
RecordPools& pools() {
    static auto* p = new RecordPools;
    return *p;
}

// ---- Direct arrays: the capacity sits in a word before entry 0 ----

NewDir** newDirArray(uint32_t capacity) {
    // The extra word holds the capacity. calloc leaves the entries null, so a place not filled yet
    // reads as "no node".
    auto* raw = static_cast<uint64_t*>(std::calloc(size_t{capacity} + 1, sizeof(uint64_t)));
    if (!raw)
        throw std::bad_alloc();
    raw[0] = capacity;
    return reinterpret_cast<NewDir**>(raw + 1);
}

uint32_t dirArrayCapacity(NewDir* const* array) {
    return array ? static_cast<uint32_t>(reinterpret_cast<const uint64_t*>(array)[-1]) : 0;
}

// The block calloc returned starts one word before entry 0, so that is the address to free. A null
// array is accepted.
void freeDirArray(NewDir**& array) {
    if (array)
        std::free(reinterpret_cast<uint64_t*>(array) - 1);
    array = nullptr;
}

// Puts the node at entry `index` of the array, growing it geometrically.
void putInDirArray(NewDir**& array, uint32_t index, NewDir* node) {
    uint32_t capacity = dirArrayCapacity(array);
    if (index >= capacity) {
        // At least 4 entries, otherwise double: index 4 with capacity 4 gives max(4, 5, 8) = 8.
        // The 64-bit arithmetic keeps the doubling from wrapping before the result is capped.
        uint64_t wanted = std::max<uint64_t>({4, uint64_t{index} + 1, uint64_t{capacity} * 2});
        auto grown = static_cast<uint32_t>(std::min<uint64_t>(wanted, UINT32_MAX - 1));
        NewDir** bigger = newDirArray(grown);
        if (array)
            std::memcpy(bigger, array, capacity * sizeof(NewDir*));
        freeDirArray(array);
        array = bigger;
    }
    array[index] = node;
}

// The first count nodes of a list as a direct array; none for an empty list.
NewDir** arrayOfList(const NewDirP* cell, uint32_t count) {
    if (count == 0)
        return nullptr;
    NewDir** array = newDirArray(count);
    // If the list ends before count, the remaining entries stay null.
    for (uint32_t i = 0; cell && i < count; ++i, cell = cell->next)
        array[i] = cell->dir;
    return array;
}

// The count alone is not a sufficient limit: nodes can be appended to the list without entering
// the array, so the count may exceed the capacity. Such an index yields null.
NewDir* dirArrayAt(NewDir* const* array, uint32_t index, uint32_t count) {
    if (index >= count || index >= dirArrayCapacity(array))
        return nullptr;
    return array[index];
}

// ---- Lists ----

// Links a cell after the last one of a list. The tail is a hint the primitives keep; one that is
// missing or no longer last is found again from the head.
template <typename T> void linkAtTail(T*& head, T*& tail, T* cell) {
    if (!head) {
        head = cell;
    } else {
        // A tail with a successor is out of date, so the end is searched from the head. With a
        // current tail the append takes constant time.
        if (!tail || tail->next) {
            tail = head;
            while (tail->next)
                tail = tail->next;
        }
        tail->next = cell;
    }
    tail = cell;
}

// For lists whose owner stores no tail: each append walks the whole list.
template <typename T> void linkAtTail(T*& head, T* cell) {
    T* tail = nullptr;
    linkAtTail(head, tail, cell);
}

void appendCell(NewDirP*& head, NewDirP*& tail, uint32_t& count, NewDir* node) {
    NewDirP* cell;
    {
        // The lock covers just the pool. Linking the cell below happens outside it.
        std::lock_guard lock(pools().mutex);
        cell = static_cast<NewDirP*>(pools().cells.allocate());
    }
    cell->dir = node;
    linkAtTail(head, tail, cell);
    ++count;
}

NewDir* listAt(const NewDirP* cell, uint32_t index, uint32_t count) {
    if (index >= count)
        return nullptr;
    for (uint32_t i = 0; cell && i < index; ++i)
        cell = cell->next;
    return cell ? cell->dir : nullptr;
}

// ---- Texts ----

bool isHighSurrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}

template <typename Length>
void setText(char16_t*& chars, Length& length, std::u16string_view text, size_t maxUnits) {
    // The old text goes before the new one is read, so `text` must not view the node's own
    // characters.
    delete[] chars;
    chars = nullptr;
    length = 0;
    size_t n = text.find(u'\0');
    if (n == std::u16string_view::npos)
        n = text.size();
    if (n > maxUnits) {
        n = maxUnits;
        // With a limit of 65,535 units, a high surrogate at index 65,534 would lose its partner,
        // so 65,534 units are kept.
        if (isHighSurrogate(text[n - 1]))
            --n;
    }
    if (n == 0)
        return;
    chars = new char16_t[n];
    std::memcpy(chars, text.data(), n * sizeof(char16_t));
    length = static_cast<Length>(n);
}

std::u16string getText(const char16_t* chars, size_t length) {
    if (!chars || length == 0)
        return {};
    return std::u16string(chars, length);
}

// ---- Freeing; the pools' lock is held by the caller ----

void freeExtentCells(ExtP* e, RecordPools& p) {
    while (e) {
        // Must be read before the release, which writes the pool's free-list link over the start
        // of the cell.
        ExtP* next = e->next;
        p.extents.release(e);
        e = next;
    }
}

void freeCells(NewDirP* c, RecordPools& p) {
    while (c) {
        NewDirP* next = c->next;
        p.cells.release(c);
        c = next;
    }
}

// Everything the node owns except its children and their owning cells; then the node.
void freeNodeItself(NewDir* d, NewDirP* pointingCells, RecordPools& p) {
    // The texts come from new[] in setText, not from the pools; deleting a null one does nothing.
    delete[] d->nameChars;
    delete[] d->pathChars;
    delete[] d->extensionChars;
    freeExtentCells(d->extentList, p);
    for (ExtCompP* r = d->extCompList; r;) {
        ExtCompP* next = r->next;
        freeExtentCells(r->extentList, p);
        p.records.release(r);
        r = next;
    }
    freeCells(pointingCells, p);
    freeDirArray(d->childArray);
    freeDirArray(d->deletedChildArray);
    p.dirs.release(d);
}

// Frees a subtree without recursion: the child cells of each freed node are threaded onto one
// work list, so a chain of any depth needs no stack.
void freeSubtree(NewDir* top) {
    if (!top)
        return;
    RecordPools& p = pools();
    // The mutex is not recursive, so no caller may hold it here.
    std::lock_guard lock(p.mutex);
    NewDirP* work = nullptr;
    NewDir* node = top;
    while (node) {
        // While the deleted-only view is shown the owning list is the swapped-out one.
        bool swapped = node->showsDeleted == 1;
        NewDirP* owning = swapped ? node->deletedChildList : node->childList;
        NewDirP* pointing = swapped ? node->childList : node->deletedChildList;
        // Every owning cell moves to the front of the work list before the node is released,
        // because the node's memory is reused afterwards. Children A, B, C leave C in front, so C
        // and what lies below it are freed first.
        for (NewDirP* c = owning; c;) {
            NewDirP* next = c->next;
            c->next = work;
            work = c;
            c = next;
        }
        freeNodeItself(node, pointing, p);
        node = nullptr;
        // Releases each cell as its node is taken, and passes over cells without a node. The outer
        // loop ends when the work list runs out.
        while (work && !node) {
            NewDirP* c = work;
            work = c->next;
            node = c->dir;
            p.cells.release(c);
        }
    }
}

} // namespace

// The zero fill is already a valid empty node: null lists, arrays and texts, and counts of 0. The
// append primitives rely on this.
NewDir* newNDir() {
    std::lock_guard lock(pools().mutex);
    return static_cast<NewDir*>(pools().dirs.allocate());
}

ExtP* newExtP() {
    std::lock_guard lock(pools().mutex);
    return static_cast<ExtP*>(pools().extents.allocate());
}

ExtCompP* newExtCompP() {
    std::lock_guard lock(pools().mutex);
    return static_cast<ExtCompP*>(pools().records.allocate());
}

// ---- Shared primitives ----

std::u16string NewDirOps::fileNameOfDir(const NewDir* dir) {
    return getText(dir->nameChars, dir->nameLength);
}

void NewDirOps::setFileName(std::u16string_view name, NewDir* dir) {
    setText(dir->nameChars, dir->nameLength, name, UINT16_MAX);
}

std::u16string NewDirOps::pathNameOfDir(const NewDir* dir) {
    return getText(dir->pathChars, dir->pathLength);
}

void NewDirOps::setPathName(std::u16string_view path, NewDir* dir) {
    setText(dir->pathChars, dir->pathLength, path, UINT16_MAX);
}

std::u16string NewDirOps::extensionOfDir(const NewDir* dir) {
    return getText(dir->extensionChars, dir->extensionLength);
}

void NewDirOps::setExtension(std::u16string_view extension, NewDir* dir) {
    setText(dir->extensionChars, dir->extensionLength, extension, UINT8_MAX);
}

void NewDirOps::addDataExtStartBlock(uint64_t startBlock, uint32_t blockCount, NewDir* dir) {
    ExtP* e = newExtP();
    e->startBlock = startBlock;
    e->blockCount = blockCount;
    linkAtTail(dir->extentList, dir->extentListTail, e);
    ++dir->extentCount;
}

// The record list has no stored tail, so adding many records to one node costs a full walk each
// time.
void NewDirOps::addDataExtComp(ExtCompP* record, NewDir* dir) {
    linkAtTail(dir->extCompList, record);
    ++dir->extCompCount;
}

void NewDirOps::addDataExtCompEXTP(ExtP* extent, ExtCompP* record) {
    linkAtTail(record->extentList, extent);
    ++record->extentCount;
}

void NewDirOps::convertBigUniCharArrayToHost(char16_t* units, int32_t count) {
    // 0x4100 becomes 0x0041. The cast drops the bits that the left shift moves above the low 16.
    for (int32_t i = 0; i < count; ++i)
        units[i] = static_cast<char16_t>((units[i] >> 8) | (units[i] << 8));
}

uint32_t NewDirOps::childrenSelectedOfDir(const NewDir* dir) {
    if (dir->childrenCount == 0)
        return 0;
    return countChildrenSelectedInArray(dir->childList, dir->childrenArrayCount);
}

uint32_t NewDirOps::countChildrenSelectedInArray(const NewDirP* list, uint32_t length) {
    uint32_t marked = 0;
    walkChildLists(
        list, length,
        [&](const NewDir* d) {
            // Only the value 1 counts as marked. Folders count like files, so a marked folder
            // holding two marked files adds 3.
            marked += d->selected == 1;
            return true;
        },
        [](const NewDir* d) { return d->childrenArrayCount != 0; });
    return marked;
}

// ---- Building set ----

NewDir* TreeBuildingOps::childAtIndex_(uint32_t index, const NewDir* dir) {
    return listAt(dir->childList, index, dir->childrenArrayCount);
}

NewDir* TreeBuildingOps::childAtIndexDeleted_(uint32_t index, const NewDir* dir) {
    return listAt(dir->deletedChildList, index, dir->deletedChildrenCount);
}

// Only links the node. Its pndirPointer and the sums of the folders above are not touched here;
// addToFolderSums depends on the former and updates the latter.
void TreeBuildingOps::addChild(NewDir* node, NewDir* dir) {
    appendCell(dir->childList, dir->childListTail, dir->childrenArrayCount, node);
}

void TreeBuildingOps::addChildDeletedArray(NewDir* node, NewDir* dir) {
    appendCell(dir->deletedChildList, dir->deletedChildListTail, dir->deletedChildrenCount, node);
}

void TreeBuildingOps::addChildUpdateBTree(NewDir* node, NewDir* dir) {
    addChild(node, dir);
    // The key is the nodeID as it stands now, so it has to be set before the call.
    if (dir->childBTree)
        dir->childBTree->insert(ItemType{node->nodeID, node});
}

void TreeBuildingOps::addChildAdvScan(NewDir* node, NewDir* dir) {
    addChild(node, dir);
    if (dir->folderBTree && node->fileType == kFolderType)
        dir->folderBTree->insert(ItemType{node->nodeID, node});
}

void TreeBuildingOps::removeChildAtIndex(uint32_t index, NewDir* dir) {
    if (dir->childrenArrayCount == 0 || index >= dir->childrenArrayCount)
        return;
    NewDirP* prev = nullptr;
    NewDirP* cell = dir->childList;
    for (uint32_t i = 0; cell && i < index; ++i) {
        prev = cell;
        cell = cell->next;
    }
    // The walk has kept the cell before the wanted one, which is what the unlinking needs.
    if (cell)
        removeChildAfter(prev, dir);
}

void TreeBuildingOps::removeChildAfter(NewDirP* prev, NewDir* dir) {
    NewDirP* cell = prev ? prev->next : dir->childList;
    if (!cell || dir->childrenArrayCount == 0)
        return;
    (prev ? prev->next : dir->childList) = cell->next;
    // When the last cell goes, the tail falls back to the one before it, or to null if the list is
    // now empty.
    if (dir->childListTail == cell)
        dir->childListTail = prev;
    // freeSubtree takes the pools' lock itself, so it runs before the lock for the cell is taken;
    // holding it across both would deadlock.
    freeSubtree(cell->dir);
    {
        std::lock_guard lock(pools().mutex);
        pools().cells.release(cell);
    }
    --dir->childrenArrayCount;
}

void TreeBuildingOps::freeNDir(NewDir* dir) {
    freeSubtree(dir);
}

// Run this once the lists are final: the building set changes lists only, so arrays made earlier
// would no longer match them. An explicit stack replaces recursion, so depth is no limit.
void TreeBuildingOps::fillChildrenDirectArrays(NewDir* dir) {
    std::vector<NewDir*> folders{dir};
    while (!folders.empty()) {
        NewDir* f = folders.back();
        folders.pop_back();
        if (f->childrenArrayCount == 0 && f->deletedChildrenCount == 0)
            continue;
        // Arrays from an earlier run are released before new ones are made, so a repeated call
        // does not leak them.
        freeDirArray(f->childArray);
        freeDirArray(f->deletedChildArray);
        f->childArray = arrayOfList(f->childList, f->childrenArrayCount);
        f->deletedChildArray = arrayOfList(f->deletedChildList, f->deletedChildrenCount);
        // Children are pushed in reverse so that folders are visited in list order.
        size_t mark = folders.size();
        for (const NewDirP* c = f->childList; c; c = c->next)
            if (c->dir && c->dir->fileType == kFolderType)
                folders.push_back(c->dir);
        std::reverse(folders.begin() + static_cast<std::ptrdiff_t>(mark), folders.end());
    }
}

void TreeBuildingOps::freeBtreeNormalScanNDIRs(BTreeTableClass* btreeNormalScan) {
    if (!btreeNormalScan || btreeNormalScan->numItems() == 0)
        return;
    // Each entry is freed with its whole subtree, so no node in the index may lie below another
    // one there. The pointers are cleared, so the index keeps no address of a freed node.
    btreeNormalScan->forEachItem([](ItemType& item) {
        freeSubtree(item.dir);
        item.dir = nullptr;
    });
}

void TreeBuildingOps::freeUnplacedOrphans(BTreeTableClassOrph* index) {
    if (!index)
        return;
    // Collected first: an unplaced entry hangs nowhere, so none lies below another.
    std::vector<NewDir*> unplaced;
    index->forEachItem([&](ItemTypeOrph& e) {
        // A node without a parent was never placed, so freeing the tree would not reach it.
        if (e.dir && !e.dir->pndirPointer)
            unplaced.push_back(e.dir);
        // Placed entries are forgotten too, but their nodes stay alive and are freed with the
        // tree.
        e.dir = nullptr;
    });
    for (NewDir* d : unplaced)
        freeSubtree(d);
}

// ---- Viewing set ----

NewDir* TreeViewingOps::childAtIndex_(uint32_t index, const NewDir* dir) {
    return dirArrayAt(dir->childArray, index, dir->childrenArrayCount);
}

NewDir* TreeViewingOps::childAtIndexDeleted_(uint32_t index, const NewDir* dir) {
    return dirArrayAt(dir->deletedChildArray, index, dir->deletedChildrenCount);
}

// Walks the list instead of the array, so it also finds children that were appended without an
// array entry, at a cost that grows with the index.
NewDir* TreeViewingOps::childAtIndexOrig_(uint32_t index, const NewDir* dir) {
    return TreeBuildingOps::childAtIndex_(index, dir);
}

void TreeViewingOps::addChild(NewDir* node, uint8_t forViewingTree, NewDir* dir) {
    // The array comes first because childrenArrayCount is the new entry's index only until
    // appendCell raises it. With 3 children the node goes to entry 3, then the count becomes 4.
    if (forViewingTree == 1)
        putInDirArray(dir->childArray, dir->childrenArrayCount, node);
    appendCell(dir->childList, dir->childListTail, dir->childrenArrayCount, node);
}

void TreeViewingOps::addChildDeletedArray(NewDir* node, uint8_t forViewingTree, NewDir* dir) {
    if (forViewingTree == 1)
        putInDirArray(dir->deletedChildArray, dir->deletedChildrenCount, node);
    appendCell(dir->deletedChildList, dir->deletedChildListTail, dir->deletedChildrenCount, node);
}

// A second call undoes the first. showsDeleted has to change along with it: freeSubtree uses that
// flag to find the owning list, and with the wrong value it would free the nodes of the deleted
// list and leave the others behind.
void TreeViewingOps::swapChildrenArrayOfDir(NewDir* dir) {
    std::swap(dir->childList, dir->deletedChildList);
    std::swap(dir->childListTail, dir->deletedChildListTail);
    std::swap(dir->childrenArrayCount, dir->deletedChildrenCount);
    std::swap(dir->childArray, dir->deletedChildArray);
}

void TreeViewingOps::freeNDir(NewDir** dir) {
    if (!dir)
        return;
    freeSubtree(*dir);
    *dir = nullptr;
}

void TreeViewingOps::freeOnlyFileTypesNDir(NewDir** dir) {
    if (!dir || !*dir)
        return;
    NewDir* d = *dir;
    RecordPools& p = pools();
    std::lock_guard lock(p.mutex);
    // Here only the cells of both lists are released. The nodes they name belong to another tree
    // position and must outlive this folder.
    freeCells(d->childList, p);
    freeNodeItself(d, d->deletedChildList, p);
    *dir = nullptr;
}

void NewDirOps::removeDataExtents(NewDir* dir) {
    {
        std::lock_guard lock(pools().mutex);
        // The cells go back under the lock; the node's own fields are reset after it. An empty
        // list is fine.
        freeExtentCells(dir->extentList, pools());
    }
    dir->extentList = nullptr;
    dir->extentListTail = nullptr;
    dir->extentCount = 0;
}

void addToFolderSums(NewDir* folder, uint64_t bytes, uint32_t files, uint32_t entries) {
    // Follows pndirPointer up to the root, so the folder must already be linked to its parents, or
    // the folders above miss the figures. Each sum saturates separately: a fileSize 10 below the
    // 64-bit maximum plus 100 stays at the maximum, while fileCount still rises normally.
    for (NewDir* d = folder; d; d = d->pndirPointer) {
        d->fileSize = saturatingAdd(d->fileSize, bytes);
        d->fileCount = saturatingAdd(d->fileCount, files);
        d->childrenCount = saturatingAdd(d->childrenCount, entries);
    }
}

// Root's pndirPointer stays null from the zero fill, which ends every upward walk. The index is
// borrowed: freeing Root does not free it, and the entry added here would still name the freed
// node.
NewDir* newRootNDir(BTreeTableClass* childIndex, uint64_t startSectorOffset) {
    NewDir* root = newNDir();
    root->startSectorOffset = startSectorOffset;
    root->fileType = kFolderType;
    root->parentID = kRootParentID;
    root->nodeID = kRootNodeID;
    NewDirOps::setFileName(u"Root", root);
    NewDirOps::setPathName(u"1", root);
    root->childBTree = childIndex;
    if (childIndex)
        childIndex->insert(ItemType{kRootNodeID, root});
    return root;
}
