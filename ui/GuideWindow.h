#pragma once
// The user's guide, on F1: the README's part for users, shipped inside the program and
// shown as formatted text in a window of its own. Links to other places of the guide
// move within it; links out open in the desktop's browser.
#include <QWidget>

class QTextBrowser;

namespace olvo::ui {

class GuideWindow : public QWidget {
    Q_OBJECT
public:
    explicit GuideWindow(QWidget* parent = nullptr);
    [[nodiscard]] QTextBrowser* Text() const { return m_text; }

private:
    QTextBrowser* m_text;
};

}  // namespace olvo::ui
