/*
 * Collects inodes, file extents and volume superblocks from APFS blocks and sorts them into
 * volumes at the end. addNode and addVolumeSuperblock only record what a block holds, keeping node
 * copies apart by object ID and transaction, since the owning volume is not yet known. takeVolumes
 * then walks the child links from the volumes' roots to assign nodes, picks one copy of each inode
 * and extent per volume, and marks items outside the current tree as deleted. It empties the
 * collected maps, so it belongs after the last block; the figures stay.
 */
#include "filesystems/apfs/ApfsHarvest.h"

#include <algorithm>
#include <deque>
#include <unordered_set>
#include <variant>

#include "formats/apfs/ApfsObj.h"
#include "formats/apfs/ApfsSuperblock.h"

namespace {

Item::Type typeOf(const JInodeValT& inode) {
    if ((inode.mode & kModeTypeMask) != 0)
        return (inode.mode & kModeTypeMask) == kModeDirectory ? Item::Type::Folder : Item::Type::File;
    // No type in the mode: a folder carries only its name field, a file its data stream too.
    return inode.xfields.xf_num_exts == 1 ? Item::Type::Folder : Item::Type::File;
}

} // namespace

void ApfsHarvest::addNode(std::span<const uint8_t> block) {
    const std::optional<Obj> obj = Obj::initWithObjBlock(block);
    if (!obj || !obj->body)
        return;
    const ObjPhys& h = obj->hdr;
    // Only file-system tree nodes whose flags equal kObjVirtual pass; object maps and other trees
    // hold no files.
    if (h.getSubType() != kObjectTypeFsTree || h.getFlags() != kObjVirtual)
        return;
    const BtreeNodePhysT& node = *obj->body;
    ++figures_.nodes;
    const Copy from{h.o_oid, h.o_xid};
    // The highest transaction met for each node ID, whatever the order of the blocks; takeVolumes
    // uses it to tell current copies from old ones.
    const auto [newest, fresh] = newestXid_.try_emplace(from.oid, from.xid);
    if (!fresh && from.xid > newest->second)
        newest->second = from.xid;
    // Keys the header claims beyond the entries the node offers: 40 claimed and 37 offered count
    // as 3 refused.
    figures_.refusedSlots += node.getBtn_Keys() - node.entryCount();

    if (!node.isLeaf()) {
        // Child lists are kept per copy, because the old ones help assign old nodes to a volume
        // while only the newest ones define the current tree.
        std::vector<OidT>& kids = children_[{from.oid, from.xid}];
        kids.clear(); // the same copy met twice holds the same children
        for (uint32_t i = 0; i < node.entryCount(); ++i) {
            const std::optional<NodeEntry> e = node.entry(i);
            if (!e) {
                ++figures_.refusedSlots;
                continue;
            }
            if (const auto* child = std::get_if<PointerValT>(&e->getObjectValue()))
                kids.push_back(child->getPointerVal());
        }
        return;
    }
    // A root that is not a leaf cannot be level 0: the header contradicts itself.
    if (node.getBtn_flags() == kBtnodeRoot)
        return;

    for (uint32_t i = 0; i < node.entryCount(); ++i) {
        const std::optional<NodeEntry> e = node.entry(i);
        if (!e) {
            ++figures_.refusedSlots;
            continue;
        }
        const uint8_t type = e->getJ_Key_t().getObj_type();
        const uint64_t id = e->getJ_Key_t().getObj_id();
        if (type == kApfsTypeFileExtent) {
            const auto* key = std::get_if<JExtentKeyT>(&e->getObjectKey());
            const auto* value = std::get_if<JExtentValT>(&e->getObjectValue());
            if (!key || !value)
                continue;
            ++figures_.extents;
            const ApfsExtent extent{key->getJExtentKeyTOffset(), value->getPhys_block_num(), value->getLen()};
            // The node ID is part of the key because file IDs repeat between volumes. The same
            // file and offset found in two nodes stay apart until takeVolumes knows which volume
            // each node belongs to.
            const auto [at, added] = extents_.try_emplace({id, extent.offset, from.oid}, ExtentCopy{extent, from});
            if (!added && newer(from, at->second.from))
                at->second = ExtentCopy{extent, from};
        } else if (type == kApfsTypeInode) {
            const auto* inode = std::get_if<JInodeValT>(&e->getObjectValue());
            if (!inode)
                continue;
            ++figures_.inodes;
            Item item;
            for (const XfField& field : inode->getJInodeValT_xfields().getXfBlobT_xf()) {
                if (const auto* name = std::get_if<XfName>(&field))
                    item.name = name->getXfName();
                else if (const auto* size = std::get_if<XfSize>(&field))
                    item.file_size = size->getXfSize();
            }
            // Without its name an inode cannot be shown.
            if (item.name.empty())
                continue;
            item.node_id = id;
            item.parent = inode->getJInodeValT_parent_id();
            item.private_id = inode->getJInodeValT_private_id();
            item.creationtime = inode->create_time;
            item.modificationtime = inode->getJInodeValT_mod_time();
            item.accesstime = inode->getJInodeValT_access_time();
            item.type = typeOf(*inode);
            if (item.type == Item::Type::Folder)
                item.file_size = 0;
            keepItem(std::move(item), from);
        }
    }
}

