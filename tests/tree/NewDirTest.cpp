#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree/NewDir.h"
#include "tree/TreeBuilder.h"

namespace {

std::vector<NewDir*> listOf(const NewDirP* cell) {
    std::vector<NewDir*> out;
    for (; cell; cell = cell->next)
        out.push_back(cell->dir);
    return out;
}

std::vector<std::pair<uint64_t, uint32_t>> extentsOf(const ExtP* e) {
    std::vector<std::pair<uint64_t, uint32_t>> out;
    for (; e; e = e->next)
        out.emplace_back(e->startBlock, e->blockCount);
    return out;
}

TEST(NewDirText, StoresTheUnitsBeforeTheFirstZeroWithinItsField) {
    const std::u16string smile = u"\U0001F600"; // a surrogate pair
    std::u16string full(65535, u'n');
    std::u16string pairAtEnd = std::u16string(65534, u'n') + smile;
    struct Case {
        const char* what;
        std::u16string in;
        std::u16string name; // as stored (and as extension, unless given below)
        std::u16string extension;
    };
    const Case cases[] = {
        {"empty", u"", u"", u""},
        {"zero third unit", std::u16string(u"ab\0cd", 5), u"ab", u"ab"},
        {"255 units", std::u16string(255, u'x'), std::u16string(255, u'x'), std::u16string(255, u'x')},
        {"256 units", std::u16string(256, u'x'), std::u16string(256, u'x'), std::u16string(255, u'x')},
        {"surrogate pair", u"a" + smile + u"b", u"a" + smile + u"b", u"a" + smile + u"b"},
        {"pair across the extension limit", std::u16string(254, u'e') + smile,
         std::u16string(254, u'e') + smile, std::u16string(254, u'e')},
        {"longer than a name field", full + u"tail", full, std::u16string(255, u'n')},
        {"pair across the name limit", pairAtEnd, std::u16string(65534, u'n'), std::u16string(255, u'n')},
    };
    TreeBuilder t;
    NewDir* d = t.file(t.root, u"old name");
    NewDirOps::setExtension(u"old", d);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewDirOps::setFileName(c.in, d);
        NewDirOps::setPathName(c.in, d);
        NewDirOps::setExtension(c.in, d);
        EXPECT_EQ(NewDirOps::fileNameOfDir(d), c.name);
        EXPECT_EQ(d->nameLength, c.name.size());
        EXPECT_EQ(NewDirOps::pathNameOfDir(d), c.name);
        EXPECT_EQ(d->pathLength, c.name.size());
        EXPECT_EQ(NewDirOps::extensionOfDir(d), c.extension);
        EXPECT_EQ(d->extensionLength, c.extension.size());
        if (c.name.empty()) {
            EXPECT_EQ(d->nameChars, nullptr);
            EXPECT_EQ(d->pathChars, nullptr);
        }
    }
}

TEST(NewDirText, SwapsBigEndianUnitsInPlace) {
    char16_t units[] = {0x4100, 0x0042, 0xD83D};
    NewDirOps::convertBigUniCharArrayToHost(units, 0);
    NewDirOps::convertBigUniCharArrayToHost(units, -1);
    EXPECT_EQ(units[0], 0x4100);
    NewDirOps::convertBigUniCharArrayToHost(units, 2);
    EXPECT_EQ(units[0], 0x0041);
    EXPECT_EQ(units[1], 0x4200);
    EXPECT_EQ(units[2], 0xD83D);
}

