#pragma once
// Helpers for forms laid out in fixed pixels, as the windows are designed.
#include <QRect>
#include <QScreen>
#include <QString>
#include <QWidget>

namespace olvo::ui {

// Names w and gives it its place and size in its parent.
template <typename W>
W* Place(W* w, int x, int y, int width, int height, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(x, y, width, height);
    return w;
}

// Moves a window to the centre of its screen.
inline void CenterOnScreen(QWidget* window) {
    if (const QScreen* screen = window->screen())
        window->move(screen->availableGeometry().center() - window->rect().center());
}

}  // namespace olvo::ui
