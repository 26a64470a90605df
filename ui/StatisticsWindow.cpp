/*
 * Turns a finished FileReport into a window of four tabs, each filled once by its Build method
 * while the constructor runs. The report is kept in m_report and only read afterwards, so the
 * pages can index into it freely. Choosing a row on the Types page runs ShowCategory or ShowType;
 * ShowType also moves the sizesOf box, whose change signal runs ShowSizes and redraws the Sizes
 * page. Ages and Owners do not react to a choice. The Types page is built before the box exists,
 * so nothing it selects while being built may lead to a valid type in ShowType.
 */
#include "ui/StatisticsWindow.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QShortcut>
#include <QSplitter>
#include <QVBoxLayout>
#include <cmath>
#include <map>

#include "engine/ages.h"
#include "engine/rowtext.h"
#include "platform/ownernames.h"
#include "ui/PathText.h"

namespace olvo::ui {
namespace {

// Every row of the types tree needs this role on column 0, extension rows included: a missing
// value reads as 0 through toInt(), which would be taken for the first type.
constexpr int kTypeRole = Qt::UserRole + 2;      // a type's index in the report; -1: a category
constexpr int kCategoryRole = Qt::UserRole + 3;  // a category's name

// A bucket's first size in short binary units: 0, 1, 2, ..., 512, 1K, ..., 512K, 1M, ...
QString BucketLabel(std::size_t b) {
    // Bucket 0 has a label of its own, as b - 1 would wrap round for it.
    if (b == 0) return QStringLiteral("0");
    const std::size_t power = b - 1;
    static const char* const kUnits[] = {"", "K", "M", "G", "T", "P", "E"};
    // Ten buckets share a unit. Bucket 11 has power 10, so 1 << 0 and the second unit give "1K";
    // bucket 20 has power 19, so 1 << 9 gives "512K". The table of units reaches up to power 69.
    return QString::number(1LL << (power % 10)) + QLatin1String(kUnits[power / 10]);
}

std::int64_t BucketFrom(std::size_t b) {
    return SizeHistogram::From(b);
}
std::int64_t BucketTo(std::size_t b) {
    return SizeHistogram::To(b);
}

QString Bytes(std::int64_t n) {
    return QString::fromStdString(GroupedNumber(n));
}

// The caller keeps sorting off or turns it on itself, once its rows are in.
QTreeWidget* MakeTable(QWidget* parent, const QString& name, const QString& accessible,
                       const QStringList& headers) {
    auto* table = new QTreeWidget(parent);
    table->setObjectName(name);
    table->setAccessibleName(accessible);
    table->setRootIsDecorated(false);
    // Spares the view from measuring each row, on the condition that all rows are equally high.
    table->setUniformRowHeights(true);
    table->setAllColumnsShowFocus(true);
    // Cutting in the middle keeps both ends of a long path readable, the file's name among them.
    table->setTextElideMode(Qt::ElideMiddle);
    table->setHeaderLabels(headers);
    return table;
}

// Makes a row whose column 0 is text and whose next columns also carry a plain number: numbers[0]
// belongs to column 1, numbers[1] to column 2 and so on. Columns beyond the numbers get neither
// number nor right alignment, so a caller aligns those itself. The row has no owner until it is
// added to a table.
ReportItem* Row(const QStringList& cells, const std::vector<double>& numbers) {
    auto* item = new ReportItem(cells);
    for (int c = 0; c < static_cast<int>(numbers.size()); ++c) {
        item->setData(c + 1, kNumberRole, numbers[static_cast<std::size_t>(c)]);
        item->setTextAlignment(c + 1, Qt::AlignRight | Qt::AlignVCenter);
    }
    return item;
}

QLabel* Heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Paths and names end up in these labels, and a "<" in one must not be read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// The report is moved into m_report before the body runs, so everything below must read m_report;
// the parameter is empty-handed by then. The pages are built in a fixed order: Types first, then
// Sizes, with the Types page choosing a category at first, which leaves sizesOf alone.
StatisticsWindow::StatisticsWindow(FileReport report, const DisplayUnits& units,
                                   const QString& note, QWidget* parent)
    : QWidget(parent, Qt::Window), m_report(std::move(report)), m_units(units) {
    setObjectName(QStringLiteral("StatisticsWindow"));
    // Closing destroys the window along with its report, so a pointer kept elsewhere is dead after
    // that unless it tracks the object.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Statistics of %1").arg(PathText(m_report.top)));
    resize(780, 620);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    QString heading = tr("%1 files, %2 below %3")
                          .arg(CountText(m_report.files), SpaceWords(m_report.bytes, units),
                               PathText(m_report.top));
    if (!note.isEmpty()) heading += QLatin1Char('\n') + note;
    layout->addWidget(Heading(heading, this));
    pages = new QTabWidget(this);
    pages->setObjectName(QStringLiteral("StatisticsPages"));
    pages->addTab(BuildTypesPage(), tr("&Types"));
    pages->addTab(BuildSizesPage(), tr("&Sizes"));
    pages->addTab(BuildAgesPage(), tr("&Ages"));
    pages->addTab(BuildOwnersPage(), tr("&Owners"));
    layout->addWidget(pages, 1);
    // Escape or the desktop's close key closes it, as a dialog closes.
    for (const QKeySequence& key :
         {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)})
        connect(new QShortcut(key, this), &QShortcut::activated, this, &QWidget::close);
    typesList->setFocus();
}

// Builds the tree of categories, types and extensions, then the two lists below it, and only then
// connects the selection and makes the first choice. That order matters: the choice runs
// ShowCategory or ShowType at once, and both write to the labels and lists.
QWidget* StatisticsWindow::BuildTypesPage() {
    auto* page = new QWidget(this);
    typesList = MakeTable(page, QStringLiteral("TypesList"), tr("Types"),
                          {tr("Type"), tr("Files"), SpaceHeader(m_units), tr("Share of space")});
    typesList->setRootIsDecorated(true);
    typesList->setItemDelegateForColumn(3, new ShareBarDelegate(typesList));
    const double all = static_cast<double>(m_report.bytes);
    // The total is 0 when there are only empty files or none, and the share is then 0 instead of a
    // division by zero.
    const auto share = [all](std::int64_t bytes) {
        return all > 0 ? static_cast<double>(bytes) / all : 0.0;
    };
    // Makes a row for any level of the tree. The last number is the share as a fraction from 0 to
    // 1, while the cell's text comes from ShareText.
    const auto line = [&](const QString& name, std::uint64_t files, std::int64_t bytes) {
        auto* item = Row({name, CountText(files), SpaceText(bytes, m_units),
                          ShareText(static_cast<double>(bytes), all)},
                         {static_cast<double>(files), static_cast<double>(bytes), share(bytes)});
        return item;
    };
    // Categories by their types' space; each type under its category.
    std::map<std::string, std::pair<std::int64_t, std::uint64_t>> categories;
    // A category seen for the first time starts with both sums at 0. The pair holds bytes first
    // and files second, the reverse of the order in which line() takes them.
    for (const TypeReport& t : m_report.types) {
        auto& [bytes, files] = categories[t.line.kind.category];
        bytes += t.line.bytes;
        files += t.line.files;
    }
    std::map<std::string, QTreeWidgetItem*> categoryItems;
    for (const auto& [name, sums] : categories) {
        QTreeWidgetItem* item = line(QString::fromStdString(name), sums.second, sums.first);
        QFont bold = item->font(0);
        bold.setBold(true);
        item->setFont(0, bold);
        item->setData(0, kTypeRole, -1);
        item->setData(0, kCategoryRole, QString::fromStdString(name));
        typesList->addTopLevelItem(item);
        categoryItems[name] = item;
    }
    // The index i is what ties a row to its type: it is stored in the row and later used to look
    // into m_report.types, so that vector must keep its order while the window lives.
    for (std::size_t i = 0; i < m_report.types.size(); ++i) {
        const TypeReport& t = m_report.types[i];
        const QString description = QString::fromStdString(t.line.kind.description);
        const QString type = QString::fromStdString(t.line.kind.type);
        QTreeWidgetItem* item =
            line(description.isEmpty() ? type : tr("%1 (%2)").arg(description, type), t.line.files,
                 t.line.bytes);
        item->setData(0, kTypeRole, static_cast<int>(i));
        // The loops above made an item for each category that occurs among the types, so this
        // lookup finds one and does not insert a null pointer.
        categoryItems[t.line.kind.category]->addChild(item);
        for (const ExtensionLine& e : t.extensions) {
            QTreeWidgetItem* ext =
                line(e.extension.empty() ? tr("(no extension)")
                                         : QStringLiteral("*.") + PathText(e.extension),
                     e.files, e.bytes);
            // An extension carries its type's index, so choosing it shows the lists of the whole
            // type.
            ext->setData(0, kTypeRole, static_cast<int>(i));
            item->addChild(ext);
        }
        // Extensions not listed one by one are gathered in a single row, which leads to the same
        // type as its neighbours.
        if (t.moreExtensions != 0) {
            QTreeWidgetItem* more = line(tr("%1 more extensions").arg(t.moreExtensions),
                                         t.otherExtensions.files, t.otherExtensions.bytes);
            more->setData(0, kTypeRole, static_cast<int>(i));
            item->addChild(more);
        }
    }
    // Sorting is turned on after the tree is filled, so rows are not moved about while they are
    // added, and before the first choice, which takes whatever row is on top.
    typesList->setSortingEnabled(true);
    typesList->sortByColumn(2, Qt::DescendingOrder);
    typesList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    typesList->header()->setStretchLastSection(false);
    for (int c = 1; c < 4; ++c) typesList->resizeColumnToContents(c);
    // The share column is drawn by a delegate, so the width of its text alone may be too little;
    // 120 pixels is the least it gets.
    typesList->setColumnWidth(3, std::max(typesList->columnWidth(3), 120));

    largestLabel = Heading(QString(), page);
    largestList =
        MakeFileList(page, QStringLiteral("LargestFilesList"), tr("Largest files"), m_units);
    holdersLabel = Heading(QString(), page);
    holdersList = MakeTable(page, QStringLiteral("HoldersList"), tr("Directories holding most"),
                            {SpaceHeader(m_units), tr("Files"), tr("Path")});
    holdersList->setSortingEnabled(true);
    // Column -1 means no sort column: the directories keep the report's order until the user
    // clicks a header.
    holdersList->sortByColumn(-1, Qt::AscendingOrder);
    holdersList->setItemDelegateForColumn(2, new PathDelegate(holdersList));
    largestLabel->setBuddy(largestList);
    holdersLabel->setBuddy(holdersList);
    for (QTreeWidget* list : {largestList, holdersList})
        connect(list, &QTreeWidget::itemActivated, this,
                [this](QTreeWidgetItem* item) { emit pathChosen(PathOfItem(item)); });

    auto* lists = new QSplitter(Qt::Horizontal, page);
    const auto column = [lists](QLabel* label, QWidget* list) {
        auto* box = new QWidget(lists);
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(label);
        v->addWidget(list, 1);
        lists->addWidget(box);
    };
    column(largestLabel, largestList);
    column(holdersLabel, holdersList);
    auto* split = new QSplitter(Qt::Vertical, page);
    split->addWidget(typesList);
    split->addWidget(lists);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(split);

    // Tells the rows apart by the stored index: below 0 is a category, looked up by its name, and
    // otherwise a type. No current row at all counts as type -1.
    connect(typesList, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item != nullptr && item->data(0, kTypeRole).toInt() < 0)
            ShowCategory(item->data(0, kCategoryRole).toString().toStdString());
        else
            ShowType(item == nullptr ? -1 : item->data(0, kTypeRole).toInt());
    });
    // The categories in sight, the largest chosen: its largest files show.
    if (typesList->topLevelItemCount() > 0)
        typesList->setCurrentItem(typesList->topLevelItem(0));
    else
        ShowType(-1);
    return page;
}

