// olvo: the window. The first argument is a base directory, scanned as soon as the
// window is first activated; further arguments are ignored. The window creates its
// dialogs (the directory picker, then the about box) and owns them.
#include <QApplication>
#include <QIcon>

#include "ui/Olvou1.h"
#include "ui/PathText.h"
#include "ui/appstyle.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Olvo"));
    QApplication::setStyle(olvo::ui::CreateAppStyle());
    QGuiApplication::setDesktopFileName(QStringLiteral("com.kestrinsoftware.Olvo"));
    // Every window and dialog shows the program's icon.
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/olvo-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);

    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << olvo::ui::PathText(argv[i]);  // bytes kept

    using namespace olvo::ui;
    TForm1 form1(arguments);
    form1.show();
    form1.activateWindow();  // without a window manager nothing else activates it
    return QApplication::exec();
}
