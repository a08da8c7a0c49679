/*
 * Shows the signature tree with check boxes and an editable size limit. Indexes carry SigNode
 * pointers; places_ maps each node to its parent and row, so it must be rebuilt whenever the lists
 * change, as setSigRootArray() does inside its reset. With no categories, topLevel() supplies a
 * one-node placeholder list, which takes neither marks nor edits. setData() runs a mark change
 * through CheckControllerSig and then repaints the mark column, while a size edit is stored in the
 * signature and saved at once through the saveSignatures callback.
 */
#include "results/ui/SignatureOutlineModel.h"

#include <QApplication>
#include <QColor>
#include <QVariantList>

#include "results/ui/ModelRoles.h"
#include "signatures/CheckControllerSig.h"

namespace {

// Compared with fileTypeSigNode(); the same 1 and 2 lead the lists handed out under kCellValue.
constexpr uint16_t kCategory = 1;
constexpr uint16_t kFileType = 2;

const char* const kColumnIdentifiers[] = {"Mark", "File Types", "Maximum File Size to recover"};

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// A node with children is judged by its counts: 3 of 3 marked gives 1, none gives 0, 1 of 3 gives
// -1 for partly. Without children, a file type reports its own flag, a category is unmarked, and
// other kinds have no mark.
std::optional<int> markState(const SigNode& n) {
    const uint32_t below = n.childrenCount();
    if (below > 0) {
        const uint32_t marked = n.childrenSelected();
        if (marked >= below)
            return 1;
        return marked == 0 ? 0 : -1;
    }
    if (n.fileTypeSigNode() == kFileType)
        return n.selected();
    if (n.fileTypeSigNode() == kCategory)
        return 0;
    return std::nullopt;
}

} // namespace

QString SignatureOutlineModel::columnIdentifier(int column) {
    if (column < 0 || column >= ColumnCount)
        return {};
    return QString::fromLatin1(kColumnIdentifiers[column]);
}

SignatureOutlineModel::SignatureOutlineModel(QObject* parent) : QAbstractItemModel(parent) {
    auto placeholder = std::make_shared<SigNode>();
    placeholder->setFileTypeSigNode(kCategory);
    placeholder->setCategory("No file types shown here? Click on \"Load File Types\" button");
    // The list keeps this one node for the model's lifetime, so front() can be used elsewhere
    // without an emptiness test.
    placeholderList_.push_back(placeholder);
    indexPlaces();
}

void SignatureOutlineModel::setSigRootArray(std::shared_ptr<SigNode::List> categories) {
    beginResetModel();
    roots_ = std::move(categories);
    // This has to follow the assignment: places_ is keyed by node address, and nodes of the former
    // list may be gone once it is released.
    indexPlaces();
    endResetModel();
}

void SignatureOutlineModel::setPlaceholderText(const std::string& text) {
    placeholderList_.front()->setCategory(text);
    // With categories loaded, row 0 is a real category that this text does not touch, so no change
    // is announced.
    if (!roots_ || roots_->empty()) {
        const QModelIndex row = index(0, FileTypesColumn);
        emit dataChanged(row, row);
    }
}

std::string SignatureOutlineModel::placeholderText() const {
    return placeholderList_.front()->category();
}

const SigNode::List& SignatureOutlineModel::topLevel() const {
    return roots_ && !roots_->empty() ? *roots_ : placeholderList_;
}

const SigNode::List* SignatureOutlineModel::childrenOf(const SigNode* node) const {
    if (!node)
        return &topLevel();
    return node->children();
}

// Each node's parent and row, found once, so that parent() looks nothing up in the lists.
void SignatureOutlineModel::indexPlaces() {
    places_.clear();
    // Null stands for the invisible root, whose children are the top level; a top-level node
    // therefore gets a null parent.
    std::vector<const SigNode*> pending{nullptr};
    while (!pending.empty()) {
        const SigNode* p = pending.back();
        pending.pop_back();
        const SigNode::List* kids = childrenOf(p);
        if (!kids)
            continue;
        for (size_t i = 0; i < kids->size(); ++i) {
            const SigNode* c = (*kids)[i].get();
            // The first place found for a node holds, which also ends the walk if a node turns up
            // again below itself. A null entry gets no place, yet later siblings keep their
            // position in the list as row.
            if (!c || places_.count(c))
                continue;
            places_.emplace(c, Place{p, static_cast<int>(i)});
            pending.push_back(c);
        }
    }
}

