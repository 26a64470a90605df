#pragma once
// Helpers for forms laid out in fixed pixels, as the windows are designed.
#include <QLabel>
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

// Widens a caption that its font draws wider than the place it was designed for (the
// same font's advances round up a pixel on Windows), away from the side it is aligned
// to; one that fits keeps its place.
inline void FitCaption(QLabel* label) {
    const int extra =
        label->fontMetrics().horizontalAdvance(label->text()) - label->contentsRect().width();
    if (extra <= 0) return;
    QRect place = label->geometry();
    if (label->alignment() & Qt::AlignRight)
        place.setLeft(place.left() - extra);
    else
        place.setRight(place.right() + extra);
    label->setGeometry(place);
}

// Moves a window to the centre of its screen.
inline void CenterOnScreen(QWidget* window) {
    if (const QScreen* screen = window->screen())
        window->move(screen->availableGeometry().center() - window->rect().center());
}

}  // namespace olvo::ui
