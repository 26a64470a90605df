#pragma once
// Answers the next modal dialog (a message box, say) as soon as it is shown, and
// keeps its text: tests use it around calls that open one.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

namespace olvo::testing {

// Answers each message box that opens next by clicking its button named text (or its
// only one), as a user clicks; keeps the boxes' texts, each box's once.
class BoxAnswer {
public:
    explicit BoxAnswer(QString button) : m_button(std::move(button)) {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || box->property("answered").toBool()) return;
            m_texts << box->text();
            for (QAbstractButton* b : box->buttons())
                if (b->text() == m_button || box->buttons().size() == 1) {
                    box->setProperty("answered", true);
                    QTest::mouseClick(b, Qt::LeftButton);
                    return;
                }
        });
        m_timer.start();
    }
    [[nodiscard]] const QStringList& texts() const { return m_texts; }

private:
    QString m_button;
    QTimer m_timer;
    QStringList m_texts;
};

class ModalCatcher {
public:
    // Accepts the dialog (a message box's default button) when it appears, or
    // rejects it.
    explicit ModalCatcher(bool accept = true) {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this, accept] {
            QWidget* w = QApplication::activeModalWidget();
            if (w == nullptr) return;
            ++m_count;
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                m_text = box->text();
                m_icon = box->icon();
                m_title = box->windowTitle();
            }
            if (auto* dialog = qobject_cast<QDialog*>(w)) {
                if (accept)
                    dialog->accept();
                else
                    dialog->reject();
            }
        });
        m_timer.start();
    }

    [[nodiscard]] int count() const { return m_count; }
    [[nodiscard]] const QString& text() const { return m_text; }
    [[nodiscard]] const QString& title() const { return m_title; }
    [[nodiscard]] QMessageBox::Icon icon() const { return m_icon; }

private:
    QTimer m_timer;
    int m_count = 0;
    QString m_text;
    QString m_title;
    QMessageBox::Icon m_icon = QMessageBox::NoIcon;
};

// Runs script on the next modal dialog of this type once it is shown and is the active
// window, so that clicks and keys reach it as a user's would (it runs modal, inside the
// call that opened it). A script that stops at a failed check leaves the dialog open;
// it is then closed, so the test fails at once instead of waiting on the dialog.
template <class Dialog>
void WhenDialogShows(const std::function<void(Dialog&)>& script) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, script] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) return;
        if (QApplication::activeWindow() != dialog) {
            dialog->activateWindow();
            return;
        }
        timer->stop();
        timer->deleteLater();
        script(*dialog);
        if (dialog->isVisible()) dialog->reject();
    });
    timer->start();
}

}  // namespace olvo::testing
