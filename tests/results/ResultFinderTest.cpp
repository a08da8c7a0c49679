/*
 * Searches built result trees with ResultFinder::findString and compares the names of the hits, in
 * order, with expected lists. A tree has to be shown through ResultTreeViews first, because the
 * names are read from each node's viewHelper. Most checks go through hitNames, while the abort
 * test calls the finder directly since it needs the flag and the return value.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "results/FindFixtures.h"
#include "results/FinishedTree.h"
#include "results/ResultFinder.h"
#include "results/ResultTreeViews.h"

namespace {

// The abort flag is local and stays false, so the search runs to its end and its return value can
// be dropped.
std::vector<std::u16string> hitNames(std::u16string_view text, const NewDir* root) {
    std::atomic<bool> abort{false};
    std::vector<std::u16string> out;
    ResultFinder::findString(text, root, abort,
                             [&](NewDir* d) { out.emplace_back(d->viewHelper->fileName()); });
    return out;
}

// The 100,000-file tree, shown.
struct BigTree : FinishedTree {
    BigTree() {
        findfixtures::fillBigTree(*this);
        views.showTree(root);
    }
    // As a member of the derived struct, this is destroyed before the FinishedTree base, so the
    // nodes outlive their views.
    ResultTreeViews views;
};

TEST(ResultFinder, HitsComeInPreOrderOfTheShownTree) {
    BigTree t;
    EXPECT_EQ(t.root->fileCount, 100000u);
    // "7" in pre-order: every name with a 7, a folder before what lies in it.
    const auto expected = findfixtures::preOrderNamesWith(t.root, u'7');
    const auto hits = hitNames(u"7", t.root);
    EXPECT_EQ(hits, expected);
    // Guards against two equally short lists. Of the numbers 0 to 99999, 100000 - 9^5 = 40951
    // contain a 7.
    EXPECT_GT(hits.size(), 30000u);
    EXPECT_EQ(hits.front(), u"file7.jpg"); // in dir0/sub0_0, before dir7
    EXPECT_EQ(hitNames(u"FILE99999.JPG", t.root), std::vector<std::u16string>{u"file99999.jpg"});
    EXPECT_EQ(hitNames(u"root", t.root), std::vector<std::u16string>{u"Root"});
}

TEST(ResultFinder, EmptyTextAndNoTreeFindNothing) {
    BigTree t;
    EXPECT_TRUE(hitNames(u"", t.root).empty());
    EXPECT_TRUE(hitNames(u"x", nullptr).empty());
    EXPECT_TRUE(hitNames(u"no such name", t.root).empty());
}

TEST(ResultFinder, MatchesWithoutRegardToCaseAndSkipsNamelessSubtrees) {
    FinishedTree t;
    t.dir(u"", u"Old IMGs");
    t.put(u"Old IMGs", u"img_0001.jpg", 1);
    t.put(u"Old IMGs", u"ÉTÉ.txt", 1);
    NewDir* nameless = t.dir(u"", u"x");
    t.put(u"x", u"img_hidden.jpg", 1);
    t.finish();
    ResultTreeViews views;
    views.showTree(t.root);
    // Cleared after showTree, on the helper the search reads. img_hidden.jpg below it matches
    // "IMG" but must not be reported.
    nameless->viewHelper->setFileName(u"");
    EXPECT_EQ(hitNames(u"IMG", t.root), (std::vector<std::u16string>{u"Old IMGs", u"img_0001.jpg"}));
    EXPECT_EQ(hitNames(u"été", t.root), std::vector<std::u16string>{u"ÉTÉ.txt"});
}

TEST(ResultFinder, AbortEndsTheSearch) {
    BigTree t;
    std::atomic<bool> abort{false};
    size_t hits = 0;
    const bool whole = ResultFinder::findString(u"file", t.root, abort, [&](NewDir*) {
        if (++hits == 10)
            abort.store(true);
    });
    EXPECT_FALSE(whole);
    // An eleventh hit would mean the flag was not checked between two callbacks.
    EXPECT_EQ(hits, 10u);
}

} // namespace
