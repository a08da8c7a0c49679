#include <QHeaderView>
#include <QPainter>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>

#include <gtest/gtest.h>

#include "app/CheckBoxCell.h"
#include "app/ColorGradientView.h"
#include "app/HoverButton.h"
#include "app/InterfaceImages.h"
#include "app/OutlineCell.h"
#include "app/OutlineCellSig.h"
#include "app/OutlineImageCell.h"
#include "app/OutlineViewHighlightingRow.h"
#include "app/ShellFixture.h"
#include "app/TableViewImageCell.h"
#include "results/ui/ModelRoles.h"

namespace {

class CellsTest : public ::testing::Test {
protected:
    void SetUp() override {
        testApplication();
        images::setImageFolder(std::filesystem::path(VEMLO_SOURCE_DIR) / "resources/bundle/images");
        loadSharedImages();
    }
};

TEST_F(CellsTest, OutlineCellTextAndIconChoice) {
    using K = OutlineCell::IconKind;
    EXPECT_EQ(OutlineCell::extensionOf("Notes.rtfd"), "rtfd");
    EXPECT_EQ(OutlineCell::extensionOf("README"), "README");
    EXPECT_EQ(OutlineCell::extensionOf("name."), "");
    const struct {
        int type;
        const char* name;
        K kind;
    } cases[] = {{1, "Notes.rtfd", K::RichTextPackage}, {1, "Old.RTFD", K::RichTextPackage},
                 {1, "x.rTfD", K::Folder},              {1, "Photos.2015", K::Folder},
                 {1, "Photos", K::Folder},              {2, "README", K::ByExtension},
                 {2, "a.jpg", K::ByExtension},          {2, "draft.", K::Document}};
    for (const auto& c : cases)
        EXPECT_EQ(OutlineCell::iconKind(c.type, OutlineCell::extensionOf(c.name)), c.kind) << c.name;
    EXPECT_EQ(OutlineCell::displayText("a\rb", false, 0), "a_b");
    EXPECT_EQ(OutlineCell::displayText("jpg", true, 12), "jpg[12]");
    EXPECT_FALSE(OutlineCell::iconFor(2, "draft.").isNull());
    EXPECT_FALSE(OutlineCell::iconFor(1, "Photos").isNull());
}

TEST_F(CellsTest, PictureCellsChooseTheirImage) {
    EXPECT_EQ(OutlineImageCell::validityImageIndex("Good"), 0);
    EXPECT_EQ(OutlineImageCell::validityImageIndex("Bad"), 2);
    EXPECT_EQ(OutlineImageCell::validityImageIndex("N.A."), 1);
    EXPECT_EQ(OutlineImageCell::validityImageIndex("?"), 1);
    EXPECT_EQ(ImageCell::imageRect(QRectF(0, 0, 70, 20), QSizeF(12, 12)), QRectF(16, 4, 12, 12));
}

TEST_F(CellsTest, GradientBarCoversWhatIsNotMarked) {
    EXPECT_EQ(ColorGradientView::coverStart(0, 10, 200), 0);
    EXPECT_EQ(ColorGradientView::coverStart(10, 10, 200), 200);
    EXPECT_EQ(ColorGradientView::coverStart(5, 10, 200), 100);
    EXPECT_EQ(ColorGradientView::coverStart(3, 0, 200), 0); // no signatures: all covered
    EXPECT_EQ(ColorGradientView::coverStart(12, 10, 200), 200);
}

// Cells paint offscreen, plain and selected, and print nothing.
TEST_F(CellsTest, OutlineCellsPaintWithoutWarnings) {
    std::vector<QString> warnings;
    static std::vector<QString>* sink;
    sink = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&,
                                                                const QString& msg) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            sink->push_back(msg);
    });
    QStandardItemModel model(2, 1);
    model.setData(model.index(0, 0), QVariantList{2, "photo.jpg", true, false, 0u}, modelroles::kCellValue);
    model.setData(model.index(0, 0), "Good", Qt::DisplayRole);
    model.setData(model.index(0, 0), Qt::PartiallyChecked, Qt::CheckStateRole);
    model.setData(model.index(1, 0), QVariantList{1, "jpg", false, true, 12u}, modelroles::kCellValue);
    model.setData(model.index(1, 0), 77, Qt::DisplayRole);
    OutlineCell outline;
    OutlineImageCell complete;
    TableViewImageCell rating;
    CheckBoxCell mark;
    OutlineCellSig sig;
    for (QStyledItemDelegate* cell : std::initializer_list<QStyledItemDelegate*>{&outline, &complete, &rating, &mark, &sig})
        for (int row : {0, 1})
            for (bool selected : {false, true}) {
                QImage image(200, 22, QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::white);
                QPainter p(&image);
                QStyleOptionViewItem option;
                option.rect = QRect(0, 0, 200, 22);
                option.state = QStyle::State_Enabled | (selected ? QStyle::State_Selected : QStyle::State_None);
                cell->paint(&p, option, model.index(row, 0));
            }
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.empty()) << warnings.front().toStdString();
}

