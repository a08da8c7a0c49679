#pragma once

#include <QAbstractItemModel>

#include <functional>
#include <memory>
#include <unordered_map>

#include "signatures/SigNode.h"

// The signature outline: the categories of the signature tree with their file types, a mark
// for each, and the maximum size to recover of each file type (editable). With no categories it
// shows one placeholder row that tells the user how to load them.
class SignatureOutlineModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { MarkColumn, FileTypesColumn, MaxSizeColumn, ColumnCount };
    static QString columnIdentifier(int column);

    explicit SignatureOutlineModel(QObject* parent = nullptr);

    // The categories shown (shared with whoever loaded them); null or empty shows the placeholder.
    void setSigRootArray(std::shared_ptr<SigNode::List> categories);
    const std::shared_ptr<SigNode::List>& sigRootArray() const { return roots_; }
    // What the placeholder row says (the screen asks the user to load the file types again).
    void setPlaceholderText(const std::string& text);
    std::string placeholderText() const;
    // The marked file types: every node one level below a category, whose mark is set.
    SigNode::List sigSelArray() const;

    // Writes the whole tree after a maximum size was changed; false makes the system beep.
    std::function<bool(const SigNode::List&)> saveSignatures;

    // Every mark shown again (after marks changed outside the outline).
    void refreshMarks() { markColumnChanged(); }

    SigNode* nodeOf(const QModelIndex& index) const;
    QModelIndex indexOfNode(const SigNode* node, int column = 0) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Marks were changed outside the outline (the signature finder's hits): the rows are
    // redrawn and marksChanged is emitted.
    void marksChangedElsewhere();

signals:
    // After marks changed through the outline (sigSelArray is new).
    void marksChanged();

private:
    struct Place {
        const SigNode* parent;
        int row;
    };
    const SigNode::List& topLevel() const;
    const SigNode::List* childrenOf(const SigNode* node) const;
    void indexPlaces();
    void markColumnChanged();

    std::shared_ptr<SigNode::List> roots_;
    SigNode::List placeholderList_;
    std::unordered_map<const SigNode*, Place> places_;
};
