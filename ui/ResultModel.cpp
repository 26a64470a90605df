/*
 * Presents the scanned tree to Qt views, one row per node, with the NodeId kept in each index as
 * its internal id. Between BeginScan and EndScan the model is in a reset and reports no rows.
 * Siblings come in the tree's own order or through m_order; Relayout leads from one order to
 * another and carries the views' persistent indexes along. Columns come and go, so a section
 * number means nothing by itself: ColumnAt and SectionOf translate it through Columns, which works
 * the list out anew at each call.
 */
#include "ui/ResultModel.h"

#include <QApplication>
#include <QColor>
#include <algorithm>

#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include "engine/rowtext.h"

#include "ui/PathText.h"
#include "ui/ReportLists.h"  // CountText, DateText
#include "ui/appfonts.h"

namespace olvo::ui {
namespace {

constexpr int kIconSize = 12;

QIcon Faded(const QIcon& icon, qreal opacity) {
    QPixmap src = icon.pixmap(kIconSize, kIconSize);
    QPixmap out(src.size());
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setOpacity(opacity);
    p.drawPixmap(0, 0, src);
    p.end();
    return QIcon(out);
}

}  // namespace

// Needs a running QApplication, for its style and for pixmaps. The faded warning marks rows whose
// trouble lies further down. The blank icon is a transparent pixmap and not a null icon, so that
// it still takes up room.
ResultModel::ResultModel(const ResultTree& tree, const Comparison& changes,
                         const SharedSpace& shared, QObject* parent)
    : QAbstractItemModel(parent), m_tree(tree), m_changes(changes), m_shared(shared) {
    m_unreadableIcon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
    m_belowIcon = Faded(m_unreadableIcon, 0.35);
    m_mountIcon = QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon);
    QPixmap blank(kIconSize, kIconSize);
    blank.fill(Qt::transparent);
    m_blankIcon = QIcon(blank);
    m_goneFont = TreeFont();
    m_goneFont.setItalic(true);
}

// m_topSources runs parallel to the top-level rows. A row further down, an empty list or a row
// past the list's end gives an empty string, which data takes as nothing to add.
QString ResultModel::TopSource(NodeId id) const {
    if (m_topSources.empty() || m_tree.Parent(id) != kNoNode) return {};
    const std::size_t t = m_tree.RowInParent(id);
    return t < m_topSources.size() ? PathText(m_topSources[t]) : QString();
}

void ResultModel::BeginScan() {
    // Opens a reset that EndScan closes, so the two must be called in pairs. In the meantime
    // m_building makes rowCount answer 0, and index, parent and data answer with nothing.
    beginResetModel();
    m_building = true;
    m_reasons.clear();
}

void ResultModel::EndScan() {
    m_building = false;
    // Sorting comes before endResetModel because views read the rows again at that signal. Walk
    // order needs no sorting, as ChildAt does not look at m_order then.
    if (m_ordering != Ordering::Walk) SortChildren();
    for (const ScanError& e : m_tree.Errors())
        m_reasons.insert(e.node, tr("Could not be read: %1").arg(QString::fromStdString(e.reason)));
    endResetModel();
}

// Largest ranks siblings by growth while a comparison is active and by size otherwise, so
// switching a comparison on or off calls for a new sort. m_reversed counts only for ByKey.
void ResultModel::SortChildren() {
    if (m_ordering == Ordering::ByKey)
        SortByKey(m_order, m_tree, m_key, m_reversed, &m_shared);
    else if (m_changes.Active())
        m_order.Sort(m_tree, [this](NodeId id) { return m_changes.Growth(m_tree, id); });
    else
        m_order.Sort(m_tree, [this](NodeId id) { return m_tree.Size(id); });
}

