#pragma once
// What the Statistics and Discover windows share: the text of their numbers (in the
// units the rows show), lists whose columns order by the numbers they stand for, a
// share drawn as a bar behind its text, and the list of files (space, date, path) whose
// rows name a path to select in the tree.
#include <QString>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/filereport.h"
#include "engine/rowtext.h"

namespace olvo::ui {

// The units the tree's rows show sizes in (ResultTree::Units).
using DisplayUnits = SizeUnits;

// A column's header: "Space (KB)", "Space (bytes)", or "Space" in human units.
[[nodiscard]] QString SpaceHeader(const DisplayUnits& units);
// The number in a cell: "1 234" (in the header's units), or "1.2 MiB".
[[nodiscard]] QString SpaceText(std::int64_t bytes, const DisplayUnits& units);
// In a sentence, with its unit: "1 234 KB", "1 234 bytes", "1.2 MiB".
[[nodiscard]] QString SpaceWords(std::int64_t bytes, const DisplayUnits& units);
// A chart's value axis for sizes up to largest bytes: the bytes a unit of the axis
// stands for and its name ("KB", "bytes"; in human units the largest of B, KiB,
// MiB... that keeps the top of the axis at 10 or more).
struct SizeAxis {
    double bytesPerUnit;
    QString name;
};
[[nodiscard]] SizeAxis SizeAxisFor(std::int64_t largest, const DisplayUnits& units);
[[nodiscard]] QString CountText(std::uint64_t n);
// A date in the user's locale, short form; "" for no time.
[[nodiscard]] QString DateText(std::int64_t time);
// A time (seconds since 1970) as the date and the time of day, in the locale's short form.
[[nodiscard]] QString DateTimeText(std::int64_t time);
// A share as "12.3%".
[[nodiscard]] QString ShareText(double part, double whole);

// The number a cell stands for, by which its column orders.
inline constexpr int kNumberRole = Qt::UserRole;
// The path (its bytes, as a QByteArray) a row names.
inline constexpr int kPathRole = Qt::UserRole + 1;

class ReportItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override;
};

// Draws a cell's share (kNumberRole, 0 to 1) as a bar behind its text.
class ShareBarDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

// Draws a path that does not fit with its last name whole and its directories cut in
// their middle ("/usr/share/…/changelog.gz"), so that paths that differ in their name
// never read alike; the whole path is the item's tooltip.
class PathDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

// A path as PathDelegate shows it in width pixels of fm.
[[nodiscard]] QString FitPath(const QString& path, const QFontMetrics& fm, int width);

// A sortable list of files: space, last modified, path.
[[nodiscard]] QTreeWidget* MakeFileList(QWidget* parent, const QString& objectName,
                                        const QString& accessibleName, const DisplayUnits& units);
void FillFileList(QTreeWidget* list, const std::vector<ListedFile>& files,
                  const DisplayUnits& units);
// The path a list's row names ("" for none).
[[nodiscard]] std::string PathOfItem(const QTreeWidgetItem* item);

}  // namespace olvo::ui