// Keeps one copy per inode and node, the newer one. The figures grow only when the pair is first
// met, so an inode found in two nodes counts twice, while another copy of the same node adds
// nothing.
void ApfsHarvest::keepItem(Item item, Copy from) {
    const auto [at, added] = items_.try_emplace({item.node_id, from.oid});
    if (added) {
        ++(item.type == Item::Type::Folder ? figures_.folders : figures_.files);
        at->second = ItemCopy{std::move(item), from};
    } else if (newer(from, at->second.from)) {
        at->second = ItemCopy{std::move(item), from};
    }
}

void ApfsHarvest::addVolumeSuperblock(std::span<const uint8_t> block) {
    const std::optional<ApfsSuperblockT> sb = ApfsSuperblockT::initWithApfsSuperblockBlock(block);
    if (!sb)
        return;
    ++figures_.superblocks;
    // Superblock copies of one volume share its UUID, whatever their transaction.
    auto it = std::find_if(volumes_.begin(), volumes_.end(),
                           [&](const VolumeCopies& v) { return v.uuid == sb->apfs_vol_uuid; });
    if (it == volumes_.end()) {
        volumes_.push_back(VolumeCopies{});
        it = volumes_.end() - 1;
        it->uuid = sb->apfs_vol_uuid;
    }
    // Roots of older copies are kept as well, so that nodes only an earlier tree reached can still
    // be assigned to the volume.
    if (std::find(it->roots.begin(), it->roots.end(), sb->apfs_root_tree_oid) == it->roots.end())
        it->roots.push_back(sb->apfs_root_tree_oid);
    // Zero means that no copy was recorded yet. Name, index and root move together, so they
    // describe one and the same state.
    if (it->newest == 0 || sb->apfs_o.o_xid > it->newest) {
        it->newest = sb->apfs_o.o_xid;
        it->newestRoot = sb->apfs_root_tree_oid;
        it->index = sb->apfs_fs_index;
        it->name = sb->apfs_volname;
    }
}

