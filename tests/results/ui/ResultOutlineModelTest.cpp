/*
 * Checks the outline model that presents a recovered file tree to Qt: its rows, cell texts,
 * tooltips and check marks. A fixture builds a small tree, hands it to ResultTreeViews, and points
 * the model at those views; tests then address cells by a path of row numbers. Marks set through
 * the model land on the tree's nodes and are read back there, in the views or in the model. After
 * the views switch to another arrangement, reloadOutlineViewData() must be called before the model
 * is asked for rows again.
 */
#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "results/FinishedTree.h"
#include "results/ResultTreeViews.h"
#include "results/ui/ModelRoles.h"
#include "results/ui/QtTestApp.h"
#include "results/ui/ResultOutlineModel.h"

namespace {

using View = ResultTreeViews::View;

// Root: Docs (a.JPG 3000, old.txt 500 deleted, FAT dated), Pics (Sub (c.jpg 4000), b.jpg 2000
// deleted), README 100.
struct Tree : FinishedTree {
    Tree() {
        dir(u"", u"Docs");
        // Seconds counted from the start of 1904: 86400 is one day, so the date column reads
        // 1904-01-02 00:00:00.
        put(u"Docs", u"a.JPG", 3000)->modDate = 86400;
        NewDir* old = put(u"Docs", u"old.txt", 500, true);
        old->isFATEntry = 1;
        // A packed FAT date and time: year 1980 + 30, month 5, day 4, hour 12, minute 34 and 28
        // two-second units, which reads 2010-5-4 12:34:56.
        old->modDate = (30u << 25) | (5u << 21) | (4u << 16) | (12u << 11) | (34u << 5) | 28u;
        old->complete = 2;
        dir(u"", u"Pics");
        dir(u"Pics", u"Sub");
        put(u"Sub", u"c.jpg", 4000)->complete = 1;
        put(u"Pics", u"b.jpg", 2000, true);
        put(u"", u"README", 100);
        finish();
    }
};

class ResultOutlineModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtTestApp();
        // The expected date texts are fixed strings, so the time zone is pinned; tzset() makes the
        // C library take up the new value.
        setenv("TZ", "UTC", 1);
        tzset();
        views.showTree(t.root);
        model.setViews(&views);
    }
    // Each number is a row one level further down, so {0, 1, 0} leads from Root to Pics to Sub.
    // The descent stays in column 0, where the children hang, and the wanted column is applied at
    // the end.
    QModelIndex at(std::initializer_list<int> rows, int column = 0) {
        QModelIndex i;
        for (int r : rows)
            i = model.index(r, 0, i);
        return i.siblingAtColumn(column);
    }
    // The declaration order matters: members are destroyed in reverse, so the model goes before
    // the views it points to, and the views before the tree.
    Tree t;
    ResultTreeViews views;
    ResultOutlineModel model;
};

TEST_F(ResultOutlineModelTest, RowsFollowTheDisplayArrays) {
    // The single top row is the root folder itself; its three entries sit one level below.
    EXPECT_EQ(model.rowCount(), 1);
    const QModelIndex root = at({0});
    EXPECT_EQ(model.nodeOf(root), t.root);
    EXPECT_EQ(model.rowCount(root), 3);
    EXPECT_EQ(model.data(at({0, 1}, ResultOutlineModel::FilesColumn)).toString(), "Pics");
    const QModelIndex sub = at({0, 1, 0});
    EXPECT_EQ(model.nodeOf(sub), t[u"Sub"]);
    EXPECT_EQ(model.parent(sub), at({0, 1}));
    EXPECT_EQ(model.parent(at({0, 1})), root);
    EXPECT_FALSE(model.parent(root).isValid());
    EXPECT_EQ(model.rowCount(at({0, 2})), 0); // a file
    EXPECT_FALSE(model.index(3, 0, root).isValid());
    EXPECT_EQ(model.indexOfNode(t[u"c.jpg"]), at({0, 1, 0, 0}));
    EXPECT_EQ(model.columnCount(), 7);
    EXPECT_EQ(model.headerData(ResultOutlineModel::FilesCountColumn, Qt::Horizontal).toString(),
              "Files Count");
}

