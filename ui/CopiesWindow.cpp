/*
 * Shows groups of identical files in a tree and moves the copies the user checks to the Trash. The
 * groups in m_found are the data; Fill turns them into rows that carry group and copy indexes, and
 * CopyItem goes back from indexes to rows. The choosers set check marks through SetChecked, and
 * OnItemChanged watches each change so that a group keeps an unchecked copy. MoveChecked reads the
 * marks, asks once, moves path by path, then trims m_found and calls Fill again. Rows and m_found
 * must therefore change together, and Fill has to run after any change to the groups.
 */
#include "ui/CopiesWindow.h"

#include <sys/stat.h>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QMessageBox>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "engine/rowtext.h"
#include "platform/trash.h"
#include "ui/PathText.h"

namespace olvo::ui {
namespace {

// Indexes into m_found.groups and that group's copies, kept in column 0 of each row. They hold
// only until the groups change, when Fill writes them anew.
constexpr int kGroupRole = Qt::UserRole + 2;
constexpr int kCopyRole = Qt::UserRole + 3;  // -1 on a group's row
constexpr int kPathsNamed = 5;               // in the confirmation; the rest are counted

// The order must match the header labels set in the constructor.
enum Column { kCopyColumn, kFreedColumn, kDateColumn, kDirColumn };

// Works on the bytes of the path alone: "/a/b" gives "/a", "/a" gives "/", and a path without a
// slash gives an empty string. The case of slash 0 is apart because substr(0, 0) would lose the
// root.
std::string DirOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : slash == 0 ? "/" : path.substr(0, slash);
}

// What follows the last slash: "/a/b" gives "b", and a path without a slash is returned whole.
std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Takes over the search result, so the window needs nothing from the caller's copy later. The
// labels and the list must exist before Fill runs at the end, since Fill writes the rows and,
// through Summarize, the summary.
CopiesWindow::CopiesWindow(CopiesFound found, const QString& title, const QString& note,
                           const DisplayUnits& units, QWidget* parent)
    : QWidget(parent, Qt::Window), m_found(std::move(found)), m_units(units) {
    setObjectName(QStringLiteral("CopiesWindow"));
    // The window deletes itself when closed, so whoever opened it must not use a plain pointer to
    // it after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    resize(820, 560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("copiesSummary"));
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setWordWrap(true);
    layout->addWidget(m_summary);
    if (!note.isEmpty()) {
        auto* label = new QLabel(note, this);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        layout->addWidget(label);
    }

    list = new QTreeWidget(this);
    list->setObjectName(QStringLiteral("copiesList"));
    list->setAccessibleName(tr("Copies"));
    list->setHeaderLabels({tr("Copies"), tr("Could be freed"), tr("Modified"), tr("Directory")});
    // The view measures one row and takes that height for all, so the texts put into rows must
    // stay on one line; several names are joined by commas for that reason.
    list->setUniformRowHeights(true);
    // The view does not take ownership of a delegate. Making the list its parent is what frees it.
    list->setItemDelegateForColumn(kFreedColumn, new ShareBarDelegate(list));
    list->setItemDelegateForColumn(kDirColumn, new PathDelegate(list));
    list->header()->setStretchLastSection(true);
    list->setColumnWidth(kCopyColumn, 300);
    list->setColumnWidth(kFreedColumn, 150);
    list->setColumnWidth(kDateColumn, 100);
    layout->addWidget(list, 1);

    auto* buttons = new QHBoxLayout;
    keepOldestButton = new QPushButton(tr("Keep the &oldest"), this);
    keepOldestButton->setObjectName(QStringLiteral("keepOldestButton"));
    keepOldestButton->setToolTip(tr("Check every copy of each group but the oldest"));
    keepNewestButton = new QPushButton(tr("Keep the &newest"), this);
    keepNewestButton->setObjectName(QStringLiteral("keepNewestButton"));
    keepNewestButton->setToolTip(tr("Check every copy of each group but the newest"));
    keepInButton = new QPushButton(tr("Keep the one &in..."), this);
    keepInButton->setObjectName(QStringLiteral("keepInButton"));
    keepInButton->setToolTip(
        tr("Check every copy of each group with one in a directory you choose but that one"));
    trashButton = new QPushButton(tr("Move to &Trash..."), this);
    trashButton->setObjectName(QStringLiteral("trashButton"));
    trashButton->setToolTip(tr("Move the checked copies to the Trash"));
    for (QPushButton* b : {keepOldestButton, keepNewestButton, keepInButton}) buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(trashButton);
    layout->addLayout(buttons);
    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("copiesStatus"));
    // File names and directories are shown here, and without this a name holding markup could be
    // rendered as rich text.
    statusLabel->setTextFormat(Qt::PlainText);
    statusLabel->setWordWrap(true);
    layout->addWidget(statusLabel);