// Runs change between the two layout signals and rebuilds the order. Persistent indexes, in which
// views keep selected and expanded rows, hold row numbers that a new order makes wrong, so each is
// noted as node and column and looked up again afterwards. A node selected in row 4 that sorts to
// row 0 stays selected, now through an index for row 0.
template <class Change>
void ResultModel::Relayout(Change&& change) {
    emit layoutAboutToBeChanged();
    // Read after the signal, since views may make persistent indexes in answer to it.
    const QModelIndexList before = persistentIndexList();
    std::vector<std::pair<NodeId, Column>> rows;
    rows.reserve(static_cast<std::size_t>(before.size()));
    for (const QModelIndex& i : before)
        rows.emplace_back(i.isValid() ? Node(i) : kNoNode, ColumnAt(i.column()));
    change();
    // During a scan the order is only emptied; EndScan does the sorting.
    if (m_ordering != Ordering::Walk && !m_building)
        SortChildren();
    else
        m_order.Clear();
    QModelIndexList after;
    after.reserve(before.size());
    for (const auto& [id, column] : rows) {
        // SectionOf gives -1 for a column no longer shown; the index then falls back to column 0
        // of its row.
        const int section = std::max(SectionOf(column), 0);
        after << (id != kNoNode ? IndexOf(id).siblingAtColumn(section) : QModelIndex());
    }
    // The two lists must match entry by entry, so an invalid index stays in as an invalid one and
    // is not dropped.
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

void ResultModel::RefreshTexts() {
    // Even an empty change sorts again and has the views lay out their rows anew, without the loss
    // of selection and expansion a reset would bring.
    Relayout([] {});
}

void ResultModel::SetLargestFirst(bool on) {
    if (on == LargestFirst()) return;
    Relayout([&] {
        m_ordering = on ? Ordering::Largest : Ordering::Walk;
        m_reversed = false;
    });
}

void ResultModel::SetOrder(RowKey key, bool reversed) {
    // Size in this direction is held as Largest, not as ByKey, so that the same choice has one
    // form.
    if (key == RowKey::Size && !reversed) {  // "Largest first"
        SetLargestFirst(true);
        return;
    }
    Relayout([&] {
        m_ordering = Ordering::ByKey;
        m_key = key;
        m_reversed = reversed;
    });
}

void ResultModel::ClearOrder() {
    Relayout([&] {
        m_ordering = Ordering::Walk;
        m_reversed = false;
    });
}

std::optional<RowKey> ResultModel::OrderKey() const {
    switch (m_ordering) {
        case Ordering::Walk:
            return std::nullopt;
        // Reported as Size, the key SetOrder turns into Largest, even while growth does the
        // ranking.
        case Ordering::Largest:
            return RowKey::Size;
        case Ordering::ByKey:
            break;
    }
    return m_key;
}

// The order built here must be the numeric order of the Column values, because SetColumnShown
// sorts by those to find a new column's place. With only Files and Owner switched on, sections 0,
// 1 and 2 are Row, Files and Owner. The three shared-space columns stay out while a scan runs.
std::vector<ResultModel::Column> ResultModel::Columns() const {
    std::vector<Column> columns{Column::Row};
    if (m_changes.Active()) columns.push_back(Column::Change);
    if (m_showFiles) columns.push_back(Column::Files);
    if (m_showNewest) columns.push_back(Column::Newest);
    if (m_showOwner) columns.push_back(Column::Owner);
    if (m_shared.Active() && !m_building)
        columns.insert(columns.end(), {Column::Exclusive, Column::Shared, Column::Frees});
    return columns;
}

ResultModel::Column ResultModel::ColumnAt(int section) const {
    const std::vector<Column> columns = Columns();
    if (section < 0 || section >= static_cast<int>(columns.size())) return Column::Row;
    return columns[static_cast<std::size_t>(section)];
}

int ResultModel::SectionOf(Column column) const {
    const std::vector<Column> columns = Columns();
    const auto it = std::find(columns.begin(), columns.end(), column);
    return it == columns.end() ? -1 : static_cast<int>(it - columns.begin());
}

bool ResultModel::ColumnShown(Column column) const {
    return SectionOf(column) >= 0;
}

void ResultModel::SetColumnShown(Column column, bool shown) {
    // The other columns do not depend on a flag that could be set here. This check also lets the
    // last branch below mean Owner.
    if (column != Column::Files && column != Column::Newest && column != Column::Owner) return;
    if (ColumnShown(column) == shown) return;
    // Inserted and removed as columns, so that expanded rows stay expanded.
    bool& flag = column == Column::Files    ? m_showFiles
                 : column == Column::Newest ? m_showNewest
                                            : m_showOwner;
    if (shown) {
        std::vector<Column> after = Columns();
        after.push_back(column);
        std::sort(after.begin(), after.end());
        // With Row, Files and Owner shown, adding Newest sorts to Row, Files, Newest, Owner, so it
        // goes in at 2.
        const int at =
            static_cast<int>(std::find(after.begin(), after.end(), column) - after.begin());
        beginInsertColumns({}, at, at);
        // Set between begin and end, because columnCount follows the flag and views expect the
        // count to change exactly there.
        flag = true;
        endInsertColumns();
    } else {
        const int at = SectionOf(column);
        beginRemoveColumns({}, at, at);
        flag = false;
        endRemoveColumns();
    }
}

// While m_order is empty, the tree's own order stands in for the chosen one.
NodeId ResultModel::ChildAt(NodeId parent, int row) const {
    if (m_ordering != Ordering::Walk && !m_order.Empty())
        return m_order.Child(m_tree, parent, static_cast<std::size_t>(row));
    return m_tree.Child(parent, static_cast<std::size_t>(row));
}

// Must undo ChildAt exactly: both test the same ordering and the same empty m_order, or parent and
// index would disagree about a row. Top-level rows keep the tree's order whatever the ordering, as
// index takes them straight from TopLevel.
int ResultModel::RowOf(NodeId id) const {
    if (m_tree.Parent(id) != kNoNode && m_ordering != Ordering::Walk && !m_order.Empty())
        return static_cast<int>(m_order.RowOf(id));
    return static_cast<int>(m_tree.RowInParent(id));
}

// Gives the index in column 0, or an invalid one during a scan or for an id past the tree's rows.
QModelIndex ResultModel::IndexOf(NodeId id) const {
    if (m_building || id >= m_tree.RowCount()) return {};
    return createIndex(RowOf(id), 0, static_cast<quintptr>(id));
}

QModelIndex ResultModel::index(int row, int column, const QModelIndex& parent) const {
    if (m_building || column < 0 || column >= columnCount() || row < 0 || row >= rowCount(parent))
        return {};
    const NodeId id = parent.isValid() ? ChildAt(Node(parent), row)
                                       : m_tree.TopLevel(static_cast<std::size_t>(row));
    return createIndex(row, column, static_cast<quintptr>(id));
}

QModelIndex ResultModel::parent(const QModelIndex& child) const {
    if (m_building || !child.isValid()) return {};
    const NodeId p = m_tree.Parent(Node(child));
    if (p == kNoNode) return {};
    return createIndex(RowOf(p), 0, static_cast<quintptr>(p));
}

int ResultModel::rowCount(const QModelIndex& parent) const {
    if (m_building) return 0;
    if (!parent.isValid()) return static_cast<int>(m_tree.TopLevelCount());
    // By Qt's convention only column 0 has children; parent accordingly returns its indexes in
    // that column.
    if (parent.column() != 0) return 0;
    return static_cast<int>(m_tree.ChildCount(Node(parent)));
}

int ResultModel::columnCount(const QModelIndex&) const {
    return static_cast<int>(Columns().size());
}

QVariant ResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    const Column column = ColumnAt(section);
    if (role == Qt::DisplayRole) {
        switch (column) {
            case Column::Row:
                return tr("Directory and size");
            case Column::Change:
                return tr("Change");
            case Column::Files:
                return tr("Files");
            case Column::Newest:
                return tr("Newest");
            case Column::Owner:
                return tr("Owner");
            case Column::Exclusive:
                return tr("Exclusive");
            case Column::Shared:
                return tr("Shared");
            case Column::Frees:
                return tr("Frees");
        }
    }
    // Owners are names and read from the left; the other added columns hold numbers or dates and
    // line up on the right.
    if (role == Qt::TextAlignmentRole && column == Column::Owner)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    if (role == Qt::TextAlignmentRole && column != Column::Row)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::ToolTipRole) {
        switch (column) {
            case Column::Row:
                return tr("Click: order by size; again: the other way");
            case Column::Change:
                return {};
            case Column::Files:
                return tr("The files counted at and below each row. Click: order by it");
            case Column::Newest:
                return tr(
                    "When the newest file at or below each row was last modified. "
                    "Click: order by it");
            case Column::Owner:
                return tr(
                    "The user who owns the files counted at and below each row; \"several\" "
                    "where they belong to more than one");
            case Column::Exclusive:
                return tr(
                    "Bytes the row's files hold alone: no other file or snapshot "
                    "shares them. Click: order by it");
            case Column::Shared:
                return tr(
                    "Bytes the row's files share with other files or snapshots "
                    "(reflinks, snapshots, deduplication, hard links), each once. "
                    "Click: order by it");
            case Column::Frees:
                return tr(
                    "What deleting the row frees: its exclusive bytes and the shared "
                    "ones all of whose references the scan met lie below it. Exact "
                    "when the scan covers every file that shares them (or runs as root on btrfs); "
                    "an upper bound otherwise (a snapshot outside the scan), and \"at most\" "
                    "where a file below could not be read. Click: order by it");
        }
    }
    return {};
}

