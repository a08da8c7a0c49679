#pragma once

#include <concepts>
#include <cstdint>
#include <utility>

#include "tree/FixedPool.h"

struct NewDir;
class Sig;

// An in-memory B-tree of order 5 (at most 4 items a node) that maps an unsigned key to a
// value. It only grows: an item is never removed; the tree is released as a whole.
//
// Item is a plain struct whose first field is `keyField` (unsigned); the value fields follow.
// Items live inside the nodes: insert() copies the item in, and a pointer from
// retrieveKeyField() or key() stays valid until the next insert() into the same tree.
//
// Optional hooks on Item:
//   static void retrieved(Item& stored);                       // on every successful lookup
//   static void duplicate(Item& stored, const Item& incoming);  // on inserting a present key
//
// The shape (which items share a node, the split points) is fixed by the insertion order, and
// walkers outside the tree rely on it: they start at root(), read count(), key(i), branch(i)
// and compare branches against the empty-branch sentinel (`gBTreeNilNode` and its kin).

template <typename Item> class BTreeNode {
public:
    using Key = decltype(Item::keyField);
    static constexpr int kMaxItems = 4;

    int32_t count() const { return count_; }
    Item* key(int index) { return &items_[index]; }
    const Item* key(int index) const { return &items_[index]; }
    // The subtree left of key(index); the sentinel in a leaf.
    BTreeNode* branch(int index) const;
    bool isLeaf() const { return leaf_ != 0; }

private:
    template <typename> friend class BTreeTable;

    int32_t count_;
    uint8_t leaf_;
    Item items_[kMaxItems];
};

// Inner nodes carry the five branches; leaves, most of the nodes, leave them out.
template <typename Item> struct BTreeInnerNode : BTreeNode<Item> {
    BTreeNode<Item>* branches[BTreeNode<Item>::kMaxItems + 1];
};

// The empty-branch sentinel: all 64 bits set.
template <typename Item> inline BTreeNode<Item>* bTreeNil() {
    return reinterpret_cast<BTreeNode<Item>*>(~uintptr_t{0});
}

template <typename Item> BTreeNode<Item>* BTreeNode<Item>::branch(int index) const {
    if (leaf_)
        return bTreeNil<Item>();
    return static_cast<const BTreeInnerNode<Item>*>(this)->branches[index];
}

template <typename Item> class BTreeTable {
public:
    using Node = BTreeNode<Item>;
    using Key = typename Node::Key;
    static_assert(std::unsigned_integral<Key>, "keys compare unsigned");

    BTreeTable() = default;
    ~BTreeTable() { releaseNodes(); }
    BTreeTable(const BTreeTable&) = delete;
    BTreeTable& operator=(const BTreeTable&) = delete;

    static Node* nil() { return bTreeNil<Item>(); }

    // Stores the item unless its key is present (then the first item stays). Counts every call.
    // True when the item was stored: a walk can keep its visited set here.
    bool insert(const Item& item);
    // The stored item with that key, or null.
    Item* retrieveKeyField(Key key);
    // The stored item with the smallest key not below key, or null. Counts no lookup.
    const Item* lowestKeyFrom(Key key) const;

    Node* root() const { return root_; }
    // The number of insert() calls made, rejected duplicates included.
    int64_t numItems() const { return numItems_; }

    // Visits every stored item (each node's items, then its branches). Iterative.
    template <typename F> void forEachItem(F&& visit);

    // Bytes held by the nodes (for the benchmarks).
    size_t reservedBytes() const { return leaves_.reservedBytes() + inners_.reservedBytes(); }

private:
    struct Found {
        int location;
        bool found;
    };
    static Found searchNodeForTarget(const Node* node, Key target);
    static void addItem(const Item& item, Node* newRight, Node* node, int location);
    Node* splitCurrentItem(const Item& item, Node* currentRight, Node* currentRoot, int location,
                           Item* newItem);
    Node* makeNode(bool leaf);
    template <typename F> void forEachNode(F&& visit);
    void releaseNodes();

    // Enough for any tree: every node below the root has at least 3 branches.
    static constexpr int kMaxDepth = 48;

    Node* root_ = nil();
    int64_t numItems_ = 0;
    FixedPool leaves_{sizeof(Node), 8};
    FixedPool inners_{sizeof(BTreeInnerNode<Item>), 4};
};

