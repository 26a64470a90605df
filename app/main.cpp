// olvo: the window. The first argument is a base directory, scanned as soon as the
// window is first activated; further arguments are ignored.
#include <QApplication>
#include <QFile>

#include "ui/Olvou1.h"
#include "ui/Opendiru.h"
#include "ui/aboutu.h"
#include "ui/appstyle.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Olvo"));
    QApplication::setStyle(olvo::ui::CreateAppStyle());

    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QFile::decodeName(argv[i]);

    using namespace olvo::ui;
    TForm1 form1(arguments);
    TOpenDirectoryDlg openDirectoryDlg(&form1);
    OpenDirectoryDlg = &openDirectoryDlg;
    TfrmAbout about(&form1);
    frmAbout = &about;
    form1.show();
    form1.activateWindow();  // without a window manager nothing else activates it
    const int rc = QApplication::exec();
    frmAbout = nullptr;
    OpenDirectoryDlg = nullptr;
    return rc;
}
