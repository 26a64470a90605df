#pragma once
// TForm1: the main window. It holds the scan's inputs (base directory, file mask,
// option boxes, cluster size), the Start/Abort button, the result tree and the
// status bar, and runs the scan on its own thread inside bnStartClick.
//
// The walk runs on the window thread and lets pending events run through a pump
// throttled by time, so a second click on the button aborts, the stepper, the boxes
// and the dialogs stay usable, and "Filenames" is read live by the walker. The
// button's Tag-like run state is m_running (0 idle, 1 running).
//
// Any handler may run inside bnStartClick: events are pumped while the walk runs, so
// a click, a key, a dialog or a close can arrive in the middle of a scan. A new
// handler checks Running() before it touches the tree, the options or the matcher.
//
// Start saves the settings before it scans; a settings file that cannot be written is
// reported in a message box, once per run, and the scan goes ahead all the same.
//
// Module state of the unit lives here, one instance per window: the scan options,
// the matcher Wild, the ShowWarning flag and FirstActivation.
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QStringList>
#include <QTreeView>
#include <QWidget>
#include <functional>
#include <memory>
#include <string_view>

#include "engine/resulttree.h"
#include "engine/scanoptions.h"
#include "engine/wildunit.h"
#include "platform/dirlister.h"
#include "platform/scandump.h"
#include "ui/MapWindow.h"
#include "ui/UpDown.h"

namespace olvo::ui {

class ResultModel;
class TOpenDirectoryDlg;
class TfrmAbout;

class TForm1 final : public QWidget {
    Q_OBJECT
public:
    // arguments: the command-line arguments after the program name.
    explicit TForm1(QStringList arguments = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    // Controls, named as the form names them.
    QFrame* Panel1;
    QPushButton* Button1;
    QLineEdit* edBaseDir;
    QLabel* StaticText1;
    QLineEdit* EdFileMask;
    QFrame* Panel3;
    QLabel* StaticText2;
    QLabel* lClusterSize;
    UpDown* UpDown1;
    QPushButton* BnStart;
    QPushButton* BitBtn1;
    QCheckBox* cbRecurse;
    QCheckBox* cbRounded;
    QCheckBox* cbFileNames;
    QCheckBox* cbFileCount;
    QCheckBox* cbHidden;
    QCheckBox* cbHiddenDirs;
    QStatusBar* StatusBar1;
    QLabel* StatusPanel0;
    QFrame* Panel2;
    QTreeView* TV1;

    // The dialogs, created with the window (after FormCreate, picker first, as at
    // start-up) and owned by it.
    TOpenDirectoryDlg* OpenDirectoryDlg;
    TfrmAbout* frmAbout;

    // Handlers.
    void FormCreate();
    void FormActivate();
    bool FormCloseQuery();
    void Button1Click();
    void bnStartClick();
    void BitBtn1Click();
    void UpDown1Click(UpDown::Button button);

    // Additions to the rows, reached by right-click, the menu key or Shift+F10 on the
    // tree (and Ctrl+M for the map): Open, Copy path, Show map, Largest first. They read
    // the tree and write nothing but the view's setting; none of them runs during a scan.
    void ShowRowMenu(const QPoint& pos);
    void OpenRow(NodeId id);
    void CopyRowPath(NodeId id);
    MapWindow* ShowMap(NodeId id);
    void SetLargestFirst(bool on);
    // Selects and reveals a row in the tree (the map's click).
    void RevealRow(NodeId id);
    // The row the tree's cursor is on (the top node when none), kNoNode when empty.
    [[nodiscard]] NodeId CurrentRow() const;
    [[nodiscard]] MapWindow* Map() const { return m_map; }
    [[nodiscard]] QMenu* RowMenu() const { return m_rowMenu; }

    // State, for the front end and tests.
    [[nodiscard]] bool Running() const { return m_running; }
    [[nodiscard]] const ResultTree& Tree() const { return m_tree; }
    [[nodiscard]] ResultModel* Model() const { return m_model; }
    [[nodiscard]] const TScanOptions& Options() const { return m_options; }
    [[nodiscard]] bool ShowWarning() const { return m_showWarning; }
    void SetShowWarning(bool on) { m_showWarning = on; }
    // Replaces the directory lister (tests script it); nullptr restores the real one,
    // which lists ahead on worker threads.
    void SetLister(IDirLister* lister);
    // Scans the dump instead of the disk from now on (olvo --import FILE): the caption
    // names the file, and a relative base directory is taken from the dump's root. The
    // picker still shows the disk.
    void SetDump(std::shared_ptr<const ScanDump> dump, const QString& file);
    // Called with each directory the walk enters (tests drive nested clicks from it).
    void SetDirectoryHook(std::function<void(std::string_view)> hook) {
        m_directoryHook = std::move(hook);
    }

signals:
    // Emitted when a scan has finished and the window shows its result.
    void scanFinished();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class FormScanHost;
    void BuildControls();
    void SetButtonIdle(bool idle);
    void LoadSettings();
    void LoadViewSettings();
    void SaveViewSettings();
    // "" when saved, else what the user is told.
    [[nodiscard]] QString SaveSettings();
    void ShowCloseNotice();

    TScanOptions m_options;
    TWild m_wild;
    bool m_showWarning = false;
    bool m_firstActivation = true;
    bool m_saveFailureShown = false;  // a failed save is reported once per run
    bool m_running = false;
    bool m_closeRequested = false;  // closed during a scan: close when it returns
    bool m_closeAfterScan = false;
    int m_clusterStep = 0;  // the stepper's value, shown in lClusterSize
    QStringList m_arguments;
    ResultTree m_tree;
    ResultModel* m_model = nullptr;
    IDirLister* m_lister = nullptr;  // nullptr: a read-ahead lister per scan
    std::unique_ptr<IDirLister> m_dumpLister;
    std::shared_ptr<const ScanDump> m_dump;
    QPointer<MapWindow> m_map;
    QPointer<QMenu> m_rowMenu;
    std::function<void(std::string_view)> m_directoryHook;
};

// The close notice's text.
[[nodiscard]] QString CloseNoticeText();
// Where the settings are stored (a file path, or the registry key on Windows).
[[nodiscard]] QString SettingsFileName();

}  // namespace olvo::ui
