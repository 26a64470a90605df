// Start/Abort: the scan of the main window, run on the window thread.
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include "dump/dumpinput.h"
#include "dump/scandump.h"
#include "engine/rowtext.h"
#include "platform/utf8.h"
#include "ui/MainWindow.h"
#include "ui/MapWindow.h"
#include "ui/PathText.h"
#include "ui/ReportLists.h"
#include "ui/ResultModel.h"

namespace olvo::ui {

// The window's side of a walk. Pending events run about every 15 ms, not per entry:
// the clock is read every 16 entries, and the status bar shows the directory being
// walked when events run.
class WindowScanHost final : public ScanHost {
public:
    // fileNames: for a rescan, the "Filenames" the tree was made with; without it the
    // box is read live, as a Start's walk reads it.
    explicit WindowScanHost(MainWindow& form, std::optional<bool> fileNames = std::nullopt)
        : m_form(form), m_fileNames(fileNames), m_last(Clock::now()), m_start(m_last) {
        m_form.progressText->clear();
        m_form.progressText->show();
    }
    ~WindowScanHost() override { m_form.progressText->hide(); }
    WindowScanHost(const WindowScanHost&) = delete;
    WindowScanHost& operator=(const WindowScanHost&) = delete;

    void DirectoryEntered(std::string_view path) override {
        // However deep the walk, the status bar needs the path's start and end alone.
        m_current = utf8::HeadAndTail(path, kKeepBytes);
        m_dirty = true;
        if (m_form.m_directoryHook) m_form.m_directoryHook(path);
    }

