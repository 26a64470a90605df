#pragma once
// MainWindow: the main window. It holds the scan's inputs (base directory, file mask,
// option boxes, cluster size), the Start/Abort button, the result tree and the
// status bar, and runs a scan session's scan inside StartOrAbort.
//
// The walk runs on the window thread and lets pending events run through a pump
// throttled by time, so a second click on the button aborts, the stepper, the boxes
// and the dialogs stay usable, and "Filenames" is read live by the walker.
//
// Any event may arrive inside StartOrAbort. What may act while a scan runs is decided
// at one seam: the session knows it runs, and every action on the rows (the row menu,
// its keys, the map's clicks) is connected through WhenIdle, which drops it meanwhile.
// The public row actions (OpenRow, CopyRowPath, ShowMap, RevealRow) expect an idle
// window; CurrentRow is kNoNode during a scan.
//
// Start saves the settings before it scans; a settings file that cannot be written is
// reported in a message box, once per run, and the scan goes ahead all the same.
//
// Each widget's objectName is the name the program has always given it (the README's
// name map), as are the settings keys.
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QStringList>
#include <QToolButton>
#include <QTreeView>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "dump/scandump.h"
#include "engine/filestats.h"
#include "engine/resulttree.h"
#include "engine/scanoptions.h"
#include "platform/dirlister.h"
#include "session/scansession.h"
#include "ui/CopiesWindow.h"
#include "ui/DiscoverWindow.h"
#include "ui/GuideWindow.h"
#include "ui/MapWindow.h"
#include "ui/ResultModel.h"
#include "ui/StatisticsWindow.h"
#include "ui/UpDown.h"

