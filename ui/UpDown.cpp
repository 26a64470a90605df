/*
 * Draws and drives a two-button stepper in which mouse presses, timer repeats and arrow keys all
 * go through step, the one place that emits clicked. A press steps at once and starts m_repeat,
 * which repeats m_pressedButton until a release stops it. setRange and setPosition clamp the
 * position without a signal.
 */
#include "ui/UpDown.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace olvo::ui {

UpDown::UpDown(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::TabFocus);
    m_repeat.setInterval(400);
    // The first repeat comes 400 ms after the press, later ones every 80 ms. At a limit the ticks
    // go on, but step does nothing.
    connect(&m_repeat, &QTimer::timeout, this, [this] {
        m_repeat.setInterval(80);
        step(m_pressedButton);
    });
}

void UpDown::setRange(int minimum, int maximum) {
    m_minimum = minimum;
    // A reversed range such as (5, 3) becomes 5 to 5, because clamp needs bounds in order.
    m_maximum = std::max(minimum, maximum);
    m_position = std::clamp(m_position, m_minimum, m_maximum);
}

void UpDown::setPosition(int position) {
    m_position = std::clamp(position, m_minimum, m_maximum);
}

void UpDown::step(Button button) {
    const int next = button == Button::Up ? m_position + 1 : m_position - 1;
    if (next < m_minimum || next > m_maximum) return;
    m_position = next;
    emit clicked(button);
}

// The lower half takes the odd row: a height of 25 gives 12 rows above and 13 below.
QRect UpDown::half(Button button) const {
    const int h = height() / 2;
    return button == Button::Up ? QRect(0, 0, width(), h) : QRect(0, h, width(), height() - h);
}

void UpDown::paintEvent(QPaintEvent*) {
    QPainter p(this);
    for (Button b : {Button::Up, Button::Down}) {
        QStyleOptionButton bevel;
        bevel.initFrom(this);
        bevel.rect = half(b);
        if (m_pressed && m_pressedButton == b)
            bevel.state |= QStyle::State_Sunken;
        else
            bevel.state |= QStyle::State_Raised;
        style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &bevel, &p, this);
        QStyleOption arrow;
        arrow.initFrom(this);
        arrow.rect = half(b).adjusted(3, 2, -3, -2);
        style()->drawPrimitive(
            b == Button::Up ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowDown, &arrow,
            &p, this);
    }
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect().adjusted(1, 1, -1, -1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
    }
}

void UpDown::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Stored before the timer starts, since each tick reads it.
    m_pressedButton =
        half(Button::Up).contains(event->position().toPoint()) ? Button::Up : Button::Down;
    m_pressed = true;
    update();
    step(m_pressedButton);
    // An earlier hold may have left the interval at 80 ms.
    m_repeat.setInterval(400);
    m_repeat.start();
}

void UpDown::mouseReleaseEvent(QMouseEvent*) {
    m_repeat.stop();
    m_pressed = false;
    update();
}

void UpDown::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Up)
        step(Button::Up);
    else if (event->key() == Qt::Key_Down)
        step(Button::Down);
    else
        QWidget::keyPressEvent(event);
}

}  // namespace olvo::ui
