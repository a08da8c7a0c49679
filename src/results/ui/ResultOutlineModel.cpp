/*
 * Adapts the in-memory result tree to Qt's item model without copying it: every index carries a
 * NewDir pointer, and parents and rows are read from the nodes and their helpers. That makes a
 * reset necessary whenever the tree is rearranged or freed, because old indexes would point at
 * stale nodes. index() and indexOfNode() record the folders they hand out rows for, and a mark
 * change then repaints just those folders. The placeholder node takes the root's place while there
 * is no tree, and code that must not act on it tests root_.
 */
#include "results/ui/ResultOutlineModel.h"

#include <QString>
#include <QVariantList>

#include <algorithm>
#include <vector>

#include "results/ResultTexts.h"
#include "results/ResultTreeViews.h"
#include "results/ui/ModelRoles.h"

namespace {

QString text16(std::u16string_view s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

QString qs(const std::optional<std::string>& s) {
    return s ? QString::fromStdString(*s) : QString();
}

// Indexed by the Column enum, so the order and number of entries must follow it.
const char* const kColumnIdentifiers[] = {
    "Mark", "Files", "Complete", "Size", "Files Count", "Modification Date", "Create Date"};

} // namespace

QString ResultOutlineModel::columnIdentifier(int column) {
    if (column < 0 || column >= ColumnCount)
        return {};
    return QString::fromLatin1(kColumnIdentifiers[column]);
}

// The placeholder is a node of the model's own, with a helper held as a member; data() and
// toolTip() pick that helper instead of the node's viewHelper pointer.
ResultOutlineModel::ResultOutlineModel(QObject* parent) : QAbstractItemModel(parent) {
    placeholder_ = newNDir();
    placeholder_->fileType = kFolderType;
    NewDirOps::setFileName(u"Loading...", placeholder_);
    placeholderHelper_.initWithNewDir(placeholder_);
}

ResultOutlineModel::~ResultOutlineModel() {
    TreeViewingOps::freeNDir(&placeholder_);
}

void ResultOutlineModel::setViews(ResultTreeViews* views) {
    views_ = views;
    reloadOutlineViewData();
}

void ResultOutlineModel::reloadOutlineViewData() {
    beginResetModel();
    root_ = views_ ? views_->dirRootTemp() : nullptr;
    // The set holds bare pointers into the old tree, so it must be emptied before views ask for
    // rows again.
    loadedParents_.clear();
    endResetModel();
}

NewDir* ResultOutlineModel::topNode() const {
    return root_ ? root_ : placeholder_;
}

NewDir* ResultOutlineModel::nodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<NewDir*>(index.internalPointer()) : nullptr;
}

QModelIndex ResultOutlineModel::indexOfNode(NewDir* node, int column) const {
    if (!node || column < 0 || column >= ColumnCount)
        return {};
    // The top node is tested first because it is row 0 whatever its own parent pointer or helper
    // says.
    if (node == topNode())
        return createIndex(0, column, node);
    NewDir* parent = node->pndirPointer;
    const NewDirViewHelper* h = node->viewHelper;
    // The helper's row is trusted only if the parent's display array really has this node there. A
    // node that is not in the arrangement shown, or whose row is out of date, gets an invalid
    // index.
    if (!parent || !h || TreeViewingOps::childAtIndex_(h->row(), parent) != node)
        return {};
    loadedParents_.insert(parent);
    return createIndex(static_cast<int>(h->row()), column, node);
}

QModelIndex ResultOutlineModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= ColumnCount)
        return {};
    // The invisible root has a single child, so any row but 0 is invalid.
    if (!parent.isValid())
        return row == 0 ? createIndex(0, column, topNode()) : QModelIndex();
    // Children hang below column 0 only, which is Qt's convention for trees; rowCount() keeps the
    // same rule.
    if (parent.column() != 0)
        return {};
    NewDir* p = nodeOf(parent);
    NewDir* child = TreeViewingOps::childAtIndex_(static_cast<uint32_t>(row), p);
    if (!child)
        return {};
    loadedParents_.insert(p);
    return createIndex(row, column, child);
}

QModelIndex ResultOutlineModel::parent(const QModelIndex& child) const {
    NewDir* node = nodeOf(child);
    if (!node || node == topNode())
        return {};
    NewDir* p = node->pndirPointer;
    if (!p)
        return {};
    // As in indexOfNode(), the top node needs no helper to know its row. The parent index is in
    // column 0 whichever column the child is in.
    if (p == topNode())
        return createIndex(0, 0, p);
    const uint32_t row = p->viewHelper ? p->viewHelper->row() : 0;
    return createIndex(static_cast<int>(row), 0, p);
}

int ResultOutlineModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid())
        return 1;
    if (parent.column() != 0)
        return 0;
    const NewDir* p = nodeOf(parent);
    if (p->fileType != kFolderType)
        return 0;
    // Qt counts rows in int: a count of 3,000,000,000 would turn negative in the cast, so it is
    // capped at 2,147,483,647.
    return static_cast<int>(std::min<uint32_t>(p->childrenArrayCount, INT32_MAX));
}

int ResultOutlineModel::columnCount(const QModelIndex&) const {
    return ColumnCount;
}

bool ResultOutlineModel::hasChildren(const QModelIndex& parent) const {
    return rowCount(parent) > 0;
}

