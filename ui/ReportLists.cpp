/*
 * Formats sizes, counts, dates and shares for the report windows, and builds, fills and draws
 * their lists. A cell carries its shown text and, under kNumberRole, the number behind it:
 * ReportItem sorts by that number and ShareBarDelegate draws its bar from it. A list from
 * MakeFileList starts empty and can be filled again and again by FillFileList; PathOfItem gives a
 * row's path back from the bytes kept under kPathRole, not from the text.
 */
#include "ui/ReportLists.h"

#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QLocale>
#include <QPainter>

#include "engine/rowtext.h"
#include "ui/PathText.h"

namespace olvo::ui {

QString SpaceHeader(const DisplayUnits& units) {
    // Human units vary from row to row, so the unit stands in the cells instead.
    if (units.human) return QObject::tr("Space");
    return units.kb ? QObject::tr("Space (KB)") : QObject::tr("Space (bytes)");
}

QString SpaceText(std::int64_t bytes, const DisplayUnits& units) {
    return QString::fromStdString(SizeWords(bytes, units));
}

QString SpaceWords(std::int64_t bytes, const DisplayUnits& units) {
    if (units.human) return SpaceText(bytes, units);
    return SpaceText(bytes, units) + QLatin1Char(' ') +
           (units.kb ? QObject::tr("KB") : QObject::tr("bytes"));
}

SizeAxis SizeAxisFor(std::int64_t largest, const DisplayUnits& units) {
    if (!units.human) {
        // A divisor of zero or less falls through to bytes, so that bytesPerUnit stays above zero.
        if (units.kb && units.kbDivisor > 0)
            return {static_cast<double>(units.kbDivisor), QObject::tr("KB")};
        return {1.0, QObject::tr("bytes")};
    }
    static const char* const kNames[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    std::size_t k = 0;
    double unit = 1.0;
    // Moves up a unit while the top of the axis would still read 10 or more: 5 GiB stops at MiB
    // with 5120, as GiB would give only 5. Below 10 KiB the axis stays in bytes, and EiB is the
    // last step.
    while (k + 1 < std::size(kNames) && static_cast<double>(largest) / (unit * 1024) >= 10) {
        ++k;
        unit *= 1024;
    }
    return {unit, k == 0 ? QObject::tr("bytes") : QString::fromLatin1(kNames[k])};
}

QString CountText(std::uint64_t n) {
    // Capped at INT64_MAX before the cast, which would otherwise turn a larger count negative.
    return QString::fromStdString(
        GroupedNumber(static_cast<std::int64_t>(std::min<std::uint64_t>(n, INT64_MAX))));
}

QString DateText(std::int64_t time) {
    if (time == kNoTime) return {};
    return QLocale().toString(QDateTime::fromSecsSinceEpoch(time).date(), QLocale::ShortFormat);
}

QString DateTimeText(std::int64_t time) {
    if (time == kNoTime) return {};
    return QLocale().toString(QDateTime::fromSecsSinceEpoch(time), QLocale::ShortFormat);
}

QString ShareText(double part, double whole) {
    // A whole of zero or less gives 0.0% instead of a division by zero; 1 of 8 gives 12.5%.
    return QString::number(whole > 0 ? 100.0 * part / whole : 0.0, 'f', 1) + QLatin1Char('%');
}

bool ReportItem::operator<(const QTreeWidgetItem& other) const {
    // An item outside a tree is compared by column 0.
    const int column = treeWidget() != nullptr ? treeWidget()->sortColumn() : 0;
    const QVariant a = data(column, kNumberRole), b = other.data(column, kNumberRole);
    // As text, "1 234" would come before "9", so the numbers decide when both cells have one;
    // otherwise the texts are compared by the locale's rules.
    if (a.isValid() && b.isValid()) return a.toDouble() < b.toDouble();
    return text(column).localeAwareCompare(other.text(column)) < 0;
}

void ShareBarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    // A cell without a number reads as 0 and gets no bar; the clamp keeps a share above 1 inside
    // the cell.
    const double share = std::clamp(index.data(kNumberRole).toDouble(), 0.0, 1.0);
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // The row's background and focus first, then the bar, then the text over it.
    const QString text = opt.text;
    opt.text.clear();
    QStyle* style = opt.widget != nullptr ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    const QRectF r = QRectF(opt.rect).adjusted(2, 3, -2, -3);
    QColor bar = opt.palette.highlight().color();
    bar.setAlpha(opt.state & QStyle::State_Selected ? 110 : 70);
    painter->fillRect(QRectF(r.left(), r.top(), r.width() * share, r.height()), bar);
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                         : QPalette::Text));
    // The text in the cell's whole height: the bar's inset must not clip its strokes.
    painter->drawText(QRectF(opt.rect).adjusted(4, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter,
                      text);
}

