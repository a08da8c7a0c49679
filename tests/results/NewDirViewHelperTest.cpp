/*
 * Attaches view helpers to tree nodes and reads names, extensions, marks and children back through
 * them. initWithNewDir caches the name and stores the helper's address in the node, while
 * setNewDir points the helper at the node and leaves the node as it was. A ViewHelperStore can
 * hold helpers and copied texts and lets go of them together in clear.
 */
#include <gtest/gtest.h>

#include "results/NewDirViewHelper.h"
#include "results/ViewHelperStore.h"
#include "tree/TreeBuilder.h"

namespace {

TEST(NewDirViewHelper, ExtensionIsTheTextAfterTheLastDot) {
    const struct {
        const char16_t* name;
        // With no dot this is the whole name, and with a final dot it is empty.
        const char16_t* extension;
    } cases[] = {
        {u"photo.JPG", u"JPG"},    {u"archive.tar.gz", u"gz"}, {u"README", u"README"},
        {u".profile", u"profile"}, {u"notes.", u""},           {u"a.b.", u""},
    };
    TreeBuilder t;
    ViewHelperStore store;
    for (const auto& c : cases) {
        NewDir* f = t.file(t.root, c.name);
        // Runs without and with a store, and both must give the same text. The cast gives the
        // braced list one element type, without which it would not compile.
        for (ViewHelperStore* s : {static_cast<ViewHelperStore*>(nullptr), &store}) {
            NewDirViewHelper h;
            h.initWithNewDir(f, s);
            EXPECT_TRUE(h.hasFileName());
            EXPECT_EQ(h.fileName(), std::u16string_view(c.name));
            EXPECT_EQ(h.extension(), std::u16string_view(c.extension));
            EXPECT_EQ(f->viewHelper, &h);
            // h ends with this pass but the node lives on, so its pointer is cleared before it
            // dangles.
            f->viewHelper = nullptr;
        }
    }
}

TEST(NewDirViewHelper, NamelessNodeCachesNothing) {
    TreeBuilder t;
    NewDir* f = t.file(t.root, u"");
    NewDirViewHelper h;
    h.initWithNewDir(f);
    EXPECT_FALSE(h.hasFileName());
    EXPECT_TRUE(h.fileName().empty());
    EXPECT_TRUE(h.extension().empty());
}

TEST(NewDirViewHelper, SetFileNameKeepsItsOwnCopy) {
    TreeBuilder t;
    NewDir* folder = newNDir();
    folder->fileType = kFolderType;
    NewDirViewHelper h;
    h.initWithNewDirAppendChildrenArrayCount(folder, 1);
    EXPECT_FALSE(h.hasFileName());
    EXPECT_EQ(folder->viewHelper, &h);
    std::u16string name = u"jpg";
    h.setFileName(name);
    // Changes to the caller's string, before and after the second call, must not show in the
    // helper.
    name[0] = u'x';
    h.setFileName(u"png");
    name = u"gif";
    EXPECT_EQ(h.fileName(), u"png");
    EXPECT_EQ(h.extension(), u"png");
    TreeViewingOps::addChild(t.file(t.root, u"a.png"), 1, folder);
    TreeViewingOps::addChild(t.file(t.root, u"b.png"), 1, folder);
    EXPECT_EQ(h.displayName(), u"png [2]");
    TreeViewingOps::freeOnlyFileTypesNDir(&folder);
}

TEST(NewDirViewHelper, MarkedCountFollowsTheListsShown) {
    // Root > Sub (marked) > two marked files: Root counts Sub and both files.
    TreeBuilder t;
    NewDir* sub = t.folder(t.root, u"Sub");
    NewDir* a = t.file(sub, u"a");
    NewDir* b = t.file(sub, u"b");
    sub->selected = a->selected = b->selected = 1;
    NewDirViewHelper root;
    root.initWithNewDir(t.root);
    // Sub, a and b. A node's own mark is left out of its count, which is why Sub, marked itself,
    // reports 2.
    EXPECT_EQ(root.childrenSelected(), 3u);
    NewDirViewHelper subHelper;
    subHelper.initWithNewDir(sub);
    EXPECT_EQ(subHelper.childrenSelected(), 2u);
    // With no entries counted below, nothing is counted whatever the lists hold.
    sub->childrenCount = 0;
    EXPECT_EQ(subHelper.childrenSelected(), 0u);
}

TEST(NewDirViewHelper, ChildAtIndexReadsTheDisplayArray) {
    TreeBuilder t;
    NewDir* a = t.file(t.root, u"a");
    NewDir* b = t.file(t.root, u"b");
    NewDir* empty = t.folder(t.root, u"empty");
    // Must run before childAtIndex_, which reads the arrays filled here. Three children make 3 the
    // first index out of range; that and a folder without children give null.
    TreeBuildingOps::fillChildrenDirectArrays(t.root);
    NewDirViewHelper h;
    h.initWithNewDir(t.root);
    EXPECT_EQ(h.childAtIndex_(0), a);
    EXPECT_EQ(h.childAtIndex_(1), b);
    EXPECT_EQ(h.childAtIndex_(3), nullptr);
    NewDirViewHelper e;
    e.initWithNewDir(empty);
    EXPECT_EQ(e.childAtIndex_(0), nullptr);
}

TEST(NewDirViewHelper, FindHitHelperLeavesTheNodesOwnHelper) {
    TreeBuilder t;
    NewDir* f = t.file(t.root, u"x.txt");
    f->fileSize = 42;
    f->selected = 1;
    NewDirViewHelper outline;
    outline.initWithNewDir(f);
    NewDirViewHelper hit;
    hit.setNewDir(f);
    EXPECT_EQ(hit.newDir(), f);
    EXPECT_EQ(hit.fileSize(), 42u);
    EXPECT_EQ(hit.selected(), 1);
    EXPECT_EQ(hit.fileType(), kFileType);
    EXPECT_FALSE(hit.hasFileName());
    EXPECT_EQ(f->viewHelper, &outline);
}

TEST(ViewHelperStore, HoldsManyHelpersAndLongTexts) {
    ViewHelperStore store;
    std::vector<NewDirViewHelper*> made;
    for (int i = 0; i < 10000; ++i)
        made.push_back(store.make());
    EXPECT_EQ(store.helperCount(), 10000u);
    EXPECT_NE(made[0], made[9999]);
    const std::u16string longName(100000, u'n');
    const char16_t* copy = store.copyText(longName);
    EXPECT_EQ(std::u16string_view(copy, longName.size()), longName);
    EXPECT_EQ(std::u16string_view(store.copyText(u"ab"), 2), u"ab");
    // After this the pointers in made and copy are invalid. Zero reserved bytes show that the
    // memory is released, not just the count reset.
    store.clear();
    EXPECT_EQ(store.helperCount(), 0u);
    EXPECT_EQ(store.bytesReserved(), 0u);
}

} // namespace