TEST(NewDirList, RemovingKeepsTheListLinkedAndCounted) {
    TreeBuilder t;
    NewDir* f = t.folder(t.root, u"f");
    EXPECT_EQ(TreeBuildingOps::childAtIndex_(0, f), nullptr);

    NewDir* only = t.file(f, u"only");
    TreeBuildingOps::removeChildAtIndex(1, f); // not below the count: nothing
    EXPECT_EQ(f->childrenArrayCount, 1u);
    EXPECT_EQ(TreeBuildingOps::childAtIndex_(0, f), only);
    TreeBuildingOps::removeChildAtIndex(0, f);
    EXPECT_EQ(f->childList, nullptr);
    EXPECT_EQ(f->childrenArrayCount, 0u);
    TreeBuildingOps::removeChildAtIndex(0, f); // empty: nothing

    NewDir* a = t.file(f, u"a");
    NewDir* b = t.folder(f, u"b");
    t.file(b, u"inside b");
    t.file(f, u"c");
    TreeBuildingOps::removeChildAtIndex(2, f); // the last
    EXPECT_EQ(listOf(f->childList), (std::vector<NewDir*>{a, b}));
    EXPECT_EQ(f->childList->next->next, nullptr);
    NewDir* d = t.file(f, u"d");
    EXPECT_EQ(listOf(f->childList), (std::vector<NewDir*>{a, b, d}));
    TreeBuildingOps::removeChildAtIndex(1, f); // a folder with its subtree
    EXPECT_EQ(listOf(f->childList), (std::vector<NewDir*>{a, d}));
    EXPECT_EQ(f->childrenArrayCount, 2u);
    EXPECT_EQ(TreeBuildingOps::childAtIndex_(1, f), d);
    EXPECT_EQ(TreeBuildingOps::childAtIndex_(2, f), nullptr);
    TreeBuildingOps::removeChildAtIndex(0, f);
    NewDir* e = t.file(f, u"e");
    EXPECT_EQ(listOf(f->childList), (std::vector<NewDir*>{d, e}));
}

TEST(NewDirList, SpecialFoldersAreIndexedUnderTheirIDs) {
    BTreeTableClass btree;
    BTreeTableClass advScan;
    TreeBuilder t;
    t.root->childBTree = &btree;
    btree.insert(ItemType{kRootNodeID, t.root});

    NewDir* lostFiles = newNDir();
    lostFiles->fileType = kFolderType;
    lostFiles->nodeID = kLostFilesNodeID;
    lostFiles->parentID = kRootNodeID;
    lostFiles->deleted = 1;
    lostFiles->pndirPointer = t.root;
    NewDirOps::setFileName(u"Lost Files", lostFiles);
    NewDirOps::setPathName(u"/Root", lostFiles);
    TreeBuildingOps::addChildUpdateBTree(lostFiles, t.root);

    NewDir* lostFolders = newNDir();
    lostFolders->fileType = kFolderType;
    lostFolders->nodeID = kLostFoldersNodeID;
    lostFolders->parentID = kRootNodeID;
    lostFolders->folderBTree = &advScan;
    TreeBuildingOps::addChildUpdateBTree(lostFolders, t.root);

    ASSERT_NE(btree.retrieveKeyField(2), nullptr);
    EXPECT_EQ(btree.retrieveKeyField(2)->dir, t.root);
    EXPECT_EQ(btree.retrieveKeyField(7)->dir, lostFiles);
    EXPECT_EQ(btree.retrieveKeyField(8)->dir, lostFolders);
    EXPECT_EQ(NewDirOps::pathNameOfDir(lostFiles), u"/Root");

    // A file goes into the child index whatever its kind, but never into a folder index.
    NewDir* file = newNDir();
    file->fileType = kFileType;
    file->nodeID = 40;
    lostFolders->childBTree = nullptr;
    TreeBuildingOps::addChildAdvScan(file, lostFolders);
    EXPECT_EQ(advScan.numItems(), 0);
    NewDir* sub = newNDir();
    sub->fileType = kFolderType;
    sub->nodeID = 41;
    TreeBuildingOps::addChildAdvScan(sub, lostFolders);
    EXPECT_EQ(advScan.retrieveKeyField(41)->dir, sub);
    NewDir* unindexed = newNDir();
    unindexed->nodeID = 42;
    TreeBuildingOps::addChildUpdateBTree(unindexed, lostFolders); // no child index: append only
    EXPECT_EQ(lostFolders->childrenArrayCount, 3u);
    EXPECT_EQ(btree.retrieveKeyField(42), nullptr);
}

