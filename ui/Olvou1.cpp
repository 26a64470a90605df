// The main window: its controls, their places and tab order, and the handlers that
// are not about the scan itself.
#include "ui/Olvou1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>

#include "platform/dumplister.h"
#include "ui/MapWindow.h"
#include "ui/Opendiru.h"
#include "ui/ResultModel.h"
#include "ui/aboutu.h"
#include "ui/appfonts.h"
#include "ui/appstyle.h"
#include "ui/contact.h"
#include "ui/formlayout.h"

namespace olvo::ui {
namespace {

// The client area of a window whose outer size is 421 x 456 with the usual frame.
constexpr int kClientWidth = 413;
// The outer 456 less 27 for the caption and frame leaves 429, as the outer 421 less 8 leaves the
// width of 413.
constexpr int kClientHeight = 429;

#ifdef _WIN32
constexpr const char* kDefaultBaseDir = "c:\\";
#else
constexpr const char* kDefaultBaseDir = "/";
#endif

// Fixes the height at 17 for the option boxes, so two of them, at y 52 and 68, fit beside the
// 25-high Start button.
QCheckBox* CheckBox(QWidget* parent, const QString& text, int x, int y, int w, const char* name) {
    auto* cb = Place(new QCheckBox(text, parent), x, y, w, 17, name);
    return cb;
}

}  // namespace

QString CloseNoticeText() {
    // Both addresses go into one arg() call, which fills %1 and %2 in a single pass. With chained
    // calls, a percent sign and digit in the first address could be taken for a placeholder.
    return QObject::tr(
               "Olvo is a beta version: the program is not yet finished.\n\n"
               "Please send your comments and suggestions to %1\n"
               "or visit %2")
        .arg(QString::fromUtf8(contact::kEmail), QString::fromUtf8(contact::kWebPage));
}

// The order matters: the control pointers have no value until BuildControls assigns them, and
// FormCreate's loaders run when the controls and the model exist.
TForm1::TForm1(QStringList arguments, QWidget* parent)
    : QWidget(parent), m_arguments(std::move(arguments)) {
    setObjectName(QStringLiteral("Form1"));
    BuildControls();
    // Null is a working state, not a gap: bnStartClick then makes a fresh read-ahead lister for
    // each scan.
    SetLister(nullptr);
    FormCreate();
    OpenDirectoryDlg = new TOpenDirectoryDlg(this);
    frmAbout = new TfrmAbout(this);
}

TForm1::~TForm1() = default;

void TForm1::BuildControls() {
    setWindowTitle(QStringLiteral("Folderon [BETA2]"));
    setFont(FormFont());
    resize(kClientWidth, kClientHeight);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    // The controls inside sit at fixed coordinates, the lowest ending at 68 + 17 = 85. Moving one
    // below 89 would cut it off.
    Panel1->setFixedHeight(89);
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Raised);

    Button1 = Place(new QPushButton(tr("Base directory :"), Panel1), 8, 4, 89, 21, "Button1");
    edBaseDir = Place(new QLineEdit(QString::fromLatin1(kDefaultBaseDir), Panel1), 100, 4, 305, 21,
                      "edBaseDir");
    StaticText1 = Place(new QLabel(tr("File mask :"), Panel1), 44, 32, 54, 17, "StaticText1");
    EdFileMask =
        Place(new QLineEdit(QStringLiteral("*.*"), Panel1), 100, 28, 121, 21, "EdFileMask");

    // Its children are placed relative to this frame: the stepper at 161 with width 16 ends
    // exactly at the frame's 177.
    Panel3 = Place(new QFrame(Panel1), 228, 28, 177, 21, "Panel3");
    Panel3->setFrameShape(QFrame::Panel);
    Panel3->setFrameShadow(QFrame::Sunken);
    StaticText2 = Place(new QLabel(tr("Cluster size :"), Panel3), 6, 3, 63, 17, "StaticText2");
    // This text is an input of the scan: bnStartClick parses it as a number, and text that is no
    // number, such as this one, counts as cluster size 0.
    lClusterSize =
        Place(new QLabel(QStringLiteral("<none>"), Panel3), 100, 1, 61, 18, "lClusterSize");
    QFont bold = FormFont(13);  // 10 point
    bold.setBold(true);
    lClusterSize->setFont(bold);
    UpDown1 = Place(new UpDown(Panel3), 161, 0, 16, 21, "UpDown1");
    UpDown1->setRange(0, 100);
    UpDown1->setPosition(0);

    BnStart = Place(new QPushButton(Panel1), 8, 56, 89, 25, "BnStart");
    BitBtn1 = Place(new QPushButton(QStringLiteral(" "), Panel1), 100, 56, 25, 25, "BitBtn1");
    BitBtn1->setIcon(style()->standardIcon(QStyle::SP_MessageBoxQuestion));
    BitBtn1->setToolTip(tr("About Olvo"));
    // Without this, Return on a focused button would pass up to keyPressEvent, which clicks Start
    // whichever button had the focus.
    for (QPushButton* b : {Button1, BnStart, BitBtn1}) b->setAutoDefault(true);  // Enter clicks it

