#pragma once
// FindBar: Ctrl+F in the window. A line for what to find (a file mask with "*" or "?",
// else a part of a name; letters in either case) and the list of the rows that match,
// each with its number and its path, in the order the tree shows them. Enter in the
// line finds; Enter or a double click on a match, and F3 for the next one, select that
// row in the tree (expanding to it); Esc closes the bar. Directories are always found,
// files when the scan listed them (the bar says so when it did not). Hidden until
// Ctrl+F, so the window a new user sees is unchanged.
//
// It reads the window's tree only when asked to find; a match list outlives no change
// of the tree (a new scan, a rescan, Move to Trash): the model's reset or removal clears
// it. What runs the query is the window's business (it does nothing during a scan).
#include <QWidget>
#include <functional>

#include "engine/resulttree.h"

class QAbstractItemModel;
class QLabel;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace olvo::ui {

class FindBar final : public QWidget {
    Q_OBJECT
public:
    // tree: the window's; filesListed: whether the scan that made it listed files.
    FindBar(const ResultTree& tree, std::function<bool()> filesListed, QWidget* parent);

    // Shows the bar with the text selected and the focus in it.
    void Open();
    // Runs the query on the text; selects the first match.
    void Find();
    // The match after the one selected (the first after the last); finds first when
    // there are none yet.
    void FindNext();
    // The matches are gone (the tree changed).
    void Clear();
    // Clears the matches whenever model resets or loses rows.
    void Follow(const QAbstractItemModel* model);

    [[nodiscard]] QLineEdit* Edit() const { return m_edit; }
    [[nodiscard]] QTreeWidget* Results() const { return m_results; }

    // The most matches listed; the count says how many there are.
    static constexpr int kMaxListed = 1000;

signals:
    void findRequested();  // Enter in the line: the window runs Find when it may
    void nextRequested();  // F3
    void rowChosen(NodeId id);
    void closed();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Shows the list when it holds matches, as high as five of them.
    void FitResults();
    void Choose(QTreeWidgetItem* item);

    const ResultTree& m_tree;
    std::function<bool()> m_filesListed;
    QLineEdit* m_edit = nullptr;
    QLabel* m_count = nullptr;
    QTreeWidget* m_results = nullptr;
};

}  // namespace olvo::ui
