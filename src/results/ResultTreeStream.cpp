/*
 * Writes a result tree as consecutive node records, reads such records back into nodes, and
 * rebuilds the tree read as one ready for display. writeDir and readTree mirror each other: the
 * child count in each record drives a stack of unfinished folders, so both sides must agree on it
 * exactly. installReadTree then copies the tree under a new root, frees the one it was given and
 * recomputes the folder sums instead of relying on stored ones.
 */
#include "results/ResultTreeStream.h"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/ByteOrder.h"
#include "results/ResultTreeViews.h"
#include "results/StreamOutput.h"
#include "tree/NodeRecord.h"

namespace result_tree_stream {

namespace {

constexpr size_t kMaxReadText = 255;
// A folder path made while installing stops growing here: a hostile chain of folders would
// otherwise give every deep folder a path of 64 Ki units.
constexpr size_t kMaxInstalledPath = 1024;
constexpr uint32_t kWriteProgressStep = 100;
constexpr uint32_t kReadProgressStep = 50;

// The children a stream lists for a node: the display array or the child list, each in full
// even while the folder shows its deleted entries only.
void childrenOf(const NewDir* d, uint8_t forViewingTree, std::vector<const NewDir*>& out) {
    out.clear();
    // While a folder shows its deleted entries only, its full set of children sits in the deleted
    // fields, so those are the ones to write.
    const bool swapped = d->showsDeleted == 1;
    NewDir* const* array = swapped ? d->deletedChildArray : d->childArray;
    // A folder whose display array was never made is written from its list, not as empty.
    if (forViewingTree == 1 && array) {
        const uint32_t count = swapped ? d->deletedChildrenCount : d->childrenArrayCount;
        // Empty slots are skipped, so the number of children collected can be smaller than the
        // stored count.
        for (uint32_t i = 0; i < count; ++i)
            if (array[i])
                out.push_back(array[i]);
        return;
    }
    const NewDirP* cell = swapped ? d->deletedChildList : d->childList;
    uint32_t left = swapped ? d->deletedChildrenCount : d->childrenArrayCount;
    // The walk ends at the stored count or at the end of the list, whichever comes first.
    for (; cell && left > 0; cell = cell->next, --left)
        if (cell->dir)
            out.push_back(cell->dir);
}

std::u16string cutAtSurrogateSafe(std::u16string s, size_t max) {
    if (s.size() <= max)
        return s;
    // If the last unit kept is a high surrogate, its partner would be cut off, so it goes too:
    // with max 1024 and a pair across the limit, 1023 units remain.
    size_t n = max;
    if (n > 0 && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF)
        --n;
    s.resize(n);
    return s;
}

} // namespace

bool writeDir(const NewDir* root, StreamOutput& out, uint8_t forViewingTree, uint32_t& scanInfoEntryCount,
              const Progress& progress) {
    if (!root)
        return out.ok();
    // A folder whose record is already written, with its children and the index of the next one to
    // write.
    struct Frame {
        std::vector<const NewDir*> children;
        size_t next = 0;
    };
    std::vector<Frame> stack;
    std::vector<const NewDir*> children;
    auto emit = [&](const NewDir* d) {
        childrenOf(d, forViewingTree, children);
        std::vector<uint8_t> record = node_record::recordOf(d);
        // Overwrites the record's big-endian child count with the number of children gathered
        // above. The reader finds its way by this number alone, so a stored count that included
        // skipped entries would make it take later siblings for children.
        storeBE32(record.data() + 56, static_cast<uint32_t>(children.size()));
        out.write(record.data(), record.size());
        ++scanInfoEntryCount;
        if (scanInfoEntryCount % kWriteProgressStep == 0) {
            if (progress)
                progress(scanInfoEntryCount);
            out.sync();
        }
        if (!children.empty())
            stack.push_back(Frame{children, 0});
    };
    emit(root);
    while (!stack.empty() && out.ok()) {
        Frame& top = stack.back();
        if (top.next == top.children.size()) {
            stack.pop_back();
            continue;
        }
        // The child is fetched and the index advanced before emit, which may push a frame and move
        // the vector's storage, leaving top dangling.
        const NewDir* child = top.children[top.next++];
        emit(child);
    }
    return out.ok();
}

ReadRecord readRecord(std::span<const uint8_t> bytes) {
    ReadRecord r;
    const auto parsed = node_record::parse(bytes, std::numeric_limits<uint32_t>::max());
    if (!parsed)
        return r;
    NewDir* n = newNDir();
    n->fileSize = parsed->fileSize;
    n->startSectorOffset = parsed->startSectorOffset;
    n->createDate = parsed->createDate;
    n->modDate = parsed->modDate;
    n->parentID = parsed->parentID;
    n->nodeID = parsed->nodeID;
    n->fileCount = parsed->fileCount;
    // The whole field: blocks of 256 sectors and more stay right.
    n->sectorsPerBlock = static_cast<uint16_t>(std::min<uint32_t>(parsed->sectorsPerBlock, 0xFFFF));
    n->childrenCount = parsed->childrenCount;
    n->firstSectorByteOffset = parsed->firstSectorByteOffset;
    n->fileType = parsed->fileType;
    n->selected = parsed->selected;
    n->isFATEntry = parsed->isFATEntry;
    n->complete = parsed->complete;
    n->deleted = parsed->deleted;
    n->carvedEnd = parsed->carvedEnd;
    n->carvedConfirmed = parsed->carvedConfirmed;
    const bool nameUsable = !parsed->name.empty() && parsed->name.size() <= kMaxReadText;
    NewDirOps::setFileName(nameUsable ? std::u16string_view(parsed->name) : u"Untitled", n);
    if (n->fileType == kFolderType) {
        if (parsed->path.empty())
            NewDirOps::setPathName(u"1", n);
        else
            NewDirOps::setPathName(parsed->path.size() > kMaxReadText ? u"Untitled" : std::u16string_view(parsed->path),
                                   n);
    }
    for (const auto& [start, count] : parsed->extents)
        NewDirOps::addDataExtStartBlock(start, count, n);
    r.node = n;
    // The stored child count goes back to the caller and not into the node, since none of those
    // children is attached yet.
    r.childStreams = parsed->childrenArrayCount;
    r.ownKey = parsed->nodeKey;
    r.parentKey = parsed->parentKey;
    r.size = parsed->recordSize;
    return r;
}

ReadTree readTree(std::span<const uint8_t> bytes, BTreeTableClassUInt64_NDIR* btree, const Progress& progress,
                  FileKeys* files) {
    ReadTree t;
    ReadRecord root = readRecord(bytes);
    if (!root.node)
        return t;
    t.root = root.node;
    t.consumed = root.size;
    t.records = 1;
    if (btree)
        btree->insert(ItemTypeUInt64_NDIR{root.ownKey, root.node});
    // The B-tree argument also selects the mode: with one, children are added for the child lists
    // only.
    const uint8_t forViewingTree = btree ? 0 : 1;
    struct Frame {
        NewDir* folder;
        // Child streams still to be read for this folder.
        uint32_t left;
    };
    std::vector<Frame> stack;
    if (root.childStreams > 0)
        stack.push_back({root.node, root.childStreams});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.left == 0) {
            stack.pop_back();
            continue;
        }
        // Counted down, and the parent copied out, before the push at the end of the loop can
        // reallocate the stack and invalidate top.
        --top.left;
        NewDir* parent = top.folder;
        ReadRecord r = readRecord(bytes.subspan(t.consumed));
        // The nodes read so far stay attached under t.root, and whole stays false, so the caller
        // can still use or free the partial tree.
        if (!r.node)
            return t; // cut short: nothing after it is read
        t.consumed += r.size;
        ++t.records;
        r.node->pndirPointer = parent;
        TreeViewingOps::addChild(r.node, forViewingTree, parent);
        if (btree && r.node->fileType == kFolderType)
            btree->insert(ItemTypeUInt64_NDIR{r.ownKey, r.node});
        // When two files carry the same key, the one read later replaces the earlier in the map;
        // both stay in the tree.
        if (files && r.node->fileType == kFileType)
            files->insert_or_assign(r.ownKey, r.node);
        if (progress && t.records % kReadProgressStep == 0)
            progress(t.records);
        // The count is followed whatever the node's type, because its child records come next in
        // the bytes and must be consumed before the parent's next child.
        if (r.childStreams > 0)
            stack.push_back({r.node, r.childStreams});
    }
    // Bytes beyond the tree are not examined here; consumed tells the caller where they begin.
    t.whole = true;
    return t;
}

