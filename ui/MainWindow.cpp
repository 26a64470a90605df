// The main window: its controls, their places and tab order, and the handlers that
// are not about the scan itself.
#include "ui/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>
#include <functional>

#include "ui/AboutBox.h"
#include "ui/DirectoryPicker.h"
#include "ui/FindBar.h"
#include "ui/GuideWindow.h"
#include "ui/MapWindow.h"
#include "ui/ResultModel.h"
#include "ui/appfonts.h"
#include "ui/appstyle.h"
#include "ui/contact.h"
#include "ui/formlayout.h"

namespace olvo::ui {
namespace {

// The client area of a window whose outer size is 421 x 456 with the usual frame.
constexpr int kClientWidth = 413;
constexpr int kClientHeight = 429;

#ifdef _WIN32
constexpr const char* kDefaultBaseDir = "c:\\";
#else
constexpr const char* kDefaultBaseDir = "/";
#endif

// Runs an action on a key pressed in the widget it watches, before the widget sees it.
class KeyAction : public QObject {
public:
    KeyAction(QKeySequence::StandardKey key, std::function<void()> action, QObject* parent)
        : QObject(parent), m_key(key), m_action(std::move(action)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(m_key)) {
            m_action();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QKeySequence::StandardKey m_key;
    std::function<void()> m_action;
};

QCheckBox* CheckBox(QWidget* parent, const QString& text, int x, int y, int w, const char* name) {
    auto* cb = Place(new QCheckBox(text, parent), x, y, w, 17, name);
    return cb;
}

}  // namespace

QString CloseNoticeText() {
    return QObject::tr(
               "Olvo is a beta version: the program is not yet finished.\n\n"
               "Please send your comments and suggestions to %1\n"
               "or visit %2")
        .arg(QString::fromUtf8(contact::kEmail), QString::fromUtf8(contact::kWebPage));
}

MainWindow::MainWindow(QStringList arguments, QWidget* parent)
    : QWidget(parent), m_arguments(std::move(arguments)) {
    setObjectName(QStringLiteral("Form1"));
    m_session.KeepEntryIds(true);  // Move to Trash checks the entry is the one scanned
    BuildControls();
    Init();
    directoryPicker = new DirectoryPicker(this);
    aboutBox = new AboutBox(this);
}

MainWindow::~MainWindow() {
    // The session (and the tree the model reads) goes before the widgets do, and a view
    // that is closed with the window may still lay its rows out: it lets go of them first.
    treeView->setModel(nullptr);
}

void MainWindow::BuildControls() {
    setWindowTitle(QStringLiteral("Folderon [BETA2]"));
    setFont(FormFont());
    resize(kClientWidth, kClientHeight);

    inputPanel = new QFrame(this);
    inputPanel->setObjectName(QStringLiteral("Panel1"));
    inputPanel->setFixedHeight(89);
    inputPanel->setFrameShape(QFrame::Panel);
    inputPanel->setFrameShadow(QFrame::Raised);

    baseDirButton =
        Place(new QPushButton(tr("Base directory :"), inputPanel), 8, 4, 89, 21, "Button1");
    baseDirEdit = Place(new QLineEdit(QString::fromLatin1(kDefaultBaseDir), inputPanel), 100, 4,
                        305, 21, "edBaseDir");
    fileMaskLabel = Place(new QLabel(tr("File mask :"), inputPanel), 44, 32, 54, 17, "StaticText1");
    fileMaskEdit =
        Place(new QLineEdit(QStringLiteral("*.*"), inputPanel), 100, 28, 121, 21, "EdFileMask");

    clusterPanel = Place(new QFrame(inputPanel), 228, 28, 177, 21, "Panel3");
    clusterPanel->setFrameShape(QFrame::Panel);
    clusterPanel->setFrameShadow(QFrame::Sunken);
    clusterLabel =
        Place(new QLabel(tr("Cluster size :"), clusterPanel), 6, 3, 63, 17, "StaticText2");
    clusterSizeLabel =
        Place(new QLabel(QStringLiteral("<none>"), clusterPanel), 100, 1, 61, 18, "lClusterSize");
    QFont bold = FormFont(13);  // 10 point
    bold.setBold(true);
    clusterSizeLabel->setFont(bold);
    FitCaption(fileMaskLabel);
    FitCaption(clusterLabel);
    clusterStepper = Place(new UpDown(clusterPanel), 161, 0, 16, 21, "UpDown1");
    clusterStepper->setRange(0, 100);
    clusterStepper->setPosition(0);

    startButton = Place(new QPushButton(inputPanel), 8, 56, 89, 25, "BnStart");
    helpButton =
        Place(new QPushButton(QStringLiteral(" "), inputPanel), 100, 56, 25, 25, "BitBtn1");
    helpButton->setIcon(style()->standardIcon(QStyle::SP_MessageBoxQuestion));
    helpButton->setToolTip(tr("About Olvo"));
    for (QPushButton* b : {baseDirButton, startButton, helpButton})
        b->setAutoDefault(true);  // Enter clicks it

    subdirsBox = CheckBox(inputPanel, tr("Subdirectories"), 132, 52, 89, "cbRecurse");
    subdirsBox->setChecked(true);
    displayKbBox = CheckBox(inputPanel, tr("Display Kb"), 132, 68, 85, "cbRounded");
    displayKbBox->setChecked(true);
    fileNamesBox = CheckBox(inputPanel, tr("Filenames"), 228, 52, 81, "cbFileNames");
    fileCountBox = CheckBox(inputPanel, tr("File count"), 228, 68, 69, "cbFileCount");
    fileCountBox->setEnabled(false);
    hiddenFilesBox = CheckBox(inputPanel, tr("Hidden files"), 320, 52, 85, "cbHidden");
    hiddenDirsBox = CheckBox(inputPanel, tr("Hidden dirs"), 320, 68, 77, "cbHiddenDirs");
    hiddenDirsBox->setToolTip(
        tr("Enter hidden and system directories.\nOn Windows: directories marked hidden or "
           "system.\nOn Linux (and in saved scans) a hidden directory is one whose name starts "
           "with \".\",\nand those are never entered: there this changes nothing."));

    treePanel = new QFrame(this);
    treePanel->setObjectName(QStringLiteral("Panel2"));
    treeView = new QTreeView(treePanel);
    treeView->setObjectName(QStringLiteral("TV1"));
    treeView->setAccessibleName(tr("Directories"));
    treeView->setFont(TreeFont());
    treeView->setIndentation(20);
    treeView->setHeaderHidden(true);
    treeView->setUniformRowHeights(true);  // a million rows scroll smoothly
    treeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    treeView->setSortingEnabled(false);
    treeView->setTextElideMode(Qt::ElideNone);
    treeView->setIconSize(QSize(12, 12));
    treeView->header()->setStretchLastSection(false);
    treeView->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_model = new ResultModel(m_session.Tree(), m_session.Changes(), m_session.Shared(), this);
    // The column "Change" comes with a header while comparing. It stands left of the
    // rows, always in sight however wide the tree grows; the tree stays in the rows'.
    treeView->setTreePosition(0);
    treeView->setModel(m_model);
    // Ctrl and Shift with a click or the arrows select many rows; a click, one.
    treeView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(treeView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { ShowSelection(); });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { ShowSelection(); });
    // After setModel: the header has taken the new columns when this runs.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { UpdateHeader(); });
    SetupColumns();
    auto* treeLayout = new QVBoxLayout(treePanel);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    treeLayout->addWidget(treeView);

