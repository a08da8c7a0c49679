/*
 * Exercises both searches of the results window, the one over the file tree and the one over the
 * signature tree. A test shows a tree, types into the search field, emits its return signal and
 * then checks the hit list, the labels, the buttons and the selected row. The file search runs in
 * the background, so a test has to wait for it to settle before reading results, while the
 * signature search is read at once. Hits are pointers into the tree they were found in, and
 * several tests therefore replace or switch the tree and check that the old hits are forgotten.
 */
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QTreeView>

#include <string>

#include "app/ClearingSearchField.h"
#include "app/FindController.h"
#include "app/ListTables.h"
#include "app/ResultsFixture.h"
#include "results/FindFixtures.h"
#include "results/FinishedTree.h"
#include "results/ui/SignatureOutlineModel.h"

namespace {

using findfixtures::fileType;

// Copies the name unit by unit into single bytes, which suits only the ASCII names used here. With
// no node it answers "(none)", so a lost selection shows up as a readable mismatch.
std::string nameOf(const NewDir* d) {
    const std::u16string n = d ? NewDirOps::fileNameOfDir(d) : u"(none)";
    return std::string(n.begin(), n.end());
}

class FindTest : public ResultsFixture {
protected:
    // The finder is a child object of the delegate and is dereferenced unchecked, so this may be
    // called only once the delegate has created it.
    FindController& finder() { return *delegate->findChild<FindController*>(); }
    QString text(const char* name) { return window().control<QLabel>(name)->text(); }
    bool enabled(const char* name) { return window().control(name)->isEnabled(); }
    // Waits until no search is running and then runs the event loop five more times, so that
    // queued updates of labels and buttons are done too. The ASSERT leaves only this helper: after
    // a timeout the calling test goes on.
    void settle() {
        ASSERT_TRUE(waitFor([&] { return !finder().searching(); }));
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    // Types the text into "findField" and presses return.
    void find(const QString& t, bool wait = true) {
        // Setting the text does not start a search by itself, and emitting the signal needs no
        // keyboard focus. With wait false the call returns without handling events, so the search
        // is still in flight for the next line of the test.
        auto* field = window().control<QLineEdit>("findField");
        field->setText(t);
        emit field->returnPressed();
        if (wait)
            settle();
    }
    void click(const char* name) { window().control<QAbstractButton>(name)->click(); }
    // Keeps the order of the hit list, because the tests compare the order as well as the names.
    std::vector<std::u16string> hitNames() {
        std::vector<std::u16string> out;
        for (NewDir* d : finder().findArray())
            out.push_back(NewDirOps::fileNameOfDir(d));
        return out;
    }

    void showBigTree() {
        FinishedTree t;
        findfixtures::fillBigTree(t);
        NewDir* root = t.root;
        // The root is taken out of the helper before it is handed over, so the helper no longer
        // refers to the tree when it goes out of scope.
        t.root = nullptr;
        showRoot(root);
    }
    // Three hits in collapsed folders: A/img_1.jpg, B/C/IMG_2.png, D/photo img 3.gif.
    void showSmallTree() {
        // The three images hold 100, 200 and 300 bytes, which the marking test adds up. other.txt
        // is there as a file that a search for "img" must pass over.
        FinishedTree t;
        t.dir(u"", u"A");
        t.put(u"A", u"img_1.jpg", 100);
        t.put(u"A", u"other.txt", 5);
        t.dir(u"", u"B");
        t.dir(u"B", u"C");
        t.put(u"C", u"IMG_2.png", 200);
        t.dir(u"", u"D");
        t.put(u"D", u"photo img 3.gif", 300);
        t.finish();
        NewDir* root = t.root;
        t.root = nullptr;
        showRoot(root);
    }
};

TEST_F(FindTest, OnAHundredThousandFilesHitsComeInPreOrderOfTheShownTree) {
    showBigTree();
    find("7");
    // The expected names are gathered by walking the tree now on screen, so the hits are compared
    // with the order the user sees.
    const auto expected = findfixtures::preOrderNamesWith(screen().views().dirRootTemp(), u'7');
    EXPECT_EQ(hitNames(), expected);
    EXPECT_EQ(text("findTextField"), QStringLiteral("%1 Matches Found").arg(expected.size()));
    EXPECT_TRUE(enabled("markAllButton"));
    EXPECT_TRUE(enabled("nextButton"));
    EXPECT_TRUE(enabled("prevButton"));
    // Nothing has been marked yet, so there is nothing to unmark.
    EXPECT_FALSE(enabled("unmarkAllButton"));
}

TEST_F(FindTest, NextAndPreviousStepAndWrapAtBothEnds) {
    showSmallTree();
    find("IMG");
    ASSERT_EQ(hitNames(), (std::vector<std::u16string>{u"img_1.jpg", u"IMG_2.png", u"photo img 3.gif"}));
    // Joins the position label and the selected row's name, so that one comparison catches a
    // counter and a selection that drift apart.
    auto step = [&](const char* button) {
        click(button);
        return text("findTextFieldSelectedIndex").toStdString() + " " + nameOf(selectedNode());
    };
    EXPECT_EQ(step("nextButton"), "1/3 highlighted img_1.jpg");
    EXPECT_EQ(step("nextButton"), "2/3 highlighted IMG_2.png");
    // The hit's folders were expanded on the way.
    EXPECT_TRUE(screen().outline().isExpanded(model().indexOfNode(finder().findArray()[1]->pndirPointer)));
    EXPECT_EQ(step("nextButton"), "3/3 highlighted photo img 3.gif");
    EXPECT_EQ(step("nextButton"), "1/3 highlighted img_1.jpg");
    EXPECT_EQ(step("prevButton"), "3/3 highlighted photo img 3.gif");
    EXPECT_EQ(step("prevButton"), "2/3 highlighted IMG_2.png");
    EXPECT_EQ(step("nextButton"), "3/3 highlighted photo img 3.gif");
    // A new search starts again: Previous first shows the first hit, then the last.
    find("img");
    EXPECT_EQ(step("prevButton"), "1/3 highlighted img_1.jpg");
    EXPECT_EQ(step("prevButton"), "3/3 highlighted photo img 3.gif");
    EXPECT_EQ(step("prevButton"), "2/3 highlighted IMG_2.png");
}

TEST_F(FindTest, AnEmptyTextOrNoMatchGivesNoHits) {
    showSmallTree();
    // Starts with three hits, so the loop proves that a fruitless search clears earlier results
    // and does not merely find none.
    find("IMG");
    ASSERT_EQ(finder().findArray().size(), 3u);
    for (const QString& t : {QString(), QStringLiteral("no such name")}) {
        find(t);
        EXPECT_TRUE(finder().findArray().empty());
        EXPECT_EQ(text("findTextField"), "0 Matches Found");
        for (const char* b : {"markAllButton", "unmarkAllButton", "prevButton", "nextButton"})
            EXPECT_FALSE(enabled(b)) << b;
        // The buttons are disabled and would ignore a click, so the steps are called directly.
        // With no hits they must do nothing, and the position label stays a single space.
        finder().findNext();
        finder().findPrev();
        EXPECT_EQ(text("findTextFieldSelectedIndex"), " ");
    }
}

TEST_F(FindTest, ANewSearchTakesOverAndAThirdRequestWaitsItsTurn) {
    showBigTree();
    // None of these calls waits, so the second request arrives while the first search is running.
    // It replaces the first, and only its one hit may be shown at the end.
    find("file", false);
    find("file99999.jpg", false);
    find("dir1", false); // two in flight already: ignored
    settle();
    EXPECT_EQ(hitNames(), std::vector<std::u16string>{u"file99999.jpg"});
    EXPECT_EQ(text("findTextField"), "1 Matches Found");
    EXPECT_EQ(delegate->numFindAttempts, 1);
    // The ignored request must not block the finder, so an ordinary search still works afterwards.
    // The dot ends the number and keeps longer numbers that start with 12345 out.
    find("file12345.");
    EXPECT_EQ(hitNames(), std::vector<std::u16string>{u"file12345.jpg"});
}

TEST_F(FindTest, MarkAllAndUnmarkAllFound) {
    showSmallTree();
    find("img");
    click("markAllButton");
    for (NewDir* hit : finder().findArray()) {
        EXPECT_EQ(hit->selected, 1);
        // Marking a file marks every folder up to the root as well. Folder A gets 1 although its
        // other.txt is not marked, so the value on a folder does not mean that all of its content
        // is marked.
        for (NewDir* a = hit->pndirPointer; a; a = a->pndirPointer)
            EXPECT_EQ(a->selected, 1);
    }
    // 100 + 200 + 300 = 600 bytes, shown as 0.60 KB.
    EXPECT_EQ(text("textFieldMarkedData"), "0.60 KB in 3 Files");
    EXPECT_FALSE(enabled("markAllButton"));
    EXPECT_TRUE(enabled("unmarkAllButton"));
    EXPECT_TRUE(enabled("saveButton"));
    click("unmarkAllButton");
    for (NewDir* hit : finder().findArray())
        EXPECT_EQ(hit->selected, 0);
    EXPECT_EQ(screen().views().dirRootTemp()->selected, 0);
    // With nothing marked the size reads "0 KB", without the two decimals used otherwise.
    EXPECT_EQ(text("textFieldMarkedData"), "0 KB in 0 Files");
    EXPECT_TRUE(enabled("markAllButton"));
}

TEST_F(FindTest, ASwitchOfViewsForgetsTheHits) {
    showBigTree();
    // The search is deliberately left running while the view is switched, so its late result must
    // not bring back hits of the view that was left.
    find("file", false);
    window().control<QAbstractButton>("buttonTreeFileTypesToggle")->click();
    ASSERT_TRUE(waitFor([&] { return !screen().busy(); }));
    settle();
    EXPECT_TRUE(finder().findArray().empty());
    EXPECT_FALSE(enabled("nextButton"));
    // The dot keeps file70, file71 and the like out, which leaves one hit and shows that searching
    // works in the new view.
    find("file7.");
    EXPECT_EQ(hitNames(), std::vector<std::u16string>{u"file7.jpg"});
}

TEST_F(FindTest, SignatureFinderMarksItsHitsAndTheStepperWraps) {
    auto audio = findfixtures::category("Audio", {fileType("Audio", "MPEG Audio Layer 3", "mp3"),
                                                  fileType("Audio", "Waveform Audio", "wav")});
    auto images = findfixtures::category("Images", {fileType("Images", "JPEG Image", "jpg")});
    auto roots = std::make_shared<SigNode::List>(SigNode::List{audio, images});
    // The parent links are set before the tree is handed to the tables, which show it from then
    // on.
    setParentsAndPreInstalledFlags(*roots);
    delegate->listTables().setSigRootArray(roots);
    window().selectTabViewItemWithIdentifier("Signatures");
    auto* field = window().control<QLineEdit>("findFTSearchField");
    auto* stepper = window().control<QSpinBox>("stepperFT");
    auto* outline = window().control<QTreeView>("outlineViewSig");
    SignatureOutlineModel& model = delegate->listTables().signatures();

    field->setText("audio");
    emit field->returnPressed();
    EXPECT_EQ(text("findFTStatusTextField"), "2 entries found and marked");
    EXPECT_EQ((*audio->children())[0]->selected(), 1);
    EXPECT_EQ((*audio->children())[1]->selected(), 1);
    EXPECT_EQ((*images->children())[0]->selected(), 0);
    EXPECT_TRUE(enabled("nextButtonSigTab"));
    EXPECT_TRUE(stepper->isEnabled());
    // The search makes its first hit the current row, without a step being taken.
    EXPECT_EQ(model.nodeOf(outline->selectionModel()->currentIndex()), (*audio->children())[0].get());
    stepper->stepUp();
    EXPECT_EQ(model.nodeOf(outline->selectionModel()->currentIndex()), (*audio->children())[1].get());
    // The stepper's value is the index of the hit: with two hits it goes 0, 1 and then back to 0.
    stepper->stepUp(); // past the last: back to the first
    EXPECT_EQ(stepper->value(), 0);
    EXPECT_EQ(model.nodeOf(outline->selectionModel()->currentIndex()), (*audio->children())[0].get());

    field->setText("JPEG");
    emit field->returnPressed();
    EXPECT_EQ(text("findFTStatusTextField"), "1 entry found and marked");
    // A search without hits must also switch off the stepper that the earlier searches enabled.
    field->setText("zzz");
    emit field->returnPressed();
    EXPECT_EQ(text("findFTStatusTextField"), "No entry found");
    EXPECT_FALSE(stepper->isEnabled());
}

// The signature hits belong to the tree they were found in: loading the file types again (or
// removing one, which shows the tree anew) forgets them, and a step reaches no node of the old tree.
TEST_F(FindTest, SignatureStepAfterTheFileTypesAreLoadedAgain) {
    // Each call builds an equal tree out of new nodes, so a node left over from the old tree can
    // be told from its twin only by its address.
    auto makeRoots = [] {
        auto roots = std::make_shared<SigNode::List>(
            SigNode::List{findfixtures::category("Audio", {fileType("Audio", "MPEG Audio Layer 3", "mp3"),
                                                           fileType("Audio", "MP3 Playlist", "m3u")})});
        setParentsAndPreInstalledFlags(*roots);
        return roots;
    };
    delegate->listTables().setSigRootArray(makeRoots());
    window().selectTabViewItemWithIdentifier("Signatures");
    auto* field = window().control<QLineEdit>("findFTSearchField");
    auto* stepper = window().control<QSpinBox>("stepperFT");
    // Finds both types, ignoring case: the first by its extension "mp3", the second by its name
    // "MP3 Playlist".
    field->setText("mp3");
    emit field->returnPressed();
    ASSERT_EQ(finder().arrayFTFound().size(), 2u);
    ASSERT_TRUE(stepper->isEnabled());

    // The old tree goes entirely: nothing but the finder could keep a node of it.
    auto fresh = makeRoots();
    delegate->listTables().setSigRootArray(fresh);
    EXPECT_TRUE(finder().arrayFTFound().empty());
    EXPECT_FALSE(stepper->isEnabled());
    stepper->stepUp();
    // Called directly as well, so the step is tried even if stepUp() changes no value and
    // therefore sends no signal.
    finder().stepperFTClicked();
    auto* outline = window().control<QTreeView>("outlineViewSig");
    const QModelIndex current = outline->selectionModel()->currentIndex();
    // Either no row is current or the current one leads to a node of the model as it is now.
    EXPECT_TRUE(!current.isValid() || delegate->listTables().signatures().nodeOf(current) != nullptr);
    EXPECT_EQ((*(*fresh)[0]->children())[0]->selected(), 0) << "the new tree is not marked by old hits";

    // A new search finds in the new tree.
    emit field->returnPressed();
    ASSERT_EQ(finder().arrayFTFound().size(), 2u);
    // Compares addresses, since an equal-looking node of the old tree would pass a comparison of
    // names.
    EXPECT_EQ(finder().arrayFTFound()[0].get(), (*(*fresh)[0]->children())[0].get());
}

// The search box: a click while it shows its prompt empties it, a click after typing keeps the
// text, and a search never looks for the prompt itself.
TEST_F(FindTest, TheSearchBoxClearsItsPromptOnlyAndNeverSearchesForIt) {
    showSmallTree();
    auto* field = window().control<ClearingSearchField>("findField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->title(), "Find");
    EXPECT_EQ(field->placeholderText(), "Find");
    struct Case {
        QString before;
        QString afterClick;
    };
    // The whole text has to be the prompt for a click to clear it: "Finder" only begins with it
    // and stays. A lone space is cleared as well.
    for (const Case& c : {Case{"Find", ""}, Case{" ", ""}, Case{"img", "img"}, Case{"Finder", "Finder"}}) {
        field->setText(c.before);
        QTest::mouseClick(field, Qt::LeftButton);
        EXPECT_EQ(field->text(), c.afterClick) << c.before.toStdString();
    }
    find("Find");
    EXPECT_TRUE(hitNames().empty());
    find("img");
    EXPECT_EQ(hitNames().size(), 3u);
    EXPECT_EQ(text("findTextField"), "3 Matches Found");
}

// At the window's fixed size, the find bar's controls keep their full size and none overlaps
// another, with large counts shown.
TEST_F(FindTest, TheFindBarFitsTheWindowWithoutOverlap) {
    showSmallTree();
    window().resize(delegate->initialWindowSize);
    window().show();
    find("img");
    // Three hits cannot produce such long texts, so the labels are filled by hand after the search
    // has written its own.
    window().control<QLabel>("findTextField")->setText("1234567 Matches Found");
    window().control<QLabel>("findTextFieldSelectedIndex")->setText("123456/123456 highlighted");
    QCoreApplication::processEvents();
    std::vector<QWidget*> bar;
    for (const char* name : {"buttonTreeFileTypesToggle", "buttonTreeShowDeleted", "previewButton", "findField",
                             "prevButton", "nextButton", "findTextField", "findTextFieldSelectedIndex",
                             "markAllButton", "unmarkAllButton"}) {
        QWidget* w = window().control(name);
        ASSERT_NE(w, nullptr) << name;
        // A control narrower than its minimum size hint cannot show its content in full.
        EXPECT_GE(w->width(), w->minimumSizeHint().width()) << name << " is cut";
        bar.push_back(w);
    }
    // Starting j after i compares each pair once and no control with itself: 10 controls give 45
    // pairs.
    for (size_t i = 0; i < bar.size(); ++i)
        for (size_t j = i + 1; j < bar.size(); ++j) {
            // Positions are mapped to the window, since a widget's own position is relative to its
            // parent and could not be compared across different parents.
            const QRect a(bar[i]->mapTo(&window(), QPoint()), bar[i]->size());
            const QRect b(bar[j]->mapTo(&window(), QPoint()), bar[j]->size());
            EXPECT_FALSE(a.intersects(b)) << bar[i]->objectName().toStdString() << " overlaps "
                                          << bar[j]->objectName().toStdString();
        }
}

} // namespace