// Fills both lists for one type and brings the Sizes page along. An index outside the report, such
// as -1, empties the lists, puts a hint in the labels and leaves the Sizes page as it is.
void StatisticsWindow::ShowType(int type) {
    // With sorting on, each added row would be placed at once; it comes back on at the end, when
    // the rows are sorted by the column the user last chose, if any.
    holdersList->setSortingEnabled(false);
    holdersList->clear();
    if (type < 0 || type >= static_cast<int>(m_report.types.size())) {
        largestLabel->setText(tr("Choose a type to list its largest files."));
        holdersLabel->setText(tr("Choose a type to list the directories holding most of it."));
        largestList->clear();
        return;
    }
    const TypeReport& t = m_report.types[static_cast<std::size_t>(type)];
    const QString name = t.line.kind.description.empty()
                             ? QString::fromStdString(t.line.kind.type)
                             : QString::fromStdString(t.line.kind.description);
    largestLabel->setText(tr("Largest files of %1:").arg(name));
    holdersLabel->setText(tr("Directories holding most of %1 (their own files):").arg(name));
    FillFileList(largestList, t.largest, m_units);
    // Entry 0 of the box is "All files", so type 0 is entry 1. Changing the entry runs ShowSizes
    // through the box's signal; if the entry is already the current one, no signal comes and the
    // page already shows this type.
    sizesOf->setCurrentIndex(type + 1);  // the Sizes page shows the type chosen
    for (const ListedDir& d : t.holders) {
        auto* item = new ReportItem(
            QStringList{SpaceText(d.bytes, m_units), CountText(d.files), PathText(d.path)});
        item->setData(0, kNumberRole, static_cast<double>(d.bytes));
        item->setData(1, kNumberRole, static_cast<double>(d.files));
        // The path is kept as bytes beside its displayed text, because the text is made for
        // reading and may not lead back to the same file name.
        item->setData(2, kPathRole, QByteArray::fromStdString(d.path));
        item->setToolTip(2, item->text(2));
        item->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        holdersList->addTopLevelItem(item);
    }
    for (int c = 0; c < 2; ++c) holdersList->resizeColumnToContents(c);
    holdersList->setSortingEnabled(true);
}

