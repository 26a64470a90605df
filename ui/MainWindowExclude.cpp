// What every scan leaves out: the "Exclude..." dialog and "Exclude this directory" on a
// row. The list lives in the settings' group "Exclude" and in the session, which every
// walk the window runs (Start, Rescan, Save scan as, Compare) reads.
#include <QMessageBox>
#include <algorithm>

#include "engine/rowtext.h"
#include "ui/ExcludeDialog.h"
#include "ui/MainWindow.h"
#include "ui/PathText.h"

namespace olvo::ui {

void MainWindow::SetExcludes(std::vector<std::string> patterns, bool caches) {
    std::string why;
    if (!m_session.SetExcludes(patterns, caches, why)) {
        // Only patterns that passed the same check get here; should one not, the list
        // the session holds stays, and the user hears why.
        QMessageBox::warning(this, QStringLiteral("Olvo"), QString::fromStdString(why));
        return;
    }
    m_excludes = std::move(patterns);
    m_excludeCaches = caches;
}

void MainWindow::ShowExcludeDialog() {
    ExcludeDialog dialog(m_excludes, m_excludeCaches, this);
    if (dialog.exec() != QDialog::Accepted || Running()) return;
    SetExcludes(dialog.Patterns(), dialog.Caches());
    SaveExcludeSettings();
    const std::size_t n = m_excludes.size();
    QString what = n == 0 ? tr("no pattern") : n == 1 ? tr("1 pattern") : tr("%1 patterns").arg(n);
    if (m_excludeCaches) what += tr(", and caches");
    statusText->setText(tr("Left out from the next scan on: %1").arg(what));
}

bool MainWindow::CanExcludeRow(NodeId id) const {
    const ResultTree& tree = Tree();
    return id != kNoNode && !Running() && id < tree.RowCount() && tree.Parent(id) != kNoNode &&
           tree.Kind(id) == RowKind::Directory && (tree.Flags(id) & rowflag::Gone) == 0;
}

void MainWindow::ExcludeRow(NodeId id) {
    if (!CanExcludeRow(id)) return;
    const ResultTree& tree = Tree();
    const std::string path = tree.FullPath(id);
    std::string base = tree.FullPath(TopOf(id));
    std::size_t from = base.size();
    while (from < path.size() && (path[from] == '/' || path[from] == '\\')) ++from;
    const std::string pattern = PatternForPath(std::string_view(path).substr(from));
    std::vector<std::string> patterns = m_excludes;
    if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end())
        patterns.push_back(pattern);
    if (patterns.size() > static_cast<std::size_t>(ExcludeDialog::kMaxPatterns)) {
        QMessageBox::warning(
            this, QStringLiteral("Olvo"),
            tr("No more than %1 patterns can be left out.").arg(ExcludeDialog::kMaxPatterns));
        return;
    }
    SetExcludes(std::move(patterns), m_excludeCaches);
    SaveExcludeSettings();
    const NodeId parent = tree.Parent(id);
    RemoveRows({id});
    SetCurrentRow(parent);
    statusText->setText(tr("Left out: %1").arg(PathText(path)));
}

namespace {

QString Grouped(std::int64_t n) {
    return QString::fromStdString(GroupedNumber(n));
}

}  // namespace

QString MainWindow::DoneText(const QString& note) const {
    QString text = tr("Done.");
    if (const std::size_t n = Tree().Errors().size(); n != 0)
        text += QLatin1Char(' ') + (n == 1 ? tr("1 directory could not be read.")
                                           : tr("%1 directories could not be read.")
                                                 .arg(Grouped(static_cast<std::int64_t>(n))));
    if (const std::uint64_t n = m_session.LeftOut(); n != 0)
        text += QLatin1Char(' ') +
                (n == 1 ? tr("1 entry left out.")
                        : tr("%1 entries left out.").arg(Grouped(static_cast<std::int64_t>(n))));
    if (!note.isEmpty()) text += QLatin1Char(' ') + tr("Note: %1.").arg(note);
    // Bounds on age change every total: said each time, those the tree was counted
    // with (a rescan counts as its scan did).
    const QString& older = m_countedOlder;
    const QString& newer = m_countedNewer;
    if (!older.isEmpty() && !newer.isEmpty())
        text += QLatin1Char(' ') +
                tr("Only files older than %1 and newer than %2 counted.").arg(older, newer);
    else if (!older.isEmpty())
        text += QLatin1Char(' ') + tr("Only files older than %1 counted.").arg(older);
    else if (!newer.isEmpty())
        text += QLatin1Char(' ') + tr("Only files newer than %1 counted.").arg(newer);
    // Said only while something shows or orders by times: a dump written without them.
    if (const std::uint64_t n = m_session.Untimed();
        n != 0 && (m_model->ColumnShown(ResultModel::Column::Newest) ||
                   m_model->OrderKey() == RowKey::Newest))
        text += QLatin1Char(' ') + (n == 1 ? tr("1 file has no time of last modification.")
                                           : tr("%1 files have no time of last modification.")
                                                 .arg(Grouped(static_cast<std::int64_t>(n))));
    return text;
}

}  // namespace olvo::ui