namespace olvo::ui {

class FindBar;
class DirectoryPicker;
class AboutBox;

class MainWindow final : public QWidget {
    Q_OBJECT
public:
    // arguments: the command-line arguments after the program name.
    explicit MainWindow(QStringList arguments = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Controls.
    QFrame* inputPanel;
    QPushButton* baseDirButton;
    QLineEdit* baseDirEdit;
    QLabel* fileMaskLabel;
    QLineEdit* fileMaskEdit;
    QFrame* clusterPanel;
    QLabel* clusterLabel;
    QLabel* clusterSizeLabel;
    UpDown* clusterStepper;
    QPushButton* startButton;
    QPushButton* helpButton;
    QCheckBox* subdirsBox;
    QCheckBox* displayKbBox;
    QCheckBox* fileNamesBox;
    QCheckBox* fileCountBox;
    QCheckBox* hiddenFilesBox;
    QCheckBox* hiddenDirsBox;
    QStatusBar* statusBar;
    QLabel* statusText;
    QLabel* progressText;            // beside it while a scan runs
    QLabel* firstRunHint = nullptr;  // on the empty tree of a first run
    QLabel* selectionText;           // beyond the described form: empty unless rows are selected
    // Beyond the described form: shown after "Done." when directories could not be
    // read; a click lists them with their reasons.
    QToolButton* unreadableButton;
    void ShowUnreadable();
    // Beyond the described form: after "Done.", what the rules left out that du would
    // count; a click lists it and offers to count everything.
    QToolButton* uncountedButton;
    void ShowUncounted();
    // The switches that count everything, as du does, stored; then Start.
    void CountEverythingAndStart();
    // Its item, in menu: off when they count everything already.
    QAction* AddCountEverything(QMenu& menu);
    // The switches "count everything" sets, as they are now.
    [[nodiscard]] ScanSwitches CountingSwitches() const;
    QFrame* treePanel;
    QTreeView* treeView;
    // Beyond the described form: Ctrl+F's find bar, hidden until then.
    FindBar* findBar;

    // The dialogs, created with the window (after Init, picker first, as at
    // start-up) and owned by it.
    DirectoryPicker* directoryPicker;
    AboutBox* aboutBox;

    // Handlers.
    void Init();
    void OnActivate();
    void PickBaseDirectory();
    void StartOrAbort();
    void ShowAbout();
    void StepClusterSize(UpDown::Button button);

    // Additions to the rows, reached by right-click, the menu key or Shift+F10 on the
    // tree (and Ctrl+M for the map): Open, Copy path, Show map, Largest first. They read
    // the tree and write nothing but the view's setting; reached through WhenIdle, none
    // of them runs during a scan.
    void ShowRowMenu(const QPoint& pos);
    void OpenRow(NodeId id);
    void CopyRowPath(NodeId id);
    // Copy as text (Ctrl+C): the row and every row below it, in the order shown and as
    // `olvo-scan` prints them, two spaces further in a level; for a selection, each
    // selected row's in turn. Returns the text put on the clipboard.
    QString CopyRowsAsText(NodeId id);
    MapWindow* ShowMap(NodeId id);
    void SetLargestFirst(bool on);
    // How the next Start counts (off by default, remembered in the group "View"):
    // a file with several links once; the space files occupy on disk.
    void SetLinksOnce(bool on);
    void SetDiskUsage(bool on);
    [[nodiscard]] bool LinksOnce() const { return m_linksOnce; }
    [[nodiscard]] bool DiskUsage() const { return m_diskUsage; }
    // Which directories the next Start enters: dot directories too (off by default,
    // remembered in "View").
    void SetDotDirs(bool on);
    [[nodiscard]] bool DotDirs() const { return m_dotDirs; }
    // "Enter other file systems": the next Start enters the mount points below the
    // base (off by default; remembered in View/CrossMounts).
    void SetCrossMounts(bool on);
    [[nodiscard]] bool CrossMounts() const { return m_crossMounts; }
    // Whether the next Start reads the files' extents, for what each row holds alone,
    // shares and frees (off by default, remembered in "View").
    void SetSharedSpace(bool on);
    [[nodiscard]] bool ReadsSharedSpace() const { return m_sharedSpace; }
    // "Sizes in KiB, MiB, GiB": sizes in units a person reads at a glance in the rows,
    // the selection's total, the map, Statistics and Discover, instead of the bytes or
    // kilobytes "Display Kb" counts in (off by default; remembered in View/HumanUnits).
    void SetHumanUnits(bool on);
    [[nodiscard]] bool HumanUnits() const { return m_humanUnits; }
    // Columns beside the rows, "Files" and "Newest" (off by default, remembered in
    // "View"), and the order of each directory's rows by a column (a click on its
    // header, again for the other way; "Order by" in the row menu, where "Walk order"
    // gives the walk's order back). Remembered in "View" as OrderBy.
    void ShowColumn(ResultModel::Column column, bool shown);
    void OrderRows(std::optional<RowKey> key, bool reversed);
    // Which files the next Start counts by their age ("Age of files...": older than,
    // newer than, as olvo-scan's --older-than and --newer-than take them; blank: no
    // bound), remembered in "View" as OlderThan and NewerThan. After "Done." the
    // status bar says which bounds counted.
    void ShowAgeDialog();
    void SetAgeBounds(const QString& olderThan, const QString& newerThan);
    [[nodiscard]] const QString& OlderThan() const { return m_olderThan; }
    [[nodiscard]] const QString& NewerThan() const { return m_newerThan; }
    // What every walk leaves out (ExcludeRules), remembered in the group "Exclude":
    // "Exclude..." edits the patterns and the caches switch; "Exclude this directory"
    // adds a pattern naming the row's directory below its base and takes the row out of
    // the tree at once (no rescan). After "Done." the status bar says how many entries
    // the walk left out.
    void ShowExcludeDialog();
    [[nodiscard]] bool CanExcludeRow(NodeId id) const;
    void ExcludeRow(NodeId id);
    void SetExcludes(std::vector<std::string> patterns, bool caches);
    [[nodiscard]] const std::vector<std::string>& Excludes() const { return m_excludes; }
    [[nodiscard]] bool ExcludeCaches() const { return m_excludeCaches; }
    // Acting on what the scan found, from the row menu or a key on the tree; neither is
    // offered during a scan or on a dump. Move to Trash (Delete): after a confirmation
    // that names the path and its counted size, the entry goes to the desktop's Trash,
    // never deleted for good, and its row leaves the tree with no rescan; when the
    // Trash refuses it, or it is not what the scan met any more, a box says why and
    // nothing changes. Not for a base directory or a summary row. Rescan (F5): the row's
    // directory (a file's: its folder) is walked again with the options of the scan that
    // made the tree, Abort working as for Start.
    [[nodiscard]] bool CanTrash(NodeId id) const;
    [[nodiscard]] bool CanRescan(NodeId id) const;
    void TrashRow(NodeId id);
    void RescanRow(NodeId id);
    // Many rows at once (extended selection in the tree): the rows selected, less those
    // inside a selected directory; their count and total in the status bar's right
    // corner. Move to Trash on them asks once (how many, how much, the first paths),
    // checks each as for one row, moves what it may and lists what it may not; Copy
    // path copies every path; Rescan walks each directory again. With one row selected,
    // or on a row outside the selection, each acts on that row alone.
    [[nodiscard]] std::vector<NodeId> SelectedRows() const;
    void TrashRows(NodeId id);
    void CopyPaths(NodeId id);
    void RescanRows(NodeId id);
    // Save scan as...: writes the dump `olvo-scan --export` writes for the row's base
    // directory (the top-level row above it) to a file the user names (".gz":
    // compressed), walking the disk again with progress in the status bar and Abort on
    // the button. SaveScanTo does it to file, without asking; false when it failed
    // (said in a box) or was aborted.
    void SaveScanAs(NodeId id);
    bool SaveScanTo(NodeId id, const std::string& file);
    // Compare with a saved scan...: the row's base directory (the top-level row above
    // it) against a dump of an earlier scan of it that the user picks (ours, ncdu's or
    // gdu's), counted with the options of the scan that made the tree. A column
    // "Change" shows what grew and what shrank, the new and the gone rows; "Largest
    // first" orders by growth; a rescan and Move to Trash keep it true; the next Start
    // ends it. CompareRowWith does it with file, without asking; false when it failed
    // (said in a box) or was aborted.
    [[nodiscard]] bool CanCompare(NodeId id) const;
    void CompareRow(NodeId id);
    bool CompareRowWith(NodeId id, const std::string& file);
    // The first Start compares with earlier (olvo --compare FILE): named, opened once
    // already, or loaded (ScanSession::CompareNextWith).
    void CompareNextWith(const std::string& earlier);
    void CompareNextWith(std::shared_ptr<DumpInput> earlier);
    void CompareNextWith(std::shared_ptr<const ScanDump> earlier);
    // What the files below a row are made of (the row's directory; a file's: its
    // folder): the Statistics window (types, sizes, ages) and the Discover lists (the
    // largest, newest or oldest files). From the tree's file rows; a tree made without
    // them has its directory walked again (as Rescan walks it, from the disk or the
    // dump, Abort working) and the window says so. Each window holds what it shows, so
    // it stays as it was while the tree changes; a double click on a listed entry
    // selects its row (RevealPath).
    [[nodiscard]] bool CanReport(NodeId id) const;
    StatisticsWindow* ShowStatistics(NodeId id);
    DiscoverWindow* ShowDiscover(NodeId id, FileRank rank);
    [[nodiscard]] StatisticsWindow* Statistics() const { return m_statistics; }
    [[nodiscard]] DiscoverWindow* Discover() const { return m_discover; }
    // The files below the selection's directories (or the row's directory) that hold
    // the same bytes, in the Copies window; found on the disk, Abort working, with the
    // status bar telling how far. What the window moves to the Trash leaves the tree:
    // a file row, else its directory is walked again.
    [[nodiscard]] bool CanFindCopies(NodeId id) const;
    CopiesWindow* ShowCopies(NodeId id);
    [[nodiscard]] CopiesWindow* Copies() const { return m_copies; }
    // Selects and reveals the row of path, the top-level row at preferTop first among
    // those of the same path; failing that the deepest row on its way, and the status
    // bar says so.
    void RevealPath(const std::string& path, std::size_t preferTop);
    // The Change, Files and Newest columns as wide as their widest text; the window
    // grows within the screen so that the rows stay in sight beside them.
    void FitColumns();
    void GrowToColumns();
    // Shows lead, path (cut in its middle to fit) and tail in the status bar.
    void SayPath(const QString& lead, const std::string& path, const QString& tail = {});
    // Selects and reveals a row in the tree (the map's click).
    void RevealRow(NodeId id);
    // The row the tree's cursor is on (the top node when none), kNoNode when empty.
    [[nodiscard]] NodeId CurrentRow() const;
    [[nodiscard]] MapWindow* Map() const { return m_map; }
    // F1: the user's guide, in a window of its own (made once, shown again).
    GuideWindow* ShowGuide();
    [[nodiscard]] QMenu* RowMenu() const { return m_rowMenu; }

    // State, for the front end and tests.
    [[nodiscard]] bool Running() const { return m_session.Running(); }
    [[nodiscard]] const ResultTree& Tree() const { return m_session.Tree(); }
    [[nodiscard]] ResultModel* Model() const { return m_model; }
    [[nodiscard]] const TScanOptions& Options() const { return m_session.Options(); }
    [[nodiscard]] bool ShowWarning() const { return m_showWarning; }
    void SetShowWarning(bool on) { m_showWarning = on; }
    // Replaces the directory lister (tests script it); nullptr restores the real one,
    // which lists ahead on worker threads.
    void SetLister(IDirLister* lister) { m_session.SetLister(lister); }
    // Scans the dump instead of the disk from now on (olvo --import FILE): the caption
    // names the file, and a relative base directory is taken from the dump's root. The
    // picker still shows the disk.
    void SetDump(std::shared_ptr<const ScanDump> dump, const QString& file);
    // One more dump beside those (olvo --import A --import B): each is its own
    // top-level row, and the base directory is taken in each (a relative one from each
    // dump's root).
    // source: the host, else the file, said by top-level rows that read alike.
    void AddDump(std::shared_ptr<const ScanDump> dump, const QString& file,
                 const std::string& source = {});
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
    friend class WindowScanHost;
    // The seam between the walk and the window's other handlers: action, wrapped so
    // that it does nothing while a scan runs.
    template <class Action>
    auto WhenIdle(Action action) {
        return [this, action](auto&&... args) {
            if (m_session.Running()) return;
            // A signal may carry more than the action takes (QAction's "checked").
            if constexpr (std::is_invocable_v<Action, decltype(args)...>)
                action(std::forward<decltype(args)>(args)...);
            else
                action();
        };
    }
    void BuildControls();
    void SetButtonIdle(bool idle);
    // The end of every walk the window runs: the error box, and a close asked for
    // meanwhile.
    void EndRun(const QString& error);
    void LoadSettings();
    void LoadViewSettings();
    void SaveViewSettings();
    void LoadExcludeSettings();
    void SaveExcludeSettings();
    // The header's clicks, and whether it shows (while comparing, or with a column
    // beside the rows).
    void SetupColumns();
    void UpdateHeader();
    // The row menu's columns and "Order by".
    void AddColumnsMenu(QMenu& menu);
    // Sets the switches' bounds on age from the typed ones, as of now.
    void ApplyAgeBounds(ScanSwitches& switches) const;
    // The order as remembered: "size", "-name", ...; "" for the walk's order.
    [[nodiscard]] QString OrderText() const;
    void ApplyOrderText(const QString& text);
    // "Done.", with how many entries were left out and the note, if any.
    [[nodiscard]] QString DoneText(const QString& note = {}) const;
    // The note beside "Done." of what the rules left out (shown: the scan ended so).
    void ShowUncountedNote(bool shown);
    // "" when saved, else what the user is told.
    [[nodiscard]] QString SaveSettings();
    void ShowCloseNotice();
    // The rows open in the tree, to open again after the tree changed; old and fresh:
    // a directory scanned anew, whose fresh row stands for the old one.
    // The checks and the move of one entry to the Trash: empty, or why it was not moved.
    [[nodiscard]] QString MoveToTrash(NodeId id);
    // The rows' paths to the clipboard, as text (one a line) and as URLs.
    void CopyPathsOf(const std::vector<NodeId>& rows);
    // Takes rows out of the tree at once, keeping open rows open and the map.
    void RemoveRows(const std::vector<NodeId>& rows);
    // The status bar's count and total of the rows selected, when more than one is.
    void ShowSelection();
    // Whether an action on row id acts on the selection's rows: more than one is
    // selected, and id is one of them or inside one.
    [[nodiscard]] bool ActsOnSelection(const std::vector<NodeId>& rows, NodeId id) const;
    [[nodiscard]] std::vector<NodeId> OpenRows() const;
    void ReopenRows(const std::vector<NodeId>& rows, NodeId old = kNoNode, NodeId fresh = kNoNode);
    // The file of a dump the user names (save: to write), or nothing when cancelled.
    [[nodiscard]] std::optional<std::string> AskForDump(const QString& title, const QString& name,
                                                        bool save);
    // Puts the tree's cursor on row id, in sight (and the change column with it).
    void SetCurrentRow(NodeId id);
    // The top-level row above row id (id itself for a top-level row).
    [[nodiscard]] NodeId TopOf(NodeId id) const;
    // After the tree changed in place: the map follows.
    void RefreshMap();
    // Where the files below row id's directory (a file's: its folder) are told of: a
    // tree with file rows and the directory's row in it; this tree when it was made
    // with file rows, else the directory walked again into own, with note saying so.
    // Nothing when the row is none to report on, or that walk was aborted or failed
    // (the status bar and a box say which).
    struct FileSource {
        std::unique_ptr<ResultTree> own;
        const ResultTree* tree = nullptr;
        NodeId top = kNoNode;
        QString note;
        std::size_t preferTop = 0;  // the position of the row's top-level row
    };
    std::optional<FileSource> FilesBelow(NodeId id);
    bool WalkAgain(NodeId dir, ResultTree& into);
    // The tree after paths went to the Trash from the Copies window.
    void ForgetMoved(const std::vector<std::string>& paths, std::size_t preferTop);

    ScanSession m_session;
    bool m_showWarning = false;
    bool m_firstActivation = true;
    bool m_saveFailureShown = false;  // a failed save is reported once per run
    bool m_closeRequested = false;    // closed during a scan: close when it returns
    bool m_closeAfterScan = false;
    bool m_scanFileNames = false;  // "Filenames" as the last Start's walk ended
    bool m_linksOnce = false;
    bool m_dotDirs = false;
    bool m_crossMounts = false;
    bool m_sharedSpace = false;
    bool m_humanUnits = false;
    QString m_olderThan, m_newerThan;        // as typed; blank: no bound
    QString m_countedOlder, m_countedNewer;  // those the tree on screen was counted with
    bool m_diskUsage = false;
    std::vector<std::string> m_excludes;
    bool m_excludeCaches = false;
    int m_clusterStep = 0;  // the stepper's value, shown in clusterSizeLabel
    QStringList m_arguments;
    QStringList m_dumpFiles;  // the dumps scanned instead of the disk, as named
    ResultModel* m_model = nullptr;
    QPointer<MapWindow> m_map;
    QPointer<GuideWindow> m_guide;
    QPointer<StatisticsWindow> m_statistics;
    QPointer<DiscoverWindow> m_discover;
    QPointer<CopiesWindow> m_copies;
    QPointer<QMenu> m_rowMenu;
    std::function<void(std::string_view)> m_directoryHook;
    // When the last Start's walk began (seconds since 1970; 0: none yet), or the last
    // rescan of a top-level row.
    std::int64_t m_scannedAt = 0;
    bool m_firstRun = false;  // the settings held no base directory yet
};

// The close notice's text.
[[nodiscard]] QString CloseNoticeText();
// Where the settings are stored (a file path, or the registry key on Windows).
[[nodiscard]] QString SettingsFileName();

}  // namespace olvo::ui
