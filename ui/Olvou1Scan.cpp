// Start/Abort: the scan of the main window, run on the window thread.
#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <chrono>
#include <string>

#include "engine/scandirectory.h"
#include "platform/pathexpand.h"
#include "platform/readaheadlister.h"
#include "platform/utf8.h"
#include "ui/MapWindow.h"
#include "ui/Olvou1.h"
#include "ui/PathText.h"
#include "ui/ResultModel.h"

namespace olvo::ui {

// The window's side of a walk. Pending events run about every 15 ms, not per entry:
// the clock is read every 16 entries, and the status bar shows the directory being
// walked when events run.
class FormScanHost final : public ScanHost {
public:
    explicit FormScanHost(TForm1& form) : m_form(form), m_last(Clock::now()) {}

    void DirectoryEntered(std::string_view path) override {
        // However deep the walk, the status bar needs the path's start and end alone.
        m_current = utf8::HeadAndTail(path, kKeepBytes);
        m_dirty = true;
        if (m_form.m_directoryHook) m_form.m_directoryHook(path);
    }

    void PumpEvents() override {
        if ((++m_calls & 15) != 0) return;
        const auto now = Clock::now();
        if (now - m_last < std::chrono::milliseconds(15)) return;
        m_last = now;
        if (m_dirty) {
            // A deep path keeps its start and its end, where the walk is.
            QLabel* status = m_form.StatusPanel0;
            status->setText(status->fontMetrics().elidedText(PathText(m_current), Qt::ElideMiddle,
                                                             status->contentsRect().width()));
            m_dirty = false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    bool FileNamesOn() override { return m_form.cbFileNames->isChecked(); }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kKeepBytes = 1024;  // wider than any status bar
    TForm1& m_form;
    std::string m_current;
    bool m_dirty = false;
    unsigned m_calls = 0;
    Clock::time_point m_last;
};

void TForm1::bnStartClick() {
    if (m_running) {
        m_options.AbortRequested = true;  // the walker stops after its current entry
        return;
    }
    if (edBaseDir->text().isEmpty()) {
        StatusPanel0->setText(tr("Type a base directory, or pick one with \"Base directory :\"."));
        return;
    }
    SetButtonIdle(false);
    bool resetOpen = false;
    QString error;
    try {
        // The field's text stands for the path's exact bytes (PathText).
        // A dump's directories are found from its root, the disk's from the current one.
        const std::string base =
            m_dump ? ExpandFileName(PathBytes(edBaseDir->text()), m_dump->Name(m_dump->Root()),
                                    m_dump->Name(m_dump->Root()))
                   : ExpandFileName(PathBytes(edBaseDir->text()));
        edBaseDir->setText(PathText(base));
        // Settings that cannot be saved are no reason not to scan: said once, then scan.
        if (const QString failure = SaveSettings(); !failure.isEmpty() && !m_saveFailureShown) {
            m_saveFailureShown = true;
            QMessageBox::critical(this, QStringLiteral("Olvo"), failure);
        }
        m_wild.SetMask(EdFileMask->text().toUtf8().toStdString());  // the result is not acted on
        bool isNumber = false;
        const int cluster = lClusterSize->text().toInt(&isNumber);
        m_options = MakeScanOptions(ScanSwitches{cbRecurse->isChecked(), cbRounded->isChecked(),
                                                 cbHidden->isChecked(), cbHiddenDirs->isChecked(),
                                                 isNumber ? cluster : 0});

        if (m_map) m_map->close();  // it shows the tree that goes now
        m_model->BeginScan();
        resetOpen = true;
        m_tree.Clear();
        FormScanHost host(*this);
        // Directories are listed ahead on worker threads for this scan; they stop
        // when it ends.
        std::unique_ptr<IDirLister> readAhead;
        if (m_lister == nullptr) readAhead = MakeScanLister(kAutoJobs, DescentTest(m_options));
        ScanContext ctx{m_options, m_wild, m_lister != nullptr ? *m_lister : *readAhead, m_tree,
                        host};
        ScanDirectory(base, kNoNode, attr::Directory, ctx);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    SetButtonIdle(true);
    if (resetOpen) m_model->EndScan();
    if (m_model->rowCount() > 0) TV1->expand(m_model->index(0, 0));
    if (!error.isEmpty())
        StatusPanel0->setText((resetOpen ? tr("The scan stopped: %1") : tr("Not scanned: %1"))
                                  .arg(error.section(QLatin1Char('\n'), 0, 0)));
    else
        StatusPanel0->setText(m_options.AbortRequested ? tr("Aborted by user !") : tr("Done."));
    emit scanFinished();
    if (!error.isEmpty()) QMessageBox::critical(this, QStringLiteral("Olvo"), error);
    if (m_closeRequested) {
        m_closeAfterScan = true;
        close();  // the last window: the program ends
    }
}

}  // namespace olvo::ui
