#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "common/Globals.h"
#include "tree/BTreeTableClass.h"

namespace {

// Stands in for the signature class: records what a duplicate header handed over.
struct FakeSig {
    int id = 0;
    std::vector<int> extra;
    void addToExtraExts(const FakeSig& s) { extra.push_back(s.id); }
};
using FakeSigItem = ItemTypeSigOf<FakeSig>;
using FakeSigTree = BTreeTable<FakeSigItem>;

template <typename Item> std::vector<uint64_t> keysOf(const BTreeNode<Item>* node) {
    std::vector<uint64_t> keys;
    for (int i = 0; i < node->count(); ++i)
        keys.push_back(node->key(i)->keyField);
    return keys;
}

// Checks the shape every insertion order must keep and returns the keys in order.
template <typename Item>
void checkShape(BTreeNode<Item>* node, bool isRoot, int depth, int& leafDepth, std::vector<uint64_t>& out) {
    ASSERT_GE(node->count(), isRoot ? 1 : 2);
    ASSERT_LE(node->count(), 4);
    for (int i = 0; i + 1 < node->count(); ++i)
        ASSERT_LT(node->key(i)->keyField, node->key(i + 1)->keyField);
    if (node->isLeaf()) {
        for (int i = 0; i <= 4; ++i)
            ASSERT_EQ(node->branch(i), BTreeTable<Item>::nil());
        if (leafDepth < 0)
            leafDepth = depth;
        ASSERT_EQ(depth, leafDepth) << "leaves at different depths";
        for (int i = 0; i < node->count(); ++i)
            out.push_back(node->key(i)->keyField);
        return;
    }
    for (int i = 0; i <= node->count(); ++i) {
        ASSERT_NE(node->branch(i), BTreeTable<Item>::nil());
        checkShape(node->branch(i), false, depth + 1, leafDepth, out);
        if (i < node->count())
            out.push_back(node->key(i)->keyField);
    }
}

template <typename Tree> std::vector<uint64_t> inOrder(Tree& tree) {
    std::vector<uint64_t> out;
    if (tree.root() == Tree::nil())
        return out;
    int leafDepth = -1;
    checkShape(tree.root(), true, 0, leafDepth, out);
    return out;
}

TEST(BTreeTableClass, SplitsFiveItemsIntoTwoOneTwo) {
    struct Case {
        const char* name;
        std::vector<uint32_t> order;
    };
    const Case cases[] = {{"ascending", {1, 2, 3, 4, 5}}, {"descending", {5, 4, 3, 2, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BTreeTableClass tree;
        for (uint32_t k : c.order)
            EXPECT_TRUE(tree.insert(ItemType{k, nullptr}));
        NodeType* root = tree.root();
        ASSERT_FALSE(root->isLeaf());
        EXPECT_EQ(keysOf(root), (std::vector<uint64_t>{3}));
        EXPECT_EQ(keysOf(root->branch(0)), (std::vector<uint64_t>{1, 2}));
        EXPECT_EQ(keysOf(root->branch(1)), (std::vector<uint64_t>{4, 5}));
        EXPECT_EQ(root->branch(2), gBTreeNilNode);
        EXPECT_EQ(root->branch(0)->branch(0), gBTreeNilNode);
    }
}

TEST(BTreeTableClass, SplitsAnInnerNodeTheSameWay) {
    // Ascending keys leave every left node with 2 items; the 17th key splits the full root.
    BTreeTableClass tree;
    for (uint32_t k = 1; k <= 17; ++k)
        tree.insert(ItemType{k, nullptr});
    NodeType* root = tree.root();
    EXPECT_EQ(keysOf(root), (std::vector<uint64_t>{9}));
    EXPECT_EQ(keysOf(root->branch(0)), (std::vector<uint64_t>{3, 6}));
    EXPECT_EQ(keysOf(root->branch(1)), (std::vector<uint64_t>{12, 15}));
    EXPECT_EQ(keysOf(root->branch(1)->branch(2)), (std::vector<uint64_t>{16, 17}));
    EXPECT_EQ(inOrder(tree).size(), 17u);
}

TEST(BTreeTableClass, DuplicateIsCountedButTheFirstStays) {
    NewDir* first = reinterpret_cast<NewDir*>(uintptr_t{0x1000});
    NewDir* second = reinterpret_cast<NewDir*>(uintptr_t{0x2000});
    BTreeTableClass tree;
    EXPECT_TRUE(tree.insert(ItemType{42, first}));
    EXPECT_FALSE(tree.insert(ItemType{42, second})); // told, so that a walk can stop at a node met before
    EXPECT_EQ(tree.numItems(), 2);
    ASSERT_NE(tree.retrieveKeyField(42), nullptr);
    EXPECT_EQ(tree.retrieveKeyField(42)->dir, first);
    EXPECT_EQ(inOrder(tree), (std::vector<uint64_t>{42}));
}

TEST(BTreeTableClass, EmptyTreeHasTheSentinelRootAndFindsNothing) {
    BTreeTableClass base;
    BTreeTableClassUInt32 uint32;
    BTreeTableClassSig sig;
    BTreeTableClassOrph orph;
    BTreeTableClassUInt64_NDIR ndir;
    EXPECT_EQ(base.root(), gBTreeNilNode);
    EXPECT_EQ(uint32.root(), gBTreeUInt32NilNode);
    EXPECT_EQ(sig.root(), gBTreeSigNilNode);
    EXPECT_EQ(orph.root(), gBTreeOrphNilNode);
    EXPECT_EQ(ndir.root(), gBTreeUInt64NDirNilNode);
    EXPECT_EQ(base.retrieveKeyField(2), nullptr);
    EXPECT_EQ(uint32.retrieveKeyField(2), nullptr);
    EXPECT_EQ(base.numItems(), 0);
}

TEST(BTreeTableClass, KeysCompareUnsigned) {
    BTreeTableClass narrow;
    for (uint32_t k : {0xFFFFFFFFu, 1u, 0x80000000u})
        narrow.insert(ItemType{k, nullptr});
    EXPECT_EQ(inOrder(narrow), (std::vector<uint64_t>{1, 0x80000000u, 0xFFFFFFFFu}));

    BTreeTableClassUInt64_NDIR wide;
    for (uint64_t k : {0x8000000000000000ull, 1ull, 0xFFFFFFFFFFFFFFFFull, 0x7FFFFFFFFFFFFFFFull})
        wide.insert(ItemTypeUInt64_NDIR{k, nullptr});
    EXPECT_EQ(inOrder(wide), (std::vector<uint64_t>{1, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull,
                                                    0xFFFFFFFFFFFFFFFFull}));
    EXPECT_NE(wide.retrieveKeyField(0x8000000000000000ull), nullptr);
}

TEST(BTreeTableClassUInt32, CountsLookupsOfAStoredKeyOnly) {
    BTreeTableClassUInt32 tree;
    tree.insert(ItemTypeUInt32{0x100000000ull, 0});
    tree.insert(ItemTypeUInt32{7, 0});
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(tree.retrieveKeyField(0x100000000ull), nullptr);
    EXPECT_EQ(tree.retrieveKeyField(8), nullptr);
    EXPECT_EQ(tree.retrieveKeyField(0x100000000ull)->retrieveCount, 4u);
    EXPECT_EQ(tree.retrieveKeyField(7)->retrieveCount, 1u);
}

TEST(BTreeTableClassSig, DuplicateHeaderJoinsTheStoredSignatureExtras) {
    FakeSig a{1, {}}, b{2, {}}, c{3, {}};
    FakeSigTree tree;
    tree.insert(FakeSigItem{0xFFD8FF, &a});
    tree.insert(FakeSigItem{0xFFD8FF, &b});
    tree.insert(FakeSigItem{0xFFD8FF, nullptr});
    tree.insert(FakeSigItem{0x89504E47, &c});
    FakeSigItem* found = tree.retrieveKeyField(0xFFD8FF);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->sig, &a);
    EXPECT_EQ(a.extra, (std::vector<int>{2}));
    EXPECT_TRUE(b.extra.empty());
    tree.retrieveKeyField(0xFFD8FF);
    EXPECT_EQ(a.extra.size(), 1u) << "a lookup adds nothing";
    EXPECT_EQ(tree.numItems(), 4);
}

TEST(BTreeTableClassOrph, CarriesItsFlags) {
    BTreeTableClassOrph tree;
    tree.setIncrementData(1);
    tree.setShowVolNameOnly(1);
    tree.insert(ItemTypeOrph{30, nullptr, 0, 0});
    ItemTypeOrph* item = tree.retrieveKeyField(30);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->alreadyPolled, 0);
    item->alreadyPolled = 1;
    item->parentFoundInBtree = 1;
    EXPECT_EQ(tree.retrieveKeyField(30)->alreadyPolled, 1);
    EXPECT_EQ(tree.incrementData(), 1);
    EXPECT_EQ(tree.showVolNameOnly(), 1);
}

// Differential test of each variant against std::map: inserts (many of them duplicates),
// lookups of present and absent keys, lookup counts, duplicate hand-over, and the final shape.
template <typename Tree, typename Item> void runAgainstMap(uint64_t keyMask, uint32_t seed) {
    std::mt19937_64 rng(seed);
    Tree tree;
    std::map<uint64_t, uint32_t> expected; // key -> lookups (or sig id)
    std::vector<FakeSig> sigs(100000);
    int64_t inserts = 0;
    for (int op = 0; op < 100000; ++op) {
        // A narrow key range half the time so that duplicates and hits are frequent.
        uint64_t key = (rng() & 1) ? rng() % 5000 : rng();
        key &= keyMask;
        if (rng() % 3 != 0) {
            Item item{};
            item.keyField = static_cast<decltype(item.keyField)>(key);
            if constexpr (std::is_same_v<Item, FakeSigItem>) {
                sigs[op].id = op;
                item.sig = &sigs[op];
            }
            bool stored = false;
            if constexpr (std::is_same_v<Item, FakeSigItem>)
                stored = expected.emplace(key, static_cast<uint32_t>(op)).second;
            else
                stored = expected.emplace(key, 0).second;
            ASSERT_EQ(tree.insert(item), stored) << "key " << key;
            ++inserts;
        } else {
            const Item* from = std::as_const(tree).lowestKeyFrom(static_cast<decltype(Item::keyField)>(key));
            const auto at = expected.lower_bound(key);
            ASSERT_EQ(from != nullptr, at != expected.end()) << "from key " << key;
            if (from) {
                ASSERT_EQ(from->keyField, at->first) << "from key " << key;
            }
            Item* found = tree.retrieveKeyField(static_cast<decltype(Item::keyField)>(key));
            auto it = expected.find(key);
            ASSERT_EQ(found != nullptr, it != expected.end()) << "key " << key;
            if (!found)
                continue;
            ASSERT_EQ(found->keyField, key);
            if constexpr (std::is_same_v<Item, ItemTypeUInt32>) {
                ASSERT_EQ(found->retrieveCount, ++it->second);
            }
            if constexpr (std::is_same_v<Item, FakeSigItem>) {
                ASSERT_EQ(found->sig->id, static_cast<int>(it->second)) << "the first signature stays";
            }
        }
    }
    EXPECT_EQ(tree.numItems(), inserts);
    std::vector<uint64_t> want;
    for (auto& [k, v] : expected)
        want.push_back(k);
    EXPECT_EQ(inOrder(tree), want);
    size_t visited = 0;
    tree.forEachItem([&](Item&) { ++visited; });
    EXPECT_EQ(visited, expected.size());
    if constexpr (std::is_same_v<Item, FakeSigItem>) {
        size_t extras = 0;
        for (auto& s : sigs)
            extras += s.extra.size();
        EXPECT_EQ(extras, static_cast<size_t>(inserts) - expected.size());
    }
}

TEST(BTreeTableClass, AgreesWithStdMapOverRandomOperations) {
    runAgainstMap<BTreeTableClass, ItemType>(0xFFFFFFFFull, 1);
    runAgainstMap<BTreeTableClassUInt32, ItemTypeUInt32>(~0ull, 2);
    runAgainstMap<FakeSigTree, FakeSigItem>(~0ull, 3);
    runAgainstMap<BTreeTableClassOrph, ItemTypeOrph>(0xFFFFFFFFull, 4);
    runAgainstMap<BTreeTableClassUInt64_NDIR, ItemTypeUInt64_NDIR>(~0ull, 5);
}

} // namespace
