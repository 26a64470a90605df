#pragma once
// CopiesWindow: the copies found below some rows, a group a row (its copies, its size
// and what could be freed, with a bar of that against the largest group's), and under
// each its copies with their dates and directories. A copy checked goes to the Trash
// with "Move to Trash..." (one confirmation for all); choosers check all but the oldest,
// the newest or the one in a directory. Every copy of a group can never be checked at
// once. Right before each move the copy is compared byte for byte with one that stays;
// one that differs, or changed, stays and is listed with its reason. Plain data: what
// it shows outlives any change to the tree; what moved is told to the main window.
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>
#include <string>
#include <vector>

#include "engine/copies.h"
#include "ui/ReportLists.h"

namespace olvo::ui {

class CopiesWindow final : public QWidget {
    Q_OBJECT
public:
    // note: a line under the summary ("" for none).
    CopiesWindow(CopiesFound found, const QString& title, const QString& note,
                 const DisplayUnits& units, QWidget* parent = nullptr);

    QTreeWidget* list;
    QPushButton* keepOldestButton;
    QPushButton* keepNewestButton;
    QPushButton* keepInButton;
    QPushButton* trashButton;
    QLabel* statusLabel;

    // Checks every copy of each group but the oldest (newest: the newest) by time of
    // last modification, the first by path among equals.
    void KeepByTime(bool newest);
    // In each group with a copy in dir (a path), checks every copy but the first there.
    void KeepIn(const std::string& dir);
    // The checked copies, moved to the Trash after one confirmation.
    void MoveChecked();
    [[nodiscard]] const std::vector<CopyGroup>& Groups() const { return m_found.groups; }

signals:
    // Paths now in the Trash.
    void moved(const std::vector<std::string>& paths);
    void pathChosen(const std::string& path);

private:
    void Fill();
    void Summarize();
    void OnItemChanged(QTreeWidgetItem* item);
    void ChooseDirectory();
    [[nodiscard]] QTreeWidgetItem* CopyItem(std::size_t group, std::size_t copy) const;
    [[nodiscard]] bool Checked(std::size_t group, std::size_t copy) const;
    void SetChecked(std::size_t group, std::size_t copy, bool on);

    CopiesFound m_found;
    DisplayUnits m_units;
    QLabel* m_summary;
    bool m_filling = false;
};

}  // namespace olvo::ui
