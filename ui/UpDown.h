#pragma once
// UpDown: a bare up-down spin control (two arrow buttons, no edit field).
//
// It keeps a position between a minimum and a maximum without wrapping, and reports
// a step only when a press moves the position: a down press at the minimum and an
// up press at the maximum report nothing. Holding a button repeats; the Up and Down
// keys step too when it has the focus.
#include <QTimer>
#include <QWidget>

namespace olvo::ui {

class UpDown final : public QWidget {
    Q_OBJECT
public:
    enum class Button { Up, Down };

    explicit UpDown(QWidget* parent = nullptr);

    void setRange(int minimum, int maximum);
    void setPosition(int position);
    [[nodiscard]] int position() const { return m_position; }

    // Presses a button once, as a click would.
    void step(Button button);

signals:
    void clicked(olvo::ui::UpDown::Button button);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    [[nodiscard]] QRect half(Button button) const;

    int m_minimum = 0;
    int m_maximum = 100;
    int m_position = 0;
    bool m_pressed = false;
    Button m_pressedButton = Button::Up;
    QTimer m_repeat;
};

}  // namespace olvo::ui