QVariant ResultModel::FactData(NodeId id, Column column, int role) const {
    // Answered before any check of the row, so that the alignment does not depend on whether the
    // cell has a value.
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue((column == Column::Owner ? Qt::AlignLeft : Qt::AlignRight) |
                                   Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    // These cells stay blank for a gone row, while its Row and Change cells can still show
    // something.
    if (m_tree.Flags(id) & rowflag::Gone) return {};
    if (column == Column::Exclusive || column == Column::Shared || column == Column::Frees) {
        const std::int64_t bytes = column == Column::Exclusive ? m_shared.Exclusive(id)
                                   : column == Column::Shared  ? m_shared.Shared(id)
                                                               : m_shared.Frees(id);
        // kUnknown is a marker, not an amount, and must not reach SizeWords.
        if (bytes == SharedSpace::kUnknown) return {};
        const QString text = QString::fromStdString(m_tree.SizeWords(bytes));
        // At most: a file below could not be read.
        if (column != Column::Exclusive && m_shared.Bounded(id)) return tr("at most %1").arg(text);
        return text;
    }
    if (column == Column::Files) {
        return CountText(m_tree.FileCount(id));
    }
    if (column == Column::Owner) {
        // Either an index for OwnerAt or one of two markers, which must be sorted out before the
        // lookup.
        const std::uint32_t owner = m_tree.Owner(id);
        if (owner == ResultTree::kNoOwner) return {};
        if (owner == ResultTree::kSeveralOwners) return tr("several");
        return UserName(m_tree.OwnerAt(owner).uid);
    }
    const std::int64_t t = m_tree.Time(id);
    if (t == kNoTime) return {};  // a dump without times: nothing, not 1970
    return DateText(t);
}

QVariant ResultModel::ChangeData(NodeId id, int role) const {
    const RowChange state = m_changes.State(m_tree, id);
    if (state == RowChange::None) return {};
    switch (role) {
        case Qt::DisplayRole:
            // Right-aligned by the view: the field's padding is not needed here.
            return QString::fromUtf8(m_changes.ChangeText(m_tree, id)).trimmed();
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        case Qt::ForegroundRole: {
            // The sign tells them apart; the colour helps: growth red, shrinkage green.
            const std::int64_t change = m_changes.ShownChange(m_tree, id);
            // The colour follows the change as shown; a change of zero keeps the view's own
            // colour.
            if (change > 0) return QColor(0xA0, 0x10, 0x10);
            if (change < 0) return QColor(0x10, 0x70, 0x20);
            return {};
        }
        case Qt::FontRole:
            return state == RowChange::Gone ? m_goneFont : QVariant();
        default:
            return {};
    }
}

bool ResultModel::hasChildren(const QModelIndex& parent) const {
    return rowCount(parent) > 0;
}

QVariant ResultModel::data(const QModelIndex& index, int role) const {
    if (m_building || !index.isValid()) return {};
    const NodeId id = Node(index);
    if (index.column() != 0) {
        const Column column = ColumnAt(index.column());
        return column == Column::Change ? ChangeData(id, role) : FactData(id, column, role);
    }
    switch (role) {
        case Qt::FontRole:
            // A row that is gone since the earlier scan, in italics.
            return (m_tree.Flags(id) & rowflag::Gone) ? m_goneFont : QVariant();
        case Qt::DisplayRole: {
            // Bytes that are not UTF-8 as \xHH, as every path the window shows them.
            const QString text = PathText(m_tree.Text(id));
            const QString source = TopSource(id);
            return source.isEmpty() ? text
                                    : text + QStringLiteral("   ") + tr("from %1").arg(source);
        }
        case Qt::DecorationRole: {
            // Icons only when something could not be read or a mount point was not
            // entered; then every row has one (blank for most), so the numbers stay in
            // one column.
            if (m_tree.Errors().empty() && !m_mounts) return {};
            // The first match wins: a mount point that was not entered, then the row's own
            // failure, then one further down.
            if (m_tree.IsOtherFileSystem(id)) return m_mountIcon;
            const std::uint8_t flags = m_tree.Flags(id);
            if (flags & rowflag::Unreadable) return m_unreadableIcon;
            if (flags & rowflag::UnreadableBelow) return m_belowIcon;
            return m_blankIcon;
        }
        case Qt::ToolTipRole: {
            // The same precedence as for the icons, except that the source of a repeated path
            // comes first and hides the rest. The reasons shown below are those EndScan collected.
            if (const QString source = TopSource(id); !source.isEmpty())
                return tr("From %1: another top-level row has the same path").arg(source);
            if (m_tree.IsOtherFileSystem(id))
                return tr(
                    "Another file system is mounted here: not entered, not counted. "
                    "\"Enter other file systems\" in this menu enters it at the next "
                    "Start.");
            const std::uint8_t flags = m_tree.Flags(id);
            if (flags & rowflag::Unreadable) return m_reasons.value(id);
            if (flags & rowflag::UnreadableBelow)
                return tr("Some directories below could not be read: this total is incomplete.");
            return {};
        }
        default:
            return {};
    }
}

}  // namespace olvo::ui