TEST(NewDirExtents, RecordsAndLaterExtentsKeepOrderAndCounts) {
    TreeBuilder t;
    NewDir* f = t.file(t.root, u"fragmented");
    std::vector<std::pair<uint64_t, uint32_t>> want;
    for (uint32_t i = 0; i < 8; ++i) {
        uint64_t start = (uint64_t{1} << 33) + i * 100; // beyond 2^32: starts are 64-bit
        NewDirOps::addDataExtStartBlock(start, i + 1, f);
        want.emplace_back(start, i + 1);
    }
    // The overflow record of the same file, found apart from it.
    ExtCompP* record = newExtCompP();
    record->startBlock = 36;
    NewDirOps::addDataExtComp(record, f);
    EXPECT_EQ(f->extCompCount, 1u);
    for (uint32_t i = 0; i < 3; ++i) {
        ExtP* e = newExtP();
        e->startBlock = 9000 + i;
        e->blockCount = 2;
        NewDirOps::addDataExtCompEXTP(e, record);
        EXPECT_EQ(record->extentCount, i + 1);
    }
    NewDirOps::addDataExtStartBlock(5, 7, f);
    want.emplace_back(5, 7);
    NewDirOps::addDataExtComp(newExtCompP(), f);
    EXPECT_EQ(extentsOf(f->extentList), want);
    EXPECT_EQ(f->extentCount, 9u);
    EXPECT_EQ(f->extCompCount, 2u);
    EXPECT_EQ(extentsOf(record->extentList),
              (std::vector<std::pair<uint64_t, uint32_t>>{{9000, 2}, {9001, 2}, {9002, 2}}));
}

TEST(NewDirViewing, ArraysFollowTheListsAndStayInBounds) {
    TreeBuilder t;
    NewDir* f = t.folder(t.root, u"f");
    NewDir* a = newNDir();
    TreeViewingOps::addChild(a, 1, f);
    ASSERT_NE(f->childArray, nullptr);
    EXPECT_EQ(f->childrenArrayCount, 1u);
    EXPECT_EQ(TreeViewingOps::childAtIndex_(0, f), a);

    // A plain append leaves a hole in the array; a later indexed append lands after it.
    NewDir* b = newNDir();
    TreeViewingOps::addChild(b, 0, f);
    for (int i = 0; i < 10; ++i)
        TreeViewingOps::addChild(newNDir(), 0, f);
    NewDir* c = newNDir();
    TreeViewingOps::addChild(c, 1, f);
    EXPECT_EQ(f->childrenArrayCount, 13u);
    EXPECT_EQ(TreeViewingOps::childAtIndex_(12, f), c);
    EXPECT_EQ(TreeViewingOps::childAtIndexOrig_(1, f), b);
    EXPECT_EQ(TreeViewingOps::childAtIndex_(13, f), nullptr);

    NewDir* gone = newNDir();
    gone->deleted = 1;
    TreeViewingOps::addChild(gone, 1, f);
    TreeViewingOps::addChildDeletedArray(gone, 1, f);
    EXPECT_EQ(TreeViewingOps::childAtIndexDeleted_(0, f), gone);
    EXPECT_EQ(TreeViewingOps::childAtIndexDeleted_(1, f), nullptr);

    TreeViewingOps::swapChildrenArrayOfDir(f);
    f->showsDeleted = 1;
    EXPECT_EQ(f->childrenArrayCount, 1u);
    EXPECT_EQ(f->deletedChildrenCount, 14u);
    EXPECT_EQ(TreeViewingOps::childAtIndex_(0, f), gone);
    EXPECT_EQ(TreeViewingOps::childAtIndexDeleted_(12, f), c);
    // Freed while swapped: the owning list is still the one that goes (a leak would fail here).
}

