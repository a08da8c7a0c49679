#include "app/OutlineCell.h"

#include <QApplication>
#include <QPainter>

#include "app/InterfaceImages.h"
#include "results/ui/ModelRoles.h"

OutlineCell::OutlineCell(QObject* parent) : QStyledItemDelegate(parent) {}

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

void OutlineCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text.clear();
    opt.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

    const QVariantList value = index.data(modelroles::kCellValue).toList();
    if (value.size() < 5)
        return;
    const int fileType = value[0].toInt();
    const QString name = value[1].toString();
    const bool deleted = value[2].toBool();
    const QString text = displayText(name, value[3].toBool(), value[4].toUInt());

    const QRectF inset = QRectF(option.rect).adjusted(10, 0, -10, 0);
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QRectF iconRect(inset.left(), inset.top() + inset.height() / 2 - kIconSize / 2.0, kIconSize, kIconSize);

    painter->save();
    painter->setClipRect(option.rect);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QPixmap icon = iconFor(fileType, name).pixmap(QSize(kIconSize, kIconSize), ratio);
    painter->drawPixmap(iconRect, icon, icon.rect());
    // The deleted mark goes over this row's drawing only, never into the shared icon.
    if (deleted && !gDeletedOverlayImage.isNull())
        painter->drawImage(QRectF(iconRect.topLeft() + QPointF(10, 0), gDeletedOverlayImage.deviceIndependentSize()),
                           gDeletedOverlayImage);
    const QFont font = textFont(option.font);
    const QFontMetricsF metrics(font);
    const qreal h = metrics.height() + 5;
    const QRectF textRect(iconRect.right() + 10, inset.top() + 0.7 * inset.height() - h / 2,
                          inset.width() - kIconSize - 10, h);
    painter->setFont(font);
    painter->setPen((option.state & QStyle::State_Selected) ? QColor(Qt::white) : QColor(Qt::black));
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      metrics.elidedText(text, Qt::ElideRight, std::max<qreal>(textRect.width(), 0)));
    painter->restore();
}

QSize OutlineCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QVariantList value = index.data(modelroles::kCellValue).toList();
    const QString text = value.size() >= 5 ? displayText(value[1].toString(), value[3].toBool(), value[4].toUInt())
                                           : QString();
    const QFontMetrics metrics(textFont(option.font));
    return QSize(20 + kIconSize + 10 + metrics.horizontalAdvance(text), std::max(20, metrics.height() + 6));
}
