/*
 * Tests the passes that prune and repair a finished result tree: the media filter, the removal of
 * empty and hidden folders, the re-summing of folder totals and the naming of nameless files. Each
 * test builds a small tree whose sums are correct, runs one or more passes on it, then checks
 * which nodes are left, in what order, and whether the sums of the folders above followed. Some
 * passes build on others: the media filter leaves emptied folders in place for
 * removeZeroSizeFolders, and the deleted lists rely on marks spread by the re-sum.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tree/NewDir.h"
#include "tree/TreeCleanup.h"

namespace {

using Ops = TreeBuildingOps;

// A tree built the way the scan passes leave it: every node hung under its folder, with the
// folder sums kept up to date on the way (sizes, file and entry counts).
class Tree {
public:
    Tree() { root = node(u"Root", kFolderType, 0, nullptr); }
    ~Tree() { Ops::freeNDir(root); }
    NewDir* folder(const std::u16string& name, NewDir* parent) { return node(name, kFolderType, 0, parent); }
    // The deleted mark is set on the file alone, not on the folders above it; the re-sum test
    // depends on that.
    NewDir* file(const std::u16string& name, uint64_t size, NewDir* parent, bool deleted = false) {
        NewDir* f = node(name, kFileType, size, parent);
        f->deleted = deleted ? 1 : 0;
        return f;
    }
    NewDir* root;

private:
    // With no parent the node is left unlinked, which is how Root is made. Otherwise its size and
    // file count are added to each ancestor, so a file of 30 bytes in Root/A/B raises B, A and
    // Root by 30 each.
    NewDir* node(const std::u16string& name, uint16_t type, uint64_t size, NewDir* parent) {
        NewDir* d = newNDir();
        d->fileType = type;
        d->fileSize = size;
        d->fileCount = type == kFileType ? 1 : 0;
        Ops::setFileName(name, d);
        if (parent) {
            d->pndirPointer = parent;
            for (NewDir* a = parent; a; a = a->pndirPointer) {
                ++a->childrenCount;
                a->fileSize += size;
                a->fileCount += d->fileCount;
            }
            Ops::addChild(d, parent);
        }
        return d;
    }
};

// Follows the next links in list order, so comparing the result checks the order and the linking
// as well as the names.
std::vector<std::u16string> names(const NewDir* folder) {
    std::vector<std::u16string> out;
    for (const NewDirP* c = folder->childList; c; c = c->next)
        out.push_back(Ops::fileNameOfDir(c->dir));
    return out;
}

NewDir* child(const NewDir* folder, const std::u16string& name) {
    for (const NewDirP* c = folder->childList; c; c = c->next)
        if (Ops::fileNameOfDir(c->dir) == name)
            return c->dir;
    return nullptr;
}

TEST(TreeCleanup, MediaExtensionsIgnoreCaseAndLength) {
    for (auto ext : {u"JPG", u"jpeg", u"mpeg", u"MTS", u"ts", u"ra", u"3g2", u"indd", u"Tiff"})
        EXPECT_TRUE(TreeCleanup::isMediaFile(ext))
            << std::string(ext, ext + std::char_traits<char16_t>::length(ext));
    // Near misses: a single letter that begins a known extension, and a known extension with one
    // letter too many, must not match.
    for (auto ext : {u"", u"j", u"txt", u"jpegx", u"docx", u"r"})
        EXPECT_FALSE(TreeCleanup::isMediaFile(ext));
}

TEST(TreeCleanup, MediaFilterThenEmptyFoldersLeaveOnlyMediaUnderSizedFolders) {
    Tree t;
    NewDir* photos = t.folder(u"Photos", t.root);
    t.file(u"IMG_0001.JPG", 100, photos);
    t.file(u"notes.txt", 5, photos);
    NewDir* docs = t.folder(u"Docs", t.root); // holds nothing but text: empty after the filter
    t.file(u"notes.txt", 7, docs);
    t.file(u"clip.mpeg", 9, t.root);
    t.file(u"README", 11, t.root);

    TreeCleanup::removeNonMediaFilesAndFolders(t.root);
    EXPECT_EQ(names(photos), std::vector<std::u16string>{u"IMG_0001.JPG"});
    // The filter takes the removed bytes off every folder above, but leaves Docs itself in the
    // tree with size 0. Root drops from 132 to 100 + 9 = 109.
    EXPECT_EQ(docs->fileSize, 0u);
    EXPECT_EQ(t.root->fileSize, 109u);
    EXPECT_EQ(t.root->fileCount, 2u);

    TreeCleanup::removeZeroSizeFolders(t.root);
    EXPECT_EQ(names(t.root), (std::vector<std::u16string>{u"Photos", u"clip.mpeg"}));
    // Photos, its one image and the clip: the count covers the whole subtree, not just Root's two
    // direct children.
    EXPECT_EQ(t.root->childrenCount, 3u);
}

TEST(TreeCleanup, RunsOfRemovalsAtEitherEndKeepTheListWhole) {
    Tree t;
    NewDir* f = t.folder(u"Mixed", t.root);
    // Removals fall on the first two nodes, one in the middle and the last two, so the head, an
    // inner link and the end of the list must each be mended.
    for (const char16_t* name : {u"a.txt", u"b.txt", u"c.jpg", u"d.txt", u"e.png", u"f.txt", u"g.txt"})
        t.file(name, 10, f);
    TreeCleanup::removeNonMediaFilesAndFolders(t.root);
    EXPECT_EQ(names(f), (std::vector<std::u16string>{u"c.jpg", u"e.png"}));
    EXPECT_EQ(f->childrenArrayCount, 2u);
    EXPECT_EQ(f->fileSize, 20u);
    EXPECT_EQ(t.root->fileCount, 2u);
    EXPECT_EQ(t.root->childrenCount, 3u);
    // If the end of the list still referred to the removed g.txt, this new node would be missing
    // from the walk.
    t.file(u"h.mov", 10, f); // appends behind the last one left
    EXPECT_EQ(names(f), (std::vector<std::u16string>{u"c.jpg", u"e.png", u"h.mov"}));
}

// The types the user chose stay beside the media files, whatever their extension's length.
TEST(TreeCleanup, MediaFilterKeepsTheChosenTypes) {
    Tree t;
    t.file(u"file1.icns", 10, t.root);
    t.file(u"FILE2.ICNS", 20, t.root);
    t.file(u"tune.ogg", 30, t.root);
    t.file(u"movie.webm5", 40, t.root);
    t.file(u"notes.txt", 50, t.root);
    t.file(u"icns", 60, t.root); // no extension at all

    // The empty entry must not let in files without an extension: the file named just "icns" goes.
    // Chosen types match in any case, and "tune.ogg" goes because it is neither chosen nor counted
    // as media here. What stays adds up to 10 + 20 + 40 = 70.
    TreeCleanup::removeNonMediaFilesAndFolders(t.root, {u"icns", u"", u"webm5"});
    EXPECT_EQ(names(t.root), (std::vector<std::u16string>{u"file1.icns", u"FILE2.ICNS", u"movie.webm5"}));
    EXPECT_EQ(t.root->fileSize, 70u);
    EXPECT_EQ(t.root->fileCount, 3u);
}

TEST(TreeCleanup, HiddenAndEmptyFoldersGoButTrashFoldersStay) {
    Tree t;
    // A leading dot condemns a folder even when it holds data, except for the trash names.
    // Starting with ".Trash" is not enough: ".Trash-1000" stays and ".Trashcan" goes.
    const std::map<std::u16string, bool> stays = {
        {u".Trashes", true},   {u".Trash-1000", true}, {u".Trash", true}, {u".hidden", false},
        {u".Trashcan", false}, {u"Empty", false},      {u"Full", true}};
    for (const auto& [name, kept] : stays) {
        NewDir* f = t.folder(name, t.root);
        if (name != u"Empty")
            t.file(u"a.jpg", 3, f);
    }
    NewDir* nested = t.folder(u"Nested", t.root); // only empty sub-folders: size 0
    t.folder(u"Inner", t.folder(u"Sub", nested));

    TreeCleanup::removeZeroSizeFolders(t.root);
    for (const auto& [name, kept] : stays)
        EXPECT_EQ(child(t.root, name) != nullptr, kept) << std::string(name.begin(), name.end());
    EXPECT_EQ(child(t.root, u"Nested"), nullptr);
    // Four folders stay with one file each, hence 4 files and 8 entries; the counts of the removed
    // folders must have been taken off Root.
    EXPECT_EQ(t.root->fileCount, 4u);
    EXPECT_EQ(t.root->childrenCount, 8u);
}

TEST(TreeCleanup, ResummingCountsEveryNodeOnceAndSpreadsDeletedMarks) {
    Tree t;
    NewDir* a = t.folder(u"A", t.root);
    NewDir* b = t.folder(u"B", a);
    // The tree is Root/A/B/gone.bin (30), A/kept.bin (20) and a nameless file in C (5), so the
    // right sums are B 30, A 50, C 5 and Root 55.
    NewDir* gone = t.file(u"gone.bin", 30, b, /*deleted=*/true);
    t.file(u"kept.bin", 20, a);
    NewDir* c = t.folder(u"C", t.root);
    c->deleted = 1; // a folder's own mark is kept even with nothing deleted below
    t.file(u"", 5, c);
    // Damage the sums the way a pass might leave them; the re-sum must not care.
    t.root->fileSize = 999;
    a->childrenCount = 77;
    Ops::addDataExtStartBlock(1, 1, a);
    gone->pndirPointer = nullptr;

    // Totals are rebuilt from the files up, whatever the folders held before. The pass also drops
    // the extent given to folder A, restores the lost parent link, and marks B, A and Root deleted
    // because of gone.bin.
    TreeCleanup::rearrangeTreeFromDir(t.root);
    EXPECT_EQ(t.root->fileSize, 55u);
    EXPECT_EQ(t.root->fileCount, 3u);
    EXPECT_EQ(t.root->childrenCount, 6u);
    EXPECT_EQ(a->fileSize, 50u);
    EXPECT_EQ(a->childrenCount, 3u);
    EXPECT_EQ(a->extentCount, 0u);
    EXPECT_EQ(gone->pndirPointer, b);
    EXPECT_EQ(b->deleted, 1);
    EXPECT_EQ(a->deleted, 1);
    EXPECT_EQ(t.root->deleted, 1);
    EXPECT_EQ(c->deleted, 1);

    // Has to follow the re-sum, which put the marks on A and B. Each deleted list holds direct
    // children, so gone.bin counts in B and not in Root.
    TreeCleanup::rearrangeDeletedTree(t.root);
    EXPECT_EQ(t.root->deletedChildrenCount, 2u); // A (through B) and C
    EXPECT_EQ(b->deletedChildrenCount, 1u);
    EXPECT_EQ(b->deletedChildList->dir, gone);

    TreeCleanup::fixNilFileNames(t.root);
    EXPECT_EQ(Ops::fileNameOfDir(c->childList->dir), u"Untitled");
}

} // namespace
