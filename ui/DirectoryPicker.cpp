#include "ui/DirectoryPicker.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>

#include "engine/rowtext.h"
#include "platform/dirnames.h"
#include "platform/filesystems.h"
#include "ui/PathText.h"
#include "ui/appfonts.h"
#include "ui/formlayout.h"

namespace olvo::ui {
namespace {

// Where an item of the drive box keeps what is used of its file system.
constexpr int kUsedRole = Qt::UserRole + 7;

// An item of the open drive box: its text, then what is used.
class UsedSpaceDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (const QString used = index.data(kUsedRole).toString(); !used.isEmpty())
            option->text += QStringLiteral(", ") + used;
    }
};

}  // namespace

namespace {

QLabel* Caption(QWidget* parent, const QString& text, int x, int y, const char* name) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->move(x, y);
    // No layout manages these labels, so each must be sized to its text here.
    l->adjustSize();
    return l;
}

}  // namespace

DirectoryPicker::DirectoryPicker(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("OpenDirectoryDlg"));
    setWindowTitle(tr("Open Directory"));
    setFont(FormFont());
    setFixedSize(433, 256);

    nameLabel = Caption(this, tr("Directory name :"), 8, 4, "Label1");
    directoryName = Place(new QComboBox(this), 8, 20, 417, 21, "DirectoryName");
    directoryName->setEditable(true);
    directoryName->setInsertPolicy(QComboBox::NoInsert);
    directoryName->setMaxVisibleItems(10);
    directoryName->installEventFilter(this);
    directoryName->lineEdit()->installEventFilter(this);

    directoriesLabel = Caption(this, tr("Directories :"), 8, 48, "Label2");
    directoryList = Place(new DirectoryListBox(this), 8, 64, 217, 145, "DirectoryListBox1");

    filesLabel = Caption(this, tr("Files (not selectable) :"), 232, 48, "Label3");
    fileList = Place(new QListWidget(this), 232, 64, 193, 105, "FileListBox1");
    fileList->setEnabled(false);  // display only
    fileList->setFocusPolicy(Qt::NoFocus);
    fileList->setUniformItemSizes(true);
    QPalette grey = fileList->palette();
    grey.setColor(QPalette::Base, grey.color(QPalette::Button));
    fileList->setPalette(grey);
    fileList->setFont(FormFont());

    drivesLabel = Caption(this, tr("Drives :"), 232, 176, "Label4");
    driveBox = Place(new QComboBox(this), 232, 190, 193, 19, "DriveComboBox1");
    m_volumes = ListVolumes();
    // Each with what is free and its size; one that does not answer soon (a network
    // mount that hangs) says so instead of holding the picker up.
    const auto wait = std::chrono::milliseconds(m_volumes.size() > 4 ? 1000 : 400);
    for (const Volume& v : m_volumes) {
        const FileSystemSpace space = SpaceOf(v.mountPoint, wait);
        const auto human = [](std::uint64_t bytes) {
            return QString::fromStdString(
                HumanSize(static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, INT64_MAX))));
        };
        const QString room =
            space.answered ? tr("%1 free").arg(human(space.free)) : tr("not answering");
        driveBox->addItem(style()->standardIcon(QStyle::SP_DriveHDIcon),
                          tr("%1  (%2)").arg(PathText(v.mountPoint), room));
        const int at = driveBox->count() - 1;
        QString tip = QString::fromStdString(v.device + "  " + v.type).trimmed();
        if (space.answered) {
            const QString used = tr("%1 used of %2").arg(human(space.used), human(space.size));
            driveBox->setItemData(at, used, kUsedRole);
            tip += QLatin1Char('\n') + used;
        }
        driveBox->setItemData(at, tip, Qt::ToolTipRole);
    }
    // The open list says what is used too, as wide as its longest line; the box keeps
    // the form's width.
    driveBox->setItemDelegate(new UsedSpaceDelegate(driveBox));
    driveBox->view()->setMinimumWidth(driveBox->view()->sizeHintForColumn(0) + 24);

    okButton =
        Place(new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), tr("OK"), this),
              126, 224, 77, 27, "OKBtn");
    okButton->setDefault(true);
    cancelButton = Place(
        new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), tr("Cancel"), this),
        230, 224, 77, 27, "CancelBtn");
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    setTabOrder(okButton, cancelButton);
    setTabOrder(cancelButton, directoryList);
    setTabOrder(directoryList, driveBox);
    setTabOrder(driveBox, directoryName);

    connect(directoryList, &DirectoryListBox::directoryChanged, this,
            &DirectoryPicker::OnListMoved);
    connect(directoryList, &DirectoryListBox::moveFailed, this, &DirectoryPicker::ShowMoveError);
    connect(directoryName, &QComboBox::editTextChanged, this, &DirectoryPicker::OnNameChanged);
    connect(driveBox, &QComboBox::activated, this, &DirectoryPicker::DriveChosen);

    FillFileList();
    FollowDrive();
}

