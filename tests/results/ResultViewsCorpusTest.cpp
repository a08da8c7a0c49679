#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Keys.h"
#include "common/Utf16Text.h"
#include "core/Volume.h"
#include "results/ResultTreeViews.h"
#include "support/Corpus.h"
#include "support/DiskFixture.h"
#include "support/TestApp.h"

namespace {

using View = ResultTreeViews::View;

// What the tree scan of each corpus image shows in each view: the root's totals and its rows.
struct Shown {
    uint32_t files;
    uint64_t bytes;
    uint32_t entries;
    const char* rows;
};
struct Expected {
    const char* image;
    const char* content;
    Shown views[4]; // Data all, Data deleted, File Types all, File Types deleted
};

// FAT keeps a deleted entry's name without its first character; type folders that differ in
// case only keep the order in which the walk met them (jpg before JPG, txt before TXT). The
// HFS+ catalog walk lists existing entries only.
const Expected kExpected[] = {
    {"fat16",
     keys::kContentFAT16,
     {{29, 186796, 39,
       "Documents|Photos|Music|Frag| ODELETE|Données été|README.TXT| EL_EM~1.TXT|HIDDEN.SYS|readonly.txt"},
      {10, 92493, 17, "Documents|Photos|Music|Frag| ODELETE|Données été| EL_EM~1.TXT"},
      {29, 186796, 44,
       "bin [8]|bmp [1]|dat [1]|DOC [1]|jpg [1]|JPG [1]|mp3 [1]|OGG [1]|pdf [1]|png [2]|SYS [1]|txt [5]|TXT "
       "[3]|wav "
       "[1]|zip [1]"},
      {10, 92493, 18, "bin [2]|DOC [1]|JPG [1]|OGG [1]|png [1]|txt [1]|TXT [2]|wav [1]"}}},
    {"exfat",
     keys::kContentExFAT,
     {{27, 317297, 37, "Documents|Photos|Music|Frag|ToDelete|Données été|README.TXT|del_empty.txt"},
      {10, 141645, 17, "Documents|Photos|Music|Frag|ToDelete|Données été|del_empty.txt"},
      {27, 317297, 40,
       "bin [8]|bmp [1]|dat [1]|docx [1]|jpg [2]|mp3 [1]|ogg [1]|pdf [1]|png [2]|txt [6]|TXT [1]|wav [1]|zip "
       "[1]"},
      {10, 141645, 17, "bin [2]|docx [1]|jpg [1]|ogg [1]|png [1]|txt [3]|wav [1]"}}},
    {"hfsplus",
     keys::kContentAppleHFS,
     {{17, 175670, 25, "Documents|Donne\u0301es e\u0301te\u0301|Frag|Music|Photos|README.TXT"},
      {0, 0, 0, ""},
      {17, 175670, 27, "bin [6]|bmp [1]|dat [1]|jpg [1]|mp3 [1]|pdf [1]|png [1]|txt [3]|TXT [1]|zip [1]"},
      {0, 0, 0, ""}}},
};

void PrintTo(const Expected& e, std::ostream* os) {
    *os << e.image;
}

std::string rows(const NewDir* folder) {
    std::string out;
    for (uint32_t i = 0; i < folder->childrenArrayCount; ++i) {
        const NewDir* c = TreeViewingOps::childAtIndex_(i, folder);
        out += (i ? "|" : "") + utf16ToUtf8(c && c->viewHelper ? c->viewHelper->displayName() : u"?");
    }
    return out;
}

// Every node below through its full lists, whichever list holds them now.
size_t nodesBelow(const NewDir* top) {
    size_t n = 0;
    std::vector<const NewDir*> stack{top};
    while (!stack.empty()) {
        const NewDir* d = stack.back();
        stack.pop_back();
        for (const NewDirP* c = d->showsDeleted == 1 ? d->deletedChildList : d->childList; c;
             c = c->next, ++n)
            stack.push_back(c->dir);
    }
    return n;
}

class ResultViewsCorpus : public ::testing::TestWithParam<Expected> {};

TEST_P(ResultViewsCorpus, EveryViewOfAScannedImageAsTabled) {
    const Expected& e = GetParam();
    VEMLO_CORPUS_IMAGE(path, e.image);
    TestApp app;
    auto v = Volume::initWithDictionary(
        disk::partitionDict(path, 512, 0, std::filesystem::file_size(path), "Volume", e.content));
    ASSERT_TRUE(v);
    v->startMakingTree(Value(Value::Array{Value(keys::kNormalScan), Value(0), Value::array()}));
    NewDir* root = v->dirRoot.load();
    ASSERT_TRUE(root);
    const uint32_t scanFiles = root->fileCount, scanEntries = root->childrenCount;
    const size_t nodes = nodesBelow(root);

    ResultTreeViews views;
    views.showTree(root);
    // Showing the tree keeps the scan's own sums.
    EXPECT_EQ(root->fileCount, scanFiles);
    EXPECT_EQ(root->childrenCount, scanEntries);
    const View order[] = {View::DataAll, View::DataDeleted, View::FileTypesAll, View::FileTypesDeleted};
    // Twice round, so that the second pass reuses every arrangement.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(std::string(e.image) + " view " + std::to_string(i) + " round " +
                         std::to_string(round));
            views.prepareTree(order[i]);
            const NewDir* root = views.dirRootTemp();
            ASSERT_TRUE(root);
            EXPECT_EQ(root->fileCount, e.views[i].files);
            EXPECT_EQ(root->fileSize, e.views[i].bytes);
            EXPECT_EQ(root->childrenCount, e.views[i].entries);
            EXPECT_EQ(rows(root), e.views[i].rows);
            // Marking the shown root marks every file shown, and nothing else is counted.
            views.mark(views.dirRootTemp(), 1);
            EXPECT_EQ(views.markedFiles(), e.views[i].files);
            EXPECT_EQ(views.markedData(), e.views[i].bytes);
            views.mark(views.dirRootTemp(), 0);
            EXPECT_EQ(views.markedFiles(), 0u);
        }
    views.prepareTree(View::FileTypesDeleted);
    views.returnTree();
    EXPECT_EQ(nodesBelow(root), nodes);
    views.freeTree(root);
    v->setDirRoot(root);
    EXPECT_EQ(v->dirRoot, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Images, ResultViewsCorpus, ::testing::ValuesIn(kExpected),
                         [](const auto& info) { return std::string(info.param.image); });

} // namespace
