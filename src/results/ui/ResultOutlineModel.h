#pragma once

#include <QAbstractItemModel>

#include <functional>
#include <unordered_set>

#include "results/NewDirViewHelper.h"
#include "tree/NewDir.h"

class ResultTreeViews;

// The result outline: one top row (the root of the view shown, or a "Loading..." placeholder
// while there is none) and below each folder the children of its display array. Rows are
// read when the view asks for them, so only what is expanded is ever looked at; a node's row
// and its marked count come from its helper, so no request walks the tree.
class ResultOutlineModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column {
        MarkColumn,
        FilesColumn,
        CompleteColumn,
        SizeColumn,
        FilesCountColumn,
        ModDateColumn,
        CreateDateColumn,
        ColumnCount
    };
    // The column's identifier, which is also its title.
    static QString columnIdentifier(int column);

    explicit ResultOutlineModel(QObject* parent = nullptr);
    ~ResultOutlineModel() override;

    // The views whose shown root the outline shows (not owned); null shows the placeholder.
    void setViews(ResultTreeViews* views);
    // Shows the views' root as it is now (none while a view is arranged or the tree freed).
    void reloadOutlineViewData();
    NewDir* topNode() const;
    bool showsPlaceholder() const { return !root_; }

    // Asked before a mark changes; false refuses it (the asker has told the user why).
    std::function<bool()> markingAllowed;
    // For the "Files" tool tip of a file: whether the preview window is open, and whether this
    // node is the one selected.
    std::function<bool()> previewWindowVisible;
    std::function<bool(const NewDir*)> isSelectedNode;

    NewDir* nodeOf(const QModelIndex& index) const;
    QModelIndex indexOfNode(NewDir* node, int column = 0) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Marks were changed outside the outline (all hits of a find): the rows shown are redrawn
    // and marksChanged is emitted.
    void marksChangedElsewhere();

signals:
    // After a mark was set or cleared through the outline.
    void marksChanged();

private:
    QVariant toolTip(const NewDir* node, int column) const;
    // Tells the views of every row whose mark may have changed: the loaded rows only.
    void markColumnChanged();

    ResultTreeViews* views_ = nullptr;
    NewDir* root_ = nullptr;
    NewDir* placeholder_ = nullptr;
    NewDirViewHelper placeholderHelper_;
    // Folders whose rows a view has asked for since the last reset.
    mutable std::unordered_set<const NewDir*> loadedParents_;
};
