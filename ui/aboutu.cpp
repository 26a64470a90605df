#include "ui/aboutu.h"

namespace olvo::ui {

TfrmAbout* frmAbout = nullptr;

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(tr("About Olvo"));
}

}  // namespace olvo::ui