// Merges the lists the report already has for the category's types and leaves the Sizes page
// unchanged. Directories are not merged: one with a middling amount of several types could be
// missing from each type's list and still hold much of the category.
void StatisticsWindow::ShowCategory(const std::string& category) {
    holdersList->clear();
    // The largest files of a category are the largest of its types' largest.
    std::vector<ListedFile> files;
    // The result is exact as long as each type lists its kListed largest: a file left out of its
    // type's list has at least kListed files of that type no smaller than itself.
    for (const TypeReport& t : m_report.types)
        if (t.line.kind.category == category)
            files.insert(files.end(), t.largest.begin(), t.largest.end());
    // Files of equal size stay in the order of their types in the report, so the same report gives
    // the same list.
    std::stable_sort(files.begin(), files.end(),
                     [](const ListedFile& a, const ListedFile& b) { return a.bytes > b.bytes; });
    if (files.size() > kListed) files.resize(kListed);
    const QString name = QString::fromStdString(category);
    largestLabel->setText(tr("Largest files of %1:").arg(name));
    holdersLabel->setText(
        tr("Choose a type of %1 to list the directories holding most of it.").arg(name));
    FillFileList(largestList, files, m_units);
}

// Builds the box, the chart and the table, then shows all files. Each entry stores its type's
// index as data, -1 for all files, so ShowSizes does not depend on the entry's position.
QWidget* StatisticsWindow::BuildSizesPage() {
    auto* page = new QWidget(this);
    sizesOf = new QComboBox(page);
    sizesOf->setObjectName(QStringLiteral("SizesOf"));
    sizesOf->addItem(tr("All files"), -1);
    for (std::size_t i = 0; i < m_report.types.size(); ++i) {
        const FileKind& k = m_report.types[i].line.kind;
        sizesOf->addItem(k.description.empty()
                             ? QString::fromStdString(k.type)
                             : tr("%1 (%2)").arg(QString::fromStdString(k.description),
                                                 QString::fromStdString(k.type)),
                         static_cast<int>(i));
    }
    auto* form = new QFormLayout;
    form->addRow(tr("&Files:"), sizesOf);
    sizesSummary = Heading(QString(), page);
    sizesChart = new BarChart(page);
    sizesChart->setObjectName(QStringLiteral("SizesChart"));
    sizesChart->setAccessibleName(tr("Sizes chart"));
    sizesTable = MakeTable(page, QStringLiteral("SizesTable"), tr("Sizes"),
                           {tr("From (bytes)"), tr("To (bytes)"), tr("Files"), tr("Share of files"),
                            SpaceHeader(m_units)});
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(form);
    layout->addWidget(sizesSummary);
    layout->addWidget(sizesChart, 3);
    layout->addWidget(sizesTable, 2);
    // Connected only after the box is filled: adding the first entry makes it current and sends
    // this signal, which would run ShowSizes before the chart and the table exist.
    connect(sizesOf, &QComboBox::currentIndexChanged, this,
            [this](int) { ShowSizes(sizesOf->currentData().toInt()); });
    ShowSizes(-1);
    return page;
}

