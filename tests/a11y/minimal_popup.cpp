// The smallest Qt program with a popup menu: a window whose button opens a QMenu, named
// "Popup". The accessibility check runs it beside the window to tell what Qt itself
// does with popups on the bus from what the window does.
#include <QApplication>
#include <QMenu>
#include <QPushButton>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QPushButton button(QStringLiteral("Menu"));
    button.setAccessibleName(QStringLiteral("Menu"));
    QMenu menu;
    menu.setAccessibleName(QStringLiteral("Popup"));
    menu.addAction(QStringLiteral("&First"));
    menu.addAction(QStringLiteral("&Second"))->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    QObject::connect(&button, &QPushButton::clicked, &menu,
                     [&] { menu.popup(button.mapToGlobal(QPoint(0, button.height()))); });
    button.resize(200, 60);
    button.move(0, 0);
    button.show();
    return app.exec();
}
