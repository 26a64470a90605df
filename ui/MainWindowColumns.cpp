// The columns beside the rows ("Files", "Newest") and the order of each directory's
// rows by a column: by a click on its header or from the row menu's "Order by".
#include <QActionGroup>
#include <QHeaderView>

#include <QDateTime>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include "engine/ages.h"
#include "engine/rowtext.h"
#include "ui/AgeDialog.h"
#include "ui/MainWindow.h"
#include "ui/ReportLists.h"

namespace olvo::ui {
namespace {

// Keeps the columns beside the tree, the sort order and the age bounds in step between the model,
// the header and the saved settings. A header click or menu choice goes through OrderRows or
// ShowColumn, which change the model first, then call UpdateHeader, then save. UpdateHeader reads
// everything back from the model, places the sections and the sort arrow, and ends in FitColumns,
// which sets widths and may queue GrowToColumns to widen the window. The order also travels as a
// short text through the key table here. Age bounds are kept as text and become times only when
// ApplyAgeBounds fills a scan's switches.
struct KeyName {
    RowKey key;
    const char* name;
};
// Both OrderText and ApplyOrderText search this table, so a key without an entry is written as no
// order, and a changed name makes a text written earlier unknown.
constexpr KeyName kKeys[] = {{RowKey::Size, "size"},    {RowKey::Name, "name"},
                             {RowKey::Files, "files"},  {RowKey::Newest, "newest"},
                             {RowKey::Frees, "frees"},  {RowKey::Exclusive, "exclusive"},
                             {RowKey::Shared, "shared"}};

}  // namespace

void MainWindow::SetupColumns() {
    QHeaderView* header = treeView->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    connect(header, &QHeaderView::sectionClicked, this, WhenIdle([this](int section) {
                using Column = ResultModel::Column;
                const Column column = m_model->ColumnAt(section);
                if (column == Column::Owner) return;  // names order nothing
                const RowKey key = column == Column::Files       ? RowKey::Files
                                   : column == Column::Newest    ? RowKey::Newest
                                   : column == Column::Frees     ? RowKey::Frees
                                   : column == Column::Exclusive ? RowKey::Exclusive
                                   : column == Column::Shared    ? RowKey::Shared
                                                                 : RowKey::Size;
                // Change: largest growth first, as "Largest first" orders it then.
                const bool same = m_model->OrderKey() == key;
                OrderRows(key, same && !m_model->OrderReversed());
            }));
    connect(m_model, &QAbstractItemModel::columnsInserted, this, [this] { UpdateHeader(); });
    connect(m_model, &QAbstractItemModel::columnsRemoved, this, [this] { UpdateHeader(); });
    connect(m_model, &QAbstractItemModel::layoutChanged, this, [this] { UpdateHeader(); });
}

void MainWindow::UpdateHeader() {
    using Column = ResultModel::Column;
    QHeaderView* header = treeView->header();
    treeView->setHeaderHidden(!m_model->Comparing() && !m_model->ColumnShown(Column::Files) &&
                              !m_model->ColumnShown(Column::Newest) &&
                              !m_model->ColumnShown(Column::Owner) && !m_model->Sharing());
    // The columns stand left of the rows, always in sight however wide the tree grows:
    // "Change", "Files", "Newest", "Owner", "Exclusive", "Shared", "Frees", then the rows.
    int at = 0;
    for (const Column c : {Column::Change, Column::Files, Column::Newest, Column::Owner,
                           Column::Exclusive, Column::Shared, Column::Frees}) {
        const int section = m_model->SectionOf(c);
        if (section < 0) continue;
        if (header->visualIndex(section) != at)
            header->moveSection(header->visualIndex(section), at);
        ++at;
    }
    // Which column orders the rows, and which way.
    const std::optional<RowKey> key = m_model->OrderKey();
    int section = -1;
    if (key == RowKey::Size)
        section = m_model->SectionOf(
            m_model->Comparing() && m_model->LargestFirst() ? Column::Change : Column::Row);
    else if (key == RowKey::Files)
        section = m_model->SectionOf(Column::Files);
    else if (key == RowKey::Newest)
        section = m_model->SectionOf(Column::Newest);
    else if (key == RowKey::Frees)
        section = m_model->SectionOf(Column::Frees);
    else if (key == RowKey::Exclusive)
        section = m_model->SectionOf(Column::Exclusive);
    else if (key == RowKey::Shared)
        section = m_model->SectionOf(Column::Shared);
    header->setSortIndicatorShown(section >= 0);
    if (section >= 0)
        header->setSortIndicator(
            section, m_model->OrderReversed() ? Qt::AscendingOrder : Qt::DescendingOrder);
    FitColumns();
}

void MainWindow::FitColumns() {
    using Column = ResultModel::Column;
    QHeaderView* header = treeView->header();
    const ResultTree& tree = Tree();
    // Each column as wide as the widest text it can show, not only the rows in sight:
    // the most files is a top-level row's, a date is at most a known width, and no
    // change is wider than the whole tree's, now or before, with " gone" after it.
    const QFontMetrics fm(treeView->font());
    const int pad = 3 * treeView->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 10;
    const auto fit = [&](Column c, const QStringList& texts) {
        const int s = m_model->SectionOf(c);
        if (s < 0) return;
        int width = fm.horizontalAdvance(m_model->headerData(s, Qt::Horizontal).toString()) + 16;
        for (const QString& t : texts) width = std::max(width, fm.horizontalAdvance(t) + pad);
        header->setSectionResizeMode(s, QHeaderView::Fixed);
        header->resizeSection(s, width);
    };
    std::uint64_t files = 0;
    std::int64_t total = 0;
    for (std::size_t t = 0; t < tree.TopLevelCount(); ++t) {
        files = std::max(files, tree.FileCount(tree.TopLevel(t)));
        total = std::max(total, tree.Number(tree.TopLevel(t)));
    }
    fit(Column::Files, {CountText(files)});
    QStringList dates;
    for (int month = 1; month <= 12; ++month)
        dates << DateText(QDateTime(QDate(2000, month, 28), QTime(12, 0)).toSecsSinceEpoch());
    fit(Column::Newest, dates);
    if (m_model->ColumnShown(Column::Owner)) {
        // The names of every owner the tree holds: few, and the model knows them.
        QStringList owners{tr("several")};
        for (std::uint32_t k = 0; k < tree.OwnerCount(); ++k)
            owners << m_model->UserName(tree.OwnerAt(k).uid);
        owners.removeDuplicates();
        fit(Column::Owner, owners);
    }
    const ResultTree& before = m_session.EarlierTree();
    for (std::size_t t = 0; t < before.TopLevelCount(); ++t)
        total = std::max(total, before.Number(before.TopLevel(t)));
    // In KiB, MiB...: no text is wider than four digits, a decimal and a unit.
    const QString grouped = QString::fromStdString(tree.Units().human ? std::string("1023.9 MiB")
                                                                      : GroupedNumber(total));
    fit(Column::Change, {QStringLiteral("-") + grouped + QStringLiteral("  gone"),
                         QStringLiteral("+") + grouped + QStringLiteral("  new")});
    // No figure of what is shared passes the largest total.
    for (const Column c : {Column::Exclusive, Column::Shared, Column::Frees}) fit(c, {grouped});
    // The described window is small: with columns beside the rows it grows, within the
    // screen, so that the rows' numbers are in sight. Measured once the rows are laid
    // out, after the events now pending.
    if (!treeView->isHeaderHidden() && isVisible())
        QTimer::singleShot(0, this, [this] { GrowToColumns(); });
}

// Widens the window by what the columns lack, and never narrows it. The conditions FitColumns
// tested are tested again, as the header or window may have been hidden before the timer fired.
void MainWindow::GrowToColumns() {
    QHeaderView* header = treeView->header();
    if (treeView->isHeaderHidden() || !isVisible() || screen() == nullptr) return;
    // Begins with what surrounds the sections: the vertical scroll bar and the frame on both
    // sides.
    int wanted = treeView->verticalScrollBar()->sizeHint().width() + 2 * treeView->frameWidth();
    for (int s = 0; s < header->count(); ++s) {
        if (header->isSectionHidden(s)) continue;
        if (header->sectionResizeMode(s) != QHeaderView::Fixed) treeView->resizeColumnToContents(s);
        wanted += header->sectionSize(s);
    }
    // With 900 wanted, a viewport of 700 and 120 left on the screen, 200 is missing and the window
    // grows by 120. If nothing is missing or no room is left, its size stays.
    const int missing = wanted - treeView->viewport()->width();
    const int room = screen()->availableGeometry().width() - frameGeometry().width();
    if (missing > 0 && room > 0) resize(width() + std::min(missing, room), height());
}

void MainWindow::ShowColumn(ResultModel::Column column, bool shown) {
    m_model->SetColumnShown(column, shown);
    UpdateHeader();
    SaveViewSettings();
}

// An empty key returns the rows to the walk's order, and the reversed flag is then ignored.
void MainWindow::OrderRows(std::optional<RowKey> key, bool reversed) {
    if (!key)
        m_model->ClearOrder();
    else
        m_model->SetOrder(*key, reversed);
    UpdateHeader();
    SaveViewSettings();
}

// Gives "files" for an order by Files, "-files" for its reverse, and an empty text for no order.
QString MainWindow::OrderText() const {
    const std::optional<RowKey> key = m_model->OrderKey();
    if (!key) return {};
    for (const KeyName& k : kKeys)
        if (k.key == *key)
            return (m_model->OrderReversed() ? QStringLiteral("-") : QString()) +
                   QLatin1String(k.name);
    return {};
}

// The reverse of OrderText: "-size" is read as Size, reversed. A text that matches no name, the
// empty one included, leaves the model's order as it is. Unlike OrderRows it does not save the
// settings itself.
void MainWindow::ApplyOrderText(const QString& text) {
    const bool reversed = text.startsWith(QLatin1Char('-'));
    const QString name = reversed ? text.mid(1) : text;
    for (const KeyName& k : kKeys)
        if (name == QLatin1String(k.name)) {
            m_model->SetOrder(k.key, reversed);
            return;
        }
}

void MainWindow::ShowAgeDialog() {
    AgeDialog dialog(m_olderThan, m_newerThan, this);
    if (dialog.exec() == QDialog::Accepted) SetAgeBounds(dialog.OlderThan(), dialog.NewerThan());
}

// Stores the bounds without touching the tree on show; they take effect where ApplyAgeBounds is
// called.
void MainWindow::SetAgeBounds(const QString& olderThan, const QString& newerThan) {
    // Read as hostile when they come from the settings: one that is no age is no bound.
    m_olderThan = AgeDialog::Checked(olderThan);
    m_newerThan = AgeDialog::Checked(newerThan);
    SaveViewSettings();
}

void MainWindow::ApplyAgeBounds(ScanSwitches& switches) const {
    // One reading of the clock serves both bounds, so two relative ages are measured from the same
    // moment.
    const std::int64_t now = NowSeconds();
    std::string why;
    // An empty bound leaves the switch as the caller set it, while a text that does not parse sets
    // kNoTime.
    if (!m_olderThan.isEmpty())
        switches.modifiedBefore =
            ParseAgeBound(m_olderThan.toStdString(), now, why).value_or(kNoTime);
    if (!m_newerThan.isEmpty())
        switches.modifiedAfter =
            ParseAgeBound(m_newerThan.toStdString(), now, why).value_or(kNoTime);
}

void MainWindow::AddColumnsMenu(QMenu& menu) {
    using Column = ResultModel::Column;
    const auto toggle = [&](const QString& text, Column column, const QString& tip) {
        QAction* a = menu.addAction(text);
        a->setCheckable(true);
        a->setChecked(m_model->ColumnShown(column));
        a->setToolTip(tip);
        connect(a, &QAction::toggled, this,
                WhenIdle([this, column](bool on) { ShowColumn(column, on); }));
    };
    toggle(tr("&Files column"), Column::Files, tr("The files counted at and below each row"));
    toggle(tr("&Newest column"), Column::Newest,
           tr("When the newest file at or below each row was last modified"));
    toggle(tr("&Owner column"), Column::Owner,
           tr("The user who owns the files at and below each row"));
    QMenu* order = menu.addMenu(tr("Order &by"));
    auto* group = new QActionGroup(order);
    const std::optional<RowKey> current = m_model->OrderKey();
    const auto choice = [&](const QString& text, std::optional<RowKey> key) {
        QAction* a = order->addAction(text);
        a->setCheckable(true);
        a->setChecked(current == key);
        group->addAction(a);
        connect(a, &QAction::triggered, this, WhenIdle([this, key] {
                    OrderRows(key, key && m_model->OrderKey() == key && m_model->OrderReversed());
                }));
    };
    choice(tr("&Walk order"), std::nullopt);
    choice(tr("&Size"), RowKey::Size);
    choice(tr("&Name"), RowKey::Name);
    choice(tr("&Files"), RowKey::Files);
    choice(tr("N&ewest"), RowKey::Newest);
    if (m_model->Sharing()) {
        choice(tr("What &deleting frees"), RowKey::Frees);
        choice(tr("Held &alone (exclusive)"), RowKey::Exclusive);
        choice(tr("S&hared"), RowKey::Shared);
    }
    order->addSeparator();
    QAction* reversed = order->addAction(tr("&Reversed"));
    reversed->setCheckable(true);
    reversed->setChecked(current && m_model->OrderReversed());
    reversed->setEnabled(current.has_value());
    connect(reversed, &QAction::toggled, this, WhenIdle([this](bool on) {
                if (const std::optional<RowKey> key = m_model->OrderKey()) OrderRows(key, on);
            }));
}

}  // namespace olvo::ui