// Looks exactly one level down, at the direct children of each category, in list order. The
// placeholder is never included because roots_ is read rather than topLevel().
SigNode::List SignatureOutlineModel::sigSelArray() const {
    SigNode::List out;
    if (!roots_)
        return out;
    for (const auto& category : *roots_)
        if (category && category->children())
            for (const auto& n : *category->children())
                if (n && n->selected() == 1)
                    out.push_back(n);
    return out;
}

SigNode* SignatureOutlineModel::nodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<SigNode*>(index.internalPointer()) : nullptr;
}

QModelIndex SignatureOutlineModel::indexOfNode(const SigNode* node, int column) const {
    auto it = places_.find(node);
    // A node outside the current lists has no place and gives an invalid index; the pointer is
    // only used as a key, never followed.
    if (it == places_.end() || column < 0 || column >= ColumnCount)
        return {};
    return createIndex(it->second.row, column, const_cast<SigNode*>(node));
}

QModelIndex SignatureOutlineModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= ColumnCount || (parent.isValid() && parent.column() != 0))
        return {};
    // An invalid parent becomes a null node, for which childrenOf() returns the top level.
    const SigNode::List* kids = childrenOf(nodeOf(parent));
    if (!kids || static_cast<size_t>(row) >= kids->size() || !(*kids)[static_cast<size_t>(row)])
        return {};
    return createIndex(row, column, (*kids)[static_cast<size_t>(row)].get());
}

QModelIndex SignatureOutlineModel::parent(const QModelIndex& child) const {
    auto it = places_.find(nodeOf(child));
    // A top-level node has a null parent and so an invalid parent index, as Qt expects.
    if (it == places_.end() || !it->second.parent)
        return {};
    return indexOfNode(it->second.parent);
}

int SignatureOutlineModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0)
        return 0;
    const SigNode::List* kids = childrenOf(nodeOf(parent));
    return kids ? static_cast<int>(kids->size()) : 0;
}

int SignatureOutlineModel::columnCount(const QModelIndex&) const {
    return ColumnCount;
}

Qt::ItemFlags SignatureOutlineModel::flags(const QModelIndex& index) const {
    const SigNode* n = nodeOf(index);
    if (!n)
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const bool placeholder = n == placeholderList_.front().get();
    if (index.column() == MarkColumn && !placeholder)
        f |= Qt::ItemIsUserCheckable;
    // Only a file type that has a signature holds a size to edit; setData() tests the same
    // conditions again.
    if (index.column() == MaxSizeColumn && n->fileTypeSigNode() == kFileType && n->sig())
        f |= Qt::ItemIsEditable;
    return f;
}