// Redraws summary, chart and table from one histogram. An index outside the types, -1 included,
// selects the histogram of all files.
void StatisticsWindow::ShowSizes(int type) {
    const bool one = type >= 0 && type < static_cast<int>(m_report.types.size());
    const SizeHistogram& h =
        one ? m_report.types[static_cast<std::size_t>(type)].sizes : m_report.sizes;
    sizesTable->clear();
    // Must come before the search for the first and last bucket in use: those loops have no bound
    // of their own and stop only at a count that is not 0.
    if (h.files == 0) {
        sizesSummary->setText(tr("No files."));
        sizesChart->SetBars({});
        sizesChart->setAccessibleDescription(sizesSummary->text());
        return;
    }
    sizesSummary->setText(tr("%1 files, in bytes: smallest %2, first quartile %3, median %4, third "
                             "quartile %5, largest %6.")
                              .arg(CountText(h.files), Bytes(h.min), Bytes(h.q1), Bytes(h.median),
                                   Bytes(h.q3), Bytes(h.max)));
    std::size_t first = 0, last = SizeHistogram::kBuckets - 1;
    while (h.count[first] == 0) ++first;
    while (h.count[last] == 0) --last;
    std::vector<BarChart::Bar> bars;
    QList<QTreeWidgetItem*> rows;
    // The chart gets a bar for each bucket in the range, empty ones too, so the log scale stays
    // even; the table gets only the buckets that hold files.
    for (std::size_t b = first; b <= last; ++b) {
        const QString files = CountText(h.count[b]);
        const QString share =
            ShareText(static_cast<double>(h.count[b]), static_cast<double>(h.files));
        const QString space = SpaceText(h.bytes[b], m_units);
        bars.push_back(BarChart::Bar{BucketLabel(b), static_cast<double>(h.count[b]),
                                     tr("%1 to %2 bytes: %3 files (%4), %5")
                                         .arg(Bytes(BucketFrom(b)), Bytes(BucketTo(b)), files,
                                              share, SpaceWords(h.bytes[b], m_units))});
        if (h.count[b] != 0) {
            // The two numbers belong to columns 1 and 2. Columns 0, 3 and 4 have text only and are
            // aligned by hand below.
            auto* row = Row({Bytes(BucketFrom(b)), Bytes(BucketTo(b)), files, share, space},
                            {static_cast<double>(BucketTo(b)), static_cast<double>(h.count[b])});
            row->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
            for (int c = 3; c < 5; ++c) row->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
            rows << row;
        }
    }
    // A size's place on the log scale: its bucket, and how far into it.
    const auto at = [first](std::int64_t size) {
        const std::size_t b = SizeHistogram::BucketOf(size);
        const double into =
            b == 0 ? 0.5
                   : std::log2(static_cast<double>(size) / static_cast<double>(BucketFrom(b)));
        return static_cast<double>(b - first) + std::clamp(into, 0.0, 1.0);
    };
    sizesChart->SetValueAxis(tr("files"), [](double v) {
        return QString::fromStdString(GroupedNumber(static_cast<std::int64_t>(v)));
    });
    sizesChart->SetBars(std::move(bars),
                        {{at(h.q1), tr("Q1")}, {at(h.median), tr("median")}, {at(h.q3), tr("Q3")}});
    sizesChart->setAccessibleDescription(
        tr("Files by size, on a log scale: %1 The table below gives each bucket.")
            .arg(sizesSummary->text()));
    sizesTable->addTopLevelItems(rows);
    for (int c = 0; c < 5; ++c) sizesTable->resizeColumnToContents(c);
}

