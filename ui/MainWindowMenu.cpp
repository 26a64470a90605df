// The additions to the result tree: a context menu on every row (Open, Copy path, Copy as text,
// Show map, Statistics, Discover, Save scan as, Compare this scan with a saved one, Rescan, Move to
// Trash, Largest first) and the map window. The rows, their order and text stay as the walk made
// them unless "Largest first" is chosen, which only the view applies.
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QShortcut>
#include <QUrl>
#include <algorithm>
#include <vector>

#include "engine/uncounted.h"
#include "ui/MainWindow.h"
#include "ui/MapWindow.h"
#include "ui/OpenDocument.h"
#include "ui/PathText.h"
#include "ui/ResultModel.h"

namespace olvo::ui {
namespace {

constexpr int kShowNormal = 1;

// A path as a file: URL, its bytes percent-encoded, so that any name survives; on
// Windows "C:\\dir" is "file:///C:/dir".
QByteArray FileUrl(const std::string& path) {
#ifdef _WIN32
    return QUrl::fromLocalFile(QString::fromUtf8(path)).toEncoded();
#else
    return "file://" + QByteArray::fromStdString(path).toPercentEncoding("/");
#endif
}

// The rows of top and below it, as the view orders them, each two spaces further in a
// level. A stack of its own: a tree may be many thousand levels deep.
void AppendRowLines(const QAbstractItemModel& model, const QModelIndex& top, QString& out) {
    std::vector<std::pair<QModelIndex, int>> todo{{top, 0}};
    while (!todo.empty()) {
        const auto [index, depth] = todo.back();
        todo.pop_back();
        out += QString(2 * depth, QLatin1Char(' ')) + index.data().toString() + QLatin1Char('\n');
        for (int r = model.rowCount(index); r-- > 0;)
            todo.emplace_back(model.index(r, 0, index), depth + 1);
    }
}

}  // namespace

NodeId MainWindow::CurrentRow() const {
    if (Tree().RowCount() == 0 || Running()) return kNoNode;
    const QModelIndex current = treeView->currentIndex();
    return current.isValid() ? m_model->Node(current) : Tree().TopLevel(0);
}

void MainWindow::ShowRowMenu(const QPoint& pos) {
    if (Tree().RowCount() == 0) return;
    QModelIndex index = treeView->indexAt(pos);
    QPoint at = pos;
    if (!index.isValid()) {  // the keyboard's menu: the row under the cursor
        index = treeView->currentIndex();
        if (index.isValid()) at = treeView->visualRect(index).bottomLeft();
    }
    const NodeId id = index.isValid() ? m_model->Node(index) : Tree().TopLevel(0);
    if (index.isValid()) treeView->setCurrentIndex(index);
    if (m_rowMenu) m_rowMenu->deleteLater();
    m_rowMenu = new QMenu(this);
    m_rowMenu->setObjectName(QStringLiteral("RowMenu"));
    // Its name for a screen reader, which hears of it as it opens (a popup is no child
    // of the application in Qt's accessible tree).
    m_rowMenu->setAccessibleName(tr("Row menu"));
    // Not deleted as it closes: an action may run a walk, whose event pump would delete
    // the menu under the key press that chose the action. The next menu deletes it.
    m_rowMenu->addAction(tr("&Open"), this, WhenIdle([this, id] { OpenRow(id); }));
    m_rowMenu->addAction(tr("&Copy path"), this, WhenIdle([this, id] { CopyPaths(id); }));
    m_rowMenu->addAction(tr("Copy as te&xt"), this, WhenIdle([this, id] { CopyRowsAsText(id); }))
        ->setShortcut(QKeySequence::Copy);
    QAction* map =
        m_rowMenu->addAction(tr("Show &map"), this, WhenIdle([this, id] { ShowMap(id); }));
    map->setShortcut(QKeySequence(QStringLiteral("Ctrl+M")));
    if (CanReport(id)) {
        QAction* stats = m_rowMenu->addAction(tr("Stat&istics..."), this,
                                              WhenIdle([this, id] { ShowStatistics(id); }));
        stats->setToolTip(tr("What the files below are made of: types, sizes, ages"));
        QMenu* discover = m_rowMenu->addMenu(tr("Disco&ver"));
        discover->setObjectName(QStringLiteral("DiscoverMenu"));
        discover->setAccessibleName(tr("Discover"));
        discover->addAction(tr("&Largest files"), this,
                            WhenIdle([this, id] { ShowDiscover(id, FileRank::Largest); }));
        discover->addAction(tr("&Newest files"), this,
                            WhenIdle([this, id] { ShowDiscover(id, FileRank::Newest); }));
        discover->addAction(tr("&Oldest files"), this,
                            WhenIdle([this, id] { ShowDiscover(id, FileRank::Oldest); }));
        if (m_model->Sharing())
            discover->addAction(tr("Files whose deletion &frees the most"), this,
                                WhenIdle([this, id] { ShowDiscover(id, FileRank::Frees); }));
#ifdef _WIN32
        // Its checks that a file is the one scanned and unchanged while read are POSIX's.
        discover->addAction(tr("Copies: not on Windows (its file checks are POSIX's)"))
            ->setEnabled(false);
#endif
        if (CanFindCopies(id)) {
            QAction* copies = discover->addAction(tr("&Copies..."), this,
                                                  WhenIdle([this, id] { ShowCopies(id); }));
            copies->setToolTip(tr("The files below that hold the same bytes as another"));
        }
    }
    if (CanRescan(id))
        m_rowMenu->addAction(tr("&Save scan as..."), this,
                             WhenIdle([this, id] { SaveScanAs(id); }));
    if (CanCompare(id))
        m_rowMenu->addAction(tr("Compare this scan &with a saved one..."), this,
                             WhenIdle([this, id] { CompareRow(id); }));
    if (CanRescan(id) || CanTrash(id) || CanExcludeRow(id)) {
        m_rowMenu->addSeparator();
        if (CanRescan(id)) {
            QAction* rescan = m_rowMenu->addAction(tr("&Rescan this directory"), this,
                                                   WhenIdle([this, id] { RescanRows(id); }));
            rescan->setShortcut(QKeySequence(Qt::Key_F5));
        }
        if (CanTrash(id)) {
            QAction* trash = m_rowMenu->addAction(tr("Move to &Trash..."), this,
                                                  WhenIdle([this, id] { TrashRows(id); }));
            trash->setShortcut(QKeySequence(QKeySequence::Delete));
        }
        if (CanExcludeRow(id))
            m_rowMenu->addAction(tr("Excl&ude this directory"), this,
                                 WhenIdle([this, id] { ExcludeRow(id); }));
    }
    // The settings in two submenus: how the rows show, and how the next Start counts.
    m_rowMenu->addSeparator();
    QMenu* view = m_rowMenu->addMenu(tr("Vi&ew"));
    view->setObjectName(QStringLiteral("ViewMenu"));
    view->setAccessibleName(tr("View"));
    QAction* largest = view->addAction(tr("&Largest first"));
    largest->setCheckable(true);
    largest->setChecked(m_model->LargestFirst());
    connect(largest, &QAction::toggled, this, WhenIdle([this](bool on) { SetLargestFirst(on); }));
    QAction* human = view->addAction(tr("Sizes in &KiB, MiB, GiB"));
    human->setCheckable(true);
    human->setChecked(m_humanUnits);
    human->setToolTip(tr("Sizes as 1.2 MiB instead of the bytes or kilobytes counted"));
    connect(human, &QAction::toggled, this, WhenIdle([this](bool on) { SetHumanUnits(on); }));
    AddColumnsMenu(*view);
    QMenu* counts = m_rowMenu->addMenu(tr("How the next Start cou&nts"));
    counts->setObjectName(QStringLiteral("CountingMenu"));
    counts->setAccessibleName(tr("How the next Start counts"));
    AddCountEverything(*counts);
    counts->addSeparator();
    QAction* links = counts->addAction(tr("Count &hard links once"));
    links->setCheckable(true);
    links->setChecked(m_linksOnce);
    connect(links, &QAction::toggled, this, WhenIdle([this](bool on) { SetLinksOnce(on); }));
    QAction* disk = counts->addAction(tr("Space on &disk"));
    disk->setCheckable(true);
    disk->setChecked(m_diskUsage);
    connect(disk, &QAction::toggled, this, WhenIdle([this](bool on) { SetDiskUsage(on); }));
    // Which directories the next Start enters.
    QAction* dots = counts->addAction(tr("&Enter dot directories"));
    dots->setCheckable(true);
    dots->setChecked(m_dotDirs);
    dots->setToolTip(tr("Also enter directories whose name begins with \".\" (~/.cache, .git)"));
    connect(dots, &QAction::toggled, this, WhenIdle([this](bool on) { SetDotDirs(on); }));
    QAction* mounts = counts->addAction(tr("Enter other file s&ystems"));
    mounts->setCheckable(true);
    mounts->setChecked(m_crossMounts);
    mounts->setToolTip(
        tr("Also enter the file systems mounted below the base directory, each once "
           "(not /proc, /sys, /dev or /run)"));
    connect(mounts, &QAction::toggled, this, WhenIdle([this](bool on) { SetCrossMounts(on); }));
#ifndef _WIN32
    QAction* shared = counts->addAction(tr("Shared s&pace"));
    shared->setCheckable(true);
    shared->setChecked(m_sharedSpace);
    shared->setToolTip(
        tr("Also tell what each row's files hold alone, what they share with other files or "
           "snapshots, and what deleting it frees (reads where the files' bytes lie)"));
    connect(shared, &QAction::toggled, this, WhenIdle([this](bool on) { SetSharedSpace(on); }));
#else
    // Where a file's bytes lie is asked of Linux (its extent map), which Windows has not.
    counts->addAction(tr("Shared space: not on Windows (it asks Linux where bytes lie)"))
        ->setEnabled(false);
#endif
    QAction* ages =
        counts->addAction(tr("&Age of files..."), this, WhenIdle([this] { ShowAgeDialog(); }));
    ages->setToolTip(tr("Count only files last modified before or after an age"));
    QAction* exclude =
        counts->addAction(tr("E&xclude..."), this, WhenIdle([this] { ShowExcludeDialog(); }));
    exclude->setToolTip(tr("Patterns of names and paths every scan leaves out"));
    m_rowMenu->popup(treeView->viewport()->mapToGlobal(at));
}

void MainWindow::OpenRow(NodeId id) {
    if (id == kNoNode) return;
    // A directory opens in the file manager; a file row or a summary opens its folder.
    const NodeId dir = Tree().Kind(id) == RowKind::Directory ? id : Tree().Parent(id);
    OpenDocument(QString::fromLatin1(FileUrl(Tree().FullPath(dir))), kShowNormal);
}

void MainWindow::CopyRowPath(NodeId id) {
    if (id != kNoNode) CopyPathsOf({id});
}

void MainWindow::CopyPaths(NodeId id) {
    const std::vector<NodeId> rows = SelectedRows();
    if (ActsOnSelection(rows, id))
        CopyPathsOf(rows);
    else
        CopyRowPath(id);
}

void MainWindow::CopyPathsOf(const std::vector<NodeId>& rows) {
    // As text: each path as the base directory field shows it (bytes that are not UTF-8
    // as \xHH, so it pastes back to the same directory), one a line; as URLs: the exact
    // bytes.
    QStringList text;
    QByteArray urls;
    for (const NodeId r : rows) {
        const std::string path = Tree().FullPath(r);
        text << PathText(path);
        urls += FileUrl(path) + "\r\n";
    }
    auto* data = new QMimeData;
    data->setText(text.join(QLatin1Char('\n')));
    data->setData(QStringLiteral("text/uri-list"), urls);
    QGuiApplication::clipboard()->setMimeData(data);
}

QString MainWindow::CopyRowsAsText(NodeId id) {
    if (id == kNoNode) return {};
    std::vector<NodeId> rows = SelectedRows();
    if (!ActsOnSelection(rows, id)) rows = {id};
    // In the order shown: by the rows' positions, level by level from the top.
    std::vector<std::pair<std::vector<int>, QModelIndex>> shown;
    for (const NodeId r : rows) {
        const QModelIndex index = m_model->IndexOf(r);
        if (!index.isValid()) continue;
        std::vector<int> place;
        for (QModelIndex i = index; i.isValid(); i = i.parent())
            place.insert(place.begin(), i.row());
        shown.emplace_back(std::move(place), index);
    }
    std::sort(shown.begin(), shown.end(),
              [](const auto& x, const auto& y) { return x.first < y.first; });
    QString text;
    for (const auto& [place, index] : shown) AppendRowLines(*m_model, index, text);
    QGuiApplication::clipboard()->setText(text);
    return text;
}

MapWindow* MainWindow::ShowMap(NodeId id) {
    if (id == kNoNode) return nullptr;
    const NodeId dir = Tree().Kind(id) == RowKind::Directory ? id : Tree().Parent(id);
    if (m_map) m_map->close();
    m_map = new MapWindow(Tree(), dir, &m_session.Shared(), this);
    connect(m_map, &MapWindow::rowClicked, this, &MainWindow::RevealRow);
    m_map->show();
    return m_map;
}

void MainWindow::RevealRow(NodeId id) {
    if (id == kNoNode || id >= Tree().RowCount()) return;
    for (NodeId p = Tree().Parent(id); p != kNoNode; p = Tree().Parent(p))
        treeView->expand(m_model->IndexOf(p));
    SetCurrentRow(id);
}

void MainWindow::SetLargestFirst(bool on) {
    m_model->SetLargestFirst(on);
    UpdateHeader();
    SaveViewSettings();
}

void MainWindow::SetLinksOnce(bool on) {
    m_linksOnce = on;
    SaveViewSettings();
}

void MainWindow::SetDiskUsage(bool on) {
    m_diskUsage = on;
    SaveViewSettings();
}

void MainWindow::SetDotDirs(bool on) {
    m_dotDirs = on;
    SaveViewSettings();
}

void MainWindow::SetCrossMounts(bool on) {
    m_crossMounts = on;
    SaveViewSettings();
}

void MainWindow::SetSharedSpace(bool on) {
    m_sharedSpace = on;
    SaveViewSettings();
}

void MainWindow::SetHumanUnits(bool on) {
    m_humanUnits = on;
    m_session.ShowHumanUnits(on);
    m_model->RefreshTexts();
    FitColumns();
    ShowSelection();
    SaveViewSettings();
}

}  // namespace olvo::ui
