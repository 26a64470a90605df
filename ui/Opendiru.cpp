/*
 * Lets the user pick a directory through linked controls: an editable name box, a directory list
 * and a drive box, with a grey file list beside them for display. The directory list holds the
 * current directory, and the other controls are set from it when it reports a move. Typed text and
 * a chosen drive go the other way, to the list's setDirectory, which answers with a reason when it
 * fails and an empty string otherwise. Two guards stop the controls from answering each other for
 * ever: DirectoryNameChange ignores text equal to the list's directory, and FollowDrive blocks the
 * drive box's signals.
 */
#include "ui/Opendiru.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QStyle>

#include <algorithm>

#include "platform/dirnames.h"
#include "ui/PathText.h"
#include "ui/appfonts.h"
#include "ui/formlayout.h"

namespace olvo::ui {

namespace {

// The parent owns the label. adjustSize fits it to its text, so a longer translation is not cut.
QLabel* Caption(QWidget* parent, const QString& text, int x, int y, const char* name) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->move(x, y);
    l->adjustSize();
    return l;
}

}  // namespace

TOpenDirectoryDlg::TOpenDirectoryDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("OpenDirectoryDlg"));
    setWindowTitle(tr("Open Directory"));
    setFont(FormFont());
    setFixedSize(433, 256);

    Label1 = Caption(this, tr("Directory name :"), 8, 4, "Label1");
    m_directoryName = Place(new QComboBox(this), 8, 20, 417, 21, "DirectoryName");
    m_directoryName->setEditable(true);
    // Without NoInsert, Enter in the field would add the typed text to the drop-down list.
    m_directoryName->setInsertPolicy(QComboBox::NoInsert);
    m_directoryName->setMaxVisibleItems(10);
    m_directoryName->installEventFilter(this);
    // lineEdit() is null until setEditable(true) has run, so that call must stay above this one.
    m_directoryName->lineEdit()->installEventFilter(this);

    Label2 = Caption(this, tr("Directories :"), 8, 48, "Label2");
    DirectoryListBox1 = Place(new DirectoryListBox(this), 8, 64, 217, 145, "DirectoryListBox1");

    Label3 = Caption(this, tr("Files (not selectable) :"), 232, 48, "Label3");
    FileListBox1 = Place(new QListWidget(this), 232, 64, 193, 105, "FileListBox1");
    FileListBox1->setEnabled(false);  // display only
    FileListBox1->setFocusPolicy(Qt::NoFocus);
    FileListBox1->setUniformItemSizes(true);
    QPalette grey = FileListBox1->palette();
    // This setColor sets Base in every colour group, so the grey also holds for the disabled state
    // the list is in.
    grey.setColor(QPalette::Base, grey.color(QPalette::Button));
    FileListBox1->setPalette(grey);
    FileListBox1->setFont(FormFont());

    Label4 = Caption(this, tr("Drives :"), 232, 176, "Label4");
    DriveComboBox1 = Place(new QComboBox(this), 232, 190, 193, 19, "DriveComboBox1");
    // Row i of the drive box is m_volumes[i]. FollowDrive and DriveChosen both rely on this, so
    // the box must not be sorted or filtered apart from the vector.
    m_volumes = ListVolumes();
    for (const Volume& v : m_volumes) {
        DriveComboBox1->addItem(style()->standardIcon(QStyle::SP_DriveHDIcon),
                                PathText(v.MountPoint));
        DriveComboBox1->setItemData(DriveComboBox1->count() - 1,
                                    QString::fromStdString(v.Device + "  " + v.Type).trimmed(),
                                    Qt::ToolTipRole);
    }

    OKBtn = Place(new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), tr("OK"), this),
                  126, 224, 77, 27, "OKBtn");
    OKBtn->setDefault(true);
    CancelBtn = Place(
        new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), tr("Cancel"), this),
        230, 224, 77, 27, "CancelBtn");
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    // Each call continues from the widget that ended the one before, giving OK, Cancel,
    // directories, drives, name.
    setTabOrder(OKBtn, CancelBtn);
    setTabOrder(CancelBtn, DirectoryListBox1);
    setTabOrder(DirectoryListBox1, DriveComboBox1);
    setTabOrder(DriveComboBox1, m_directoryName);

    connect(DirectoryListBox1, &DirectoryListBox::directoryChanged, this,
            &TOpenDirectoryDlg::DirectoryListBox1Change);
    connect(DirectoryListBox1, &DirectoryListBox::moveFailed, this,
            &TOpenDirectoryDlg::ShowMoveError);
    connect(m_directoryName, &QComboBox::editTextChanged, this,
            &TOpenDirectoryDlg::DirectoryNameChange);
    // activated comes from a choice by the user and not from setCurrentIndex, so FollowDrive does
    // not lead back to DriveChosen.
    connect(DriveComboBox1, &QComboBox::activated, this, &TOpenDirectoryDlg::DriveChosen);

    // No directoryChanged has reached the dialog yet, so the file list and the drive box are
    // filled once by hand. The name field waits for showEvent.
    FillFileList();
    FollowDrive();
}

void TOpenDirectoryDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    CenterOnScreen(this);
    FormActivate();
    DirectoryListBox1->setFocus();
}

// setEditText emits editTextChanged, but DirectoryNameChange finds the text equal to the list's
// directory and returns.
void TOpenDirectoryDlg::FormActivate() {
    m_directoryName->setEditText(DirectoryListBox1->directory());
}

void TOpenDirectoryDlg::DirectoryListBox1Change() {
    m_directoryName->setEditText(DirectoryListBox1->directory());
    FillFileList();
    FollowDrive();
}

// Runs at each change of the text, without waiting for Enter: cutting "/usr/lib" to "/usr/li"
// tries "/usr/li" at once and reports it if the list cannot go there.
void TOpenDirectoryDlg::DirectoryNameChange(const QString& text) {
    // The field mirrors the list after every move of the list: nothing to do then.
    if (text == DirectoryListBox1->directory()) return;
    const QString reason = DirectoryListBox1->setDirectory(text);
    if (!reason.isEmpty()) ShowMoveError(text, reason);
    DirectoryListBox1->refresh();
}

// DirectoryNameKeyPress: every typed character is discarded, Backspace and the
// control characters of cut and paste included. Delete, Shift+Insert and the context
// menu still edit the text; Enter, Escape and Tab keep their dialog meaning.
bool TOpenDirectoryDlg::eventFilter(QObject* watched, QEvent* event) {
    // Keys reach the combo box, which holds the focus, and from it the line edit.
    if ((watched == m_directoryName || watched == m_directoryName->lineEdit()) &&
        event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
            // These keys can carry a control character as their text, so the default branch would
            // swallow them if they were not named here.
            case Qt::Key_Delete:
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Escape:
            case Qt::Key_Tab:
            case Qt::Key_Backtab:
                return false;
            default:
                // True discards the key. Arrows, Home and End have no text and pass through, so
                // the cursor still moves.
                return !key->text().isEmpty();
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TOpenDirectoryDlg::FillFileList() {
    FileListBox1->clear();
    QStringList files;
    for (const std::string& name : ReadDirNames(PathBytes(DirectoryListBox1->directory())).Files)
        files << PathText(name);
    // Names that differ only in case, such as "README" and "readme", count as equal, and std::sort
    // leaves their order open.
    std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    for (const QString& f : files) {
        // Passing the list as parent appends the item and gives the list ownership; the next
        // clear() deletes it.
        auto* item = new QListWidgetItem(f, FileListBox1);
        item->setSizeHint(QSize(0, 14));
    }
}

// The drive box follows the list to the volume that holds its directory.
void TOpenDirectoryDlg::FollowDrive() {
    const std::size_t i = VolumeOf(m_volumes, PathBytes(DirectoryListBox1->directory()));
    const QSignalBlocker block(DriveComboBox1);
    DriveComboBox1->setCurrentIndex(static_cast<int>(i));
}

void TOpenDirectoryDlg::DriveChosen(int index) {
    // Keeps an index of -1 (no choice) or one past the vector from reaching m_volumes.
    if (index < 0 || static_cast<std::size_t>(index) >= m_volumes.size()) return;
    const QString target = PathText(m_volumes[index].MountPoint);
    const QString reason = DirectoryListBox1->setDirectory(target);
    // On failure the box shows the chosen volume; the list stays where it was.
    if (!reason.isEmpty()) ShowMoveError(target, reason);
}

void TOpenDirectoryDlg::ShowMoveError(const QString& path, const QString& reason) {
    // The two-argument arg fills both places in one pass, so a path that itself contains "%2" is
    // shown unchanged.
    QMessageBox::critical(this, tr("Open Directory"),
                          tr("Cannot open the directory \"%1\":\n%2.").arg(path, reason));
}

}  // namespace olvo::ui
