#include "app/OutlineCellSig.h"

#include "app/InterfaceImages.h"
#include "app/OutlineCell.h"
#include "results/ui/ModelRoles.h"

void OutlineCellSig::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    paintBackground(painter, option, index);
    const QVariantList value = index.data(modelroles::kCellValue).toList();
    if (value.size() < 3)
        return;
    const int kind = value[0].toInt();
    if (kind != 1 && kind != 2)
        return;
    const QIcon icon =
        kind == 1 ? images::generic(images::Generic::Folder) : images::forExtension(value[2].toString());
    paintIconAndText(painter, option, icon, value[1].toString(), OutlineCell::textFont(option.font));
}

QSize OutlineCellSig::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QVariantList value = index.data(modelroles::kCellValue).toList();
    return iconAndTextSize(value.size() >= 2 ? value[1].toString() : QString(),
                           OutlineCell::textFont(option.font));
}
