#pragma once

#include <string>
#include <string_view>
#include <vector>

struct NewDir;

// The clean-up passes run on a finished result tree before it is shown: keep media files only
// (photo tasks), drop empty and hidden folders, sum sizes, counts and deleted marks again,
// build the deleted lists and name nameless entries. All walks are iterative.
struct TreeCleanup {
    // Removes every file of the subtree that is not a media file, lowering the sums of its
    // folder and of every folder above it. A file whose extension is one of kept (any case, any
    // length) stays too: the types the user chose are kept whatever they are.
    static void removeNonMediaFilesAndFolders(NewDir* dir, const std::vector<std::u16string>& kept = {});
    // Extensions of 2 to 4 characters that name an image, audio or video type (any case).
    static bool isMediaFile(std::u16string_view extension);
    // Removes every folder of the subtree whose size is 0, and every hidden folder (a name
    // beginning with ".") except the trash folders ".Trashes", ".Trash" and ".Trash-<uid>".
    static void removeZeroSizeFolders(NewDir* dir);
    // Sums sizes, file and entry counts and deleted marks of the subtree again from scratch;
    // folders lose any data extents.
    static void rearrangeTreeFromDir(NewDir* dir);
    // Fills the deleted-child list of every folder of the subtree, in child order.
    static void rearrangeDeletedTree(NewDir* dir);
    // Names every nameless entry of the subtree "Untitled".
    static void fixNilFileNames(NewDir* dir);
};