TEST_F(ResultOutlineModelTest, ColumnsShowTheNodesFigures) {
    const QModelIndex docs = at({0, 0});
    // 3000 + 500 bytes, the deleted file included. 3500 shown as 3.50 KB means that a KB is 1000
    // bytes here; with 1024 it would be 3.42.
    EXPECT_EQ(model.data(docs.siblingAtColumn(ResultOutlineModel::SizeColumn)).toString(), "3.50 KB");
    EXPECT_EQ(model.data(docs.siblingAtColumn(ResultOutlineModel::FilesCountColumn)).toUInt(), 2u);
    const QModelIndex a = at({0, 0, 0});
    EXPECT_EQ(model.data(a.siblingAtColumn(ResultOutlineModel::ModDateColumn)).toString(),
              "1904-01-02 00:00:00");
    EXPECT_EQ(model.data(a.siblingAtColumn(ResultOutlineModel::CreateDateColumn)).toString(), " - ");
    EXPECT_EQ(model.data(a.siblingAtColumn(ResultOutlineModel::CompleteColumn)).toString(), "N.A.");
    const QModelIndex old = at({0, 0, 1});
    EXPECT_EQ(model.data(old.siblingAtColumn(ResultOutlineModel::ModDateColumn)).toString(),
              "2010-5-4 12:34:56");
    EXPECT_EQ(model.data(old.siblingAtColumn(ResultOutlineModel::CompleteColumn)).toString(), "Bad");
    EXPECT_EQ(model.data(old.siblingAtColumn(ResultOutlineModel::CompleteColumn), Qt::ToolTipRole).toString(),
              "Bad");
    EXPECT_EQ(model.data(a.siblingAtColumn(ResultOutlineModel::CompleteColumn), Qt::ToolTipRole).toString(),
              "Not Applicable");
    EXPECT_EQ(
        model.data(old.siblingAtColumn(ResultOutlineModel::FilesColumn), modelroles::kCellValue).toList(),
        (QVariantList{2, "old.txt", true, false, 0u}));
    EXPECT_EQ(model.data(a.siblingAtColumn(ResultOutlineModel::MarkColumn), Qt::ToolTipRole).toString(), "");
}

TEST_F(ResultOutlineModelTest, FilesToolTipSaysHowToPreview) {
    const QModelIndex a = at({0, 0, 0}, ResultOutlineModel::FilesColumn);
    bool visible = false;
    const NewDir* selected = nullptr;
    // Both callbacks capture locals by reference, so changing a local changes the answer at the
    // next call. The tooltip has to ask each time instead of remembering an earlier state.
    model.previewWindowVisible = [&] { return visible; };
    model.isSelectedNode = [&](const NewDir* n) { return n == selected; };
    EXPECT_EQ(model.data(a, Qt::ToolTipRole).toString(), "a.JPG\nDouble click to preview");
    visible = true;
    EXPECT_EQ(model.data(a, Qt::ToolTipRole).toString(), "a.JPG\nSingle click to preview");
    selected = t[u"a.JPG"];
    EXPECT_EQ(model.data(a, Qt::ToolTipRole).toString(), "a.JPG\nPreview showing");
    // A folder's tooltip is just its name, with no preview hint, even while the preview window is
    // visible.
    EXPECT_EQ(model.data(at({0, 0}, ResultOutlineModel::FilesColumn), Qt::ToolTipRole).toString(), "Docs");
}