QVariant SignatureOutlineModel::data(const QModelIndex& index, int role) const {
    const SigNode* n = nodeOf(index);
    if (!n)
        return {};
    const uint16_t kind = n->fileTypeSigNode();
    const Sig* sig = n->sig().get();
    const bool placeholder = n == placeholderList_.front().get();
    if (role == Qt::BackgroundRole) {
        // Categories are orange if they contain pre-installed children and blue otherwise; file
        // types that are not pre-installed are green, and the rest keep the view's own background.
        if (kind == kCategory && !placeholder)
            return n->containsPreInstalledChildren() ? QColor(255, 191, 128) : QColor(191, 191, 255);
        if (kind == kFileType && sig && !sig->preInstalled())
            return QColor(191, 255, 191);
        return {};
    }
    // Black text goes with the fixed light backgrounds above, whatever the theme's text color.
    if (role == Qt::ForegroundRole && (kind == kCategory || (sig && !sig->preInstalled())) && !placeholder)
        return QColor(Qt::black);
    switch (index.column()) {
    case MarkColumn: {
        if (role == Qt::ToolTipRole)
            return QString();
        if (role != Qt::CheckStateRole || placeholder)
            return {};
        const auto state = markState(*n);
        if (!state)
            return {};
        return *state == 1 ? Qt::Checked : *state == 0 ? Qt::Unchecked : Qt::PartiallyChecked;
    }
    case FileTypesColumn: {
        const QString text = kind == kCategory          ? qs(n->category())
                             : kind == kFileType && sig ? qs(sig->software())
                                                        : QString();
        if (role == modelroles::kCellValue) {
            if (kind == kCategory)
                return QVariantList{1, text, QString()};
            if (kind == kFileType && sig)
                return QVariantList{2, text, qs(sig->extension())};
            // A node of another kind, or a file type without a signature, gives a list of one
            // element, so a reader must check the length before taking the text.
            return QVariantList{kind};
        }
        if (role == Qt::DisplayRole)
            return text;
        if (role == Qt::ToolTipRole)
            return (kind == kCategory || (kind == kFileType && sig)) ? text : QStringLiteral("-");
        return {};
    }
    case MaxSizeColumn: {
        if (role == Qt::ToolTipRole)
            return QString();
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        if ((role != Qt::DisplayRole && role != Qt::EditRole) || kind != kFileType || !sig)
            return {};
        // A user size of 0 means none was set: with 0 and a default of 5000 the cell shows 5000,
        // with 200 it shows 200.
        const uint64_t size = sig->userSize() != 0 ? sig->userSize() : sig->defaultSize();
        return static_cast<qulonglong>(size);
    }
    default:
        return role == Qt::ToolTipRole ? QVariant(QStringLiteral("-")) : QVariant();
    }
}

bool SignatureOutlineModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    SigNode* n = nodeOf(index);
    if (!n || n == placeholderList_.front().get())
        return false;
    if (index.column() == MaxSizeColumn && role == Qt::EditRole) {
        if (n->fileTypeSigNode() != kFileType || !n->sig())
            return false;
        bool ok = false;
        const qulonglong size = value.toULongLong(&ok);
        if (!ok)
            return false;
        n->sig()->setUserSize(static_cast<uint32_t>(size));
        emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
        // The new size stays in place even if it could not be saved; the beep is the only sign,
        // and it also sounds when no callback or no list is set.
        if (!saveSignatures || !roots_ || !saveSignatures(*roots_))
            QApplication::beep();
        return true;
    }
    if (index.column() != MarkColumn || role != Qt::CheckStateRole)
        return false;
    const bool on = value.toInt() != Qt::Unchecked;
    CheckControllerSig(n, on ? 1 : 0).run();
    const bool documents = n->category() == "Documents";
    // Marking the "Documents" category, or its node with an empty or "rtf" extension, marks
    // "Images" as well; one with extension "pdf" does not. Clearing the mark leaves "Images" as it
    // is.
    if (documents && on && (!n->sig() || n->sig()->extension().empty() || n->sig()->extension() == "rtf")) {
        for (const auto& category : topLevel())
            if (category && category->category() == "Images")
                CheckControllerSig(category.get(), 1).run();
    }
    // Runs once after both changes, so the repaint covers "Images" too.
    markColumnChanged();
    emit marksChanged();
    return true;
}

void SignatureOutlineModel::marksChangedElsewhere() {
    markColumnChanged();
    emit marksChanged();
}

// Repaints every category and its direct children rather than the clicked row, since a mark can
// change a category's state and rows of another category. Empty levels are skipped because a range
// ending at row -1 has no valid index.
void SignatureOutlineModel::markColumnChanged() {
    const QVector<int> roles{Qt::CheckStateRole};
    const int top = rowCount();
    if (top > 0)
        emit dataChanged(index(0, MarkColumn), index(top - 1, MarkColumn), roles);
    for (int r = 0; r < top; ++r) {
        const QModelIndex category = index(r, 0);
        const int rows = rowCount(category);
        if (rows > 0)
            emit dataChanged(index(0, MarkColumn, category), index(rows - 1, MarkColumn, category), roles);
    }
}

QVariant SignatureOutlineModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return columnIdentifier(section);
}