    connect(keepOldestButton, &QPushButton::clicked, this, [this] { KeepByTime(false); });
    connect(keepNewestButton, &QPushButton::clicked, this, [this] { KeepByTime(true); });
    connect(keepInButton, &QPushButton::clicked, this, &CopiesWindow::ChooseDirectory);
    connect(trashButton, &QPushButton::clicked, this, &CopiesWindow::MoveChecked);
    // Connected before Fill, which changes many items; m_filling is what keeps those changes out
    // of the handler.
    connect(list, &QTreeWidget::itemChanged, this, &CopiesWindow::OnItemChanged);
    // Activating a copy reports the first of its paths, so a copy in m_found must have at least
    // one; MoveChecked removes those left with none. A group's row has copy index -1 and reports
    // nothing.
    connect(list, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        const int g = item->data(0, kGroupRole).toInt();
        const int c = item->data(0, kCopyRole).toInt();
        if (c >= 0)
            emit pathChosen(m_found.groups[static_cast<std::size_t>(g)]
                                .copies[static_cast<std::size_t>(c)]
                                .paths.front());
    });
    // A plain QWidget window has no Escape handling of its own, unlike a QDialog.
    for (const QKeySequence& key :
         {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)})
        connect(new QShortcut(key, this), &QShortcut::activated, this, &QWidget::close);
    Fill();
    list->setFocus();
    if (list->topLevelItemCount() > 0) list->setCurrentItem(list->topLevelItem(0));
}

// Rebuilds the tree from m_found. Pointers to old items die with clear(), and each copy starts
// unchecked again, so marks do not outlive a refill.
void CopiesWindow::Fill() {
    m_filling = true;
    list->clear();
    // Starts at 1 rather than 0, so the division for the bars is defined even when no group could
    // free anything. With wastes of 300 and 100 the shares are 1 and about 0.33.
    std::int64_t largest = 1;
    for (const CopyGroup& g : m_found.groups) largest = std::max(largest, g.waste);
    for (std::size_t gi = 0; gi < m_found.groups.size(); ++gi) {
        const CopyGroup& g = m_found.groups[gi];
        auto* group = new QTreeWidgetItem(list);
        group->setText(kCopyColumn,
                       tr("%1 copies of %2").arg(g.copies.size()).arg(SpaceWords(g.size, m_units)));
        group->setText(kFreedColumn, g.waste == 0 ? tr("nothing") : SpaceWords(g.waste, m_units));
        group->setData(kFreedColumn, kNumberRole,
                       static_cast<double>(g.waste) / static_cast<double>(largest));
        group->setData(0, kGroupRole, static_cast<int>(gi));
        group->setData(0, kCopyRole, -1);
        // No check box flag here: only copies can be checked, never a group as a whole.
        group->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        for (std::size_t ci = 0; ci < g.copies.size(); ++ci) {
            const CopyFile& c = g.copies[ci];
            auto* item = new QTreeWidgetItem(group);
            // Each name once, each directory once: a file seen through two mounts has
            // one name in two directories.
            QStringList names, dirs, paths;
            // Paths /a/x and /b/x of one copy give the name "x" once and the directories "/a, /b";
            // the tooltip still lists both paths in full.
            for (const std::string& p : c.paths) {
                if (const QString n = PathText(NameOf(p)); !names.contains(n)) names << n;
                if (const QString d = PathText(DirOf(p)); !dirs.contains(d)) dirs << d;
                paths << PathText(p);
            }
            item->setText(kCopyColumn, names.join(QStringLiteral(", ")));
            item->setToolTip(kCopyColumn, paths.join(QLatin1Char('\n')));
            // On a copy's row this column holds remarks instead of an amount, for instance "3
            // links" for a file with three hard links. The amount belongs to the group.
            QStringList notes;
            if (c.nlink > 1) notes << tr("%1 links").arg(c.nlink);
            if (c.views) notes << tr("%1 mounts").arg(paths.size());
            if (c.sharesData) notes << tr("shares its data");
            if (c.LinksElsewhere() || c.sharesData) notes << tr("frees nothing");
            item->setText(kFreedColumn, notes.join(QStringLiteral(", ")));
            if (c.views)
                item->setToolTip(kFreedColumn,
                                 tr("One file, seen through more than one mount: one copy, "
                                    "which goes when its file does"));
            item->setText(kDateColumn, DateText(c.mtime));
            const QString dir = dirs.join(QStringLiteral(", "));
            item->setText(kDirColumn, dir);
            item->setToolTip(kDirColumn, dir);
            item->setData(0, kGroupRole, static_cast<int>(gi));
            item->setData(0, kCopyRole, static_cast<int>(ci));
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            item->setCheckState(kCopyColumn, Qt::Unchecked);
        }
        group->setExpanded(true);
    }
    m_filling = false;
    Summarize();
}