std::vector<ApfsVolumeHarvest> ApfsHarvest::takeVolumes() {
    // Sorted before anything refers to a volume by position. The order also settles ownership: a
    // node that two volumes reach goes to the earlier one. The UUID breaks ties, so the result
    // does not depend on the order of the blocks.
    std::sort(volumes_.begin(), volumes_.end(), [](const VolumeCopies& a, const VolumeCopies& b) {
        return a.index != b.index ? a.index < b.index : a.uuid < b.uuid;
    });
    const size_t known = volumes_.size();

    // Every child id any copy of an index node names, per node id.
    std::unordered_map<OidT, std::vector<OidT>> kids;
    for (const auto& [copy, children] : children_) {
        std::vector<OidT>& all = kids[copy.first];
        all.insert(all.end(), children.begin(), children.end());
    }
    // Each node id belongs to the first volume whose tree reaches it. The visited map ends
    // cycles of child links.
    std::unordered_map<OidT, size_t> volumeOf;
    for (size_t v = 0; v < known; ++v) {
        std::deque<OidT> todo(volumes_[v].roots.begin(), volumes_[v].roots.end());
        while (!todo.empty()) {
            const OidT oid = todo.front();
            todo.pop_front();
            // A failed insert means that the node was already reached, by this volume or an
            // earlier one, so its children are not queued again.
            if (!volumeOf.emplace(oid, v).second)
                continue;
            if (const auto it = kids.find(oid); it != kids.end())
                todo.insert(todo.end(), it->second.begin(), it->second.end());
        }
    }
    kids.clear();

    // The current nodes: from each volume's newest root, through the newest copies.
    std::unordered_set<OidT> current;
    std::vector<bool> reachKnown(known, false);
    for (size_t v = 0; v < known; ++v) {
        // Whether the newest root was collected at all. Without it the walk below reaches nothing,
        // which must not be read as everything being deleted.
        reachKnown[v] = newestXid_.count(volumes_[v].newestRoot) != 0;
        std::deque<OidT> todo{volumes_[v].newestRoot};
        while (!todo.empty()) {
            const OidT oid = todo.front();
            todo.pop_front();
            const auto newest = newestXid_.find(oid);
            if (newest == newestXid_.end() || !current.insert(oid).second)
                continue;
            // Only the children of the newest copy are followed; an older copy may name nodes that
            // have since left the tree.
            if (const auto it = children_.find({oid, newest->second}); it != children_.end())
                todo.insert(todo.end(), it->second.begin(), it->second.end());
        }
    }
    const bool anyReach = std::find(reachKnown.begin(), reachKnown.end(), true) != reachKnown.end();

    // Nodes no volume reaches: the one volume's when there is one, else a volume of their own.
    const size_t unknown = known <= 1 ? 0 : known;
    // With two known volumes there are three slots, and slot 2 takes the unreached nodes, without
    // a name and not marked known. With one volume or none, slot 0 takes everything.
    std::vector<ApfsVolumeHarvest> out(known <= 1 ? 1 : known + 1);
    for (size_t v = 0; v < known; ++v) {
        out[v].name = volumes_[v].name;
        out[v].known = true;
    }
    auto groupOf = [&](OidT oid) {
        const auto it = volumeOf.find(oid);
        return it == volumeOf.end() ? unknown : it->second;
    };
    // A copy is current when it is the newest of its node and the walk from the newest roots
    // reached that node. Where no root was collected the second test is dropped, and being the
    // newest copy is enough.
    auto isCurrent = [&](Copy c, size_t group) {
        const auto newest = newestXid_.find(c.oid);
        if (newest == newestXid_.end() || newest->second != c.xid)
            return false;
        const bool reachable = group < known ? reachKnown[group] : anyReach;
        return !reachable || current.count(c.oid) != 0;
    };

    struct Chosen {
        const ItemCopy* copy;
        bool current;
    };
    // Chosen points into items_, so items_ may be cleared only after the picked items have been
    // copied out.
    std::vector<std::unordered_map<uint64_t, Chosen>> chosen(out.size());
    for (const auto& [key, copy] : items_) {
        const size_t g = groupOf(copy.from.oid);
        const bool cur = isCurrent(copy.from, g);
        const auto [at, added] = chosen[g].try_emplace(key.first, Chosen{&copy, cur});
        // An inode can sit in several nodes of a volume, for instance after a node was split. The
        // newer copy wins; at equal transactions a current copy replaces one that is not, so a
        // live file is not shown as deleted.
        if (!added && (newer(copy.from, at->second.copy->from) ||
                       (copy.from.xid == at->second.copy->from.xid && cur && !at->second.current)))
            at->second = Chosen{&copy, cur};
    }
    for (size_t g = 0; g < out.size(); ++g) {
        for (const auto& [inode, c] : chosen[g]) {
            Item item = c.copy->item;
            item.deleted = c.current ? 0 : 1;
            out[g].items.emplace(inode, std::move(item));
        }
    }
    chosen.clear();
    items_.clear();

    std::vector<std::unordered_map<std::pair<uint64_t, uint64_t>, const ExtentCopy*, PairHash>> newestExtent(
        out.size());
    for (const auto& [key, copy] : extents_) {
        // One extent per file and offset in each volume, from the newest copy. Unlike items,
        // extents carry no deleted mark, and an offset that only an old node holds is kept. The
        // map points into extents_, which is cleared afterwards.
        const auto [at, added] = newestExtent[groupOf(copy.from.oid)].try_emplace({key.a, key.b}, &copy);
        if (!added && newer(copy.from, at->second->from))
            at->second = &copy;
    }
    for (size_t g = 0; g < out.size(); ++g) {
        for (const auto& [key, copy] : newestExtent[g])
            out[g].extents[key.first].push_back(copy->extent);
        // The hash map yields the extents in no particular order, so each file's list is sorted by
        // its logical offset.
        for (auto& [id, list] : out[g].extents)
            std::sort(list.begin(), list.end(),
                      [](const ApfsExtent& a, const ApfsExtent& b) { return a.offset < b.offset; });
    }
    newestExtent.clear();
    extents_.clear();
    children_.clear();
    newestXid_.clear();
    volumes_.clear();
    return out;
}