QString FitPath(const QString& path, const QFontMetrics& fm, int width) {
    if (fm.horizontalAdvance(path) <= width) return path;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // There is no directory part to shorten, as in "/name" or "name", so the name itself is cut.
    if (slash <= 0) return fm.elidedText(path, Qt::ElideMiddle, width);
    const QString name = path.mid(slash);  // with its "/"
    // What the name leaves for the directories: with 100 pixels and a name of 40, they get 60.
    const int room = width - fm.horizontalAdvance(name);
    if (room < fm.horizontalAdvance(QStringLiteral("/\u2026")))
        return fm.elidedText(path, Qt::ElideLeft, width);  // the name's end, at least
    return fm.elidedText(path.left(slash), Qt::ElideMiddle, room) + name;
}

void PathDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QStyle* style = opt.widget != nullptr ? opt.widget->style() : QApplication::style();
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
    // The text rectangle includes the margin the style leaves at each side; unless it is taken
    // off, a path that just fits would be clipped.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, opt.widget) + 1;
    opt.text = FitPath(opt.text, opt.fontMetrics, textRect.width() - 2 * margin);
    // The text is already fitted; a second cut by the style could take the end of the name.
    opt.textElideMode = Qt::ElideNone;
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
}

QTreeWidget* MakeFileList(QWidget* parent, const QString& objectName, const QString& accessibleName,
                          const DisplayUnits& units) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(objectName);
    list->setAccessibleName(accessibleName);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->setHeaderLabels({SpaceHeader(units), QObject::tr("Modified"), QObject::tr("Path")});
    // A view does not take ownership of its delegate, so the list is made its parent and deletes
    // it.
    list->setItemDelegateForColumn(2, new PathDelegate(list));  // the name stays whole
    list->header()->setStretchLastSection(true);
    list->setSortingEnabled(true);
    list->sortByColumn(-1, Qt::AscendingOrder);  // as given until a header is clicked
    return list;
}

void FillFileList(QTreeWidget* list, const std::vector<ListedFile>& files,
                  const DisplayUnits& units) {
    // Off while rows are added. Turning it on again below sorts by the column and direction the
    // header still holds, so a refill keeps the user's order.
    list->setSortingEnabled(false);
    list->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(files.size()));
    for (const ListedFile& f : files) {
        auto* item = new ReportItem(
            QStringList{SpaceText(f.bytes, units), DateText(f.time), PathText(f.path)});
        item->setData(0, kNumberRole, static_cast<double>(f.bytes));
        // No time counts as the lowest number, so these rows sort before every date instead of
        // falling back to a comparison of texts.
        item->setData(1, kNumberRole, static_cast<double>(f.time == kNoTime ? INT64_MIN : f.time));
        // The path's exact bytes, since the shown text may hold escapes.
        item->setData(2, kPathRole, QByteArray::fromStdString(f.path));
        item->setToolTip(2, item->text(2));
        item->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
        items << item;
    }
    // From here the list owns the items, and its clear() deletes them.
    list->addTopLevelItems(items);
    for (int c = 0; c < 2; ++c) list->resizeColumnToContents(c);
    list->setSortingEnabled(true);
}

std::string PathOfItem(const QTreeWidgetItem* item) {
    if (item == nullptr) return {};
    // The path may sit in any column, so the first one that has it is used.
    for (int c = 0; c < item->columnCount(); ++c)
        if (const QVariant v = item->data(c, kPathRole); v.isValid())
            return v.toByteArray().toStdString();
    return {};
}

}  // namespace olvo::ui