// The groups and their waste shrink as copies are moved, but the figures on bytes read, files
// hashed and files left out stay those of the search, as nothing here changes them.
void CopiesWindow::Summarize() {
    QString text = tr("No copies were found.");
    // The last arg serves both forms, because arg fills the lowest number still open. For one
    // group that is %1; for three, the inner arg has already put 3 in place of %1, which leaves %2
    // for the space.
    if (!m_found.groups.empty())
        text = (m_found.groups.size() == 1
                    ? tr("1 group of copies; %1 could be freed.")
                    : tr("%1 groups of copies; %2 could be freed.").arg(m_found.groups.size()))
                   .arg(SpaceWords(m_found.Waste(), m_units));
    text += QLatin1Char(' ') +
            tr("%1 read of %2 files to find them.")
                .arg(SpaceWords(static_cast<std::int64_t>(m_found.bytesRead), m_units))
                .arg(m_found.hashed);
    if (m_found.stopped)
        text += QLatin1Char(' ') + tr("Stopped before the end: more may be found.");
    if (!m_found.troubles.empty())
        text += QLatin1Char(' ') + tr("%1 files were left out (they could not be read, or "
                                      "changed).")
                                       .arg(m_found.troubles.size());
    m_summary->setText(text);
}

// Relies on rows standing in the order of m_found, as Fill adds them. Sorting the tree would make
// these indexes point at other files. An index out of range gives null.
QTreeWidgetItem* CopiesWindow::CopyItem(std::size_t group, std::size_t copy) const {
    QTreeWidgetItem* g = list->topLevelItem(static_cast<int>(group));
    return g ? g->child(static_cast<int>(copy)) : nullptr;
}

// A row that does not exist counts as unchecked, so MoveChecked would leave its file alone.
bool CopiesWindow::Checked(std::size_t group, std::size_t copy) const {
    const QTreeWidgetItem* item = CopyItem(group, copy);
    return item && item->checkState(kCopyColumn) == Qt::Checked;
}

// The change signal arrives before setCheckState returns, so OnItemChanged has already run, and
// may have taken the check back, when this ends.
void CopiesWindow::SetChecked(std::size_t group, std::size_t copy, bool on) {
    if (QTreeWidgetItem* item = CopyItem(group, copy))
        item->setCheckState(kCopyColumn, on ? Qt::Checked : Qt::Unchecked);
}

// Acts only when a copy has just been checked and no sibling is left unchecked; that last check is
// then undone. In a group of two with one checked, checking the other brings it back to unchecked
// and says so in the status line.
void CopiesWindow::OnItemChanged(QTreeWidgetItem* item) {
    if (m_filling || item->data(0, kCopyRole).toInt() < 0) return;
    if (item->checkState(kCopyColumn) != Qt::Checked) return;
    QTreeWidgetItem* group = item->parent();
    for (int i = 0; i < group->childCount(); ++i)
        if (group->child(i)->checkState(kCopyColumn) != Qt::Checked) return;
    // The last copy of a group never goes.
    m_filling = true;
    // The flag is set around this because the handler would otherwise be called for its own
    // change.
    item->setCheckState(kCopyColumn, Qt::Unchecked);
    m_filling = false;
    statusLabel->setText(
        tr("One copy of each group stays: %1 is not checked.").arg(item->text(kCopyColumn)));
}

// Picks one index per group by modification time. The comparisons are strict, so among equal times
// the earlier copy wins: times 5, 3, 3 give index 1 as the oldest and index 0 as the newest.
void CopiesWindow::KeepByTime(bool newest) {
    for (std::size_t g = 0; g < m_found.groups.size(); ++g) {
        const std::vector<CopyFile>& copies = m_found.groups[g].copies;
        std::size_t keep = 0;
        for (std::size_t c = 1; c < copies.size(); ++c)
            if (newest ? copies[c].mtime > copies[keep].mtime
                       : copies[c].mtime < copies[keep].mtime)
                keep = c;
        for (std::size_t c = 0; c < copies.size(); ++c) SetChecked(g, c, c != keep);
    }
    statusLabel->setText(newest ? tr("Checked every copy but the newest of each group.")
                                : tr("Checked every copy but the oldest of each group."));
}