TEST_F(CellsTest, DeletedMarkLeavesTheSharedIconAlone) {
    const QIcon before = OutlineCell::iconFor(2, "x.jpg");
    const QImage pristine = before.pixmap(16, 16).toImage();
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), QVariantList{2, "x.jpg", true, false, 0u}, modelroles::kCellValue);
    QImage image(200, 22, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 200, 22);
    OutlineCell().paint(&p, option, model.index(0, 0));
    EXPECT_EQ(OutlineCell::iconFor(2, "x.jpg").pixmap(16, 16).toImage(), pristine);
}

TEST_F(CellsTest, HoverButtonImagesAndGroups) {
    EXPECT_EQ(HoverButton::groupOf(1), HoverButton::Group::MainScreen);
    EXPECT_EQ(HoverButton::groupOf(6), HoverButton::Group::RecoverFiles);
    EXPECT_EQ(HoverButton::groupOf(9), HoverButton::Group::RecoverPhotos);
    EXPECT_EQ(HoverButton::groupOf(12), HoverButton::Group::RecoverPartitions);
    EXPECT_EQ(HoverButton::groupOf(0), HoverButton::Group::None);
    EXPECT_EQ(HoverButton::groupOf(13), HoverButton::Group::None);

    const QIcon normal = images::icon("rf-normal"), hover = images::icon("rf-hover");
    const QIcon altNormal = images::icon("home-normal"), altHover = images::icon("home-hover");
    HoverButton b;
    b.setButtonID(1);
    b.setImageNormal(normal, hover);
    b.setAlternateImageNormal(altNormal, altHover);
    b.setIcon(normal);
    QSignalSpy entered(&b, &HoverButton::groupEntered);
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QEvent leave(QEvent::Leave);

    QCoreApplication::sendEvent(&b, &enter);
    EXPECT_TRUE(b.hovering());
    EXPECT_EQ(b.icon().cacheKey(), hover.cacheKey());
    QCoreApplication::sendEvent(&b, &leave);
    EXPECT_FALSE(b.hovering());
    EXPECT_EQ(b.icon().cacheKey(), hover.cacheKey()); // no reset rule: the hover image stays

    b.setResetImageWhenNotHovering(true);
    b.setAlternateImagesState(1);
    QCoreApplication::sendEvent(&b, &enter);
    EXPECT_EQ(b.icon().cacheKey(), altHover.cacheKey());
    QCoreApplication::sendEvent(&b, &leave);
    EXPECT_EQ(b.icon().cacheKey(), altNormal.cacheKey());

    b.setAlternateImagesState(2); // keeps its image, still hovers and tells its group
    QCoreApplication::sendEvent(&b, &enter);
    EXPECT_TRUE(b.hovering());
    EXPECT_EQ(b.icon().cacheKey(), altNormal.cacheKey());
    EXPECT_EQ(entered.count(), 3);

    HoverButton help;
    QSignalSpy helpEntered(&help, &HoverButton::groupEntered);
    QCoreApplication::sendEvent(&help, &enter);
    EXPECT_TRUE(help.hovering());
    EXPECT_EQ(helpEntered.count(), 0);
}

// Records which rows the outline asks to repaint.
class RecordingOutline : public OutlineViewHighlightingRow {
public:
    std::vector<int> dirty;
    void hoverAt(QPoint at) {
        QMouseEvent e(QEvent::MouseMove, at, viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        mouseMoveEvent(&e);
    }
    void leave() {
        QEvent e(QEvent::Leave);
        leaveEvent(&e);
    }

protected:
    void markRowDirty(const QModelIndex& row) override { dirty.push_back(row.row()); }
};

TEST_F(CellsTest, HighlightedRowRepaintsOnlyWhatChanges) {
    QStandardItemModel model(5, 2);
    RecordingOutline outline;
    outline.setModel(&model);
    outline.resize(300, 200);
    outline.show();
    const int rowHeight = outline.visualRect(model.index(0, 0)).height();
    ASSERT_GT(rowHeight, 0);
    outline.hoverAt({10, rowHeight / 2});
    EXPECT_EQ(outline.dirty, (std::vector<int>{0}));
    outline.hoverAt({40, rowHeight / 2 + 1}); // same row
    EXPECT_EQ(outline.dirty, (std::vector<int>{0}));
    outline.hoverAt({10, rowHeight * 2 + rowHeight / 2});
    EXPECT_EQ(outline.dirty, (std::vector<int>{0, 0, 2}));
    EXPECT_EQ(outline.mouseOverRow().row(), 2);
    outline.leave();
    EXPECT_EQ(outline.dirty, (std::vector<int>{0, 0, 2, 2}));
    EXPECT_FALSE(outline.mouseOverRow().isValid());
}

TEST(InterfaceImages, EveryNamedImageIsThereAndDraws) {
    testApplication();
    images::setImageFolder(std::filesystem::path(VEMLO_SOURCE_DIR) / "resources/bundle/images");
    EXPECT_GE(images::namedImages().size(), 61);
    for (const QString& name : images::namedImages()) {
        EXPECT_TRUE(images::exists(name)) << name.toStdString();
        const QImage image = images::named(name);
        EXPECT_FALSE(image.isNull()) << name.toStdString();
    }
    EXPECT_EQ(images::highlightImage().size(), QSize(1, 18));
    EXPECT_EQ(images::highlightImage().pixel(0, 0), qRgb(61, 123, 218));
    EXPECT_EQ(images::highlightImage().pixel(0, 17), qRgb(31, 92, 207));
}

} // namespace
