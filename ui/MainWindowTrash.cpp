// Move to Trash: an entry the scan found goes to the desktop's Trash, and its row
// leaves the tree. Nothing is ever deleted for good here, and a refusal changes nothing.
#include <sys/stat.h>

#include <QMessageBox>
#include <QPushButton>
#include <cerrno>
#include <cstring>

#include "engine/rowtext.h"
#include "ui/MainWindow.h"
#include "ui/MapWindow.h"
#include "ui/PathText.h"
#include "ui/ResultModel.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>  // after windows.h, which it needs

#include "platform/win32text.h"
#else
#include "platform/trash.h"
#endif

namespace olvo::ui {

// Asked before the confirmation and again after it. The order of the tests matters: the id is held
// against RowCount before any lookup in the tree uses it. The top row is refused because it has no
// parent, and a summary row because it stands for several files and not for one entry on disk.
bool MainWindow::CanTrash(NodeId id) const {
    const ResultTree& tree = Tree();
    return id != kNoNode && !Running() && m_session.OnDisk() && id < tree.RowCount() &&
           tree.Parent(id) != kNoNode && tree.Kind(id) != RowKind::Summary &&
           (tree.Flags(id) & rowflag::Gone) == 0 && !tree.IsOtherFileSystem(id);
}

// Asks, moves the entry on disk, and only then takes the row out of the tree, so a refused move
// leaves the tree as it was.
void MainWindow::TrashRow(NodeId id) {
    if (!CanTrash(id)) return;
    const ResultTree& tree = Tree();
    const std::string path = tree.FullPath(id);
    // Copied out as text now, because the last status message still needs the path when the row
    // has already left the tree.
    const QString shown = PathText(path);
    const bool isDir = tree.Kind(id) == RowKind::Directory;
    const std::string size = GroupDigits(tree.Size(id));
    const auto refuse = [this, &shown](const QString& why) {
        QMessageBox::critical(
            this, QStringLiteral("Olvo"),
            tr("%1\ncould not be moved to the Trash: %2\nNothing was changed.").arg(shown, why));
    };

    QMessageBox confirm(
        QMessageBox::Question, QStringLiteral("Olvo"),
        (isDir ? tr("Move this directory and everything in it to the Trash?")
               : tr("Move this file to the Trash?")) +
            QStringLiteral("\n\n") + shown + QStringLiteral("\n\n") +
            tr("This scan counted %1 bytes there.").arg(QString::fromStdString(size).trimmed()),
        QMessageBox::NoButton, this);
    QPushButton* trash = confirm.addButton(tr("Move to Trash"), QMessageBox::AcceptRole);
    QPushButton* cancel = confirm.addButton(QMessageBox::Cancel);
    confirm.setDefaultButton(cancel);  // Enter alone never moves anything
    confirm.exec();
    // exec() runs its own event loop, so a scan may have started or the row may have gone while
    // the question stood open; hence the second check. Escape or closing the box counts as a no,
    // since only the Trash button itself passes.
    if (confirm.clickedButton() != trash || Running() || !CanTrash(id)) return;
    if (const QString why = MoveToTrash(id); !why.isEmpty()) {
        refuse(why);
        return;
    }
    // Looked up before RemoveRows, while the row is still linked to its parent.
    const NodeId parent = tree.Parent(id);
    RemoveRows({id});
    SetCurrentRow(parent);  // the cursor goes up a level
    statusText->setText(tr("Moved to the Trash: %1").arg(shown));
}

QString MainWindow::MoveToTrash(NodeId id) {
    const ResultTree& tree = Tree();
    const std::string path = tree.FullPath(id);
    // It must still be what the scan met: the same kind, inode and time.
    const auto sameEntry = [&](const auto& st) -> std::string {
#ifdef S_ISLNK
        const bool isLink = S_ISLNK(st.st_mode);
#else
        const bool isLink = false;
#endif
        if (!tree.StillTheEntry(id, S_ISDIR(st.st_mode), isLink,
                                static_cast<std::uint64_t>(st.st_ino), st.st_mtime))
            return tr("it has changed since the scan").toStdString();
        return {};
    };
#ifdef _WIN32
    const std::wstring wide = win32::Widen(path);
    struct _stat64 st {};
    if (::_wstat64(wide.c_str(), &st) != 0) return QString::fromLocal8Bit(std::strerror(errno));
    if (const std::string why = sameEntry(st); !why.empty()) return QString::fromStdString(why);
    // The Recycle Bin, through the shell's file operation, which can be undone there. No
    // question of the shell's own (the user was asked), but its warning stays where the
    // entry would be destroyed rather than recycled (a drive without a Recycle Bin).
    std::wstring from = wide;
    from.push_back(L'\0');  // a list of paths, ended by an empty one
    SHFILEOPSTRUCTW op{};
    op.hwnd = reinterpret_cast<HWND>(winId());
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags =
        FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_WANTNUKEWARNING | FOF_NOERRORUI | FOF_SILENT;
    const int code = ::SHFileOperationW(&op);
    if (op.fAnyOperationsAborted) return tr("the move was cancelled");
    if (code != 0) return tr("the shell could not move it (error %1)").arg(code);
    // Never said moved while it is still where it was.
    if (::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES)
        return tr("it is still there after the move");
    return {};
#else
    // The Trash is kept here, not by the toolkit: names are bytes, and a Trash that
    // cannot be had refuses instead of moving the entry anywhere else (docs/DESIGN.md).
    const TrashOutcome outcome = olvo::MoveToTrash(path, TrashPlaces::FromEnvironment(), sameEntry);
    if (!outcome.moved) return QString::fromStdString(outcome.error);
    return {};
#endif
}

// The expanded rows are noted before the model is touched and expanded again after EndScan. The
// session's changes have to stay between BeginScan and EndScan.
void MainWindow::RemoveRows(const std::vector<NodeId>& rows) {
    const std::vector<NodeId> open = OpenRows();
    m_model->BeginScan();
    for (const NodeId id : rows) m_session.RemoveRow(id);
    m_model->EndScan();
    ReopenRows(open);
    RefreshMap();
}

// Walks down through expanded rows only, with a stack in place of recursion. A parent is listed
// before its children, and a row left open beneath a collapsed one is not listed.
std::vector<NodeId> MainWindow::OpenRows() const {
    std::vector<NodeId> rows;
    std::vector<QModelIndex> todo;
    for (int i = 0; i < m_model->rowCount(); ++i) todo.push_back(m_model->index(i, 0));
    while (!todo.empty()) {
        const QModelIndex index = todo.back();
        todo.pop_back();
        if (!treeView->isExpanded(index)) continue;
        rows.push_back(m_model->Node(index));
        for (int i = 0; i < m_model->rowCount(index); ++i)
            todo.push_back(m_model->index(i, 0, index));
    }
    return rows;
}

// Rows no longer in the tree are skipped. The id old is replaced by fresh: rows 3, 7, 9 with old 7
// and fresh 12 expand 3, 12 and 9.
void MainWindow::ReopenRows(const std::vector<NodeId>& rows, NodeId old, NodeId fresh) {
    for (NodeId id : rows) {
        if (id == old) id = fresh;
        if (id != kNoNode && Tree().InTree(id)) treeView->expand(m_model->IndexOf(id));
    }
}

void MainWindow::RefreshMap() {
    if (!m_map) return;
    // Read first, because the map window deletes itself once closed. If this directory has left
    // the tree, the map stays closed.
    const NodeId root = m_map->View()->Root();
    m_map->close();
    if (Tree().InTree(root)) ShowMap(root);
}

}  // namespace olvo::ui
