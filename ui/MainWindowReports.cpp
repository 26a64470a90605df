// Statistics and the Discover lists: what the files below a row are made of, each in a
// window of its own that holds what it shows.
#include <QApplication>

#include "engine/ages.h"
#include "engine/filereport.h"
#include "engine/rowtext.h"
#include "platform/filekinds.h"
#include "ui/DiscoverWindow.h"
#include "ui/MainWindow.h"
#include "ui/PathText.h"
#include "ui/StatisticsWindow.h"

namespace olvo::ui {
namespace {

// Upper bound on the rows of one Discover list. Fewer files may come back, so the headings count
// the list itself and not this figure.
constexpr std::size_t kDiscovered = 100;

// A wait cursor while a query runs on the window thread.
class BusyCursor {
public:
    // Override cursors stack in Qt, so each set needs exactly one restore. Tying the pair to a
    // scope keeps it balanced when the query throws.
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    // A copy would restore a second time for a single set.
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace

// The bound is tested before Flags(id), so an id past the rows is refused without being looked up.
// Unlike CanRescan, this does not ask for OnDisk(): a tree from a saved scan can be reported on
// too.
bool MainWindow::CanReport(NodeId id) const {
    return id != kNoNode && !Running() && id < Tree().RowCount() &&
           (Tree().Flags(id) & rowflag::Gone) == 0;
}

// Gives the tree to read files from and the row in it to start at. Either it is the window's own
// tree, or a second one walked now with file rows and owned by the result through own. The caller
// must finish with tree and top before it resets own.
std::optional<MainWindow::FileSource> MainWindow::FilesBelow(NodeId id) {
    if (!CanReport(id)) return std::nullopt;
    FileSource source;
    const NodeId dir = Tree().Kind(id) == RowKind::Directory ? id : Tree().Parent(id);
    // A position among the top rows and not a NodeId: the windows' handlers keep it long after
    // this call, and a rescanned directory stands where the old one stood.
    source.preferTop = Tree().RowInParent(TopOf(dir));
    // This is how the tree was made, not how the "Filenames" box stands now.
    if (m_scanFileNames) {
        source.tree = &Tree();
        source.top = dir;
        return source;
    }
    source.own = std::make_unique<ResultTree>();
    // WalkAgain has already put an error or an abort in the status bar, so the callers just return
    // nullptr without a message.
    if (!WalkAgain(dir, *source.own) || source.own->TopLevelCount() == 0) return std::nullopt;
    source.tree = source.own.get();
    // Row ids belong to one tree: dir is a row of Tree() and means nothing in the new one.
    source.top = source.own->TopLevel(0);
    source.note =
        m_session.OnDisk()
            ? tr("The scan kept no file rows (\"Filenames\" was off): these files were read "
                 "again from the disk. A double click selects the directory holding one.")
            : tr("The scan kept no file rows (\"Filenames\" was off): these files were read "
                 "again from the saved scan. A double click selects the directory holding "
                 "one.");
    return source;
}

// Builds the report first and the window last, so that a second tree, where one was walked, is
// freed before the window exists.
StatisticsWindow* MainWindow::ShowStatistics(NodeId id) {
    std::optional<FileSource> source = FilesBelow(id);
    if (!source) return nullptr;
    FileReport report;
    {
        BusyCursor busy;
        report = MakeFileReport(*source->tree, source->top, KindOfName, NowSeconds(),
                                StatisticsWindow::kListed);
    }
    source->own.reset();  // the report holds what it shows
    // Closed only now, so a refused or aborted walk leaves the earlier window standing.
    if (m_statistics) m_statistics->close();
    QString note = source->note;
    // What deleting it all frees, where the scan read extents: the row's own figures.
    const NodeId dir = Tree().Kind(id) == RowKind::Directory ? id : Tree().Parent(id);
    // Asked with a row of Tree(), never with source->top, which may be a row of the tree just
    // freed.
    if (const olvo::SharedSpace& shared = m_session.Shared(); shared.Active() && dir != kNoNode)
        note += (note.isEmpty() ? QString() : QStringLiteral("\n")) +
                tr("Deleting it all frees %1: %2 its files hold alone, and the shared bytes "
                   "no file outside it holds, of %3 they share.")
                    .arg(QString::fromStdString(Tree().SizeWords(shared.Frees(dir))),
                         QString::fromStdString(Tree().SizeWords(shared.Exclusive(dir))),
                         QString::fromStdString(Tree().SizeWords(shared.Shared(dir))));
    if (!KindsUnread().empty())
        note += (note.isEmpty() ? QString() : QStringLiteral("\n")) +
                tr("Types are not read: the MIME database's cache is damaged (%1).")
                    .arg(PathText(KindsUnread()));
    m_statistics = new StatisticsWindow(std::move(report), Tree().Units(), note, this);
    // The window hands back a path, looked up again at each choice, since rows may have changed
    // meanwhile. preferTop is copied because source ends with this function.
    connect(m_statistics, &StatisticsWindow::pathChosen, this,
            WhenIdle([this, preferTop = source->preferTop](const std::string& path) {
                RevealPath(path, preferTop);
            }));
    m_statistics->show();
    m_statistics->activateWindow();
    return m_statistics;
}

DiscoverWindow* MainWindow::ShowDiscover(NodeId id, FileRank rank) {
    std::optional<FileSource> source = FilesBelow(id);
    if (!source) return nullptr;
    const ResultTree* tree = source->tree;
    const NodeId top = source->top;
    std::vector<ListedFile> files;
    {
        BusyCursor busy;
        // What deleting each frees is known of the tree's own file rows only.
        const olvo::SharedSpace* shared = tree == &Tree() ? &m_session.Shared() : nullptr;
        // Paths, sizes and times are copied out, so the list outlives the tree. The body reads
        // shared for the Frees rank, so that rank relies on TopFiles giving no rows where shared
        // is null.
        for (const NodeId f : TopFiles(*tree, top, kDiscovered, rank, shared))
            files.push_back(ListedFile{tree->FullPath(f),
                                       rank == FileRank::Frees ? shared->Frees(f) : tree->Size(f),
                                       tree->Time(f)});
    }
    // Must come before the reset below, after which tree may point to a freed tree.
    const QString path = PathText(tree->FullPath(top));
    source->own.reset();
    const int n = static_cast<int>(files.size());
    QString title, heading;
    switch (rank) {
        case FileRank::Largest:
            title = tr("Largest files below %1").arg(path);
            // The number goes in before the path: each arg() fills the lowest marker left, so a
            // path containing "%2" would be altered by an arg() after it.
            heading = n == 1 ? tr("The largest file below %1:").arg(path)
                             : tr("The %1 largest files below %2:").arg(n).arg(path);
            break;
        case FileRank::Newest:
            title = tr("Newest files below %1").arg(path);
            heading =
                n == 1 ? tr("The file last modified most recently below %1:").arg(path)
                       : tr("The %1 files last modified most recently below %2:").arg(n).arg(path);
            break;
        case FileRank::Frees:
            title = tr("Files whose deletion frees the most below %1").arg(path);
            heading =
                n == 1
                    ? tr("The file whose deletion frees the most below %1:").arg(path)
                    : tr("The %1 files whose deletion frees the most below %2:").arg(n).arg(path);
            // Replaces the plural heading just set, which would read "The 0 files".
            if (n == 0)
                heading = tr("No file below %1 has figures of what deleting it frees: scan "
                             "with \"Filenames\" and \"Shared space\" on.")
                              .arg(path);
            break;
        case FileRank::Oldest:
            title = tr("Oldest files below %1").arg(path);
            heading = n == 1
                          ? tr("The file last modified longest ago below %1:").arg(path)
                          : tr("The %1 files last modified longest ago below %2:").arg(n).arg(path);
            break;
    }
    if (m_discover) m_discover->close();
    m_discover = new DiscoverWindow(title, heading, source->note, files, Tree().Units(), this);
    connect(m_discover, &DiscoverWindow::pathChosen, this,
            WhenIdle([this, preferTop = source->preferTop](const std::string& p) {
                RevealPath(p, preferTop);
            }));
    m_discover->show();
    m_discover->activateWindow();
    return m_discover;
}

void MainWindow::SayPath(const QString& lead, const std::string& path, const QString& tail) {
    // The path cut in its middle to fit beside the words.
    const QFontMetrics fm = statusText->fontMetrics();
    // With 500 pixels of room and words 120 wide, the path gets 380. With words 460 wide only 40
    // are left, and the floor of 60 below applies, so some of the path still shows.
    const int room = statusText->contentsRect().width() - fm.horizontalAdvance(lead + tail);
    statusText->setText(lead + fm.elidedText(PathText(path), Qt::ElideMiddle, std::max(room, 60)) +
                        tail);
}

// Ends in one of three ways: the path's own row is selected, or its directory's row is, or the
// selection stays and the status bar says why.
void MainWindow::RevealPath(const std::string& path, std::size_t preferTop) {
    if (path.empty()) return;
    const NodeId id = RowOfPath(Tree(), path, preferTop);
    if (id == kNoNode) {
        SayPath(tr("Not in the tree: "), path);
        return;
    }
    // The lookup may answer with a row other than the path's own, so the full path is compared
    // before the row is taken for it.
    if (Tree().FullPath(id) == path) {
        RevealRow(id);
        SayPath({}, path);
        return;
    }
    // A file of a tree made without file rows has its directory's row; anything else
    // without a row has gone since the list was made, and nothing is selected for it.
    std::size_t slash = path.size();
    while (slash > 0 && !IsPathSeparator(path[slash - 1])) --slash;
    // For "/a/b.txt" slash stops at 3, and the first 2 bytes, "/a", are compared with the row
    // found. The test for more than 1 also keeps slash - 1 from wrapping round when the path has
    // no separator.
    const bool holder =
        slash > 1 && Tree().FullPath(id) == std::string_view(path).substr(0, slash - 1);
    // In a tree made with file rows, a file without one is gone, so its directory is not offered
    // in its place.
    if (holder && !m_scanFileNames && Tree().Kind(id) == RowKind::Directory) {
        RevealRow(id);
        SayPath(tr("No row of its own, its directory selected: "), path);
        return;
    }
    SayPath({}, path, tr(" is no longer in the tree (moved to the Trash or rescanned)"));
}

}  // namespace olvo::ui