// Builds one tree with two headed sections, users and then groups. Both take shares of the same
// total, so the sections are two views of the same files and not to be added up.
QWidget* StatisticsWindow::BuildOwnersPage() {
    auto* page = new QWidget(this);
    ownersTable = MakeTable(page, QStringLiteral("OwnersTable"), tr("Owners"),
                            {tr("Owner"), tr("Files"), SpaceHeader(m_units), tr("Share of space")});
    ownersTable->setRootIsDecorated(true);
    ownersTable->setItemDelegateForColumn(3, new ShareBarDelegate(ownersTable));
    const double all = static_cast<double>(m_report.bytes);
    OwnerNames names;
    for (const bool group : {false, true}) {
        const std::vector<OwnerLine>& lines =
            group ? m_report.owners.groups : m_report.owners.users;
        // The heading is made inside the table, since spanning columns and expanding have an
        // effect only on an item that is already in a tree.
        auto* head = new QTreeWidgetItem(ownersTable, {group ? tr("Groups") : tr("Users")});
        QFont bold = head->font(0);
        bold.setBold(true);
        head->setFont(0, bold);
        head->setFirstColumnSpanned(true);
        for (const OwnerLine& l : lines) {
            // The number too, unless the name is it.
            const QString name =
                QString::fromStdString(group ? names.Group(l.id) : names.User(l.id));
            // User 0 named root reads "root (0)"; an id that has no name, for which the number
            // itself comes back, is shown once and not twice.
            const QString who = l.id == kNoOwnerId              ? tr("(not known)")
                                : name == QString::number(l.id) ? name
                                                                : tr("%1 (%2)").arg(name).arg(l.id);
            head->addChild(Row({who, CountText(l.files), SpaceText(l.bytes, m_units),
                                ShareText(static_cast<double>(l.bytes), all)},
                               {static_cast<double>(l.files), static_cast<double>(l.bytes),
                                all > 0 ? static_cast<double>(l.bytes) / all : 0.0}));
        }
        head->setExpanded(true);
    }
    for (int c = 0; c < 4; ++c) ownersTable->resizeColumnToContents(c);
    ownersTable->setColumnWidth(3, std::max(ownersTable->columnWidth(3), 120));
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(ownersTable, 1);
    return page;
}