template <typename Item>
typename BTreeTable<Item>::Found BTreeTable<Item>::searchNodeForTarget(const Node* node, Key target) {
    if (target < node->items_[0].keyField)
        return {-1, false};
    int location = node->count_ - 1;
    while (node->items_[location].keyField > target && location > 0)
        --location;
    return {location, node->items_[location].keyField == target};
}

template <typename Item> typename BTreeTable<Item>::Node* BTreeTable<Item>::makeNode(bool leaf) {
    if (leaf) {
        auto* node = static_cast<Node*>(leaves_.allocate());
        node->leaf_ = 1;
        return node;
    }
    auto* node = static_cast<BTreeInnerNode<Item>*>(inners_.allocate());
    for (auto& b : node->branches)
        b = nil();
    return node;
}

template <typename Item>
void BTreeTable<Item>::addItem(const Item& item, Node* newRight, Node* node, int location) {
    for (int j = node->count_; j > location; --j)
        node->items_[j] = node->items_[j - 1];
    if (!node->leaf_) {
        auto* inner = static_cast<BTreeInnerNode<Item>*>(node);
        for (int j = node->count_; j > location; --j)
            inner->branches[j + 1] = inner->branches[j];
        inner->branches[location + 1] = newRight;
    }
    node->items_[location] = item;
    ++node->count_;
}

// Splits a full node around the incoming item: 5 items become 2 left, 1 moved up, 2 right.
template <typename Item>
typename BTreeTable<Item>::Node* BTreeTable<Item>::splitCurrentItem(const Item& item, Node* currentRight,
                                                                    Node* currentRoot, int location,
                                                                    Item* newItem) {
    const int median = location < 2 ? 2 : 3;
    Node* right = makeNode(currentRoot->leaf_ != 0);
    for (int j = median; j < Node::kMaxItems; ++j) {
        right->items_[j - median] = currentRoot->items_[j];
        if (!currentRoot->leaf_)
            static_cast<BTreeInnerNode<Item>*>(right)->branches[j - median + 1] =
                static_cast<BTreeInnerNode<Item>*>(currentRoot)->branches[j + 1];
    }
    right->count_ = Node::kMaxItems - median;
    currentRoot->count_ = median;
    if (location < 2)
        addItem(item, currentRight, currentRoot, location + 1);
    else
        addItem(item, currentRight, right, location - median + 1);
    *newItem = currentRoot->items_[currentRoot->count_ - 1];
    if (!currentRoot->leaf_)
        static_cast<BTreeInnerNode<Item>*>(right)->branches[0] =
            static_cast<BTreeInnerNode<Item>*>(currentRoot)->branches[currentRoot->count_];
    --currentRoot->count_;
    return right;
}

template <typename Item> bool BTreeTable<Item>::insert(const Item& item) {
    ++numItems_;
    if (root_ == nil()) {
        root_ = makeNode(true);
        root_->items_[0] = item;
        root_->count_ = 1;
        return true;
    }
    struct Step {
        Node* node;
        int location;
    };
    Step path[kMaxDepth];
    int depth = 0;
    Node* node = root_;
    for (;;) {
        Found f = searchNodeForTarget(node, item.keyField);
        if (f.found) {
            if constexpr (requires(Item & s, const Item& i) { Item::duplicate(s, i); })
                Item::duplicate(node->items_[f.location], item);
            return false;
        }
        path[depth++] = {node, f.location};
        if (node->leaf_)
            break;
        node = node->branch(f.location + 1);
    }
    // Push the item up the path while nodes are full.
    Item moving = item;
    Node* right = nil();
    while (depth > 0) {
        Step s = path[--depth];
        if (s.node->count_ < Node::kMaxItems) {
            addItem(moving, right, s.node, s.location + 1);
            return true;
        }
        Item up;
        right = splitCurrentItem(moving, right, s.node, s.location, &up);
        moving = up;
    }
    auto* newRoot = static_cast<BTreeInnerNode<Item>*>(makeNode(false));
    newRoot->count_ = 1;
    newRoot->items_[0] = moving;
    newRoot->branches[0] = root_;
    newRoot->branches[1] = right;
    root_ = newRoot;
    return true;
}