// Looks in each group for the first copy with a path directly in dir. The directory must match
// exactly: "/a" fits "/a/x" but not "/a/b/x". Groups with no such copy are passed over, and their
// marks stay as they were.
void CopiesWindow::KeepIn(const std::string& dir) {
    std::size_t groups = 0;
    for (std::size_t g = 0; g < m_found.groups.size(); ++g) {
        const std::vector<CopyFile>& copies = m_found.groups[g].copies;
        const auto in = std::find_if(copies.begin(), copies.end(), [&](const CopyFile& c) {
            return std::any_of(c.paths.begin(), c.paths.end(),
                               [&](const std::string& p) { return DirOf(p) == dir; });
        });
        if (in == copies.end()) continue;
        ++groups;
        for (std::size_t c = 0; c < copies.size(); ++c)
            SetChecked(g, c, c != static_cast<std::size_t>(in - copies.begin()));
    }
    statusLabel->setText(
        tr("Checked every copy but the one in %1, in %2 groups.").arg(PathText(dir)).arg(groups));
}

// Offers the directories that hold a copy, each once and in byte order, since they come from a
// set.
void CopiesWindow::ChooseDirectory() {
    std::set<std::string> dirs;
    for (const CopyGroup& g : m_found.groups)
        for (const CopyFile& c : g.copies)
            for (const std::string& p : c.paths) dirs.insert(DirOf(p));
    if (dirs.empty()) return;
    QStringList items;
    // Filled in step with items, so the position of the chosen text leads back to the directory's
    // own bytes. KeepIn compares bytes, and the shown text need not be the same.
    std::vector<std::string> bytes;
    for (const std::string& d : dirs) {
        items << PathText(d);
        bytes.push_back(d);
    }
    bool ok = false;
    const QString chosen = QInputDialog::getItem(
        this, tr("Keep the one in"), tr("Keep the copy in this directory:"), items, 0, false, &ok);
    if (!ok) return;
    const int at = static_cast<int>(items.indexOf(chosen));
    if (at >= 0) KeepIn(bytes[static_cast<std::size_t>(at)]);
}

namespace {

// A path of a copy seen through another mount than where its file is kept (st: its
// stat): it goes when the file does, and is never moved itself (through an overlay,
// that would copy the file up rather than move it).
bool IsView(const CopyFile& copy, const struct stat& st) {
    // Same inode number but another device than the one recorded. If a copy was found as device
    // 40, inode 7, a path with device 52, inode 7 is a view; device 40, inode 7 is the file
    // itself, and device 40, inode 8 is neither.
    return copy.views && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_dev) != copy.dev &&
           static_cast<std::uint64_t>(st.st_ino) == copy.ino;
}

// Uses lstat, so a symbolic link put in the path's place is judged as a link and not as its
// target. A path that cannot be read is no view, and is handled like any other path.
bool IsView(const CopyFile& copy, const std::string& path) {
    struct stat st {};
    return copy.views && ::lstat(path.c_str(), &st) == 0 && IsView(copy, st);
}

}  // namespace