    cbRecurse = CheckBox(Panel1, tr("Subdirectories"), 132, 52, 89, "cbRecurse");
    cbRecurse->setChecked(true);
    cbRounded = CheckBox(Panel1, tr("Display Kb"), 132, 68, 85, "cbRounded");
    cbRounded->setChecked(true);
    // Unlike the switches copied into the options at Start, this box is asked during the walk
    // through FormScanHost, so a change takes effect in the middle of a scan.
    cbFileNames = CheckBox(Panel1, tr("Filenames"), 228, 52, 81, "cbFileNames");
    cbFileCount = CheckBox(Panel1, tr("File count"), 228, 68, 69, "cbFileCount");
    cbFileCount->setEnabled(false);
    cbHidden = CheckBox(Panel1, tr("Hidden files"), 320, 52, 85, "cbHidden");
    cbHiddenDirs = CheckBox(Panel1, tr("Hidden dirs"), 320, 68, 77, "cbHiddenDirs");

    Panel2 = new QFrame(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    TV1 = new QTreeView(Panel2);
    TV1->setObjectName(QStringLiteral("TV1"));
    TV1->setFont(TreeFont());
    TV1->setIndentation(20);
    TV1->setHeaderHidden(true);
    TV1->setUniformRowHeights(true);  // a million rows scroll smoothly
    TV1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TV1->setSortingEnabled(false);
    // With no eliding, no stretched section and a column as wide as its contents, long rows are
    // reached by scrolling sideways instead of being cut short.
    TV1->setTextElideMode(Qt::ElideNone);
    TV1->setIconSize(QSize(12, 12));
    TV1->header()->setStretchLastSection(false);
    TV1->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The model presents m_tree itself, so bnStartClick clears and refills the tree only between
    // BeginScan and EndScan.
    m_model = new ResultModel(m_tree, this);
    TV1->setModel(m_model);
    auto* treeLayout = new QVBoxLayout(Panel2);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    treeLayout->addWidget(TV1);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(19);
    StatusPanel0 = new QLabel(QStringLiteral("<n/a>"), StatusBar1);
    StatusPanel0->setObjectName(QStringLiteral("StatusPanel0"));
    // Paths are shown here, and a name that looks like markup would otherwise be rendered as rich
    // text.
    StatusPanel0->setTextFormat(Qt::PlainText);
    StatusPanel0->setMinimumWidth(1);  // a long path must not widen the window
    StatusBar1->addWidget(StatusPanel0, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    // Only the tree stretches; the other two have fixed heights. At the initial size it gets 429 -
    // 89 - 19 = 321.
    layout->addWidget(Panel2, 1);
    layout->addWidget(StatusBar1);

    // Tab order of the top panel, then the tree. Static texts take no focus.
    StaticText1->setFocusPolicy(Qt::NoFocus);
    StaticText2->setFocusPolicy(Qt::NoFocus);
    const QList<QWidget*> order = {Button1,     edBaseDir,    EdFileMask, BnStart, cbRecurse,
                                   cbFileNames, cbFileCount,  cbRounded,  BitBtn1, UpDown1,
                                   cbHidden,    cbHiddenDirs, TV1};
    // Each call links one pair of neighbours, so the pairs must run front to back: 13 widgets take
    // 12 calls.
    for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);

    TV1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(TV1, &QWidget::customContextMenuRequested, this, &TForm1::ShowRowMenu);
    // The menu key and Shift+F10 open it on the current row.
    for (const QKeySequence& key :
         {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
        auto* menuKey = new QShortcut(key, TV1);
        // Limited to the tree's own focus, so the same keys in the edit fields still open their
        // own menus.
        menuKey->setContext(Qt::WidgetShortcut);
        // The point (-1, -1) lies on no row, which makes ShowRowMenu fall back to the current row.
        connect(menuKey, &QShortcut::activated, this, [this] { ShowRowMenu(QPoint(-1, -1)); });
    }
    // Works from any control in the window. During a scan or with an empty tree CurrentRow gives
    // kNoNode, and ShowMap then does nothing.
    auto* mapKey = new QShortcut(QKeySequence(QStringLiteral("Ctrl+M")), this);
    connect(mapKey, &QShortcut::activated, this, [this] { ShowMap(CurrentRow()); });

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(BnStart, &QPushButton::clicked, this, &TForm1::bnStartClick);
    connect(BitBtn1, &QPushButton::clicked, this, &TForm1::BitBtn1Click);
    connect(UpDown1, &UpDown::clicked, this, &TForm1::UpDown1Click);
    // BnStart was created without text or icon; this call gives it both.
    SetButtonIdle(true);

    CenterOnScreen(this);
    Button1->setFocus();
}

void TForm1::FormCreate() {
    SetHintTiming();  // hints appear after 200 ms and stay up for 10 s
    LoadSettings();
    LoadViewSettings();
}

// Keeps a bare pointer and takes no ownership, so the lister must outlive the scans that use it.
void TForm1::SetLister(IDirLister* lister) {
    m_lister = lister;
}

// Call it only while idle: replacing m_dumpLister destroys the previous one, which a running walk
// may still be using. The window also keeps the dump itself, since bnStartClick expands the base
// directory from its root.
void TForm1::SetDump(std::shared_ptr<const ScanDump> dump, const QString& file) {
    m_dump = std::move(dump);
    // Built from the member because the parameter is empty after the move.
    m_dumpLister = std::make_unique<DumpLister>(m_dump);
    m_lister = m_dumpLister.get();
    setWindowTitle(QStringLiteral("Folderon [BETA2] - dump %1").arg(file));
}

// The run flag and the button's face change together here, and nowhere else is m_running assigned,
// so what the button shows matches what its click does.
void TForm1::SetButtonIdle(bool idle) {
    m_running = !idle;
    BnStart->setText(idle ? tr("Start !") : tr("Abort"));
    BnStart->setIcon(
        style()->standardIcon(idle ? QStyle::SP_DialogOkButton : QStyle::SP_DialogCancelButton));
}

bool TForm1::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate) FormActivate();
    return QWidget::event(e);
}

