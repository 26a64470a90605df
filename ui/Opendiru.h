#pragma once
// TOpenDirectoryDlg: the directory picker, shown modally by the main window's
// "Base directory :" button. (Placeholder until the picker is built: it closes
// at once with Cancel.)
#include <QDialog>
#include <QString>

namespace olvo::ui {

class TOpenDirectoryDlg final : public QDialog {
    Q_OBJECT
public:
    explicit TOpenDirectoryDlg(QWidget* parent = nullptr);

    int exec() override { return QDialog::Rejected; }
    [[nodiscard]] QString DirectoryName() const { return {}; }
};

// Created at start-up after the main window; lives until the program ends.
extern TOpenDirectoryDlg* OpenDirectoryDlg;

}  // namespace olvo::ui
