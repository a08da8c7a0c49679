/*
 * Checks the outline model that lists file types under their categories, where the user marks
 * types to search for and edits their maximum size. sampleTree() builds three categories, which
 * the fixture shares with the model, so an edit made through the model can be checked in the tree
 * itself. The helpers at(), mark() and check() address rows by category and child number. Marks
 * are then read back as check states and as the list of selected signatures.
 */
#include <QAbstractItemModelTester>
#include <QColor>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "results/ui/ModelRoles.h"
#include "results/ui/QtTestApp.h"
#include "results/ui/SignatureOutlineModel.h"

namespace {

// Builds a leaf node, kind 2, while the categories in sampleTree() are kind 1. The category name
// goes on both the signature and the node.
std::shared_ptr<SigNode> fileType(const std::string& category, const std::string& name,
                                  const std::string& ext, bool preInstalled, uint32_t defaultSize) {
    Sig sig;
    sig.setSoftware(name);
    sig.setExtension(ext);
    sig.setCategory(category);
    sig.setPreInstalled(preInstalled);
    sig.setDefaultSize(defaultSize);
    auto n = std::make_shared<SigNode>();
    n->setFileTypeSigNode(2);
    n->setCategory(category);
    n->setSig(sig);
    return n;
}

// The tests address categories by position: 0 is Documents, 1 is Images and 2 is Mine, the one
// whose type is not pre-installed. Reordering them breaks the row numbers below.
std::shared_ptr<SigNode::List> sampleTree() {
    auto docs = std::make_shared<SigNode>();
    docs->setFileTypeSigNode(1);
    docs->setCategory("Documents");
    docs->addChild(fileType("Documents", "Rich Text", "rtf", true, 10));
    docs->addChild(fileType("Documents", "Portable Document", "pdf", true, 50));
    auto images = std::make_shared<SigNode>();
    images->setFileTypeSigNode(1);
    images->setCategory("Images");
    images->addChild(fileType("Images", "JPEG", "jpg", true, 20));
    auto mine = std::make_shared<SigNode>();
    mine->setFileTypeSigNode(1);
    mine->setCategory("Mine");
    mine->addChild(fileType("Mine", "My Type", "myt", false, 5));
    auto list = std::make_shared<SigNode::List>(SigNode::List{docs, images, mine});
    // Runs once the tree is complete, because the categories were given no pre-installed flag
    // above and their background colour is tested.
    setParentsAndPreInstalledFlags(*list);
    return list;
}

class SignatureOutlineModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtTestApp();
        model.setSigRootArray(roots);
    }
    // A child of -1 means the category row itself. The column is applied last because child rows
    // hang under column 0.
    QModelIndex at(int category, int child = -1, int column = 0) {
        QModelIndex c = model.index(category, 0);
        return (child < 0 ? c : model.index(child, 0, c)).siblingAtColumn(column);
    }
    Qt::CheckState mark(int category, int child = -1) {
        return model.data(at(category, child, SignatureOutlineModel::MarkColumn), Qt::CheckStateRole)
            .value<Qt::CheckState>();
    }
    bool check(int category, int child, bool on) {
        return model.setData(at(category, child, SignatureOutlineModel::MarkColumn),
                             on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    }
    std::shared_ptr<SigNode::List> roots = sampleTree();
    SignatureOutlineModel model;
};

