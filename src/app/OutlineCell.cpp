#include "app/OutlineCell.h"

#include "app/InterfaceImages.h"
#include "results/ui/ModelRoles.h"

OutlineCell::OutlineCell(QObject* parent) : CellDelegate(parent) {}

QString OutlineCell::extensionOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.mid(dot + 1);
}

OutlineCell::IconKind OutlineCell::iconKind(int fileType, const QString& extension) {
    if (fileType == 1) {
        const bool package = extension == QLatin1String("rtfd") || extension == QLatin1String("RTFD") ||
                             extension == QLatin1String("Rtfd");
        return package ? IconKind::RichTextPackage : IconKind::Folder;
    }
    return extension.isEmpty() ? IconKind::Document : IconKind::ByExtension;
}

QString OutlineCell::displayText(const QString& name, bool appendCount, uint32_t count) {
    QString text = name;
    text.replace(QLatin1Char('\r'), QLatin1Char('_'));
    if (appendCount)
        text += QStringLiteral("[%1]").arg(count);
    return text;
}

QIcon OutlineCell::iconFor(int fileType, const QString& name) {
    const QString extension = extensionOf(name);
    switch (iconKind(fileType, extension)) {
    case IconKind::Folder:
        return images::generic(images::Generic::Folder);
    case IconKind::RichTextPackage:
        return images::generic(images::Generic::RichTextPackage);
    case IconKind::ByExtension:
        return images::forExtension(extension);
    case IconKind::Document:
        return images::generic(images::Generic::Document);
    }
    return {};
}

QFont OutlineCell::textFont(const QFont& base) {
    QFont f = base;
    f.setPixelSize(11);
    return f;
}

void OutlineCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const {
    paintBackground(painter, option, index);
    const QVariantList value = index.data(modelroles::kCellValue).toList();
    if (value.size() < 5)
        return;
    const QString name = value[1].toString();
    paintIconAndText(painter, option, iconFor(value[0].toInt(), name),
                     displayText(name, value[3].toBool(), value[4].toUInt()), textFont(option.font),
                     value[2].toBool() ? &gDeletedOverlayImage : nullptr);
}

QSize OutlineCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QVariantList value = index.data(modelroles::kCellValue).toList();
    const QString text = value.size() >= 5
                             ? displayText(value[1].toString(), value[3].toBool(), value[4].toUInt())
                             : QString();
    return iconAndTextSize(text, textFont(option.font));
}
