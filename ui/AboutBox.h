#pragma once
// AboutBox: the about box, shown modally by the main window's help button. It names
// the product and its release stage and offers two links through OpenDocument: a
// prepared e-mail to the maker and the maker's web page (build-time settings).
// "&Close" and the window's close box close it; Escape does not.
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace olvo::ui {

class AboutBox final : public QDialog {
    Q_OBJECT
public:
    explicit AboutBox(QWidget* parent = nullptr);

    // "mailto:" + address + "?subject=Olvo", and the web page.
    [[nodiscard]] static QString MailLink();
    [[nodiscard]] static QString WebLink();

    QLabel* logo;
    QLabel* productLabel;
    QLabel* platformLabel;
    QFrame* topRule;
    QLabel* betaLabel;
    QLabel* unfinishedLabel;
    QLabel* commentsLabel;
    QPushButton* mailButton;
    QPushButton* webButton;
    QFrame* bottomRule;
    QPushButton* closeButton;

    void Init();
    void SendMail();
    void OpenWebPage();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool m_shown = false;
};

}  // namespace olvo::ui