void DirectoryPicker::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    CenterOnScreen(this);
    // Each showing writes the list's directory into the field, replacing text left from an earlier
    // one.
    OnActivate();
    directoryList->setFocus();
}

void DirectoryPicker::OnActivate() {
    directoryName->setEditText(directoryList->directory());
}

void DirectoryPicker::OnListMoved() {
    directoryName->setEditText(directoryList->directory());
    FillFileList();
    FollowDrive();
}

void DirectoryPicker::OnNameChanged(const QString& text) {
    // The field mirrors the list after every move of the list: nothing to do then.
    if (text == directoryList->directory()) return;
    // Empty text, or another spelling of the directory the list is in, returns no reason and moves
    // nothing. A real move has already run OnListMoved by the time this call returns.
    const QString reason = directoryList->setDirectory(text);
    if (!reason.isEmpty()) ShowMoveError(text, reason);
    // Reads the subdirectories again even when the text led to no move.
    directoryList->refresh();
}

// DirectoryNameKeyPress: every typed character is discarded, Backspace and the
// control characters of cut and paste included. Delete, Shift+Insert and the context
// menu still edit the text; Enter, Escape and Tab keep their dialog meaning.
bool DirectoryPicker::eventFilter(QObject* watched, QEvent* event) {
    // Keys reach the combo box, which holds the focus, and from it the line edit.
    if ((watched == directoryName || watched == directoryName->lineEdit()) &&
        event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // True swallows the key and false lets it through. Enter and Tab carry text of their own
        // ("\r" and "\t"), so they have to be named; arrow keys and a bare Shift carry none and
        // pass by the default branch.
        switch (key->key()) {
            case Qt::Key_Delete:
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Escape:
            case Qt::Key_Tab:
            case Qt::Key_Backtab:
                return false;
            default:
                return !key->text().isEmpty();
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Rebuilt from the disk on each call, with nothing kept between calls; names are read as bytes and
// turned to text only to be shown.
void DirectoryPicker::FillFileList() {
    fileList->clear();
    QStringList files;
    for (const std::string& name : ReadDirNames(PathBytes(directoryList->directory())).files)
        files << PathText(name);
    // Case is ignored, so "b" comes before "C", as in the directory list.
    std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    for (const QString& f : files) {
        auto* item = new QListWidgetItem(f, fileList);
        item->setSizeHint(QSize(0, 14));
    }
}

// The drive box follows the list to the volume that holds its directory.
void DirectoryPicker::FollowDrive() {
    const std::size_t i = VolumeOf(m_volumes, PathBytes(directoryList->directory()));
    // The block lasts to the end of the function and so covers the change of index below.
    const QSignalBlocker block(driveBox);
    driveBox->setCurrentIndex(static_cast<int>(i));
}

void DirectoryPicker::DriveChosen(int index) {
    // An index of -1 means no entry; the rest of the check keeps the access to m_volumes in range.
    if (index < 0 || static_cast<std::size_t>(index) >= m_volumes.size()) return;
    const QString target = PathText(m_volumes[index].mountPoint);
    const QString reason = directoryList->setDirectory(target);
    // On failure the box shows the chosen volume; the list stays where it was.
    if (!reason.isEmpty()) ShowMoveError(target, reason);
}

void DirectoryPicker::ShowMoveError(const QString& path, const QString& reason) {
    // The two-argument arg fills both places in one pass, so a "%2" inside the path is shown as it
    // is and not replaced by the reason.
    QMessageBox::critical(this, tr("Open Directory"),
                          tr("Cannot open the directory \"%1\":\n%2.").arg(path, reason));
}

}  // namespace olvo::ui