    statusBar = new QStatusBar(this);
    statusBar->setObjectName(QStringLiteral("StatusBar1"));
    statusBar->setFixedHeight(19);
    statusText = new QLabel(QStringLiteral("<n/a>"), statusBar);
    statusText->setObjectName(QStringLiteral("StatusPanel0"));
    statusText->setTextFormat(Qt::PlainText);
    // Its words can be selected and copied, as an error's text is wanted elsewhere.
    statusText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusText->setMinimumWidth(1);  // a long path must not widen the window
    statusBar->addWidget(statusText, 1);
    // Beside "Done.": a flat button of the bar's height, hidden until it has to say.
    const auto statusButton = [this](const char* name, void (MainWindow::*click)()) {
        auto* button = new QToolButton(statusBar);
        button->setObjectName(QString::fromLatin1(name));
        button->setAutoRaise(true);
        button->setFixedHeight(17);
        button->hide();
        connect(button, &QToolButton::clicked, this, [this, click] { (this->*click)(); });
        statusBar->addWidget(button);
        return button;
    };
    unreadableButton = statusButton("unreadableButton", &MainWindow::ShowUnreadable);
    unreadableButton->setText(tr("&Which?"));
    unreadableButton->setToolTip(tr("List the directories that could not be read"));
    uncountedButton = statusButton("uncountedButton", &MainWindow::ShowUncounted);
    // While a scan runs: the entries and bytes counted so far, and the time it took.
    progressText = new QLabel(statusBar);
    progressText->setObjectName(QStringLiteral("progressText"));
    progressText->setTextFormat(Qt::PlainText);
    progressText->hide();
    statusBar->addPermanentWidget(progressText);
    selectionText = new QLabel(statusBar);
    selectionText->setObjectName(QStringLiteral("selectionText"));
    statusBar->addPermanentWidget(selectionText);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(inputPanel);
    layout->addWidget(treePanel, 1);
    findBar = new FindBar(
        Tree(), [this] { return m_scanFileNames; }, this);
    layout->addWidget(findBar);
    layout->addWidget(statusBar);

