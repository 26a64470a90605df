/*
 * Builds a dialog of labels, rules and three buttons, all placed at fixed pixel positions with no
 * layout. Small helpers draw the pixmaps and make the labels and rules, each of these a child of
 * the dialog, which therefore deletes them. The constructor creates the widgets, connects the
 * buttons and calls Init last, because Init writes tooltips on buttons that must exist by then.
 * The tooltips and the click handlers take their addresses from the same two link functions, so
 * what a button shows is what it opens.
 */
#include "ui/AboutBox.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>

#include "ui/OpenDocument.h"
#include "ui/appfonts.h"
#include "ui/contact.h"
#include "ui/formlayout.h"

namespace olvo::ui {

namespace {

// Second argument of OpenDocument for both links.
constexpr int kShowNormal = 1;

// The logo: the short product name in large grey italic letters, in the 16 colours
// of the classic palette (dark grey on silver, with a white highlight).
QPixmap Logo() {
    // The same size as the label's geometry in the constructor, so the picture is neither cut nor
    // given a margin.
    QPixmap pm(81, 37);
    pm.fill(QColor(0xC0, 0xC0, 0xC0));
    QPainter p(&pm);
    QFont f(QStringLiteral("Liberation Serif"));
    // Replaces the family given to the constructor: the names are tried in order, and the first
    // one installed is used.
    f.setFamilies({QStringLiteral("Liberation Serif"), QStringLiteral("Times New Roman"),
                   QStringLiteral("DejaVu Serif")});
    f.setPixelSize(30);
    f.setItalic(true);
    f.setBold(true);
    p.setFont(f);
    const QRect box(0, 0, 81, 37);
    // The white copy, one pixel right and down, has to come first; drawn second it would cover the
    // grey letters.
    p.setPen(Qt::white);
    p.drawText(box.translated(1, 1), Qt::AlignCenter, QStringLiteral("Olvo"));
    p.setPen(QColor(0x80, 0x80, 0x80));
    p.drawText(box, Qt::AlignCenter, QStringLiteral("Olvo"));
    return pm;
}

// An envelope of 18 x 18 for the mail button.
QIcon Envelope() {
    QPixmap pm(18, 18);
    // A new pixmap has undefined contents; the transparent fill lets the button show around the
    // drawing.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QColor(0x80, 0x80, 0x80));
    p.setBrush(QColor(0xFF, 0xFF, 0xFF));
    // With a one-pixel pen the outline reaches one past the given size: from 1, 4 to 16, 14. The
    // flap lines below therefore start and end on its upper corners, at x 1 and x 16.
    p.drawRect(1, 4, 15, 10);
    p.setPen(QColor(0x00, 0x00, 0x80));
    p.drawLine(1, 4, 9, 10);
    p.drawLine(9, 10, 16, 4);
    return QIcon(pm);
}

// The letters WWW for the web button.
QIcon Www() {
    QPixmap pm(26, 18);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    QFont f = FormFont(9);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(0x00, 0x00, 0x80));
    p.drawText(pm.rect(), Qt::AlignCenter, QStringLiteral("WWW"));
    return QIcon(pm);
}

// Red and bold come together through one flag. Only the text colour of the label's own palette
// changes.
QLabel* Text(QWidget* parent, const QString& text, int x, int y, const char* name,
             int pixelSize = 11, bool redBold = false) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    QFont f = FormFont(pixelSize);
    f.setBold(redBold);
    l->setFont(f);
    if (redBold) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, Qt::red);
        l->setPalette(pal);
    }
    l->move(x, y);
    // Must follow setFont, since the size is worked out from the text in the current font.
    l->adjustSize();
    return l;
}

QFrame* Bevel(QWidget* parent, int x, int y, int w, const char* name) {
    auto* b = new QFrame(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFrameShape(QFrame::HLine);
    b->setFrameShadow(QFrame::Sunken);
    b->setGeometry(x, y, w, 2);
    return b;
}

}  // namespace

// The subject is appended as the query part, so the address constant has to be a bare address
// without a query of its own.
QString AboutBox::MailLink() {
    return QStringLiteral("mailto:") + QString::fromUtf8(contact::kEmail) +
           QStringLiteral("?subject=Olvo");
}

QString AboutBox::WebLink() {
    return QString::fromUtf8(contact::kWebPage);
}

AboutBox::AboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(tr("About Olvo"));
    // Replaces the flags QDialog set itself. Qt::Window keeps the box a top-level window although
    // it has a parent.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setFont(FormFont());
    resize(333, 298);  // the client area of a 341 x 325 window

    logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("Image1"));
    logo->setPixmap(Logo());
    logo->setGeometry(16, 32, 81, 37);
    logo->setToolTip(tr("Olvo: where the space under a directory goes"));

    productLabel = Text(this, QStringLiteral("Folderon"), 108, 20, "Label1");
    platformLabel = Text(this, QStringLiteral("For Windows 95 / NT"), 108, 36, "Label3");
    // Runs from 8 to 325, which leaves the same 8 pixels at the right of the 333 wide client area.
    topRule = Bevel(this, 8, 96, 317, "Bevel1");
    betaLabel = Text(this, QStringLiteral("and it's a BETA version : this means that"), 33, 124,
                     "Label5", 13, true);
    unfinishedLabel =
        Text(this, QStringLiteral("the program is not yet finished."), 57, 140, "Label8", 13, true);
    commentsLabel = Text(this, QStringLiteral("Please send your comments and suggestions:"), 30,
                         168, "Label6", 13);

    mailButton = new QPushButton(Envelope(), tr("Send an email"), this);
    mailButton->setObjectName(QStringLiteral("BitBtn1"));
    mailButton->setGeometry(12, 200, 153, 25);
    mailButton->setIconSize(QSize(18, 18));
    webButton = new QPushButton(Www(), QStringLiteral("KestrinSoftware online"), this);
    webButton->setObjectName(QStringLiteral("BitBtn2"));
    webButton->setGeometry(168, 200, 153, 25);
    webButton->setIconSize(QSize(26, 18));
    bottomRule = Bevel(this, 8, 240, 317, "Bevel2");
    closeButton = new QPushButton(tr("&Close"), this);
    closeButton->setObjectName(QStringLiteral("Button1"));
    closeButton->setGeometry(128, 260, 75, 25);
    // Enter presses Close unless another button has the focus: push buttons in a QDialog are
    // auto-default, so a focused one takes Enter.
    closeButton->setDefault(true);

    setTabOrder(mailButton, webButton);
    setTabOrder(webButton, closeButton);
    connect(mailButton, &QPushButton::clicked, this, &AboutBox::SendMail);
    connect(webButton, &QPushButton::clicked, this, &AboutBox::OpenWebPage);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    Init();
}

void AboutBox::Init() {
    mailButton->setToolTip(MailLink());
    webButton->setToolTip(QStringLiteral("Browse to ") + WebLink());
}

void AboutBox::SendMail() {
    OpenDocument(MailLink(), kShowNormal);
}

void AboutBox::OpenWebPage() {
    OpenDocument(WebLink(), kShowNormal);
}

// Runs at every showing, so the box is centred again even if it was moved before; only the focus
// depends on m_shown.
void AboutBox::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The first in the tab order has the focus at the first opening; later openings keep
    // the focus where it was left.
    if (!m_shown) mailButton->setFocus();
    m_shown = true;
    CenterOnScreen(this);
}

// QDialog would reject the dialog on Escape, so that key stops here. Other keys, Enter among them,
// still need the base class.
void AboutBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) return;  // the box has no cancel button
    QDialog::keyPressEvent(event);
}

}  // namespace olvo::ui
