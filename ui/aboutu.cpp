/*
 * Builds a fixed-pixel dialog from small helpers: Logo, Envelope and Www paint the pictures at run
 * time, while Text and Bevel make the labels and dividing lines. The constructor creates the
 * controls, connects the buttons and calls FormCreate last, which puts the link targets into the
 * tooltips. A click on a link button passes the same MailLink or WebLink string to OpenDocument,
 * so the hint shows exactly what will be opened. Showing the dialog centres it and, the first
 * time, sets the focus.
 */
#include "ui/aboutu.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>

#include "ui/OpenDocument.h"
#include "ui/appfonts.h"
#include "ui/contact.h"
#include "ui/formlayout.h"

namespace olvo::ui {

namespace {

constexpr int kShowNormal = 1;

// The logo: the short product name in large grey italic letters, in the 16 colours
// of the classic palette (dark grey on silver, with a white highlight).
QPixmap Logo() {
    // The same size as Image1's geometry, so the label shows the picture whole without scaling;
    // change both together.
    QPixmap pm(81, 37);
    pm.fill(QColor(0xC0, 0xC0, 0xC0));
    QPainter p(&pm);
    QFont f(QStringLiteral("Liberation Serif"));
    f.setFamilies({QStringLiteral("Liberation Serif"), QStringLiteral("Times New Roman"),
                   QStringLiteral("DejaVu Serif")});
    f.setPixelSize(30);
    f.setItalic(true);
    f.setBold(true);
    p.setFont(f);
    const QRect box(0, 0, 81, 37);
    // The white copy goes first, one pixel right and down, so that the grey letters cover all but
    // its edge.
    p.setPen(Qt::white);
    p.drawText(box.translated(1, 1), Qt::AlignCenter, QStringLiteral("Olvo"));
    p.setPen(QColor(0x80, 0x80, 0x80));
    p.drawText(box, Qt::AlignCenter, QStringLiteral("Olvo"));
    return pm;
}

// An envelope of 18 x 18 for the mail button.
QIcon Envelope() {
    QPixmap pm(18, 18);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QColor(0x80, 0x80, 0x80));
    p.setBrush(QColor(0xFF, 0xFF, 0xFF));
    // A one-pixel pen makes the outline reach x 16 and y 14, one past the width and height given;
    // the flap's right end at x 16 therefore meets the corner.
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

// Makes a label owned by parent. The font must be set before adjustSize, which measures the
// caption with it; otherwise larger or bold captions could be cut off.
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

QString TfrmAbout::MailLink() {
    return QStringLiteral("mailto:") + QString::fromUtf8(contact::kEmail) +
           QStringLiteral("?subject=Olvo");
}

QString TfrmAbout::WebLink() {
    return QString::fromUtf8(contact::kWebPage);
}

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(tr("About Olvo"));
    // These flags replace the dialog type with a plain window type. They are set before the first
    // showing because setWindowFlags hides a widget that is already visible.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    // The buttons inherit this font; the labels made by Text set their own.
    setFont(FormFont());
    resize(333, 298);  // the client area of a 341 x 325 window

    // Each control has the dialog as its parent, so Qt deletes it with the dialog and the member
    // pointers own nothing.
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(Logo());
    Image1->setGeometry(16, 32, 81, 37);
    Image1->setToolTip(tr("Olvo: where the space under a directory goes"));

    Label1 = Text(this, QStringLiteral("Folderon"), 108, 20, "Label1");
    Label3 = Text(this, QStringLiteral("For Windows 95 / NT"), 108, 36, "Label3");
    Bevel1 = Bevel(this, 8, 96, 317, "Bevel1");
    Label5 = Text(this, QStringLiteral("and it's a BETA version : this means that"), 33, 124,
                  "Label5", 13, true);
    Label8 =
        Text(this, QStringLiteral("the program is not yet finished."), 57, 140, "Label8", 13, true);
    Label6 = Text(this, QStringLiteral("Please send your comments and suggestions:"), 30, 168,
                  "Label6", 13);

    BitBtn1 = new QPushButton(Envelope(), tr("Send an email"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    // The two link buttons sit evenly in the width of 333: 12 to 165, a gap of 3, then 168 to 321,
    // which leaves 12 at the right.
    BitBtn1->setGeometry(12, 200, 153, 25);
    BitBtn1->setIconSize(QSize(18, 18));
    BitBtn2 = new QPushButton(Www(), QStringLiteral("KestrinSoftware online"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setGeometry(168, 200, 153, 25);
    BitBtn2->setIconSize(QSize(26, 18));
    Bevel2 = Bevel(this, 8, 240, 317, "Bevel2");
    Button1 = new QPushButton(tr("&Close"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(128, 260, 75, 25);
    // Enter presses the default button, unless another button that takes Enter has the focus.
    Button1->setDefault(true);

    setTabOrder(BitBtn1, BitBtn2);
    setTabOrder(BitBtn2, Button1);
    connect(BitBtn1, &QPushButton::clicked, this, &TfrmAbout::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TfrmAbout::BitBtn2Click);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    FormCreate();
}

// Needs both link buttons to exist already.
void TfrmAbout::FormCreate() {
    BitBtn1->setToolTip(MailLink());
    BitBtn2->setToolTip(QStringLiteral("Browse to ") + WebLink());
}

void TfrmAbout::BitBtn1Click() {
    OpenDocument(MailLink(), kShowNormal);
}

void TfrmAbout::BitBtn2Click() {
    OpenDocument(WebLink(), kShowNormal);
}

void TfrmAbout::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The first in the tab order has the focus at the first opening; later openings keep
    // the focus where it was left.
    if (!m_shown) BitBtn1->setFocus();
    m_shown = true;
    // Runs at each showing, so a window moved earlier returns to the centre. With an available
    // area of 1920 x 1040 at the origin, the centres (959, 519) and (166, 148) put the corner at
    // (793, 371).
    CenterOnScreen(this);
}

void TfrmAbout::keyPressEvent(QKeyEvent* event) {
    // QDialog would reject the dialog on Escape, so the key must not reach it; other keys, Enter
    // among them, still do.
    if (event->key() == Qt::Key_Escape) return;  // the box has no cancel button
    QDialog::keyPressEvent(event);
}

}  // namespace olvo::ui
