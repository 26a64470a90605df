#include "ui/ResultModel.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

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

ResultModel::ResultModel(const ResultTree& tree, const Comparison& changes, QObject* parent)
    : QAbstractItemModel(parent), m_tree(tree), m_changes(changes) {
    m_unreadableIcon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
    m_belowIcon = Faded(m_unreadableIcon, 0.35);
    QPixmap blank(kIconSize, kIconSize);
    blank.fill(Qt::transparent);
    m_blankIcon = QIcon(blank);
    m_goneFont = TreeFont();
    m_goneFont.setItalic(true);
}

void ResultModel::BeginScan() {
    beginResetModel();
    m_building = true;
    m_reasons.clear();
}

void ResultModel::EndScan() {
    m_building = false;
    if (m_largestFirst) SortChildren();
    for (const ScanError& e : m_tree.Errors())
        m_reasons.insert(e.node, tr("Could not be read: %1").arg(QString::fromStdString(e.reason)));
    endResetModel();
}

void ResultModel::SortChildren() {
    if (m_changes.Active())
        m_order.Sort(m_tree, [this](NodeId id) { return m_changes.Growth(m_tree, id); });
    else
        m_order.Sort(m_tree, [this](NodeId id) { return m_tree.Size(id); });
}

void ResultModel::SetLargestFirst(bool on) {
    if (on == m_largestFirst) return;
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    m_largestFirst = on;
    if (on && !m_building) SortChildren();
    if (!on) m_order.Clear();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& i : before)
        after << (i.isValid() ? IndexOf(Node(i)).siblingAtColumn(i.column()) : QModelIndex());
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

NodeId ResultModel::ChildAt(NodeId parent, int row) const {
    if (m_largestFirst && !m_order.Empty())
        return m_order.Child(m_tree, parent, static_cast<std::size_t>(row));
    return m_tree.Child(parent, static_cast<std::size_t>(row));
}

int ResultModel::RowOf(NodeId id) const {
    if (m_tree.Parent(id) != kNoNode && m_largestFirst && !m_order.Empty())
        return static_cast<int>(m_order.RowOf(id));
    return static_cast<int>(m_tree.RowInParent(id));
}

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
    if (parent.column() != 0) return 0;
    return static_cast<int>(m_tree.ChildCount(Node(parent)));
}

int ResultModel::columnCount(const QModelIndex&) const {
    return m_changes.Active() ? 2 : 1;
}

QVariant ResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section != 1) return {};
    if (role == Qt::DisplayRole) return tr("Change");
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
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
    if (index.column() == 1) return ChangeData(id, role);
    switch (role) {
        case Qt::FontRole:
            // A row that is gone since the earlier scan, in italics.
            return (m_tree.Flags(id) & rowflag::Gone) ? m_goneFont : QVariant();
        case Qt::DisplayRole:
            return QString::fromUtf8(m_tree.Text(id));
        case Qt::DecorationRole: {
            // Icons only when something could not be read; then every row has one
            // (blank for most), so the numbers stay in one column.
            if (m_tree.Errors().empty()) return {};
            const std::uint8_t flags = m_tree.Flags(id);
            if (flags & rowflag::Unreadable) return m_unreadableIcon;
            if (flags & rowflag::UnreadableBelow) return m_belowIcon;
            return m_blankIcon;
        }
        case Qt::ToolTipRole: {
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