TEST(NewDirViewing, FillBuildsEveryFolderArrayFromItsLists) {
    TreeBuilder t;
    NewDir* a = t.folder(t.root, u"a");
    NewDir* x = t.file(a, u"x", true);
    NewDir* b = t.folder(a, u"b");
    NewDir* y = t.file(b, u"y");
    NewDir* z = t.file(b, u"z", true);
    NewDir* w = t.file(t.root, u"w");
    TreeBuildingOps::fillChildrenDirectArrays(t.root);
    TreeBuildingOps::fillChildrenDirectArrays(t.root); // again: the old arrays go
    EXPECT_EQ(TreeViewingOps::childAtIndex_(0, t.root), a);
    EXPECT_EQ(TreeViewingOps::childAtIndex_(1, t.root), w);
    EXPECT_EQ(TreeViewingOps::childAtIndex_(0, a), x);
    EXPECT_EQ(TreeViewingOps::childAtIndex_(1, a), b);
    EXPECT_EQ(TreeViewingOps::childAtIndexDeleted_(0, a), x);
    EXPECT_EQ(TreeViewingOps::childAtIndex_(1, b), z);
    EXPECT_EQ(TreeViewingOps::childAtIndexDeleted_(0, b), z);
    EXPECT_EQ(y->childArray, nullptr);
    EXPECT_EQ(t.root->deletedChildArray, nullptr);
}

TEST(NewDirViewing, MarkedCountLeavesOutTheFolderItself) {
    TreeBuilder t;
    NewDir* a = t.folder(t.root, u"a");
    NewDir* b = t.folder(a, u"b");
    NewDir* x = t.file(b, u"x");
    NewDir* y = t.file(b, u"y");
    a->selected = 1;
    EXPECT_EQ(NewDirOps::childrenSelectedOfDir(a), 0u);
    b->selected = x->selected = y->selected = 1;
    EXPECT_EQ(NewDirOps::childrenSelectedOfDir(a), 3u);
    EXPECT_EQ(NewDirOps::childrenSelectedOfDir(t.root), 4u);
    b->childrenCount = 0; // whatever its lists hold
    EXPECT_EQ(NewDirOps::childrenSelectedOfDir(b), 0u);
}

TEST(NewDirFreeing, FileTypesFoldersAndIndexOnlyNodesGoWithoutTouchingTheTree) {
    TreeBuilder t;
    NewDir* a = t.folder(t.root, u"a");
    NewDir* jpg1 = t.file(a, u"1.jpg");
    NewDir* jpg2 = t.file(t.root, u"2.jpg");

    NewDir* typeFolder = newNDir();
    typeFolder->fileType = kFolderType;
    NewDirOps::setFileName(u"jpg", typeFolder);
    TreeViewingOps::addChild(jpg1, 1, typeFolder);
    TreeViewingOps::addChild(jpg2, 1, typeFolder);
    TreeViewingOps::addChildDeletedArray(jpg2, 1, typeFolder);
    TreeViewingOps::freeOnlyFileTypesNDir(&typeFolder);
    EXPECT_EQ(typeFolder, nullptr);
    EXPECT_EQ(NewDirOps::fileNameOfDir(jpg1), u"1.jpg"); // still alive

    // Live files indexed only in the normal-scan index.
    BTreeTableClass normalScan;
    for (uint32_t id = 100; id < 140; ++id) {
        NewDir* live = newNDir();
        live->nodeID = id;
        NewDirOps::setFileName(u"live", live);
        NewDirOps::addDataExtStartBlock(id, 1, live);
        normalScan.insert(ItemType{id, live});
    }
    TreeBuildingOps::freeBtreeNormalScanNDIRs(&normalScan);
    TreeBuildingOps::freeBtreeNormalScanNDIRs(&normalScan); // twice frees nothing twice
    EXPECT_EQ(normalScan.retrieveKeyField(120)->dir, nullptr);
    TreeBuildingOps::freeBtreeNormalScanNDIRs(nullptr);

    // A detached subtree freed through the viewing set clears the caller's pointer.
    TreeBuilder detached;
    detached.file(detached.folder(detached.root, u"sub"), u"inside");
    TreeViewingOps::freeNDir(&detached.root);
    EXPECT_EQ(detached.root, nullptr);
}

} // namespace