TEST_F(ResultOutlineModelTest, TesterPassesWhileMarksAndViewsChange) {
    // The tester listens to the model's signals and rechecks its structure as they arrive; in
    // Fatal mode an inconsistency aborts the run.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy marked(&model, &ResultOutlineModel::marksChanged);
    const QModelIndex mark = at({0, 0, 0}, ResultOutlineModel::MarkColumn);
    ASSERT_TRUE(model.setData(mark, Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(marked.count(), 1);
    EXPECT_EQ(model.data(mark, Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    // Docs holds a.JPG, now marked, and old.txt, still unmarked, hence the partial state.
    EXPECT_EQ(
        model.data(at({0, 0}, ResultOutlineModel::MarkColumn), Qt::CheckStateRole).value<Qt::CheckState>(),
        Qt::PartiallyChecked);
    EXPECT_EQ(views.markedFiles(), 1u);

    for (View v : {View::FileTypesAll, View::FileTypesDeleted, View::DataDeleted, View::DataAll}) {
        // With no shown root the model must fall back to one "Loading..." row. The reload after
        // each step tells Qt that the old rows and indexes are gone.
        views.clearShownRoot();
        model.reloadOutlineViewData();
        EXPECT_TRUE(model.showsPlaceholder());
        EXPECT_EQ(model.data(at({0}, ResultOutlineModel::FilesColumn)).toString(), "Loading...");
        views.prepareTree(v);
        model.reloadOutlineViewData();
        // Every row reachable and back again.
        const QModelIndex top = at({0});
        for (int r = 0; r < model.rowCount(top); ++r) {
            const QModelIndex child = model.index(r, 0, top);
            ASSERT_EQ(model.parent(child), top);
            // Going down to a grandchild and back up must return the same index, which catches
            // wrong parent rows in the type views as well as in the folder views.
            for (int g = 0; g < model.rowCount(child); ++g)
                ASSERT_EQ(model.parent(model.index(g, 0, child)), child);
        }
        // Mark the whole view, then clear it.
        ASSERT_TRUE(model.setData(top.siblingAtColumn(ResultOutlineModel::MarkColumn), Qt::Checked,
                                  Qt::CheckStateRole));
        EXPECT_TRUE(views.shownRootMarked());
        ASSERT_TRUE(model.setData(top.siblingAtColumn(ResultOutlineModel::MarkColumn), Qt::Unchecked,
                                  Qt::CheckStateRole));
        EXPECT_FALSE(views.shownRootMarked());
    }
}

TEST_F(ResultOutlineModelTest, MarkingRefusedLeavesEverything) {
    model.markingAllowed = [] { return false; };
    EXPECT_FALSE(model.setData(at({0}, ResultOutlineModel::MarkColumn), Qt::Checked, Qt::CheckStateRole));
    // Marking a folder also reaches what lies below it, so a file is checked along with the root.
    EXPECT_EQ(t.root->selected, 0);
    EXPECT_EQ(t[u"README"]->selected, 0);
}

TEST_F(ResultOutlineModelTest, MarkChangesReachEveryLoadedRow) {
    // The view has loaded Root's and Docs' rows; marking Root reports both ranges.
    at({0, 0, 1});
    // Created after the rows were loaded, so the spy records just the signals that marking causes.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setData(at({0}, ResultOutlineModel::MarkColumn), Qt::Checked, Qt::CheckStateRole);
    bool docsRows = false;
    for (const auto& args : changed) {
        const QModelIndex from = args[0].toModelIndex();
        // The two arguments are the first and last changed cell. Rows 0 to 1 under Docs cover
        // a.JPG and old.txt, so one signal must span both.
        if (model.nodeOf(from.parent()) == t[u"Docs"] && from.row() == 0 && args[1].toModelIndex().row() == 1)
            docsRows = true;
    }
    EXPECT_TRUE(docsRows);
}

TEST_F(ResultOutlineModelTest, TypeFoldersShowTheirChildCount) {
    views.prepareTree(View::FileTypesAll);
    model.reloadOutlineViewData();
    const QModelIndex jpg = at({0, 1}, ResultOutlineModel::FilesColumn);
    // Three files in the tree end in jpg in one letter case or another, yet the count is 2, so it
    // is no case-blind tally of them. The cell text has no space before the bracket, while the
    // tooltip has one.
    EXPECT_EQ(model.data(jpg).toString(), "jpg[2]");
    EXPECT_EQ(model.data(jpg, Qt::ToolTipRole).toString(), "jpg [2]");
    EXPECT_EQ(model.data(jpg, modelroles::kCellValue).toList(), (QVariantList{1, "jpg", true, true, 2u}));
}

} // namespace
