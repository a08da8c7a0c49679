#pragma once

#include <QIcon>

#include "app/CellDelegate.h"

// The "Files" column of the result outline: a small icon of the file or folder (with a mark on
// deleted entries), the name and, for a type folder of the File Types View, its child count.
// It draws the model's cell list: [type, name, deleted, append count, child count].
class OutlineCell : public CellDelegate {
    Q_OBJECT
public:
    enum class IconKind { Folder, RichTextPackage, ByExtension, Document };
    static constexpr int kIconSize = 16;

    // The text after the last "." (the whole name when it has none).
    static QString extensionOf(const QString& name);
    static IconKind iconKind(int fileType, const QString& extension);
    // Carriage returns as "_", and "[n]" right after the name when the count is appended.
    static QString displayText(const QString& name, bool appendCount, uint32_t count);
    static QIcon iconFor(int fileType, const QString& name);

    explicit OutlineCell(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static QFont textFont(const QFont& base);
};