    // Tab order of the top panel, then the tree. Static texts take no focus.
    fileMaskLabel->setFocusPolicy(Qt::NoFocus);
    clusterLabel->setFocusPolicy(Qt::NoFocus);
    const QList<QWidget*> order = {baseDirButton, baseDirEdit,    fileMaskEdit,   startButton,
                                   subdirsBox,    fileNamesBox,   fileCountBox,   displayKbBox,
                                   helpButton,    clusterStepper, hiddenFilesBox, hiddenDirsBox,
                                   treeView};
    for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);

    // Find: Ctrl+F opens the bar; it finds, and F3 goes on, only when no scan runs.
    findBar->Follow(m_model);
    auto* findKey = new QShortcut(QKeySequence::Find, this);
    connect(findKey, &QShortcut::activated, findBar, &FindBar::Open);
    auto* nextKey = new QShortcut(QKeySequence(Qt::Key_F3), this);
    connect(nextKey, &QShortcut::activated, this, WhenIdle([this] {
                if (findBar->isHidden()) findBar->Open();
                findBar->FindNext();
            }));
    connect(findBar, &FindBar::findRequested, this, WhenIdle([this] { findBar->Find(); }));
    connect(findBar, &FindBar::nextRequested, this, WhenIdle([this] { findBar->FindNext(); }));
    connect(findBar, &FindBar::rowChosen, this, WhenIdle([this](NodeId id) {
                RevealRow(id);
                SayPath({}, Tree().FullPath(id));  // each action's words replace the last
            }));
    connect(findBar, &FindBar::closed, treeView, [this] { treeView->setFocus(); });

    treeView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(treeView, &QWidget::customContextMenuRequested, this,
            WhenIdle([this](const QPoint& pos) { ShowRowMenu(pos); }));
    // The menu key and Shift+F10 open it on the current row.
    for (const QKeySequence& key :
         {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
        auto* menuKey = new QShortcut(key, treeView);
        menuKey->setContext(Qt::WidgetShortcut);
        connect(menuKey, &QShortcut::activated, this,
                WhenIdle([this] { ShowRowMenu(QPoint(-1, -1)); }));
    }
    // Delete and F5 on the tree act on its current row.
    auto* trashKey = new QShortcut(QKeySequence(QKeySequence::Delete), treeView);
    trashKey->setContext(Qt::WidgetShortcut);
    connect(trashKey, &QShortcut::activated, this, WhenIdle([this] { TrashRows(CurrentRow()); }));
    // Ctrl+C: the rows as text. The tree's own key copies one cell's text, and claims
    // the key before any shortcut, so its key press is taken first.
    treeView->installEventFilter(new KeyAction(
        QKeySequence::Copy, WhenIdle([this] { CopyRowsAsText(CurrentRow()); }), treeView));
    auto* rescanKey = new QShortcut(QKeySequence(Qt::Key_F5), treeView);
    rescanKey->setContext(Qt::WidgetShortcut);
    connect(rescanKey, &QShortcut::activated, this, WhenIdle([this] { RescanRows(CurrentRow()); }));
    // F1: the user's guide (the "?" button is the about box, as ever).
    auto* guideKey = new QShortcut(QKeySequence(QKeySequence::HelpContents), this);
    connect(guideKey, &QShortcut::activated, this, [this] { ShowGuide(); });
    auto* mapKey = new QShortcut(QKeySequence(QStringLiteral("Ctrl+M")), this);
    connect(mapKey, &QShortcut::activated, this, WhenIdle([this] { ShowMap(CurrentRow()); }));

    connect(baseDirButton, &QPushButton::clicked, this, &MainWindow::PickBaseDirectory);
    connect(startButton, &QPushButton::clicked, this, &MainWindow::StartOrAbort);
    connect(helpButton, &QPushButton::clicked, this, &MainWindow::ShowAbout);
    connect(clusterStepper, &UpDown::clicked, this, &MainWindow::StepClusterSize);
    SetButtonIdle(true);

    CenterOnScreen(this);
    baseDirButton->setFocus();
}

void MainWindow::Init() {
    SetHintTiming();  // hints appear after 200 ms and stay up for 10 s
    LoadSettings();
    LoadViewSettings();
    if (m_firstRun) {
        // On a first run the empty tree says where more is, until the first scan ends.
        firstRunHint = new QLabel(
            tr("After a Start, right-click a row for more; F1 opens the guide."), treePanel);
        firstRunHint->setObjectName(QStringLiteral("firstRunHint"));
        firstRunHint->setWordWrap(true);
        firstRunHint->setFont(QApplication::font());
        firstRunHint->setForegroundRole(QPalette::PlaceholderText);
        firstRunHint->setContentsMargins(4, 2, 4, 2);
        if (auto* panel = qobject_cast<QBoxLayout*>(treePanel->layout()))
            panel->insertWidget(0, firstRunHint);
        connect(this, &MainWindow::scanFinished, firstRunHint, &QWidget::hide);
    }
}

void MainWindow::SetDump(std::shared_ptr<const ScanDump> dump, const QString& file) {
    m_session.UseDump(std::move(dump));
    m_dumpFiles = QStringList{file};
    setWindowTitle(QStringLiteral("Folderon [BETA2] - dump %1").arg(file));
}

void MainWindow::AddDump(std::shared_ptr<const ScanDump> dump, const QString& file,
                         const std::string& source) {
    m_session.AddDump(std::move(dump), source);
    m_dumpFiles << file;
    setWindowTitle(QStringLiteral("Folderon [BETA2] - %1 %2")
                       .arg(m_dumpFiles.size() > 1 ? tr("dumps") : tr("dump"),
                            m_dumpFiles.join(QStringLiteral(", "))));
}

void MainWindow::SetButtonIdle(bool idle) {
    if (!idle) {  // until the next "Done." says how many
        unreadableButton->hide();
        uncountedButton->hide();
    }
    startButton->setText(idle ? tr("Start !") : tr("Abort"));
    startButton->setIcon(
        style()->standardIcon(idle ? QStyle::SP_DialogOkButton : QStyle::SP_DialogCancelButton));
}

bool MainWindow::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate) OnActivate();
    return QWidget::event(e);
}

