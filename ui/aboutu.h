#pragma once
// TfrmAbout: the about box, shown modally by the main window's help button.
// (Placeholder until the box is built: it closes at once.)
#include <QDialog>

namespace olvo::ui {

class TfrmAbout final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr);

    int exec() override { return QDialog::Accepted; }
};

// Created at start-up after the directory picker; lives until the program ends.
extern TfrmAbout* frmAbout;

}  // namespace olvo::ui