// Works in three stages: collect the checked copies and ask, move them one path at a time, then
// bring m_found and the rows up to date. Moves are kept as indexes, so nothing may be erased from
// the groups until the last one is done.
void CopiesWindow::MoveChecked() {
    struct Move {
        std::size_t group, copy, kept;
    };
    std::vector<Move> moves;
    std::int64_t space = 0;
    QStringList named;
    std::size_t paths = 0;
    for (std::size_t g = 0; g < m_found.groups.size(); ++g) {
        const std::vector<CopyFile>& copies = m_found.groups[g].copies;
        // The size of the list stands for "none found yet". The loop stops at the first unchecked
        // copy, which is the one the group's checked copies are compared with.
        std::size_t kept = copies.size();
        for (std::size_t c = 0; c < copies.size() && kept == copies.size(); ++c)
            if (!Checked(g, c)) kept = c;
        if (kept == copies.size()) continue;  // never all: cannot be checked so
        for (std::size_t c = 0; c < copies.size(); ++c) {
            if (!Checked(g, c)) continue;
            moves.push_back(Move{g, c, kept});
            // Counts the size once per copy, however many paths it has. The question says what the
            // copies hold, which can be more than their removal frees.
            space = SaturatingAdd(space, m_found.groups[g].size);
            for (const std::string& p : copies[c].paths) {
                // Views are never moved themselves, so they are neither named nor counted in the
                // question.
                if (IsView(copies[c], p)) continue;
                if (named.size() < kPathsNamed) named << PathText(p);
                ++paths;
            }
        }
    }
    if (moves.empty()) {
        statusLabel->setText(tr("Check the copies to move to the Trash first."));
        return;
    }
    // With 7 paths, five are named and this adds "and 2 more".
    if (paths > static_cast<std::size_t>(kPathsNamed))
        named << tr("and %1 more").arg(paths - kPathsNamed);
    QMessageBox confirm(
        QMessageBox::Question, QStringLiteral("Olvo"),
        (moves.size() == 1 ? tr("Move this copy to the Trash?")
                           : tr("Move these %1 copies to the Trash?").arg(moves.size())) +
            QStringLiteral("\n\n") + named.join(QLatin1Char('\n')) + QStringLiteral("\n\n") +
            tr("They hold %1. Each is compared byte for byte with a copy that stays just "
               "before it moves.")
                .arg(SpaceWords(space, m_units)),
        QMessageBox::NoButton, this);
    QPushButton* trash = confirm.addButton(tr("Move to Trash"), QMessageBox::AcceptRole);
    QPushButton* cancel = confirm.addButton(QMessageBox::Cancel);
    confirm.setDefaultButton(cancel);  // Enter alone never moves anything
    confirm.exec();
    // Escape or closing the box counts as Cancel, so only a press of the button itself goes on.
    if (confirm.clickedButton() != trash) return;

    std::vector<std::string> movedPaths;
    QStringList refused;
    const TrashPlaces places = TrashPlaces::FromEnvironment();
    for (const Move& m : moves) {
        CopyGroup& group = m_found.groups[m.group];
        CopyFile& copy = group.copies[m.copy];
        // This copy was unchecked and so is in no Move; its paths stay as they are throughout the
        // loop and can serve each comparison.
        const CopyFile& kept = group.copies[m.kept];
        std::vector<std::string> stay, views;
        bool anyMoved = false;
        for (const std::string& path : copy.paths) {
            if (IsView(copy, path)) {
                views.push_back(path);
                continue;
            }
            // Handed to MoveToTrash to judge the file by a stat passed to it, not by what was
            // found earlier. Each return is a reason for the file to stay; the cheap identity
            // tests come before the comparison of contents.
            const auto check = [&](const struct stat& st) -> std::string {
                if (IsView(copy, st))
                    return tr("the same file as another path of this copy, seen through "
                              "another mount: it goes when that one goes")
                        .toStdString();
                // A file replaced under the same name, as when an editor writes a new one and
                // renames it, has another inode and is refused here.
                if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_dev) != copy.dev ||
                    static_cast<std::uint64_t>(st.st_ino) != copy.ino)
                    return tr("it changed since the copies were found").toStdString();
                return WhyCopyMustStay(path, copy, kept, group.size);
            };
            const TrashOutcome outcome = olvo::MoveToTrash(path, places, check);
            if (outcome.moved) {
                movedPaths.push_back(path);
                anyMoved = true;
            } else {
                // The two-argument arg fills both places in one pass, so a path that contains "%2"
                // is left as it is.
                refused << tr("%1: %2").arg(PathText(path), QString::fromStdString(outcome.error));
                stay.push_back(path);
            }
        }
        // Its views went with the file; they stay with it when it stays.
        if (!anyMoved) stay.insert(stay.end(), views.begin(), views.end());
        // The copy keeps only what is still in place. An empty list marks it as gone for the
        // clean-up after the loop.
        copy.paths = std::move(stay);
    }
    // What went leaves the lists; a group of one copy is no group.
    for (CopyGroup& g : m_found.groups) {
        std::erase_if(g.copies, [](const CopyFile& c) { return c.paths.empty(); });
        // Computed after the moved copies are erased, so that it covers only those left.
        g.waste = GroupWaste(g);
    }
    std::erase_if(m_found.groups, [](const CopyGroup& g) { return g.copies.size() < 2; });
    // Refused copies come back unchecked, so trying them again takes a new choice. The status text
    // is set after this.
    Fill();
    statusLabel->setText(
        tr("Moved to the Trash: %1 of %2 paths.").arg(movedPaths.size()).arg(paths));
    // Sent before the warning, which blocks until it is dismissed, so that listeners need not wait
    // for the user to learn what moved.
    if (!movedPaths.empty()) emit moved(movedPaths);
    if (!refused.isEmpty())
        QMessageBox::warning(this, QStringLiteral("Olvo"),
                             tr("These could not be moved to the Trash, and stay where they are:") +
                                 QStringLiteral("\n\n") + refused.join(QLatin1Char('\n')));
}

}  // namespace olvo::ui