void MainWindow::OnActivate() {
    if (!m_firstActivation) return;
    m_firstActivation = false;
    if (m_arguments.isEmpty()) return;
    baseDirEdit->setText(m_arguments.first());
    // As a click would: after the activation has been handled.
    QMetaObject::invokeMethod(this, &MainWindow::StartOrAbort, Qt::QueuedConnection);
}

void MainWindow::keyPressEvent(QKeyEvent* e) {
    // Enter reaches the window when no push button has the focus (a focused button
    // clicks itself): it clicks the default button, Start, while idle.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        if (!m_session.Running()) startButton->click();
        return;
    }
    QWidget::keyPressEvent(e);
}

void MainWindow::ShowCloseNotice() {
    QMessageBox::information(this, QStringLiteral("Olvo"), CloseNoticeText());
}

void MainWindow::closeEvent(QCloseEvent* e) {
    if (m_closeAfterScan) {  // the walk has returned after a close during the scan
        e->accept();
        return;
    }
    if (m_closeRequested) {  // asked again while the walk winds down
        e->ignore();
        return;
    }
    if (m_showWarning) ShowCloseNotice();  // the close itself is always accepted
    if (m_session.Running()) {
        // The walk goes on until it returns (Abort shortens it); then the program ends.
        m_closeRequested = true;
        e->ignore();
        return;
    }
    e->accept();
}

void MainWindow::PickBaseDirectory() {
    if (directoryPicker->exec() == QDialog::Accepted)
        baseDirEdit->setText(directoryPicker->DirectoryName());
}

void MainWindow::ShowAbout() {
    aboutBox->exec();
}

void MainWindow::StepClusterSize(UpDown::Button button) {
    if (button == UpDown::Button::Up)
        m_clusterStep = m_clusterStep == 0 ? 1024 : m_clusterStep * 2;
    else
        m_clusterStep = m_clusterStep == 1024 ? 0 : m_clusterStep / 2;
    m_clusterStep = std::min(m_clusterStep, 65536);
    clusterSizeLabel->setText(m_clusterStep == 0 ? QStringLiteral("<None>")
                                                 : QString::number(m_clusterStep));
}

GuideWindow* MainWindow::ShowGuide() {
    if (!m_guide) m_guide = new GuideWindow(this);
    m_guide->show();
    m_guide->raise();
    m_guide->activateWindow();
    return m_guide;
}

}  // namespace olvo::ui
