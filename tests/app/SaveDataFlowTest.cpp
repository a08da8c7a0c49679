#include <QAbstractButton>
#include <QDialog>
#include <QLabel>

#include <filesystem>
#include <fstream>

#include "app/InterfaceImages.h"
#include "app/ResultsScreen.h"
#include "app/SaveDataFlow.h"
#include "app/ResultsFixture.h"
#include "core/Volume.h"
#include "results/FinishedTree.h"
#include "results/SavePatternedImage.h"
#include "support/DiskFixture.h"

namespace {

namespace fs = std::filesystem;

// The results screen showing a tree whose two files lie on a patterned image, and the
// delegate's saving flow with a chooser that answers the output folder.
class SaveDataFlowTest : public ResultsFixture {
protected:
    void SetUp() override {
        ResultsFixture::SetUp();
        writePatternedImage(dir / "pattern.img", 64);
        fs::create_directory(dir / "out");
        FinishedTree t;
        t.dir(u"", u"Docs");
        t.putOnSectors(u"Docs", u"a.txt", 1000, 2, 2);
        t.putOnSectors(u"", u"b.txt", 512, 9, 1);
        t.finish();
        std::shared_ptr<Volume> v(
            Volume::initWithDictionary(disk::partitionDict(dir / "pattern.img", 512, 0, 64 * 512, "V", "FAT16")));
        ASSERT_TRUE(v);
        v->dirRoot = t.root;
        t.root = nullptr;
        ASSERT_NO_FATAL_FAILURE(show(v));
        screen().views().mark(screen().views().dirRootTemp(), 1);
        screen().countMarkedDataAndFiles();
        before = alerts->titles().size();
        flow().chooseFolder = [this] {
            ++chooserRuns;
            return QString::fromStdString((dir / "out").string());
        };
    }
    void TearDown() override {
        if (delegate)
            flow().waitUntilDone();
        ResultsFixture::TearDown();
    }
    SaveDataFlow& flow() { return delegate->saveDataFlow(); }
    bool enabled(const char* name) { return window().control(name)->isEnabled(); }
    // The alerts of this test, after those of showing the tree.
    std::vector<std::string> titles() {
        auto t = alerts->titles();
        return {t.begin() + static_cast<long>(before), t.end()};
    }
    int chooserRuns = 0;
    size_t before = 0;
};

TEST_F(SaveDataFlowTest, SaveWarnsChoosesWritesAndRestoresTheScreen) {
    window().control<QAbstractButton>("saveButton")->click();
    EXPECT_EQ(chooserRuns, 1);
    EXPECT_FALSE(delegate->scanInfoOrSavingNotProcessing.load()) << "marking and quitting refused meanwhile";
    ASSERT_TRUE(waitFor([&] { return !flow().saving(); }));
    flow().waitUntilDone();
    ASSERT_EQ(titles(), (std::vector<std::string>{"Information", "Saving Completed"}));
    EXPECT_EQ(alerts->shown().back().message, "Saved at: " + (dir / "out").string());
    std::vector<uint8_t> a = patternOf({2, 3});
    a.resize(1000);
    EXPECT_EQ(fileBytes(dir / "out" / "Root" / "Docs" / "a.txt"), a);
    EXPECT_EQ(fileBytes(dir / "out" / "Root" / "b.txt"), patternOf({9}));
    EXPECT_TRUE(delegate->scanInfoOrSavingNotProcessing.load());
    EXPECT_TRUE(enabled("saveButton"));
    EXPECT_TRUE(enabled("buttonTreeBackToPartitions"));
    EXPECT_TRUE(enabled("saveScanButton"));
    EXPECT_FALSE(enabled("stopSaveButton"));
    EXPECT_FALSE(window().sheet("windowSavingData")->isVisible());
    EXPECT_EQ(window().control<QLabel>("textFieldSavedData")->text(), "Saved: 1.51 KB");
}

TEST_F(SaveDataFlowTest, NoAtTheWarningChoosesNothing) {
    alerts->script({0});
    flow().saveData();
    EXPECT_EQ(chooserRuns, 0);
    EXPECT_FALSE(flow().saving());
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST_F(SaveDataFlowTest, AFolderWithoutRoomIsRefusedBeforeAnythingIsWritten) {
    // More marked bytes than any file system here has free.
    NewDir* b = screen().views().dirRootTemp()->childArray[1];
    b->fileSize = UINT64_MAX / 2;
    screen().views().countMarkedDataAndFiles();
    flow().saveData();
    EXPECT_FALSE(flow().saving());
    EXPECT_EQ(titles(), (std::vector<std::string>{"Information", "! Not enough free disk space"}));
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    EXPECT_TRUE(delegate->scanInfoOrSavingNotProcessing.load());
    b->fileSize = 512;
}

TEST_F(SaveDataFlowTest, AbortEndsWithSavingAbortedAndNoWholeFileLeftUnfinished) {
    flow().saveData();
    // Once Abort is offered, the writer has not yet read anything it cannot stop before.
    ASSERT_TRUE(waitFor([&] { return enabled("stopSaveButton"); }));
    window().control<QAbstractButton>("stopSaveButton")->click();
    ASSERT_TRUE(waitFor([&] { return !flow().saving(); }));
    flow().waitUntilDone();
    EXPECT_TRUE(flow().lastTally().aborted);
    ASSERT_EQ(titles().back(), "Saving Aborted");
    EXPECT_TRUE(alerts->shown().back().message.starts_with("Saving location was: " + (dir / "out").string()));
    int partial = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / "out"))
        if (e.is_regular_file()) {
            EXPECT_TRUE(e.path().filename().string().ends_with(".partial")) << e.path();
            ++partial;
        }
    EXPECT_LE(partial, 1);
    EXPECT_TRUE(enabled("saveButton"));
}

} // namespace