// Takes ownership of readRoot and returns a new tree that the caller owns; with a null readRoot
// that is a bare Root.
NewDir* installReadTree(NewDir* readRoot, uint8_t forViewingTree, bool deletedLists) {
    NewDir* root = newNDir();
    root->fileType = kFolderType;
    root->parentID = kRootParentID;
    root->nodeID = kRootNodeID;
    NewDirOps::setFileName(u"Root", root);
    NewDirOps::setPathName(u"1", root);
    if (!readRoot)
        return root;
    root->sectorsPerBlock = readRoot->sectorsPerBlock;

    // Copy in pre-order; the sums come after, in one pass from the deepest folders up.
    struct Job {
        const NewDirP* cell;
        uint32_t left;
        NewDir* into;
    };
    // Starts with the children of readRoot: of that node itself only sectorsPerBlock is carried
    // over, and the new Root takes its place.
    std::vector<Job> stack{{readRoot->childList, readRoot->childrenArrayCount, root}};
    std::vector<NewDir*> folders{root};
    while (!stack.empty()) {
        Job& job = stack.back();
        if (!job.cell || job.left == 0) {
            stack.pop_back();
            continue;
        }
        const NewDir* s = job.cell->dir;
        // The job moves on before the node is handled, so a skipped entry cannot be met again, and
        // job is not used after the push below, which may move it.
        job.cell = job.cell->next;
        --job.left;
        NewDir* into = job.into;
        if (!s || (s->fileType != kFolderType && s->fileType != kFileType))
            continue;
        NewDir* n = newNDir();
        n->fileType = s->fileType;
        n->pndirPointer = into;
        NewDirOps::setFileName(NewDirOps::fileNameOfDir(s), n);
        n->deleted = s->deleted;
        n->sectorsPerBlock = s->sectorsPerBlock;
        n->startSectorOffset = s->startSectorOffset;
        n->isFATEntry = s->isFATEntry;
        n->selected = s->selected;
        if (s->fileType == kFileType) {
            n->fileSize = s->fileSize;
            uint32_t copied = 0;
            for (const ExtP* e = s->extentList; e && copied < s->extentCount; e = e->next, ++copied)
                NewDirOps::addDataExtStartBlock(e->startBlock, e->blockCount, n);
            n->createDate = s->createDate;
            n->modDate = s->modDate;
            n->complete = s->complete;
            n->firstSectorByteOffset = s->firstSectorByteOffset;
            n->carvedEnd = s->carvedEnd;
            n->carvedConfirmed = s->carvedConfirmed;
            // Each file counts itself as one, so the pass below can simply add up fileCount for
            // files and folders alike.
            n->fileCount = 1;
            TreeViewingOps::addChild(n, forViewingTree, into);
            continue;
        }
        // The path names the folder's parents and leaves out its own name: Docs below Root gets
        // "1/Root", and a folder inside Docs gets "1/Root/Docs".
        std::u16string path = NewDirOps::pathNameOfDir(into);
        path += u'/';
        path += NewDirOps::fileNameOfDir(into);
        NewDirOps::setPathName(cutAtSurrogateSafe(std::move(path), kMaxInstalledPath), n);
        TreeViewingOps::addChild(n, forViewingTree, into);
        folders.push_back(n);
        stack.push_back({s->childList, s->childrenArrayCount, n});
    }
    // Freed only now, because the jobs on the stack pointed into its child lists.
    TreeBuildingOps::freeNDir(readRoot);

    // A folder's children come after it in pre-order, so walking the folders backwards sees
    // every sub-folder's sums before its parent's.
    std::unordered_set<const NewDir*> holdsDeletedFile;
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        NewDir* f = *it;
        uint64_t bytes = 0;
        uint32_t files = 0, entries = 0;
        bool deletedFile = false;
        uint32_t left = f->childrenArrayCount;
        for (const NewDirP* c = f->childList; c && left > 0; c = c->next, --left) {
            const NewDir* d = c->dir;
            // Saturating sums stay at the maximum instead of wrapping round to a small figure when
            // damaged records carry huge sizes.
            bytes = saturatingAdd(bytes, d->fileSize);
            files = saturatingAdd(files, d->fileCount);
            // A sub-folder adds its own entries plus itself: one file beside a folder of two files
            // makes 1 + (2 + 1) = 4.
            entries = saturatingAdd(entries, d->fileType == kFolderType ? saturatingAdd(d->childrenCount, 1u) : 1u);
            // For a sub-folder the set is asked, not its deleted flag, since that flag may have
            // been copied from the record of a folder that holds no deleted file.
            deletedFile = deletedFile || (d->fileType == kFileType ? d->deleted == 1 : holdsDeletedFile.count(d) > 0);
        }
        f->fileSize = bytes;
        f->fileCount = files;
        f->childrenCount = entries;
        // A deleted file at any depth marks all folders above it as deleted; a folder without one
        // keeps the flag it was copied with.
        if (deletedFile) {
            f->deleted = 1;
            holdsDeletedFile.insert(f);
        }
    }
    // Comes last, when the deleted marks of all folders are final.
    if (deletedLists)
        ResultTreeViews::rearrangeDeletedTree(root, forViewingTree);
    return root;
}

} // namespace result_tree_stream
