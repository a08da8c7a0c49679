#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tree/CheckController.h"
#include "tree/TreeBuilder.h"

namespace {

// Root
//  +- A
//  |   +- B
//  |   |   +- f1
//  |   |   +- f2 (deleted)
//  |   +- f3
//  +- C (empty)
struct MarkTree : TreeBuilder {
    std::map<std::string, NewDir*> byName;
    MarkTree() {
        byName["Root"] = root;
        byName["A"] = folder(root, u"A");
        byName["B"] = folder(byName["A"], u"B");
        byName["f1"] = file(byName["B"], u"f1");
        byName["f2"] = file(byName["B"], u"f2", true);
        byName["f3"] = file(byName["A"], u"f3");
        byName["C"] = folder(root, u"C");
    }
    std::set<std::string> marked() const {
        std::set<std::string> out;
        for (auto& [name, d] : byName)
            if (d->selected)
                out.insert(name);
        return out;
    }
};

TEST(CheckController, MarksSpreadDownAndUpAsTabled) {
    struct Action {
        const char* node;
        uint8_t flag;
    };
    struct Case {
        const char* what;
        std::vector<Action> actions;
        std::set<std::string> marked;
        std::map<std::string, int> shown; // check-box state: 1 all, 0 none, -1 mixed
    };
    const Case cases[] = {
        {"a file marks its folders up to Root, no sibling",
         {{"f1", 1}},
         {"Root", "A", "B", "f1"},
         {{"B", -1}, {"A", -1}, {"f1", 1}, {"f2", 0}}},
        {"a folder shows fully marked only when all below are",
         {{"f1", 1}, {"f2", 1}},
         {"Root", "A", "B", "f1", "f2"},
         {{"B", 1}, {"A", -1}}},
        {"unmarking the only mark clears all four", {{"f1", 1}, {"f1", 0}}, {}, {{"B", 0}, {"Root", 0}}},
        {"one of two marked files unmarked keeps the folders",
         {{"f1", 1}, {"f2", 1}, {"f1", 0}},
         {"Root", "A", "B", "f2"},
         {{"B", -1}}},
        {"a folder marks its subtree", {{"B", 1}}, {"Root", "A", "B", "f1", "f2"}, {{"B", 1}, {"A", -1}}},
        {"unmarking a folder clears it and empty ancestors", {{"B", 1}, {"B", 0}}, {}, {{"A", 0}}},
        {"an ancestor with another mark below stays",
         {{"f3", 1}, {"B", 1}, {"B", 0}},
         {"Root", "A", "f3"},
         {{"A", -1}, {"B", 0}}},
        {"unmarking one child of a marked folder leaves it partly marked",
         {{"A", 1}, {"f1", 0}},
         {"Root", "A", "B", "f2", "f3"},
         {{"A", -1}, {"B", -1}, {"f3", 1}}},
        {"an empty folder marks itself and its ancestors",
         {{"C", 1}},
         {"Root", "C"},
         {{"C", 1}, {"Root", -1}}},
        {"Root marks everything",
         {{"Root", 1}},
         {"Root", "A", "B", "C", "f1", "f2", "f3"},
         {{"Root", 1}, {"A", 1}}},
        {"any other flag does nothing", {{"f1", 2}, {"A", 255}}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MarkTree t;
        for (const Action& a : c.actions)
            CheckController(t.byName.at(a.node), a.flag).run();
        EXPECT_EQ(t.marked(), c.marked);
        for (auto& [name, state] : c.shown)
            EXPECT_EQ(CheckController::markStateOfDir(t.byName.at(name)), state) << name;
    }
}

TEST(CheckController, DeletedOnlyViewMarksTheShownEntriesOnly) {
    MarkTree t;
    NewDir* b = t.byName["B"];
    TreeViewingOps::swapChildrenArrayOfDir(b);
    b->showsDeleted = 1;
    CheckController(b, 1).run();
    EXPECT_EQ(t.marked(), (std::set<std::string>{"Root", "A", "B", "f2"}));
    CheckController(t.byName["f2"], 0).run();
    EXPECT_EQ(t.marked(), (std::set<std::string>{}));
}

TEST(CheckController, NodeOfNoKnownKindShowsNoState) {
    NewDir* odd = newNDir();
    odd->fileType = 9;
    EXPECT_EQ(CheckController::markStateOfDir(odd), std::nullopt);
    TreeBuildingOps::freeNDir(odd);
}

// Every walk over the tree is iterative: a chain as deep as a damaged disk can make is built,
// indexed, marked, counted, unmarked and freed without running out of stack.
TEST(TreeWalks, ChainOfTwoHundredThousandFoldersNeedsNoDeepStack) {
    constexpr uint32_t kDepth = 200000;
    BTreeTableClass btree;
    NewDir* root = newNDir();
    root->fileType = kFolderType;
    root->nodeID = kRootNodeID;
    root->childBTree = &btree;
    btree.insert(ItemType{kRootNodeID, root});
    std::vector<NewDir*> chain{root};
    for (uint32_t i = 1; i <= kDepth; ++i) {
        NewDir* d = newNDir();
        d->fileType = kFolderType;
        d->nodeID = 100 + i;
        d->pndirPointer = chain.back();
        d->childBTree = &btree;
        NewDirOps::setFileName(u"level", d);
        TreeBuildingOps::addChildUpdateBTree(d, chain.back());
        chain.push_back(d);
    }
    NewDir* leaf = newNDir();
    leaf->fileType = kFileType;
    leaf->nodeID = 99;
    leaf->pndirPointer = chain.back();
    NewDirOps::addDataExtStartBlock(1, 1, leaf);
    TreeBuildingOps::addChildUpdateBTree(leaf, chain.back());
    for (uint32_t i = 0; i <= kDepth; ++i)
        chain[i]->childrenCount = kDepth - i + 1;
    EXPECT_EQ(btree.retrieveKeyField(100 + kDepth)->dir, chain.back());

    TreeBuildingOps::fillChildrenDirectArrays(root);
    EXPECT_EQ(TreeViewingOps::childAtIndex_(0, chain[kDepth / 2]), chain[kDepth / 2 + 1]);

    CheckController(root, 1).run();
    EXPECT_EQ(NewDirOps::childrenSelectedOfDir(root), kDepth + 1);
    EXPECT_EQ(CheckController::markStateOfDir(root), 1);

    CheckController(leaf, 0).run(); // every folder above is left with nothing marked
    EXPECT_EQ(NewDirOps::childrenSelectedOfDir(root), 0u);
    EXPECT_EQ(root->selected, 0);

    CheckController(leaf, 1).run();
    EXPECT_EQ(NewDirOps::childrenSelectedOfDir(root), kDepth + 1);
    CheckController(chain[1], 0).run();
    EXPECT_EQ(root->selected, 0);
    EXPECT_EQ(leaf->selected, 0);

    TreeViewingOps::freeNDir(&root);
    EXPECT_EQ(root, nullptr);
}

} // namespace