template <typename Item> Item* BTreeTable<Item>::retrieveKeyField(Key key) {
    Node* node = root_;
    while (node != nil()) {
        Found f = searchNodeForTarget(node, key);
        if (f.found) {
            Item* stored = &node->items_[f.location];
            if constexpr (requires(Item & s) { Item::retrieved(s); })
                Item::retrieved(*stored);
            return stored;
        }
        node = node->branch(f.location + 1);
    }
    return nullptr;
}

template <typename Item> const Item* BTreeTable<Item>::lowestKeyFrom(Key key) const {
    const Item* above = nullptr;
    for (const Node* node = root_; node != nil();) {
        const Found f = searchNodeForTarget(node, key);
        if (f.found)
            return &node->items_[f.location];
        // Everything in the branch below lies between the neighbours found here.
        if (f.location + 1 < node->count_)
            above = &node->items_[f.location + 1];
        node = node->branch(f.location + 1);
    }
    return above;
}

template <typename Item> template <typename F> void BTreeTable<Item>::forEachNode(F&& visit) {
    if (root_ == nil())
        return;
    // Depth-first; each level leaves at most 4 branches waiting.
    Node* stack[kMaxDepth * (Node::kMaxItems + 1)];
    int top = 0;
    stack[top++] = root_;
    while (top > 0) {
        Node* node = stack[--top];
        if (!node->leaf_)
            for (int i = node->count_; i >= 0; --i)
                stack[top++] = node->branch(i);
        visit(node); // last: it may release the node
    }
}

template <typename Item> template <typename F> void BTreeTable<Item>::forEachItem(F&& visit) {
    forEachNode([&](Node* node) {
        for (int i = 0; i < node->count_; ++i)
            visit(node->items_[i]);
    });
}

template <typename Item> void BTreeTable<Item>::releaseNodes() {
    forEachNode([this](Node* node) { (node->leaf_ ? leaves_ : inners_).release(node); });
    root_ = nil();
}

// ---- The variants ----

// Node ID -> result-tree node.
struct ItemType {
    uint32_t keyField;
    NewDir* dir;
};

// A set of 64-bit block or sector numbers that counts lookups per number.
struct ItemTypeUInt32 {
    uint64_t keyField;
    uint32_t retrieveCount;
    static void retrieved(ItemTypeUInt32& stored) { ++stored.retrieveCount; }
};

// Up to 8 signature header bytes read as one big-endian number -> signature (not owned).
// A header met again hands its signature to the stored one's extra signatures.
template <typename SigT> struct ItemTypeSigOf {
    uint64_t keyField;
    SigT* sig;
    static void duplicate(ItemTypeSigOf& stored, const ItemTypeSigOf& incoming) {
        if (incoming.sig && stored.sig)
            stored.sig->addToExtraExts(*incoming.sig);
    }
};
using ItemTypeSig = ItemTypeSigOf<Sig>;

// Orphan catalog entry by its own node ID, with the flags of the orphan passes.
struct ItemTypeOrph {
    uint32_t keyField;
    NewDir* dir;
    uint8_t alreadyPolled;
    uint8_t parentFoundInBtree;
};

// Stored node key -> rebuilt node.
struct ItemTypeUInt64_NDIR {
    uint64_t keyField;
    NewDir* dir;
};

using NodeType = BTreeNode<ItemType>;
using NodeTypeUInt32 = BTreeNode<ItemTypeUInt32>;
using NodeTypeSig = BTreeNode<ItemTypeSig>;
using NodeTypeOrph = BTreeNode<ItemTypeOrph>;
using NodeTypeUInt64_NDIR = BTreeNode<ItemTypeUInt64_NDIR>;

using BTreeTableClass = BTreeTable<ItemType>;
using BTreeTableClassUInt32 = BTreeTable<ItemTypeUInt32>;
using BTreeTableClassSig = BTreeTable<ItemTypeSig>;
using BTreeTableClassUInt64_NDIR = BTreeTable<ItemTypeUInt64_NDIR>;

class BTreeTableClassOrph : public BTreeTable<ItemTypeOrph> {
public:
    // Whether a placement by the orphan passes adds to the Volume's counters.
    uint8_t incrementData() const { return incrementData_; }
    void setIncrementData(uint8_t v) { incrementData_ = v; }
    uint8_t showVolNameOnly() const { return showVolNameOnly_; }
    void setShowVolNameOnly(uint8_t v) { showVolNameOnly_ = v; }

private:
    uint8_t incrementData_ = 0;
    uint8_t showVolNameOnly_ = 0;
};
