#pragma once
// ResultModel: the item model of the result tree view. It reads the engine's
// ResultTree directly: index(), parent() and rowCount() are O(1), and a row's text
// is made by FormatRow only when the view asks for it.
//
// "Largest first" shows each directory's children by size, largest on top (a summary
// row stays last), through an order kept beside the tree: the tree and the walk are
// untouched, expanded rows stay expanded, and off restores the walk's order. While
// comparing with an earlier scan, a second column "Change" shows each row's change
// (signed, with "new" and "gone"; growth and shrinkage also in two colours, and gone
// rows in italics), and "Largest first" orders by growth.
//
// After a scan that read the files' extents, the columns "Exclusive", "Shared" and
// "Frees" (SharedSpace) follow the rows' sizes, in the same units.
//
// Optional columns "Files" (the files counted at and below a row) and "Newest" (the
// date of the newest of them; a file row: its own; blank when not known) and "Owner"
// (the user who owns a row's files, "several" for a directory of more) follow. Rows
// can also be ordered by a column (size, name, files, newest, each the natural way or
// reversed), a generalisation of "Largest first"; off restores the walk's order.
//
// While a scan builds the tree (between BeginScan and EndScan) the model is empty,
// which is the tree view's update bracket: nothing is drawn or asked until the scan
// ends. Directories that could not be read carry a warning icon and the reason as a
// tooltip; their ancestors carry a fainter mark.
#include <QAbstractItemModel>
#include <QFont>
#include <QHash>
#include <QIcon>
#include <optional>
#include <vector>

#include "engine/comparison.h"
#include "engine/resulttree.h"
#include "engine/roworder.h"
#include "engine/sharedspace.h"
#include "platform/ownernames.h"

namespace olvo::ui {

class ResultModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    // shared: what each row holds alone, shares and frees, when the scan read extents.
    ResultModel(const ResultTree& tree, const Comparison& changes, const SharedSpace& shared,
                QObject* parent = nullptr);
    [[nodiscard]] bool Sharing() const { return m_shared.Active(); }
    [[nodiscard]] bool Comparing() const { return m_changes.Active(); }

    void BeginScan();
    // Where each top-level row came from, for rows that read alike (ScanSession::
    // AlikeSources): shown after the row's text and in its tooltip.
    void SetTopSources(std::vector<std::string> sources) { m_topSources = std::move(sources); }
    // Whether the tree has mount points that were not entered: they get an icon.
    void SetOtherFileSystems(bool any) { m_mounts = any; }
    [[nodiscard]] bool OtherFileSystems() const { return m_mounts; }
    void EndScan();

    // The rows' texts anew (the units the tree shows sizes in changed), rows kept
    // where they are.
    void RefreshTexts();
    void SetLargestFirst(bool on);
    [[nodiscard]] bool LargestFirst() const { return m_ordering == Ordering::Largest; }
    // Each directory's rows by key (reversed: the other way); the walk's order again
    // with ClearOrder.
    void SetOrder(RowKey key, bool reversed);
    void ClearOrder();
    // The key rows are ordered by (Largest first: Size), if any.
    [[nodiscard]] std::optional<RowKey> OrderKey() const;
    [[nodiscard]] bool OrderReversed() const { return m_reversed; }

    // Exclusive, Shared and Frees are shown while the tree has them (Sharing()).
    enum class Column { Row, Change, Files, Newest, Owner, Exclusive, Shared, Frees };
    void SetColumnShown(Column column, bool shown);
    // A user's name as the Owner column shows it (each looked up once).
    [[nodiscard]] QString UserName(std::uint32_t uid) const {
        return QString::fromStdString(m_ownerNames.User(uid));
    }
    [[nodiscard]] bool ColumnShown(Column column) const;
    // What section shows (Row when out of range).
    [[nodiscard]] Column ColumnAt(int section) const;
    [[nodiscard]] int SectionOf(Column column) const;  // -1: not shown
    // The index that shows row id (column 0).
    [[nodiscard]] QModelIndex IndexOf(NodeId id) const;

    [[nodiscard]] NodeId Node(const QModelIndex& index) const {
        return static_cast<NodeId>(index.internalId());
    }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    void SortChildren();
    // Changes the order (or the columns) with the view's rows kept where they are.
    template <class Change>
    void Relayout(Change&& change);
    [[nodiscard]] std::vector<Column> Columns() const;
    [[nodiscard]] NodeId ChildAt(NodeId parent, int row) const;
    [[nodiscard]] int RowOf(NodeId id) const;

    [[nodiscard]] QVariant ChangeData(NodeId id, int role) const;
    // Where top-level row id came from, when it reads like another ("" otherwise).
    [[nodiscard]] QString TopSource(NodeId id) const;
    [[nodiscard]] QVariant FactData(NodeId id, Column column, int role) const;

    const ResultTree& m_tree;
    const Comparison& m_changes;
    const SharedSpace& m_shared;
    enum class Ordering { Walk, Largest, ByKey };
    Ordering m_ordering = Ordering::Walk;
    RowKey m_key = RowKey::Size;
    bool m_reversed = false;
    bool m_showFiles = false;
    bool m_showNewest = false;
    bool m_showOwner = false;
    mutable OwnerNames m_ownerNames;  // each user looked up once
    RowOrder m_order;                 // when not in the walk's order
    bool m_building = false;
    QHash<NodeId, QString> m_reasons;  // unreadable directories, after the scan
    QIcon m_unreadableIcon;
    QIcon m_belowIcon;
    QIcon m_mountIcon;
    bool m_mounts = false;  // the tree has mount points not entered
    std::vector<std::string> m_topSources;
    QIcon m_blankIcon;
    QFont m_goneFont;  // the tree's, in italics
};

}  // namespace olvo::ui
