/*
 * Prunes a result tree and rebuilds the figures its folders carry. The passes share the child
 * lists, the parent pointers and the per-folder sums, and they lean on each other's results:
 * removeZeroSizeFolders and fixNilFileNames go down only where childrenCount is not 0, and
 * rearrangeDeletedTree reads the marks that rearrangeTreeFromDir hands up to folders. Removing
 * zero-size folders leaves the byte sums stale, so rearrangeTreeFromDir has to come after it. The
 * walks use their own stack, so a deep tree cannot exhaust the call stack.
 */
#include "tree/TreeCleanup.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "tree/NewDir.h"

namespace {

using Ops = TreeBuildingOps;

bool isFolder(const NewDir* d) {
    return d->fileType == kFolderType;
}

// Calls visit(folder) for the folder and every folder below it, parents before children.
template <typename Visit> void forEachFolder(NewDir* top, Visit visit) {
    std::vector<NewDir*> stack{top};
    while (!stack.empty()) {
        NewDir* f = stack.back();
        stack.pop_back();
        // The children are read only after visit returns, so visit may remove some of them and the
        // walk does not enter what it removed.
        visit(f);
        for (NewDirP* c = f->childList; c; c = c->next)
            if (c->dir && isFolder(c->dir))
                stack.push_back(c->dir);
    }
}

template <typename Change> void forSelfAndAncestors(NewDir* dir, Change change) {
    for (NewDir* d = dir; d; d = d->pndirPointer)
        change(d);
}

// Folds ASCII letters only and ignores the locale; other characters compare as they are.
char16_t lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool startsWith(std::u16string_view s, std::u16string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Hidden folders go; the trash folders, where deleted files wait, stay (macOS ".Trashes",
// the desktop trash ".Trash" and removable-media trash ".Trash-<uid>" of Linux desktops).
bool isDroppedHiddenFolder(std::u16string_view name) {
    if (name.empty() || name[0] != u'.')
        return false;
    // ".Trash-1000" stays, but ".Trash1" goes: after ".Trash" only the end of the name or a hyphen
    // will do, or the "es" of ".Trashes".
    return !(startsWith(name, u".Trashes") || name == u".Trash" || startsWith(name, u".Trash-"));
}

// What the removals from one folder took out of it, taken from the folder and every folder
// above it at once: each removal costs the same however long the list and deep the tree.
struct Removed {
    uint64_t bytes = 0;
    uint32_t files = 0;
    uint32_t entries = 0;
    void takeFrom(NewDir* folder) const {
        if (files == 0 && entries == 0 && bytes == 0)
            return;
        forSelfAndAncestors(folder, [this](NewDir* d) {
            // The sums are unsigned, so each is lowered by at most what it holds: a folder with 2
            // files asked to lose 3 ends at 0 instead of wrapping round.
            d->fileSize -= std::min(d->fileSize, bytes);
            d->fileCount -= std::min(d->fileCount, files);
            d->childrenCount -= std::min(d->childrenCount, entries);
        });
    }
};

// Removes the children that doomed accepts, keeping the cell before each so that a removal
// does not walk the list again, and notes what they held.
template <typename Doomed> void removeChildrenIf(NewDir* folder, Removed& removed, Doomed doomed) {
    NewDirP* previous = nullptr;
    for (NewDirP* c = folder->childList; c;) {
        // Read before the removal, so that the loop does not need the cell afterwards.
        NewDirP* next = c->next;
        NewDir* child = c->dir;
        if (child && doomed(child)) {
            removed.bytes = saturatingAdd(removed.bytes, child->fileSize);
            if (isFolder(child)) {
                removed.files = saturatingAdd(removed.files, child->fileCount);
                // The folder itself is one entry on top of its subtree: with 4 entries below it, 5
                // go.
                removed.entries = saturatingAdd(removed.entries, saturatingAdd(child->childrenCount, 1u));
            } else {
                removed.files = saturatingAdd(removed.files, 1u);
                removed.entries = saturatingAdd(removed.entries, 1u);
            }
            Ops::removeChildAfter(previous, folder);
        } else {
            // Moves on only past cells that stay. When B and C go from A, B, C, both removals get
            // A's cell; a null previous means that the first cell goes.
            previous = c;
        }
        c = next;
    }
}

} // namespace

bool TreeCleanup::isMediaFile(std::u16string_view extension) {
    // Transport streams of 188-byte packets are carved as "ts" and kept with the other videos.
    static constexpr std::array<std::u16string_view, 47> kMedia = {
        u"ra",  u"rm",  u"mts", u"bmp",  u"jpg",  u"gif",  u"png",  u"tif",  u"psd",  u"amr", u"aif", u"3g2",
        u"3gp", u"m4v", u"m4a", u"m4b",  u"mid",  u"mov",  u"mp3",  u"mp4",  u"mpg",  u"wav", u"arw", u"sr2",
        u"kdc", u"k25", u"dcr", u"pef",  u"dng",  u"cr2",  u"nef",  u"orf",  u"raw",  u"3fr", u"crw", u"raf",
        u"mrw", u"x3f", u"avi", u"indd", u"indt", u"indb", u"jpeg", u"tiff", u"aiff", u"mpeg",
        u"ts"};
    // No listed type is shorter than 2 or longer than 4, so a new entry outside that range needs
    // these bounds changed too.
    if (extension.size() < 2 || extension.size() > 4)
        return false;
    std::u16string folded(extension);
    for (char16_t& c : folded)
        c = lower(c);
    for (std::u16string_view m : kMedia)
        if (m == folded)
            return true;
    return false;
}

namespace {

bool sameExtension(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

} // namespace

void TreeCleanup::removeNonMediaFilesAndFolders(NewDir* top, const std::vector<std::u16string>& kept) {
    auto keep = [&kept](std::u16string_view ext) {
        if (isMediaFile(ext))
            return true;
        for (const std::u16string& k : kept)
            if (!k.empty() && sameExtension(k, ext))
                return true;
        return false;
    };
    forEachFolder(top, [&keep](NewDir* folder) {
        Removed removed;
        removeChildrenIf(folder, removed, [&keep](const NewDir* child) {
            // Folders stay even when they lose all their files; their lowered size lets
            // removeZeroSizeFolders find them later.
            if (isFolder(child))
                return false;
            // ext is a view into name, so name has to live as long as ext is used. "photo.JPG"
            // gives "JPG" and "a.tar.gz" gives "gz"; no dot, or a dot at the end, gives an empty
            // extension.
            const std::u16string name = Ops::fileNameOfDir(child);
            const size_t dot = name.rfind(u'.');
            const std::u16string_view ext = dot == std::u16string::npos
                                                ? std::u16string_view{}
                                                : std::u16string_view(name).substr(dot + 1);
            return !keep(ext);
        });
        removed.takeFrom(folder);
    });
}

void TreeCleanup::removeZeroSizeFolders(NewDir* top) {
    std::vector<NewDir*> stack{top};
    while (!stack.empty()) {
        NewDir* folder = stack.back();
        stack.pop_back();
        if (folder->childrenCount == 0)
            continue;
        Removed removed;
        removeChildrenIf(folder, removed, [](const NewDir* child) {
            // The size test comes first and knows no exceptions, so a trash folder of size 0 goes
            // too, and so does a folder that holds nothing but empty files. A dropped folder takes
            // its subtree along, which is then not walked.
            return isFolder(child) && (child->fileSize == 0 || isDroppedHiddenFolder(Ops::fileNameOfDir(child)));
        });
        // Sizes are summed again afterwards; only the counts are kept right meanwhile.
        removed.bytes = 0;
        removed.takeFrom(folder);
        for (NewDirP* c = folder->childList; c; c = c->next)
            if (c->dir && c->dir->childrenCount != 0)
                stack.push_back(c->dir);
    }
}

void TreeCleanup::rearrangeTreeFromDir(NewDir* top) {
    // Parents must come first: a visit sets the folder's own sums to 0, which would wipe out what
    // its subfolders had already added.
    forEachFolder(top, [](NewDir* folder) {
        folder->fileSize = 0;
        folder->fileCount = 0;
        folder->childrenCount = 0;
        Ops::removeDataExtents(folder);
        for (NewDirP* c = folder->childList; c; c = c->next) {
            NewDir* child = c->dir;
            if (!child)
                continue;
            // Set before the child is visited, because the climbs from inside it follow this
            // pointer.
            child->pndirPointer = folder;
            if (isFolder(child)) {
                // Counts the subfolder itself; its contents are counted on its own visit. With A
                // in top and B in A, visiting top gives it 1, then visiting A gives A 1 and top 2.
                forSelfAndAncestors(folder, [](NewDir* d) { ++d->childrenCount; });
                continue;
            }
            child->fileCount = 1;
            if (child->deleted == 1)
                forSelfAndAncestors(folder, [](NewDir* d) { d->deleted = 1; });
            addToFolderSums(folder, child->fileSize, 1, 1);
        }
    });
}

void TreeCleanup::rearrangeDeletedTree(NewDir* top) {
    forEachFolder(top, [](NewDir* folder) {
        // Folders are listed as well as files, if they carry the mark.
        for (NewDirP* c = folder->childList; c; c = c->next)
            if (c->dir && c->dir->deleted == 1)
                Ops::addChildDeletedArray(c->dir, folder);
    });
}

void TreeCleanup::fixNilFileNames(NewDir* top) {
    std::vector<NewDir*> stack{top};
    while (!stack.empty()) {
        NewDir* folder = stack.back();
        stack.pop_back();
        for (NewDirP* c = folder->childList; c; c = c->next) {
            if (!c->dir)
                continue;
            // Only children are looked at, so top keeps its name even if that is empty.
            if (c->dir->nameLength == 0)
                Ops::setFileName(u"Untitled", c->dir);
            if (c->dir->childrenCount != 0)
                stack.push_back(c->dir);
        }
    }
}
