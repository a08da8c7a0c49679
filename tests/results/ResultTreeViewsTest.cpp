/*
 * Checks how ResultTreeViews shows one recovered tree in four ways: by folder or by file type,
 * each with all entries or arranged for the deleted ones. A typical test builds a small tree in
 * memory, hands it to showTree, switches with prepareTree and reads what is shown through
 * dirRootTemp. The type folders list the data tree's own nodes, so marks and parent pointers are
 * shared between the views and have to be right after a switch.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "results/FinishedTree.h"
#include "results/ResultTreeViews.h"

namespace {

using View = ResultTreeViews::View;

// Root
//  +- Docs: a.JPG 3000, notes. 10, old.txt 500 (deleted)
//  +- Pics: b.jpg 2000 (deleted), Sub: c.jpg 4000; README 100
//  +- Gone (deleted): d.txt 700 (deleted)
struct SampleTree : FinishedTree {
    SampleTree() {
        dir(u"", u"Docs");
        put(u"Docs", u"a.JPG", 3000);
        put(u"Docs", u"notes.", 10);
        put(u"Docs", u"old.txt", 500, true);
        dir(u"", u"Pics");
        put(u"Pics", u"b.jpg", 2000, true);
        dir(u"Pics", u"Sub");
        put(u"Sub", u"c.jpg", 4000);
        put(u"Pics", u"README", 100);
        dir(u"", u"Gone", true);
        put(u"Gone", u"d.txt", 700, true);
        finish();
    }
};

// Reads the labels through childAtIndex_, so the list follows the arrangement shown at the moment.
// Each folder needs its viewHelper, so call this only once prepareTree has switched to a File
// Types view.
std::vector<std::u16string> typeFolders(const NewDir* ftRoot) {
    std::vector<std::u16string> out;
    for (uint32_t i = 0; i < ftRoot->childrenArrayCount; ++i)
        out.push_back(TreeViewingOps::childAtIndex_(i, ftRoot)->viewHelper->displayName());
    return out;
}

// Every folder of the data tree back to its full lists, each node reachable exactly once,
// parents and rows as the Data View shows them.
void expectDataTreeWhole(NewDir* root, size_t nodes) {
    // The walk leaves out the root itself: SampleTree gives 4 folders + 7 files = 11. The plain
    // count finds lost nodes, and the set finds a node linked from two places, which would be
    // listed twice but kept once.
    const auto all = allNodesBelow(root);
    EXPECT_EQ(all.size(), nodes);
    EXPECT_EQ(std::set<NewDir*>(all.begin(), all.end()).size(), nodes);
    EXPECT_EQ(root->showsDeleted, 0);
    for (NewDir* d : all) {
        EXPECT_EQ(d->showsDeleted, 0) << std::string(d->nameChars, d->nameChars + d->nameLength);
        for (uint32_t i = 0; i < d->childrenArrayCount; ++i)
            EXPECT_EQ(TreeViewingOps::childAtIndex_(i, d), TreeViewingOps::childAtIndexOrig_(i, d));
    }
}

TEST(ResultTreeViews, ShowTreeMakesHelpersRowsAndSums) {
    SampleTree t;
    ResultTreeViews views;
    views.showTree(t.root);
    EXPECT_EQ(views.dirRootTemp(), t.root);
    EXPECT_EQ(views.view(), View::DataAll);
    EXPECT_EQ(views.helpers().helperCount(), 12u);
    // Live files give 3000 + 10 + 4000 + 100 = 7110 and deleted ones 500 + 2000 + 700 = 3200,
    // together 10310 in 7 files; the 4 folders bring the entries to 11.
    EXPECT_EQ(t.root->fileSize, 10310u);
    EXPECT_EQ(t.root->fileCount, 7u);
    EXPECT_EQ(t.root->childrenCount, 11u);
    EXPECT_EQ(t[u"Sub"]->viewHelper->row(), 1u);
    EXPECT_EQ(t[u"README"]->viewHelper->row(), 2u);
    EXPECT_EQ(t[u"c.jpg"]->pndirPointer, t[u"Sub"]);
    EXPECT_EQ(t[u"a.JPG"]->viewHelper->extension(), u"JPG");
    EXPECT_EQ(views.markedFiles(), 0u);
}

TEST(ResultTreeViews, FileTypesGroupByExactExtensionInCaseInsensitiveOrder) {
    SampleTree t;
    ResultTreeViews views;
    views.showTree(t.root);
    views.prepareTree(View::FileTypesAll);
    NewDir* ft = views.dirRootTemp();
    ASSERT_TRUE(ft);
    EXPECT_NE(ft, t.root);
    // "notes." has no extension and shows in the Data View only.
    EXPECT_EQ(typeFolders(ft),
              (std::vector<std::u16string>{u"JPG [1]", u"jpg [2]", u"README [1]", u"txt [2]"}));
    // Without the 10 bytes of "notes." the 7 files and 10310 bytes become 6 and 10300; the entries
    // are 4 type folders + 6 files = 10.
    EXPECT_EQ(ft->fileCount, 6u);
    EXPECT_EQ(ft->fileSize, 10300u);
    EXPECT_EQ(ft->childrenCount, 10u);
    NewDir* jpg = TreeViewingOps::childAtIndex_(1, ft);
    EXPECT_EQ(shownNames(jpg), (std::vector<std::u16string>{u"b.jpg", u"c.jpg"}));
    // The type folder lists the data tree's own nodes.
    EXPECT_EQ(TreeViewingOps::childAtIndex_(1, jpg), t[u"c.jpg"]);
    // The switch has moved the parent pointer from Sub to the type folder, so it names the parent
    // in the current view only.
    EXPECT_EQ(t[u"c.jpg"]->pndirPointer, jpg);
    // One deleted file is enough to make a type folder deleted: jpg holds the deleted b.jpg beside
    // the live c.jpg, while JPG holds only the live a.JPG.
    EXPECT_EQ(jpg->deleted, 1);
    EXPECT_EQ(ft->deleted, 1);
    EXPECT_EQ(TreeViewingOps::childAtIndex_(0, ft)->deleted, 0);
}

TEST(ResultTreeViews, DeletedOnlyViewsShowAndSumDeletedEntries) {
    SampleTree t;
    ResultTreeViews views;
    views.showTree(t.root);
    views.prepareTree(View::DataDeleted);
    EXPECT_EQ(views.dirRootTemp(), t.root);
    // Docs and Pics are not deleted themselves but stay as the way to old.txt and b.jpg. Sub drops
    // out below, as its only file is live.
    EXPECT_EQ(shownNames(t.root), (std::vector<std::u16string>{u"Docs", u"Pics", u"Gone"}));
    EXPECT_EQ(shownNames(t[u"Docs"]), (std::vector<std::u16string>{u"old.txt"}));
    EXPECT_EQ(shownNames(t[u"Pics"]), (std::vector<std::u16string>{u"b.jpg"}));
    EXPECT_EQ(t.root->fileSize, 3200u);
    EXPECT_EQ(t.root->fileCount, 3u);

    views.prepareTree(View::FileTypesDeleted);
    NewDir* ft = views.dirRootTemp();
    // The number in a label counts the files shown: jpg falls from 2 to 1 without c.jpg, and JPG
    // and README vanish with no deleted file to show.
    EXPECT_EQ(typeFolders(ft), (std::vector<std::u16string>{u"jpg [1]", u"txt [2]"}));
    EXPECT_EQ(ft->fileSize, 3200u);
    // The File Types tree was built from the data tree with all its entries.
    EXPECT_EQ(t.root->showsDeleted, 0);
    EXPECT_EQ(ft->deletedChildrenCount, 4u); // all four type folders, set aside
}

TEST(ResultTreeViews, EitherClickOrderToFileTypesDeletedReusesTheSameTrees) {
    // With types first the data tree still has its full lists when the type tree is built. With
    // DataDeleted first it is filtered by then and must be put back before the build, or live
    // files would be missing.
    for (bool typesFirst : {true, false}) {
        SampleTree t;
        ResultTreeViews views;
        views.showTree(t.root);
        views.prepareTree(typesFirst ? View::FileTypesAll : View::DataDeleted);
        views.prepareTree(View::FileTypesDeleted);
        NewDir* ft = views.dirRootTemp();
        EXPECT_EQ(ft->showsDeleted, 1);
        EXPECT_EQ(t.root->showsDeleted, 0);
        const auto helpersMade = views.helpers().helperCount();
        views.prepareTree(View::DataAll);
        views.prepareTree(View::FileTypesAll);
        EXPECT_EQ(views.dirRootTemp(), ft);
        views.prepareTree(View::FileTypesDeleted);
        EXPECT_EQ(views.dirRootTemp(), ft);
        EXPECT_EQ(views.helpers().helperCount(), helpersMade);
        views.prepareTree(View::DataAll);
        expectDataTreeWhole(t.root, 11);
    }
}

TEST(ResultTreeViews, ReturnTreeFollowsTheDataTreeNotTheView) {
    // Through the File Types views the data tree can stay arranged for deleted entries while
    // all entries are shown; bringing it back must not depend on what is shown.
    SampleTree t;
    ResultTreeViews views;
    views.showTree(t.root);
    // The first step builds the type tree. DataDeleted then filters the data tree, and the later
    // File Types steps reuse the type tree without touching the data tree, hence showsDeleted 1
    // below with all entries on show.
    for (View v : {View::FileTypesAll, View::FileTypesDeleted, View::DataDeleted, View::FileTypesDeleted,
                   View::FileTypesAll})
        views.prepareTree(v);
    EXPECT_EQ(views.view(), View::FileTypesAll);
    EXPECT_EQ(t.root->showsDeleted, 1);
    views.returnTree();
    expectDataTreeWhole(t.root, 11);
    EXPECT_EQ(views.view(), View::FileTypesAll);
}

TEST(ResultTreeViews, MarksHoldAcrossViewsAndFoldersFollowWhatIsMarkedBelow) {
    SampleTree t;
    ResultTreeViews views;
    views.showTree(t.root);
    views.prepareTree(View::FileTypesAll);
    NewDir* ft = views.dirRootTemp();
    // Marked in the File Types View: a.JPG only.
    views.mark(t[u"a.JPG"], 1);
    EXPECT_EQ(views.markedFiles(), 1u);
    EXPECT_EQ(views.markedData(), 3000u);
    EXPECT_TRUE(views.shownRootMarked());
    // -1 stands for partly marked: a.JPG is marked, the other five files are not. The JPG folder
    // holds a.JPG alone and is fully marked.
    EXPECT_EQ(ResultTreeViews::markState(ft), -1);
    EXPECT_EQ(ResultTreeViews::markState(TreeViewingOps::childAtIndex_(0, ft)), 1);

    // Back in the Data View its folders are marked from below; Docs holds an unmarked entry
    // after the marked one, and stays marked all the same.
    views.prepareTree(View::DataAll);
    EXPECT_EQ(t[u"Docs"]->selected, 1);
    EXPECT_EQ(t.root->selected, 1);
    EXPECT_EQ(t[u"Pics"]->selected, 0);
    EXPECT_EQ(ResultTreeViews::markState(t[u"Docs"]), -1);
    EXPECT_EQ(views.markedFiles(), 1u);

    // Marking Pics marks its whole subtree; the File Types View then shows jpg fully marked.
    views.mark(t[u"Pics"], 1);
    EXPECT_EQ(ResultTreeViews::markState(t[u"Pics"]), 1);
    // b.jpg, c.jpg and README join a.JPG: 3000 + 2000 + 4000 + 100 = 9100 bytes.
    EXPECT_EQ(views.markedFiles(), 4u);
    EXPECT_EQ(views.markedData(), 9100u);
    views.prepareTree(View::FileTypesAll);
    EXPECT_EQ(ResultTreeViews::markState(TreeViewingOps::childAtIndex_(1, ft)), 1);
    EXPECT_EQ(views.markedFiles(), 4u);

    // Unmarking everything in the deleted-only File Types View leaves the live files marked.
    views.prepareTree(View::FileTypesDeleted);
    // The shown root reaches b.jpg, old.txt and d.txt only. Of these just b.jpg was marked, so the
    // count goes from 4 to 3.
    views.mark(ft, 0);
    EXPECT_FALSE(views.shownRootMarked());
    views.prepareTree(View::DataAll);
    EXPECT_EQ(views.markedFiles(), 3u); // a.JPG, c.jpg, README
    EXPECT_EQ(t[u"b.jpg"]->selected, 0);
    EXPECT_EQ(t[u"Sub"]->selected, 1);
    EXPECT_TRUE(views.shownRootMarked());
}

TEST(ResultTreeViews, MarkStateIsTriState) {
    FinishedTree t;
    t.dir(u"", u"F");
    for (int i = 0; i < 10; ++i)
        t.put(u"F", u"f" + std::u16string(1, static_cast<char16_t>(u'0' + i)), 1);
    t.dir(u"", u"Empty");
    t.finish();
    ResultTreeViews views;
    views.showTree(t.root);
    EXPECT_EQ(ResultTreeViews::markState(t[u"F"]), 0);
    for (int i = 0; i < 3; ++i)
        views.mark(t[u"f" + std::u16string(1, static_cast<char16_t>(u'0' + i))], 1);
    EXPECT_EQ(ResultTreeViews::markState(t[u"F"]), -1);
    views.mark(t[u"F"], 1);
    EXPECT_EQ(ResultTreeViews::markState(t[u"F"]), 1);
    // An empty folder has nothing below to judge by, so its own mark decides.
    EXPECT_EQ(ResultTreeViews::markState(t[u"Empty"]), 0);
    views.mark(t[u"Empty"], 1);
    EXPECT_EQ(ResultTreeViews::markState(t[u"Empty"]), 1);
    EXPECT_EQ(ResultTreeViews::markState(t.root), 1);
}

TEST(ResultTreeViews, RearrangeDeletedTreeFillsTheDeletedLists) {
    // Both values count the deleted children; only 1 also makes them reachable by index, so
    // childAtIndexDeleted_ gives z for 1 and null for 0.
    for (uint8_t forViewing : {0, 1}) {
        FinishedTree t;
        t.dir(u"", u"A", true);
        t.put(u"A", u"x", 1, true);
        t.put(u"A", u"y", 1);
        t.put(u"", u"z", 1, true);
        TreeCleanup::rearrangeTreeFromDir(t.root);
        TreeBuildingOps::fillChildrenDirectArrays(t.root);
        ResultTreeViews::rearrangeDeletedTree(t.root, forViewing);
        EXPECT_EQ(t.root->deletedChildrenCount, 2u);
        EXPECT_EQ(t[u"A"]->deletedChildrenCount, 1u);
        EXPECT_EQ(TreeViewingOps::childAtIndexDeleted_(1, t.root), forViewing ? t[u"z"] : nullptr);
        EXPECT_EQ(TreeViewingOps::childAtIndexOrig_(0, t[u"A"]), t[u"x"]);
    }
}

TEST(ResultTreeViews, FreeTreeFromEveryViewLeavesNothing) {
    for (View last : {View::DataAll, View::DataDeleted, View::FileTypesAll, View::FileTypesDeleted}) {
        auto t = std::make_unique<SampleTree>();
        ResultTreeViews views;
        views.showTree(t->root);
        // These switches make the type tree exist whichever view comes last, so freeTree has to
        // release both trees although they share their file nodes.
        views.prepareTree(View::DataDeleted);
        views.prepareTree(View::FileTypesDeleted);
        views.prepareTree(last);
        views.freeTree(t->root);
        // freeTree clears the caller's pointer too, so the tree's owner is left with nothing to
        // free a second time.
        EXPECT_EQ(t->root, nullptr);
        EXPECT_EQ(views.dirRootTemp(), nullptr);
        EXPECT_EQ(views.dataRoot(), nullptr);
        EXPECT_FALSE(views.hasFileTypesTree());
        EXPECT_EQ(views.helpers().helperCount(), 0u);
    }
}

// A walk that called itself once per level would need 200,000 nested calls and could exhaust the
// stack; finishing at all is the main check here.
TEST(ResultTreeViews, DeepTreesNeedNoDeepStack) {
    // A chain of 200,000 deleted folders with one file at the bottom.
    TreeBuilder t;
    NewDir* parent = t.root;
    for (int i = 0; i < 200000; ++i) {
        NewDir* d = newNDir();
        d->fileType = kFolderType;
        d->deleted = 1;
        d->pndirPointer = parent;
        NewDirOps::setFileName(u"d", d);
        TreeBuildingOps::addChild(d, parent);
        parent = d;
    }
    NewDir* deep = newNDir();
    deep->fileType = kFileType;
    deep->deleted = 1;
    deep->fileSize = 9;
    deep->pndirPointer = parent;
    NewDirOps::setFileName(u"deep.bin", deep);
    TreeBuildingOps::addChild(deep, parent);
    TreeBuildingOps::fillChildrenDirectArrays(t.root);
    ResultTreeViews::rearrangeDeletedTree(t.root, 1);

    ResultTreeViews views;
    views.showTree(t.root);
    EXPECT_EQ(t.root->childrenCount, 200001u);
    for (View v : {View::DataDeleted, View::FileTypesAll, View::FileTypesDeleted, View::DataAll})
        views.prepareTree(v);
    views.mark(deep, 1);
    EXPECT_EQ(t.root->selected, 1);
    EXPECT_EQ(views.markedFiles(), 1u);
    views.freeTree(t.root);
}

} // namespace