// Fills the table in the report's order and the chart from a map sorted by time. A period is a
// year and a month, with month 0 for a whole year and year 0 for files without a time.
QWidget* StatisticsWindow::BuildAgesPage() {
    auto* page = new QWidget(this);
    agesChart = new BarChart(page);
    agesChart->setObjectName(QStringLiteral("AgesChart"));
    agesChart->setAccessibleName(tr("Ages chart"));
    agesTable =
        MakeTable(page, QStringLiteral("AgesTable"), tr("Ages"),
                  {tr("Last modified"), tr("Files"), SpaceHeader(m_units), tr("Share of space")});
    agesTable->setItemDelegateForColumn(3, new ShareBarDelegate(agesTable));
    const double all = static_cast<double>(m_report.bytes);
    QList<QTreeWidgetItem*> rows;
    std::int64_t largest = 0;
    for (const AgeLine& a : m_report.ages) largest = std::max(largest, a.bytes);
    // One unit is picked from the largest amount and used for all bars, so their heights can be
    // compared.
    const SizeAxis axis = SizeAxisFor(largest, m_units);
    const auto periodText = [](int year, int month) {
        return year == 0    ? tr("(no time)")
               : month == 0 ? QString::number(year)
                            : QStringLiteral("%1-%2").arg(year).arg(month, 2, 10, QLatin1Char('0'));
    };
    // Points into m_report.ages, which does not change while the page is built.
    std::map<std::pair<int, int>, const AgeLine*> byPeriod;
    for (const AgeLine& a : m_report.ages) {
        const QString share = ShareText(static_cast<double>(a.bytes), all);
        rows << Row(
            {periodText(a.year, a.month), CountText(a.files), SpaceText(a.bytes, m_units), share},
            {static_cast<double>(a.files), static_cast<double>(a.bytes),
             all > 0 ? static_cast<double>(a.bytes) / all : 0.0});
        // Files without a time have a row in the table but no place on the time axis.
        if (a.year != 0) byPeriod[{a.year, a.month}] = &a;
    }
    // The chart runs in time, the oldest on the left, with a bar for every year (every
    // month of this year and the last) between the first and now, empty ones too.
    std::vector<BarChart::Bar> bars;
    if (!byPeriod.empty()) {
        int nowYear = 0, nowMonth = 0;
        // Without a usable current time, the newest year in the report stands in for this year.
        if (!LocalYearMonth(m_report.now, nowYear, nowMonth))
            nowYear = byPeriod.rbegin()->first.first;
        // Last year is on the chart even if every file is newer, and a year after this one extends
        // it to the right.
        const int firstYear = std::min(byPeriod.begin()->first.first, nowYear - 1);
        const int lastYear = std::max(byPeriod.rbegin()->first.first, nowYear);
        for (int y = firstYear; y <= lastYear; ++y) {
            const bool byMonth = y == nowYear || y == nowYear - 1;
            int lastMonth = y == nowYear ? nowMonth : 12;
            // With now in month 5 and files dated month 9, lastMonth becomes 9, and months 6 to 8
            // get empty bars.
            if (y == nowYear)
                for (int m = lastMonth + 1; m <= 12; ++m)
                    if (byPeriod.count({y, m}) != 0) lastMonth = m;  // a clock ahead of ours
            // Runs over the months of this year and the last, or once with month 0 for any other
            // year. The keys match only if the report splits the same two years into months; a
            // line split otherwise would not be found here.
            for (int m = byMonth ? 1 : 0; m <= (byMonth ? lastMonth : 0); ++m) {
                const auto it = byPeriod.find({y, m});
                const std::uint64_t files = it == byPeriod.end() ? 0 : it->second->files;
                const std::int64_t bytes = it == byPeriod.end() ? 0 : it->second->bytes;
                const QString when = periodText(y, m);
                // A line parts the years from the months, and each year's months.
                const bool split = byMonth && m == 1;
                // In the axis's unit, so that its ticks are round numbers of it.
                const double shown = static_cast<double>(bytes) / axis.bytesPerUnit;
                bars.push_back(
                    BarChart::Bar{when, shown,
                                  tr("%1: %2 files, %3 (%4 of the space)")
                                      .arg(when, CountText(files), SpaceWords(bytes, m_units),
                                           ShareText(static_cast<double>(bytes), all)),
                                  split});
            }
        }
    }
    agesTable->addTopLevelItems(rows);
    for (int c = 0; c < 4; ++c) agesTable->resizeColumnToContents(c);
    agesTable->setColumnWidth(3, std::max(agesTable->columnWidth(3), 120));
    // Has to come before the bars are moved into the chart, as it reads the first and last label.
    agesChart->setAccessibleDescription(
        bars.empty() ? tr("No file has a time of last modification.")
                     : tr("Space by the time files were last modified, from %1 to %2: by year, "
                          "and by month for this year and the last. The table below gives "
                          "each number.")
                           .arg(bars.front().label, bars.back().label));
    // Values here are in the axis's unit and may be a hair off a whole number, so they are
    // rounded, not cut.
    agesChart->SetValueAxis(axis.name, [](double v) {
        return QString::fromStdString(GroupedNumber(static_cast<std::int64_t>(std::llround(v))));
    });
    agesChart->SetBars(std::move(bars));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(Heading(tr("Space by the time files were last modified:"), page));
    layout->addWidget(agesChart, 3);
    layout->addWidget(agesTable, 2);
    return page;
}

}  // namespace olvo::ui
