#pragma once
// StatisticsWindow: "Statistics of PATH", what the files below a row are made of, from
// a FileReport (plain data: it outlives any change to the tree). Four pages:
// - Types: space, files and share of each type, under its category, with its
//   extensions under it; sortable by any column. Choosing a type (or one of its
//   extensions) lists its largest files and the directories whose own files of it
//   take the most space; choosing a category, its largest files.
// - Sizes: the sizes on a log scale (powers of two), the quartiles and the median
//   marked, for all files or one type (the one last chosen on Types, or above the
//   chart).
// - Ages: space by year of last modification, by month for this year and the last.
// - Owners: space, files and share of each user, then of each group.
// Each picture has a table beside it with every number it draws. A double click (or
// Enter) on a listed file or directory asks the main window to select its row.
#include <QComboBox>
#include <QLabel>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWidget>
#include <string>

#include "engine/filereport.h"
#include "ui/BarChart.h"
#include "ui/ReportLists.h"

namespace olvo::ui {

class StatisticsWindow final : public QWidget {
    Q_OBJECT
public:
    // note: a line under the heading ("" for none).
    StatisticsWindow(FileReport report, const DisplayUnits& units, const QString& note,
                     QWidget* parent = nullptr);
    [[nodiscard]] const FileReport& Report() const { return m_report; }
    // The files and directories its report lists a type.
    static constexpr std::size_t kListed = 20;

    QTabWidget* pages;
    QTreeWidget* typesList;
    QLabel* largestLabel;
    QTreeWidget* largestList;
    QLabel* holdersLabel;
    QTreeWidget* holdersList;
    QComboBox* sizesOf;
    QLabel* sizesSummary;
    BarChart* sizesChart;
    QTreeWidget* sizesTable;
    BarChart* agesChart;
    QTreeWidget* agesTable;
    QTreeWidget* ownersTable;

signals:
    void pathChosen(const std::string& path);

private:
    QWidget* BuildTypesPage();
    QWidget* BuildSizesPage();
    QWidget* BuildAgesPage();
    QWidget* BuildOwnersPage();
    void ShowType(int type);  // -1: none chosen
    void ShowCategory(const std::string& category);
    void ShowSizes(int type);  // -1: all files
    FileReport m_report;
    SizeUnits m_units;
};

}  // namespace olvo::ui