// Runs at every activation but acts on the first alone. The flag is cleared before the arguments
// are looked at, so later activations never start a scan.
void TForm1::FormActivate() {
    if (!m_firstActivation) return;
    m_firstActivation = false;
    if (m_arguments.isEmpty()) return;
    // bnStartClick takes the directory from the field, so the text must be in place before the
    // click is queued.
    edBaseDir->setText(m_arguments.first());
    // As a click would: after the activation has been handled.
    QMetaObject::invokeMethod(this, &TForm1::bnStartClick, Qt::QueuedConnection);
}

void TForm1::keyPressEvent(QKeyEvent* e) {
    // Enter reaches the window when no push button has the focus (a focused button
    // clicks itself): it clicks the default button, Start, while idle.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        // During a scan the same button means Abort, so Enter is swallowed then instead of
        // stopping the walk.
        if (!m_running) BnStart->click();
        return;
    }
    QWidget::keyPressEvent(e);
}

void TForm1::ShowCloseNotice() {
    QMessageBox::information(this, QStringLiteral("Olvo"), CloseNoticeText());
}

bool TForm1::FormCloseQuery() {
    if (m_showWarning) ShowCloseNotice();
    return true;  // the close is always accepted
}

// A close during a scan takes two passes. The first shows the notice if enabled, sets
// m_closeRequested and is refused; when the walk returns, bnStartClick sets m_closeAfterScan and
// calls close() again, which is accepted without a second notice.
void TForm1::closeEvent(QCloseEvent* e) {
    // Must be tested first: m_closeRequested is still set on the final pass and would refuse it.
    if (m_closeAfterScan) {  // the walk has returned after a close during the scan
        e->accept();
        return;
    }
    if (m_closeRequested) {  // asked again while the walk winds down
        e->ignore();
        return;
    }
    FormCloseQuery();
    if (m_running) {
        // The walk goes on until it returns (Abort shortens it); then the program ends.
        m_closeRequested = true;
        // This event came through the walk's own event pump, so bnStartClick is still on the stack
        // and using the window's members.
        e->ignore();
        return;
    }
    e->accept();
}

// Usable during a scan: the walk has its own copy of the base path, so a new choice counts from
// the next Start. Cancelling leaves the field as it was.
void TForm1::Button1Click() {
    if (OpenDirectoryDlg->exec() == QDialog::Accepted)
        edBaseDir->setText(OpenDirectoryDlg->DirectoryName());
}

void TForm1::BitBtn1Click() {
    frmAbout->exec();
}

// The step is 0 or a power of two from 1024 to 65536. Up goes 0, 1024, 2048 and so on; Down
// halves, and goes from 1024 straight to 0, where it stays.
void TForm1::UpDown1Click(UpDown::Button button) {
    if (button == UpDown::Button::Up)
        m_clusterStep = m_clusterStep == 0 ? 1024 : m_clusterStep * 2;
    else
        m_clusterStep = m_clusterStep == 1024 ? 0 : m_clusterStep / 2;
    // Up at the top gives 131072, which is brought back to 65536.
    m_clusterStep = std::min(m_clusterStep, 65536);
    // The next Start reads the size back from this label, so a number must stand here without unit
    // or separators.
    lClusterSize->setText(m_clusterStep == 0 ? QStringLiteral("<None>")
                                             : QString::number(m_clusterStep));
}

}  // namespace olvo::ui
