// olvo: the window. The first argument is a base directory, scanned as soon as the
// window is first activated; further arguments are ignored. The window creates its
// dialogs (the directory picker, then the about box) and owns them.
#include <QApplication>

#include "ui/Olvou1.h"
#include "ui/PathText.h"
#include "ui/appstyle.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Olvo"));
    QApplication::setStyle(olvo::ui::CreateAppStyle());

    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << olvo::ui::PathText(argv[i]);  // bytes kept

    using namespace olvo::ui;
    TForm1 form1(arguments);
    form1.show();
    form1.activateWindow();  // without a window manager nothing else activates it
    return QApplication::exec();
}