    void BeforeEntry() override { BeforeEntries(1); }
    void BeforeEntries(std::size_t n) override {
        const std::uint64_t before = m_calls;
        m_calls += n;
        if ((before >> 4) == (m_calls >> 4)) return;
        const auto now = Clock::now();
        if (now - m_last < std::chrono::milliseconds(15)) return;
        m_last = now;
        if (m_dirty) {
            // A deep path keeps its start and its end, where the walk is.
            QLabel* status = m_form.statusText;
            status->setText(status->fontMetrics().elidedText(PathText(m_current), Qt::ElideMiddle,
                                                             status->contentsRect().width()));
            m_dirty = false;
        }
        // Beside it, in a panel of its own: what was counted so far, and for how long.
        const double secs = std::chrono::duration<double>(now - m_start).count();
        m_form.progressText->setText(
            MainWindow::tr("%1 entries, %2, %3 s")
                .arg(QString::fromStdString(GroupedNumber(static_cast<std::int64_t>(m_calls))))
                .arg(QString::fromStdString(HumanSize(m_form.m_session.CountedSoFar())))
                .arg(secs, 0, 'f', 1));
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    bool FileNamesOn() override {
        return m_fileNames ? *m_fileNames : m_form.fileNamesBox->isChecked();
    }
    // A Start's walk reads the box at every use: it may change between two entries.
    bool FileNamesFixed() const override { return m_fileNames.has_value(); }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kKeepBytes = 1024;  // wider than any status bar
    MainWindow& m_form;
    std::optional<bool> m_fileNames;
    std::string m_current;
    bool m_dirty = false;
    std::uint64_t m_calls = 0;  // entries met
    Clock::time_point m_last;
    Clock::time_point m_start;
};

namespace {

// Runs body, a walk and what goes with it; what it threw, as the user is told, or "".
template <class Body>
QString Guarded(Body&& body) {
    try {
        body();
        return {};
    } catch (const std::bad_alloc&) {
        return MainWindow::tr("There is not enough memory for this scan.");
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

}  // namespace

void MainWindow::EndRun(const QString& error) {
    if (!error.isEmpty()) QMessageBox::critical(this, QStringLiteral("Olvo"), error);
    if (m_closeRequested) {
        m_closeAfterScan = true;
        close();  // the last window: the program ends
    }
}

void MainWindow::StartOrAbort() {
    if (m_session.Running()) {
        m_session.RequestAbort();  // the walker stops after its current entry
        return;
    }
    if (baseDirEdit->text().isEmpty()) {
        statusText->setText(tr("Type a base directory, or pick one with \"Base directory :\"."));
        return;
    }
    SetButtonIdle(false);
    bool resetOpen = false;
    QString note;  // what a dump could not give for the counting choices
    const QString error = Guarded([&] {
        // The field's text stands for the path's exact bytes (PathText). A dump's
        // directories are found from its root, the disk's from the current one.
        // With several dumps, what is typed is taken in each, as it stands.
        const bool each = m_session.DumpCount() > 1;
        const std::string base = each ? PathBytes(baseDirEdit->text())
                                      : m_session.ExpandBase(PathBytes(baseDirEdit->text()));
        baseDirEdit->setText(PathText(base));
        // Settings that cannot be saved are no reason not to scan: said once, then scan.
        if (const QString failure = SaveSettings(); !failure.isEmpty() && !m_saveFailureShown) {
            m_saveFailureShown = true;
            QMessageBox::critical(this, QStringLiteral("Olvo"), failure);
        }
        bool isNumber = false;
        const int cluster = clusterSizeLabel->text().toInt(&isNumber);
        ScanSwitches switches{subdirsBox->isChecked(),
                              displayKbBox->isChecked(),
                              hiddenFilesBox->isChecked(),
                              hiddenDirsBox->isChecked(),
                              isNumber ? cluster : 0,
                              m_linksOnce,
                              m_diskUsage,
                              m_dotDirs,
                              m_crossMounts,
                              m_sharedSpace};
        ApplyAgeBounds(switches);
        // What this tree counts, for "Done." now and after a rescan of its rows.
        m_countedOlder = m_olderThan;
        m_countedNewer = m_newerThan;
        note = QString::fromStdString(m_session.DumpShortfall(switches));
        if (m_map) m_map->close();  // it shows the tree that goes now
        m_model->BeginScan();
        resetOpen = true;
        m_scannedAt = static_cast<std::int64_t>(std::time(nullptr));
        WindowScanHost host(*this);
        const std::string mask = fileMaskEdit->text().toUtf8().toStdString();
        if (each)
            m_session.ScanEach(base, switches, mask, host);
        else
            m_session.Scan(base, switches, mask, host);
    });
    SetButtonIdle(true);
    if (!m_session.CompareError().empty())
        note = tr("not compared: %1").arg(PathText(m_session.CompareError()));
    m_scanFileNames = fileNamesBox->isChecked();  // as the walk read it last
    if (resetOpen) {
        m_model->SetOtherFileSystems(m_session.MountsNotEntered() != 0);
        m_model->SetTopSources(m_session.AlikeSources());
        m_model->EndScan();
    }
    if (m_model->rowCount() > 0) treeView->expand(m_model->index(0, 0));
    if (!error.isEmpty())
        statusText->setText((resetOpen ? tr("The scan stopped: %1") : tr("Not scanned: %1"))
                                .arg(error.section(QLatin1Char('\n'), 0, 0)));
    else
        statusText->setText(m_session.AbortRequested() ? tr("Aborted by user !") : DoneText(note));
    unreadableButton->setVisible(!Tree().Errors().empty());
    ShowUncountedNote(error.isEmpty() && !m_session.AbortRequested());
    emit scanFinished();
    EndRun(error);
}

bool MainWindow::CanRescan(NodeId id) const {
    return id != kNoNode && !Running() && m_session.OnDisk() && id < Tree().RowCount() &&
           (Tree().Flags(id) & rowflag::Gone) == 0;
}

bool MainWindow::CanCompare(NodeId id) const {
    return id != kNoNode && !Running() && id < Tree().RowCount();
}

void MainWindow::CompareNextWith(const std::string& earlier) {
    m_session.CompareNextWith(earlier);
}

void MainWindow::CompareNextWith(std::shared_ptr<DumpInput> earlier) {
    m_session.CompareNextWith(std::move(earlier));
}

void MainWindow::CompareNextWith(std::shared_ptr<const ScanDump> earlier) {
    m_session.CompareNextWith(std::move(earlier));
}

void MainWindow::CompareRow(NodeId id) {
    if (!CanCompare(id)) return;
    const auto file = AskForDump(tr("Compare this scan with a saved one"),
                                 QStringLiteral("CompareDialog"), false);
    if (!file) return;
    // The tree is compared as it is in memory: a saved scan made after it would read as
    // changes backwards. Where the disk can be walked again, that is offered first.
    std::string error;
    const std::shared_ptr<DumpInput> input = DumpInput::Open(*file, error);
    const std::optional<std::int64_t> written =
        input && input->Seekable() ? ScanDump::TimeWritten(*input, error) : std::nullopt;
    if (written && *written != kNoTime && m_scannedAt != 0 && *written > m_scannedAt &&
        m_session.OnDisk() && CanRescan(TopOf(id))) {
        QMessageBox ask(QMessageBox::Question, QStringLiteral("Olvo"),
                        tr("The saved scan was made on %1, after this tree was scanned (%2): "
                           "the changes would read backwards.\n\nScan the directory again "
                           "first?")
                            .arg(DateTimeText(*written), DateTimeText(m_scannedAt)),
                        QMessageBox::NoButton, this);
        QPushButton* rescan = ask.addButton(tr("Scan again first"), QMessageBox::AcceptRole);
        QPushButton* asItIs = ask.addButton(tr("Compare as it is"), QMessageBox::DestructiveRole);
        QPushButton* cancel = ask.addButton(QMessageBox::Cancel);
        ask.setDefaultButton(rescan);
        ask.exec();
        if (ask.clickedButton() == cancel || ask.clickedButton() == nullptr) return;
        if (ask.clickedButton() == rescan) {
            const std::size_t at = Tree().RowInParent(TopOf(id));
            RescanRow(TopOf(id));
            if (m_session.AbortRequested() || at >= Tree().TopLevelCount()) return;
            id = Tree().TopLevel(at);
        }
        (void)asItIs;
    }
    CompareRowWith(id, *file);
}

std::optional<std::string> MainWindow::AskForDump(const QString& title, const QString& name,
                                                  bool save) {
    QFileDialog dialog(this, title);
    dialog.setObjectName(name);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    if (!save) dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilters({tr("Scan dumps (*.json *.json.gz)"), tr("All files (*)")});
    if (save) dialog.selectFile(QStringLiteral("scan.json.gz"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return PathBytes(dialog.selectedFiles().first());
}

void MainWindow::SetCurrentRow(NodeId id) {
    const QModelIndex index = m_model->IndexOf(id);
    treeView->setCurrentIndex(index);
    treeView->scrollTo(index);
    // Scrolled to a row's text, the view would push the change column out of sight.
    if (m_model->Comparing()) treeView->horizontalScrollBar()->setValue(0);
}

NodeId MainWindow::TopOf(NodeId id) const {
    while (Tree().Parent(id) != kNoNode) id = Tree().Parent(id);
    return id;
}

bool MainWindow::CompareRowWith(NodeId id, const std::string& file) {
    if (!CanCompare(id)) return false;
    const std::size_t at = Tree().RowInParent(TopOf(id));
    const std::vector<NodeId> open = OpenRows();
    SetButtonIdle(false);
    m_model->BeginScan();
    QString problem;  // what the comparison could not do
    const QString thrown = Guarded([&] {
        WindowScanHost host(*this, m_scanFileNames);  // as the tree was made
        // The saved scan is read as it is walked: what is wrong with it comes back.
        const std::string wrong = m_session.CompareWith(file, at, host);
        if (!wrong.empty())
            problem = tr("The saved scan could not be compared:\n%1").arg(PathText(wrong));
    });
    SetButtonIdle(true);
    m_model->EndScan();
    ReopenRows(open);
    SetCurrentRow(id);
    const QString error = thrown.isEmpty() ? problem : thrown;
    const bool aborted = error.isEmpty() && m_session.AbortRequested();
    if (!error.isEmpty())
        statusText->setText(tr("Not compared."));
    else if (aborted)
        statusText->setText(tr("Aborted by user !"));
    else
        statusText->setText(tr("Compared with %1.").arg(PathText(file)));
    EndRun(error);
    return error.isEmpty() && !aborted;
}

void MainWindow::RescanRow(NodeId id) {
    if (!CanRescan(id)) return;
    const ResultTree& tree = Tree();
    const NodeId dir = tree.Kind(id) == RowKind::Directory ? id : tree.Parent(id);
    const NodeId parent = tree.Parent(dir);
    const std::size_t at = tree.RowInParent(dir);
    const std::vector<NodeId> open = OpenRows();
    SetButtonIdle(false);
    m_model->BeginScan();
    const std::int64_t started = static_cast<std::int64_t>(std::time(nullptr));
    const QString error = Guarded([&] {
        WindowScanHost host(*this, m_scanFileNames);  // as the tree was made
        m_session.Rescan(dir, host);
    });
    if (parent == kNoNode && error.isEmpty() && !m_session.AbortRequested()) m_scannedAt = started;
    SetButtonIdle(true);
    if (m_session.MountsNotEntered() != 0) m_model->SetOtherFileSystems(true);
    m_model->EndScan();
    // The fresh directory stands where the old one stood.
    const NodeId fresh = parent == kNoNode ? tree.TopLevel(at) : tree.Child(parent, at);
    ReopenRows(open, dir, fresh);
    SetCurrentRow(fresh);  // the cursor stays on the row
    RefreshMap();
    if (!error.isEmpty())
        statusText->setText(tr("The scan stopped: %1").arg(error.section(QLatin1Char('\n'), 0, 0)));
    else
        statusText->setText(m_session.AbortRequested() ? tr("Aborted by user !") : DoneText());
    unreadableButton->setVisible(!Tree().Errors().empty());
    ShowUncountedNote(error.isEmpty() && !m_session.AbortRequested());
    emit scanFinished();
    EndRun(error);
}

bool MainWindow::WalkAgain(NodeId dir, ResultTree& into) {
    SetButtonIdle(false);
    const QString error = Guarded([&] {
        WindowScanHost host(*this, true);  // the files are what is asked for
        m_session.WalkAgain(dir, into, host);
    });
    SetButtonIdle(true);
    const bool aborted = error.isEmpty() && m_session.AbortRequested();
    if (!error.isEmpty())
        statusText->setText(tr("The scan stopped: %1").arg(error.section(QLatin1Char('\n'), 0, 0)));
    else
        statusText->setText(aborted ? tr("Aborted by user !") : tr("Done."));
    const bool closing = m_closeRequested;
    EndRun(error);
    return error.isEmpty() && !aborted && !closing;
}

void MainWindow::SaveScanAs(NodeId id) {
    if (!CanRescan(id)) return;
    if (const auto file = AskForDump(tr("Save scan as"), QStringLiteral("SaveScanDialog"), true))
        SaveScanTo(id, *file);
}

bool MainWindow::SaveScanTo(NodeId id, const std::string& file) {
    if (!CanRescan(id)) return false;
    const std::string base = Tree().FullPath(TopOf(id));
    SetButtonIdle(false);
    QString error;  // what went wrong with the dump itself
    const QString thrown = Guarded([&] {
        // The status bar shows the walk; file rows are not the dump's business.
        WindowScanHost host(*this, false);
        // An aborted save leaves the file as it was.
        const ExportResult result = m_session.Export(base, file, host, OLVO_VERSION, false);
        if (result.baseUnreadable)
            error = tr("%1 cannot be read: %2")
                        .arg(PathText(base),
                             QString::fromStdString(result.unreadable.empty()
                                                        ? std::string()
                                                        : result.unreadable.front().reason));
        else if (!result.written && !m_session.AbortRequested())
            error = tr("The scan could not be saved:\n%1").arg(PathText(result.writeError));
    });
    if (!thrown.isEmpty()) error = thrown;
    SetButtonIdle(true);
    const bool aborted = error.isEmpty() && m_session.AbortRequested();
    if (!error.isEmpty())
        statusText->setText(tr("Not saved."));
    else if (aborted)
        statusText->setText(tr("Aborted by user !"));
    else
        statusText->setText(tr("Saved: %1").arg(PathText(file)));
    EndRun(error);
    return error.isEmpty() && !aborted;
}

void MainWindow::ShowUnreadable() {
    const std::vector<ScanError>& errors = Tree().Errors();
    if (errors.empty()) return;
    QStringList lines;
    for (const ScanError& e : errors)
        lines << PathText(e.path) + QStringLiteral(": ") + QString::fromStdString(e.reason);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Olvo"),
                    tr("These directories could not be read; the totals above them leave out "
                       "what they hold:"),
                    QMessageBox::Ok, this);
    // The first ones in the box itself, every one in its details.
    constexpr qsizetype kShown = 10;
    QString shown = lines.mid(0, kShown).join(QLatin1Char('\n'));
    if (lines.size() > kShown)
        shown += QLatin1Char('\n') + tr("... and %1 more (Show Details...)")
                                         .arg(QString::fromStdString(GroupedNumber(
                                             static_cast<std::int64_t>(lines.size() - kShown))));
    box.setInformativeText(shown);
    box.setDetailedText(lines.join(QLatin1Char('\n')));
    box.exec();
}

}  // namespace olvo::ui