TEST_F(SignatureOutlineModelTest, PlaceholderWhenThereAreNoCategories) {
    SignatureOutlineModel empty;
    QAbstractItemModelTester tester(&empty, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // An empty model still has one row, which carries the hint; it must not offer a check box, as
    // there is no type behind it.
    ASSERT_EQ(empty.rowCount(), 1);
    EXPECT_EQ(empty.data(empty.index(0, SignatureOutlineModel::FileTypesColumn)).toString(),
              "No file types shown here? Click on \"Load File Types\" button");
    EXPECT_FALSE(empty.index(1, 0).isValid());
    EXPECT_FALSE(empty.flags(empty.index(0, SignatureOutlineModel::MarkColumn)) & Qt::ItemIsUserCheckable);
}

TEST_F(SignatureOutlineModelTest, ValuesColoursAndToolTips) {
    EXPECT_EQ(model.data(at(0, -1, 1), modelroles::kCellValue).toList(), (QVariantList{1, "Documents", ""}));
    EXPECT_EQ(model.data(at(0, 1, 1), modelroles::kCellValue).toList(),
              (QVariantList{2, "Portable Document", "pdf"}));
    // No size has been entered by the user, so the default of 50 given in sampleTree() shows.
    EXPECT_EQ(model.data(at(0, 1, 2)).toULongLong(), 50u);
    EXPECT_FALSE(model.data(at(0, -1, 2)).isValid());
    EXPECT_EQ(model.data(at(0, -1, 1), Qt::ToolTipRole).toString(), "Documents");
    EXPECT_EQ(model.data(at(0, 0, 1), Qt::ToolTipRole).toString(), "Rich Text");
    EXPECT_EQ(model.data(at(0, 0, 0), Qt::ToolTipRole).toString(), "");
    // Four cases: a pre-installed category is orange, a user's own category is blue, a
    // pre-installed type has no colour of its own, and a user's own type is green.
    EXPECT_EQ(model.data(at(0), Qt::BackgroundRole).value<QColor>(), QColor(255, 191, 128));
    EXPECT_EQ(model.data(at(2), Qt::BackgroundRole).value<QColor>(), QColor(191, 191, 255));
    EXPECT_FALSE(model.data(at(0, 0), Qt::BackgroundRole).isValid());
    EXPECT_EQ(model.data(at(2, 0), Qt::BackgroundRole).value<QColor>(), QColor(191, 255, 191));
    EXPECT_TRUE(model.flags(at(0, 0, 2)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(at(0, -1, 2)) & Qt::ItemIsEditable);
}

TEST_F(SignatureOutlineModelTest, DocumentsBringImagesAlongButNotBack) {
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy changed(&model, &SignatureOutlineModel::marksChanged);
    ASSERT_TRUE(check(0, 1, true)); // pdf: Images stay
    EXPECT_EQ(mark(1), Qt::Unchecked);
    EXPECT_EQ(mark(0), Qt::PartiallyChecked);
    ASSERT_TRUE(check(0, 0, true)); // rtf: Images come along
    EXPECT_EQ(mark(1), Qt::Checked);
    EXPECT_EQ(mark(0), Qt::Checked);
    // Rich Text, Portable Document and JPEG, the last one selected without being clicked.
    EXPECT_EQ(model.sigSelArray().size(), 3u);
    ASSERT_TRUE(check(0, -1, false));
    EXPECT_EQ(mark(0), Qt::Unchecked);
    // The link runs one way: clearing Documents leaves the Images mark in place.
    EXPECT_EQ(mark(1), Qt::Checked);
    ASSERT_TRUE(check(0, -1, true)); // the category itself
    EXPECT_EQ(model.sigSelArray().size(), 3u);
    // One signal for each of the four check() calls, including the one that changed two
    // categories.
    EXPECT_EQ(changed.count(), 4);
    EXPECT_EQ(model.sigSelArray()[2]->sig()->software(), "JPEG");
}

TEST_F(SignatureOutlineModelTest, MaximumSizeIsSavedOrBeeps) {
    int saves = 0;
    bool ok = true;
    model.saveSignatures = [&](const SigNode::List& list) {
        ++saves;
        // Addresses are compared: the callback must receive the shared list itself, not a copy.
        EXPECT_EQ(&list, roots.get());
        return ok;
    };
    ASSERT_TRUE(model.setData(at(1, 0, 2), 77, Qt::EditRole));
    EXPECT_EQ((*roots)[1]->children()->at(0)->sig()->userSize(), 77u);
    EXPECT_EQ(model.data(at(1, 0, 2)).toULongLong(), 77u);
    ok = false;
    // A failed save does not undo the edit: setData() still returns true and 12 replaces 77.
    ASSERT_TRUE(model.setData(at(1, 0, 2), 12, Qt::EditRole)); // beeps, keeps the size
    EXPECT_EQ(model.data(at(1, 0, 2)).toULongLong(), 12u);
    EXPECT_EQ(saves, 2);
    // A category has no size to edit, so the model refuses.
    EXPECT_FALSE(model.setData(at(1, -1, 2), 5, Qt::EditRole));
}

} // namespace
