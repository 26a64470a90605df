#pragma once
// DiscoverWindow: one of the Discover lists below a row ("Largest files", "Newest
// files", "Oldest files"): the first of them, each with its space, its date and its
// path, sortable by any column. A double click (or Enter) on one asks the main window
// to select its row. Plain data: the list outlives any change to the tree.
#include <QLabel>
#include <QTreeWidget>
#include <QWidget>
#include <string>
#include <vector>

#include "ui/ReportLists.h"

namespace olvo::ui {

class DiscoverWindow final : public QWidget {
    Q_OBJECT
public:
    // title: the window's; heading: the line above the list; note: a line under it
    // ("" for none).
    DiscoverWindow(const QString& title, const QString& heading, const QString& note,
                   const std::vector<ListedFile>& files, const DisplayUnits& units,
                   QWidget* parent = nullptr);
    QTreeWidget* list;

signals:
    void pathChosen(const std::string& path);
};

}  // namespace olvo::ui
