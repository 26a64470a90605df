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

namespace olvo::ui {

// The units the tree's numbers are shown in (ToDisplayUnits).
struct DisplayUnits {
    bool kb = false;
    std::int32_t divisor = 1024;
};

[[nodiscard]] QString SpaceHeader(DisplayUnits units);
[[nodiscard]] QString SpaceText(std::int64_t bytes, DisplayUnits units);
[[nodiscard]] QString CountText(std::uint64_t n);
// A date in the user's locale, short form; "" for no time.
[[nodiscard]] QString DateText(std::int64_t time);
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
                                        const QString& accessibleName, DisplayUnits units);
void FillFileList(QTreeWidget* list, const std::vector<ListedFile>& files, DisplayUnits units);
// The path a list's row names ("" for none).
[[nodiscard]] std::string PathOfItem(const QTreeWidgetItem* item);

}  // namespace olvo::ui
