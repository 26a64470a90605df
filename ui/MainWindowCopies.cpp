// Copies: the files below the chosen directories that hold the same bytes, found on the
// disk as a walk runs (Start is Abort meanwhile), shown in a window of their own.
#include <QCoreApplication>
#include <QMessageBox>
#include <chrono>
#include <unordered_set>

#include "engine/filereport.h"
#include "engine/rowtext.h"
#include "ui/MainWindow.h"
#include "ui/PathText.h"
#ifndef _WIN32
#include "ui/CopiesWindow.h"
#endif

namespace olvo::ui {

#ifdef _WIN32
// On Windows this keeps ShowRowMenu from adding its "Copies..." action.
bool MainWindow::CanFindCopies(NodeId) const {
    return false;
}

CopiesWindow* MainWindow::ShowCopies(NodeId) {
    return nullptr;
}

void MainWindow::ForgetMoved(const std::vector<std::string>&, std::size_t) {}
#else
namespace {

// The window's side of the search: how far it is in the status bar, and the events
// that come meanwhile (Abort among them).
class WindowCopiesHost final : public CopiesHost {
public:
    // The label is borrowed, not owned, so it must outlive the host, which ShowCopies keeps on its
    // stack for a single search.
    explicit WindowCopiesHost(QLabel* status) : m_status(status) {}
    void Progress(const CopiesProgress& p) override {
        QString text =
            MainWindow::tr("Copies: %1 %2 of %3 files")
                .arg(QString::fromLatin1(p.step),
                     QString::fromStdString(GroupedNumber(static_cast<std::int64_t>(p.files))),
                     QString::fromStdString(GroupedNumber(static_cast<std::int64_t>(p.filesOf))));
        // A step without a byte total leaves the second half of the text out.
        if (p.bytesOf != 0)
            text +=
                MainWindow::tr(", %1 of %2")
                    .arg(QString::fromStdString(HumanSize(static_cast<std::int64_t>(p.bytes))),
                         QString::fromStdString(HumanSize(static_cast<std::int64_t>(p.bytesOf))));
        m_status->setText(text);
        // Handlers run here, inside FindCopies, so a click on Abort is heard while the search
        // still holds the window's thread.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

private:
    QLabel* m_status;
};

}  // namespace

bool MainWindow::CanFindCopies(NodeId id) const {
    return CanReport(id) && m_session.OnDisk();
}

CopiesWindow* MainWindow::ShowCopies(NodeId id) {
    if (!CanFindCopies(id)) return nullptr;
    // The selection's directories (a file's: its folder), each once.
    std::vector<NodeId> rows = SelectedRows();
    // A row outside the selection stands for itself alone.
    if (!ActsOnSelection(rows, id)) rows = {id};
    const ResultTree& tree = Tree();
    std::vector<NodeId> dirs;
    for (const NodeId r : rows) {
        const NodeId d = tree.Kind(r) == RowKind::Directory ? r : tree.Parent(r);
        // Searching the list instead of sorting it keeps the rows' order, so dirs.front() comes
        // from the first usable row. Two files of one folder give that folder once.
        if (d != kNoNode && CanReport(d) && std::find(dirs.begin(), dirs.end(), d) == dirs.end())
            dirs.push_back(d);
    }
    if (dirs.empty()) return nullptr;
    // Kept as a position, not a NodeId: the window's signals use it much later, when rescans may
    // have renumbered the rows.
    const std::size_t preferTop = tree.RowInParent(TopOf(dirs.front()));
    QStringList named;
    for (const NodeId d : dirs) named << PathText(tree.FullPath(d));

    // Without file rows, each directory is walked again into a tree of its own.
    std::vector<std::unique_ptr<ResultTree> > own;
    std::vector<CopySource> sources;
    QString note;
    if (m_scanFileNames) {
        for (const NodeId d : dirs) sources.push_back(CopySource{&tree, d});
    } else {
        for (const NodeId d : dirs) {
            // Each tree sits behind a pointer because sources keeps its address, which must not
            // change as the vector grows.
            own.push_back(std::make_unique<ResultTree>());
            // Leaving here needs no clean-up of the button: it is switched only after all the
            // walks.
            if (!WalkAgain(d, *own.back()) || own.back()->TopLevelCount() == 0) return nullptr;
            sources.push_back(CopySource{own.back().get(), own.back()->TopLevel(0)});
        }
        note =
            tr("The scan kept no file rows (\"Filenames\" was off): the files were read "
               "again from the disk.");
    }

    SetButtonIdle(false);
    CopiesFound found;
    QString error;
    try {
        WindowCopiesHost host(statusText);
        found = m_session.FindCopies(sources, 1, host);
    } catch (const std::bad_alloc&) {
        // This handler must come before the one for std::exception, the base class, which would
        // otherwise take this case too.
        error = tr("There is not enough memory to look for copies.");
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    SetButtonIdle(true);
    // The pointers in sources dangle from here on and must not be read again.
    own.clear();  // the window holds paths, not rows
    // Taken before EndRun, so that nothing done there can alter the decision below.
    const bool closing = m_closeRequested;
    // An error outranks a stop. In the plural text the inner arg fills %1 with the number of
    // groups, and the shared one then fills %2 with the size; the singular text has only %1, for
    // the size.
    if (!error.isEmpty())
        statusText->setText(tr("Not all copies were found: %1").arg(error));
    else if (found.stopped)
        statusText->setText(tr("Aborted by user !"));
    else
        statusText->setText(
            (found.groups.size() == 1
                 ? tr("Copies: 1 group; %1 could be freed.")
                 : tr("Copies: %1 groups; %2 could be freed.").arg(found.groups.size()))
                .arg(SpaceWords(found.Waste(), Tree().Units())));
    EndRun(error);
    // A stopped search goes on and shows the groups it had found.
    if (closing || !error.isEmpty()) return nullptr;
    if (m_copies) m_copies->close();
    const QString title = named.size() == 1 ? tr("Copies below %1").arg(named.front())
                                            : tr("Copies below %1 directories").arg(named.size());
    // The result is moved away here, so the status text, which needs its groups and Waste(), has
    // to be built earlier.
    m_copies = new CopiesWindow(std::move(found), title, note, Tree().Units(), this);
    connect(m_copies, &CopiesWindow::pathChosen, this,
            WhenIdle([this, preferTop](const std::string& path) { RevealPath(path, preferTop); }));
    // Not wrapped in WhenIdle as pathChosen is: ForgetMoved does its own check for a run.
    connect(m_copies, &CopiesWindow::moved, this,
            [this, preferTop](const std::vector<std::string>& paths) {
                ForgetMoved(paths, preferTop);
            });
    m_copies->show();
    m_copies->activateWindow();
    return m_copies;
}

void MainWindow::ForgetMoved(const std::vector<std::string>& paths, std::size_t preferTop) {
    if (Running()) return;
    // A file's row goes; without one, its directory is walked again.
    std::vector<NodeId> files;
    // A set, so that many copies moved out of one directory cost one walk.
    std::unordered_set<NodeId> dirs;
    for (const std::string& path : paths) {
        const NodeId row = RowOfPath(Tree(), path, preferTop);
        // The kind and the full path must both match, so that no other row is removed in the
        // file's place.
        if (row != kNoNode && Tree().Kind(row) == RowKind::File && Tree().FullPath(row) == path) {
            files.push_back(row);
            continue;
        }
        const std::size_t slash = path.rfind('/');
        const NodeId dir = slash == std::string::npos
                               ? kNoNode
                               : RowOfPath(Tree(), path.substr(0, slash), preferTop);
        if (dir != kNoNode && Tree().Kind(dir) == RowKind::Directory) dirs.insert(dir);
    }
    // The ids in dirs are used after this call, so RemoveRows has to leave them valid.
    if (!files.empty()) RemoveRows(files);
    std::vector<NodeId> walk;
    for (const NodeId d : dirs) {
        bool inside = false;
        // Climbs to the top level looking for an ancestor also due for a walk: of /a, /a/b and /c
        // only /a and /c remain, as walking /a covers /a/b.
        for (NodeId p = Tree().Parent(d); p != kNoNode && !inside; p = Tree().Parent(p))
            inside = dirs.contains(p);
        if (!inside) walk.push_back(d);
    }
    // The set has no defined order; sorting by id gives the walks one.
    std::sort(walk.begin(), walk.end());
    // Rescans renumber rows: each directory is found again by its path.
    std::vector<std::string> walkPaths;
    for (const NodeId d : walk) walkPaths.push_back(Tree().FullPath(d));
    for (const std::string& p : walkPaths) {
        const NodeId d = RowOfPath(Tree(), p, preferTop);
        // A directory no longer found, or one that cannot be rescanned, is passed over.
        if (d != kNoNode && CanRescan(d)) RescanRow(d);
    }
    // Set last, so it replaces what the rescans wrote; it counts the paths moved, not the rows
    // changed.
    statusText->setText(paths.size() == 1 ? tr("Moved to the Trash: 1 copy.")
                                          : tr("Moved to the Trash: %1 copies.").arg(paths.size()));
}
#endif

}  // namespace olvo::ui
