#pragma once
// DirectoryPicker: the directory picker, shown modally by the main window's
// "Base directory :" button. A drive box, a directory list and a file list kept in
// step: choosing a volume moves the list there, the list drives the file list and the
// name field. After OK, DirectoryName() is the chosen directory.
//
// The list's directory is the process's current directory, in both directions: the
// dialog starts where the process is, every move of the list moves the process, and
// that stays after OK or Cancel (a relative base directory typed later is taken from
// there). Typed characters in the name field are discarded; pasting or deleting
// still changes it, and the list follows.
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QString>
#include <vector>

#include "platform/volumes.h"
#include "ui/DirectoryListBox.h"

namespace olvo::ui {

class DirectoryPicker final : public QDialog {
    Q_OBJECT
public:
    explicit DirectoryPicker(QWidget* parent = nullptr);

    [[nodiscard]] QString DirectoryName() const { return directoryName->currentText(); }

    QLabel* nameLabel;
    QComboBox* directoryName;  // DirectoryName
    QLabel* directoriesLabel;
    DirectoryListBox* directoryList;
    QLabel* filesLabel;
    QListWidget* fileList;
    QLabel* drivesLabel;
    QComboBox* driveBox;
    QPushButton* okButton;
    QPushButton* cancelButton;

    void OnActivate();
    void OnNameChanged(const QString& text);
    void OnListMoved();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FillFileList();
    void FollowDrive();
    void DriveChosen(int index);
    void ShowMoveError(const QString& path, const QString& reason);

    std::vector<Volume> m_volumes;
};

}  // namespace olvo::ui
