#include "ui/Opendiru.h"

namespace olvo::ui {

TOpenDirectoryDlg* OpenDirectoryDlg = nullptr;

TOpenDirectoryDlg::TOpenDirectoryDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("OpenDirectoryDlg"));
    setWindowTitle(tr("Open Directory"));
}

}  // namespace olvo::ui
