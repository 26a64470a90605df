#pragma once
// TfrmAbout: the about box, shown modally by the main window's help button. It names
// the product and its release stage and offers two links through OpenDocument: a
// prepared e-mail to the maker and the maker's web page (build-time settings).
// "&Close" and the window's close box close it; Escape does not.
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace olvo::ui {

class TfrmAbout final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr);

    // "mailto:" + address + "?subject=Olvo", and the web page.
    [[nodiscard]] static QString MailLink();
    [[nodiscard]] static QString WebLink();

    QLabel* Image1;
    QLabel* Label1;
    QLabel* Label3;
    QFrame* Bevel1;
    QLabel* Label5;
    QLabel* Label8;
    QLabel* Label6;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
    QFrame* Bevel2;
    QPushButton* Button1;

    void FormCreate();
    void BitBtn1Click();
    void BitBtn2Click();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool m_shown = false;
};

}  // namespace olvo::ui