Qt::ItemFlags ResultOutlineModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == MarkColumn && root_)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant ResultOutlineModel::data(const QModelIndex& index, int role) const {
    const NewDir* node = nodeOf(index);
    if (!node)
        return {};
    const NewDirViewHelper* h = node == placeholder_ ? &placeholderHelper_ : node->viewHelper;
    const int column = index.column();
    if (role == Qt::ToolTipRole)
        return toolTip(node, column);
    if (column == MarkColumn) {
        if (role != Qt::CheckStateRole || !root_)
            return {};
        // 1 is checked, 0 unchecked and any other value partly checked; no value at all leaves the
        // cell without a box.
        const std::optional<int> state = ResultTreeViews::markState(node);
        if (!state)
            return {};
        return *state == 1 ? Qt::Checked : *state == 0 ? Qt::Unchecked : Qt::PartiallyChecked;
    }
    if (column == FilesColumn) {
        const QString name = h ? text16(h->fileName()) : QString();
        const bool append = h && h->appendChildrenArrayCount();
        // The drawing cell gets the name unchanged and the count apart, in the element order
        // described for kCellValue.
        if (role == modelroles::kCellValue)
            return QVariantList{node->fileType, name, node->deleted != 0, append, node->childrenArrayCount};
        if (role == Qt::DisplayRole) {
            QString shown = name;
            // A carriage return is legal in a Mac file name and would break the line: "Icon\r" is
            // shown as "Icon_".
            shown.replace(QLatin1Char('\r'), QLatin1Char('_'));
            if (append)
                shown += QStringLiteral("[%1]").arg(node->childrenArrayCount);
            return shown;
        }
        return {};
    }
    if (role == Qt::TextAlignmentRole) {
        if (column == SizeColumn || column == FilesCountColumn)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    }
    if (role != Qt::DisplayRole)
        return {};
    switch (column) {
    case CompleteColumn:
        return qs(completeText(node->complete));
    case SizeColumn:
        return QString::fromStdString(sizeTextOfBytes(node->fileSize));
    case FilesCountColumn:
        return node->fileCount;
    case ModDateColumn:
        return qs(dateText(node->modDate, node->isFATEntry));
    case CreateDateColumn:
        return qs(dateText(node->createDate, node->isFATEntry));
    default:
        return {};
    }
}

// Texts for the same columns as data(), but with "-" where a value is missing. The name is not
// altered here, and the count follows after a space: "Photos [12]".
QVariant ResultOutlineModel::toolTip(const NewDir* node, int column) const {
    const NewDirViewHelper* h = node == placeholder_ ? &placeholderHelper_ : node->viewHelper;
    switch (column) {
    case MarkColumn:
        return QString();
    case FilesColumn: {
        if (!h)
            return QStringLiteral("-");
        QString name = text16(h->fileName());
        if (h->appendChildrenArrayCount())
            name = QStringLiteral("%1 [%2]").arg(name).arg(node->childrenArrayCount);
        if (node->fileType != kFileType)
            return name;
        // A callback that was not set counts as a closed preview window, so the hint is the double
        // click.
        if (!previewWindowVisible || !previewWindowVisible())
            return name + QStringLiteral("\nDouble click to preview");
        if (isSelectedNode && isSelectedNode(node))
            return name + QStringLiteral("\nPreview showing");
        return name + QStringLiteral("\nSingle click to preview");
    }
    case CompleteColumn: {
        const auto tip = completeToolTip(node->complete);
        return tip ? QString::fromStdString(*tip) : QStringLiteral("-");
    }
    case SizeColumn:
        return QString::fromStdString(sizeTextOfBytes(node->fileSize));
    case FilesCountColumn:
        return QString::number(node->fileCount);
    case ModDateColumn:
    case CreateDateColumn: {
        const auto text =
            dateText(column == ModDateColumn ? node->modDate : node->createDate, node->isFATEntry);
        return text ? QString::fromStdString(*text) : QStringLiteral("-");
    }
    default:
        return QStringLiteral("-");
    }
}

bool ResultOutlineModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    NewDir* node = nodeOf(index);
    if (!node || !root_ || !views_ || index.column() != MarkColumn || role != Qt::CheckStateRole)
        return false;
    // Asked before anything is touched, so a refusal leaves the tree and the views as they were.
    if (markingAllowed && !markingAllowed())
        return false;
    // A partly checked value counts as on; only Unchecked clears the mark.
    const bool on = value.toInt() != Qt::Unchecked;
    views_->mark(node, on ? 1 : 0);
    // One mark can change the state shown by folders above and nodes below it, so more than the
    // clicked row is repainted.
    markColumnChanged();
    emit marksChanged();
    return true;
}

void ResultOutlineModel::marksChangedElsewhere() {
    if (!root_)
        return;
    markColumnChanged();
    emit marksChanged();
}

void ResultOutlineModel::markColumnChanged() {
    const QVector<int> roles{Qt::CheckStateRole};
    emit dataChanged(index(0, MarkColumn), index(0, MarkColumn), roles);
    // The loop works on a copy because indexOfNode() and index() insert into loadedParents_, and
    // an insertion that rehashes the set would invalidate its iterators.
    const std::vector<const NewDir*> loaded(loadedParents_.begin(), loadedParents_.end());
    for (const NewDir* p : loaded) {
        const QModelIndex parentIndex = indexOfNode(const_cast<NewDir*>(p));
        const int rows = rowCount(parentIndex);
        // For an invalid index rowCount() answers 1, the top row, so the row count alone would not
        // catch a folder that can no longer be found.
        if (!parentIndex.isValid() || rows == 0)
            continue;
        emit dataChanged(index(0, MarkColumn, parentIndex), index(rows - 1, MarkColumn, parentIndex), roles);
    }
}

QVariant ResultOutlineModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return columnIdentifier(section);
}
