// Many rows at once: the selection's rows, their count and total, and Move to Trash,
// Copy path and Rescan acting on all of them.
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <unordered_set>

#include "engine/rowtext.h"
#include "ui/MainWindow.h"
#include "ui/PathText.h"
#include "ui/ResultModel.h"

namespace olvo::ui {
namespace {

constexpr int kPathsNamed = 5;  // in the confirmation; the rest are counted

}  // namespace

// Climbs from the given row to the root, so a row inside a selected directory counts as part of
// the selection although SelectedRows lists just the directory. With fewer than two rows the
// answer is no, and callers fall back to the single row.
bool MainWindow::ActsOnSelection(const std::vector<NodeId>& rows, NodeId id) const {
    if (rows.size() < 2) return false;
    for (NodeId p = id; p != kNoNode; p = Tree().Parent(p))
        if (std::find(rows.begin(), rows.end(), p) != rows.end()) return true;
    return false;
}

// Works in two passes: all chosen ids go into a set first, so that the second pass can look up
// each row's ancestors in it. With directory 4, its child 6 and an unrelated 9 selected, the
// result is 4 and 9.
std::vector<NodeId> MainWindow::SelectedRows() const {
    const ResultTree& tree = Tree();
    std::vector<NodeId> rows;
    std::unordered_set<NodeId> chosen;
    for (const QModelIndex& index : treeView->selectionModel()->selectedRows(0)) {
        const NodeId id = m_model->Node(index);
        if (id < tree.RowCount() && tree.InTree(id)) chosen.insert(id);
    }
    // A row inside a selected directory is that directory's already.
    for (const NodeId id : chosen) {
        bool inside = false;
        // Starts at the parent: starting at the row itself would find it in the set and drop every
        // row.
        for (NodeId p = tree.Parent(id); p != kNoNode && !inside; p = tree.Parent(p))
            inside = chosen.contains(p);
        if (!inside) rows.push_back(id);
    }
    // The set has no order of its own; sorting makes the order of names and of moves repeatable.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void MainWindow::ShowSelection() {
    const std::vector<NodeId> rows = SelectedRows();
    if (rows.size() < 2) {
        selectionText->clear();
        return;
    }
    std::int64_t total = 0;
    // No row here lies below another, so nothing is added twice.
    for (const NodeId id : rows) total = SaturatingAdd(total, Tree().Size(id));
    QString text =
        tr("%1 selected: %2").arg(rows.size()).arg(QString::fromStdString(Tree().SizeWords(total)));
    // Moved to the Trash together, and the Trash emptied: what that frees.
    if (m_model->Sharing())
        text += tr(", deleting them frees %1")
                    .arg(QString::fromStdString(
                        Tree().SizeWords(m_session.Shared().FreesOf(Tree(), rows))));
    selectionText->setText(text);
}

// While a scan runs the first test lets the call through, but CanTrash then refuses each row, so
// nothing is asked or moved.
void MainWindow::TrashRows(NodeId id) {
    if (!m_session.OnDisk() && !Running()) {
        statusBar->showMessage(tr("A saved scan: nothing in it is on this disk to move."), 8000);
        return;
    }
    std::vector<NodeId> rows = SelectedRows();
    if (!ActsOnSelection(rows, id)) {
        TrashRow(id);  // the row alone
        return;
    }
    // Dropped before the question, so its count and total cover just the rows that can go. If
    // three are selected and two drop out, the last gets TrashRow's own question.
    std::erase_if(rows, [this](NodeId r) { return !CanTrash(r); });
    if (rows.size() < 2) {
        if (!rows.empty()) TrashRow(rows.front());
        return;
    }
    const ResultTree& tree = Tree();
    std::int64_t total = 0;
    QStringList named;
    for (const NodeId r : rows) {
        total = SaturatingAdd(total, tree.Size(r));
        if (named.size() < kPathsNamed) named << PathText(tree.FullPath(r));
    }
    // Eight rows give five paths and "and 3 more"; the total above still covers all eight.
    if (rows.size() > static_cast<std::size_t>(kPathsNamed))
        named << tr("and %1 more").arg(rows.size() - kPathsNamed);
    QMessageBox confirm(
        QMessageBox::Question, QStringLiteral("Olvo"),
        tr("Move these %1 entries, and everything in the directories among them, to the "
           "Trash?")
                .arg(rows.size()) +
            QStringLiteral("\n\n") + named.join(QLatin1Char('\n')) + QStringLiteral("\n\n") +
            tr("This scan counted %1 bytes there.")
                .arg(QString::fromStdString(GroupDigits(total)).trimmed()),
        QMessageBox::NoButton, this);
    QPushButton* trash = confirm.addButton(tr("Move to Trash"), QMessageBox::AcceptRole);
    QPushButton* cancel = confirm.addButton(QMessageBox::Cancel);
    confirm.setDefaultButton(cancel);  // Enter alone never moves anything
    confirm.exec();
    // The dialog runs its own event loop, so a scan may have started meanwhile. Closing it or
    // pressing Escape also ends here.
    if (confirm.clickedButton() != trash || Running()) return;

    std::vector<NodeId> moved;
    QStringList refused;
    for (const NodeId r : rows) {
        if (!CanTrash(r)) continue;
        // An empty text means success. Moved rows are just gathered here and leave the tree
        // together after the loop.
        if (const QString why = MoveToTrash(r); why.isEmpty())
            moved.push_back(r);
        else
            refused << tr("%1: %2").arg(PathText(tree.FullPath(r)), why);
    }
    if (!moved.empty()) {
        // Read before the removal. This parent is not among the removed rows, since SelectedRows
        // keeps no row below another.
        const NodeId parent = tree.Parent(moved.front());
        RemoveRows(moved);
        SetCurrentRow(parent);
    }
    statusText->setText(tr("Moved to the Trash: %1 of %2").arg(moved.size()).arg(rows.size()));
    if (!refused.isEmpty())
        QMessageBox::warning(this, QStringLiteral("Olvo"),
                             tr("These could not be moved to the Trash, and stay where they are:") +
                                 QStringLiteral("\n\n") + refused.join(QLatin1Char('\n')));
}

void MainWindow::RescanRows(NodeId id) {
    if (!m_session.OnDisk() && !Running()) {
        statusBar->showMessage(tr("A saved scan: there is no disk to scan again."), 8000);
        return;
    }
    const std::vector<NodeId> rows = SelectedRows();
    if (!ActsOnSelection(rows, id)) {
        RescanRow(id);
        return;
    }
    // Each directory once (a file's: its folder); one inside another is walked with it.
    const ResultTree& tree = Tree();
    std::unordered_set<NodeId> all;
    // Two files in directory 7 both become 7, and the set keeps it once.
    for (const NodeId r : rows) all.insert(tree.Kind(r) == RowKind::Directory ? r : tree.Parent(r));
    std::vector<NodeId> dirs;
    for (const NodeId d : all) {
        bool inside = false;
        // Needed again after SelectedRows: a file in A and the directory A/B are not nested, but
        // the file turns into A, which then covers B.
        for (NodeId p = tree.Parent(d); p != kNoNode && !inside; p = tree.Parent(p))
            inside = all.contains(p);
        if (!inside) dirs.push_back(d);
    }
    std::sort(dirs.begin(), dirs.end());
    for (const NodeId d : dirs) {
        // Asked anew for each directory, since the rescans before it may have changed the tree.
        if (!Tree().InTree(d) || !CanRescan(d)) continue;
        RescanRow(d);
        // An abort ends the whole series, not just the directory being walked.
        if (m_session.AbortRequested()) break;
    }
}

}  // namespace olvo::ui
