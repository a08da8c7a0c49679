/*
 * Tests the signature model in memory: how a Sig packs its header and works out its size budget,
 * what copies of a Sig or SigNode keep and drop, and how marks spread between a category and its
 * file types. `Tree` supplies linked nodes for the tests of counts, node copies and marks. The
 * marking tests run CheckControllerSig on those nodes and read the result back through `marks` as
 * one row of numbers.
 */
#include <gtest/gtest.h>

#include "signatures/CheckControllerSig.h"
#include "signatures/Sig.h"
#include "signatures/SigNode.h"

namespace {

// The preinstalled flag set here is what `containsPreInstalledChildren` of the category is later
// expected to report.
std::shared_ptr<SigNode> fileType(const std::string& name) {
    auto n = std::make_shared<SigNode>();
    n->setFileTypeSigNode(SigNodeFileType);
    n->setCategory("Images");
    Sig s;
    s.setSoftware(name);
    s.setPreInstalled(true);
    n->setSig(s);
    return n;
}

// Two categories of five and two file types, parents set as the loader sets them.
struct Tree {
    // Holds the nodes alive. A node's parent is a plain pointer, good only as long as this tree
    // exists.
    SigNode::List categories;
    Tree() {
        for (int c = 0; c < 2; ++c) {
            auto cat = std::make_shared<SigNode>();
            cat->setFileTypeSigNode(SigNodeCategory);
            for (int i = 0; i < (c == 0 ? 5 : 2); ++i)
                cat->addChild(fileType("T" + std::to_string(c) + std::to_string(i)));
            categories.push_back(cat);
        }
        setParentsAndPreInstalledFlags(categories);
    }
    SigNode& cat(int c) { return *categories[c]; }
    SigNode& type(int c, int i) { return *(*categories[c]->children())[i]; }
    // The category's own mark comes first, so category 0 gives six numbers and category 1 gives
    // three.
    std::vector<int> marks(int c) {
        std::vector<int> m{cat(c).selected()};
        for (auto& k : *cat(c).children())
            m.push_back(k->selected());
        return m;
    }
};

TEST(SigModel, HeaderBytesLieInTheLowOrderBytes) {
    Sig s;
    ASSERT_TRUE(s.setHeaderBytes({0x47, 0x49, 0x46}));
    EXPECT_EQ(s.header(), 0x474946u);
    EXPECT_EQ(s.headerLength(), 3);
    EXPECT_EQ(s.headerBytes(), (std::vector<uint8_t>{0x47, 0x49, 0x46}));
    // Nine bytes exceed the eight a header can hold, and an empty header is refused as well.
    // Neither attempt disturbs the three bytes set before.
    EXPECT_FALSE(s.setHeaderBytes(std::vector<uint8_t>(9, 1)));
    EXPECT_FALSE(s.setHeaderBytes({}));
    EXPECT_EQ(s.headerLength(), 3);
}

TEST(SigModel, SizeBudgetPrefersTheUserSize) {
    Sig s;
    EXPECT_EQ(s.sizeBudget(), 0u);
    s.setDefaultSize(20);
    EXPECT_EQ(s.sizeBudget(), 20u * 1048576);
    // Sizes are set in MiB and the budget is in bytes: 50000 MiB is 52,428,800,000, which needs
    // more than 32 bits.
    s.setUserSize(50000);
    EXPECT_EQ(s.sizeBudget(), 50000ull * 1048576);
}

TEST(SigModel, CopiesOwnTheirSignatureAndDropExtraSignatures) {
    Sig s;
    s.setExtension("jpg");
    s.setFoundSize(7);
    Sig other;
    other.setExtension("jpeg");
    s.addToExtraExts(other);
    // Changing `other` after it was added must not reach the stored entry, which is a copy.
    other.setExtension("changed");
    ASSERT_NE(s.extraExts(), nullptr);
    EXPECT_EQ((*s.extraExts())[0]->extension(), "jpeg");

    auto copy = s.mutableCopy();
    // Equality holds although the copy has lost the extra signatures, so the comparison does not
    // take them into account.
    EXPECT_TRUE(*copy == s);
    EXPECT_EQ(copy->extraExts(), nullptr);

    SigNode node;
    node.setSig(s);
    s.setExtension("png");
    EXPECT_EQ(node.sig()->extension(), "jpg");
    EXPECT_EQ(node.sig()->extraExts(), nullptr);
}

TEST(SigModel, CountsDescendantsAndMarks) {
    Tree t;
    EXPECT_EQ(t.type(0, 0).childrenCount(), 0u);
    EXPECT_EQ(t.type(0, 0).childrenSelected(), 0u);
    t.type(0, 1).setSelected(1);
    t.type(0, 3).setSelected(1);
    EXPECT_EQ(t.cat(0).childrenCount(), 5u);
    EXPECT_EQ(t.cat(0).childrenSelected(), 2u);
    EXPECT_TRUE(t.cat(0).containsPreInstalledChildren());
    EXPECT_EQ(t.type(1, 1).parent(), &t.cat(1));
}

TEST(SigModel, NodeCopyKeepsParentAndChildrenButNotTheFlag) {
    Tree t;
    auto copy = t.cat(0).mutableCopy();
    EXPECT_EQ(copy->children()->size(), 5u);
    // The copy is shallow for children: both nodes point to the same child objects. A file type's
    // signature, in contrast, is duplicated, as the last check shows.
    EXPECT_EQ((*copy->children())[0].get(), &t.type(0, 0));
    EXPECT_FALSE(copy->containsPreInstalledChildren());
    auto leaf = t.type(0, 2).mutableCopy();
    EXPECT_EQ(leaf->parent(), &t.cat(0));
    EXPECT_NE(leaf->sig().get(), t.type(0, 2).sig().get());
}

TEST(CheckControllerSig, SpreadsMarksDownAndUp) {
    struct Step {
        int cat, type; // type -1: the category itself
        uint8_t flag;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<int> marks; // category, then its five file types
    };
    const std::vector<Case> cases = {
        {"marking a type marks its category only", {{0, 2, 1}}, {1, 0, 0, 1, 0, 0}},
        {"unmarking the only marked type unmarks the category", {{0, 2, 1}, {0, 2, 0}}, {0, 0, 0, 0, 0, 0}},
        {"unmarking one of two leaves the category marked",
         {{0, 1, 1}, {0, 2, 1}, {0, 2, 0}},
         {1, 0, 1, 0, 0, 0}},
        {"marking a category marks every type", {{0, -1, 1}}, {1, 1, 1, 1, 1, 1}},
        {"unmarking a category unmarks every type", {{0, -1, 1}, {0, -1, 0}}, {0, 0, 0, 0, 0, 0}},
        {"flag 2 changes nothing", {{0, 2, 1}, {0, 2, 2}, {0, -1, 2}}, {1, 0, 0, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        // A new tree for each case keeps marks from leaking into the next one.
        Tree t;
        for (const Step& s : c.steps) {
            SigNode* node = s.type < 0 ? &t.cat(s.cat) : &t.type(s.cat, s.type);
            CheckControllerSig::initWithSigNode(node, s.flag).run();
        }
        EXPECT_EQ(t.marks(0), c.marks) << c.what;
        // Marks must stay inside their category, so the second one is checked after every case.
        EXPECT_EQ(t.marks(1), (std::vector<int>{0, 0, 0})) << c.what;
    }
}

TEST(CheckControllerSig, MarkAllReachesEveryLevelInOrder) {
    Tree t;
    CheckControllerSig::markAllChildrenSigArray(t.categories, 0x101); // low 8 bits: 1
    EXPECT_EQ(t.marks(0), (std::vector<int>{1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(t.marks(1), (std::vector<int>{1, 1, 1}));
}

} // namespace
