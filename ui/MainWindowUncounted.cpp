// What the scan's rules left out that du counts, said after "Done.", and the one step
// that counts everything.
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QWidgetAction>

#include "engine/uncounted.h"
#include "ui/MainWindow.h"

namespace olvo::ui {

// Hides the button when the caller wants no note or nothing was left out. Three clauses show as
// the first "and 2 more", while the tooltip spells out all of them.
void MainWindow::ShowUncountedNote(bool shown) {
    const std::vector<UncountedClause> clauses = DescribeUncounted(m_session.Uncounted());
    if (!shown || clauses.empty()) {
        uncountedButton->hide();
        return;
    }
    const QString first = QString::fromStdString(clauses.front().text);
    uncountedButton->setText(
        clauses.size() == 1 ? first : tr("%1, and %2 more").arg(first).arg(clauses.size() - 1));
    QStringList all;
    for (const UncountedClause& c : clauses) all << QString::fromStdString(c.text);
    uncountedButton->setToolTip(
        tr("Not as du counts: %1. Click to count everything.").arg(all.join(QStringLiteral("; "))));
    uncountedButton->show();
}

void MainWindow::ShowUncounted() {
    // On the heap, because popup() returns at once; the menu deletes itself when it closes.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("UncountedMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setToolTipsVisible(true);
    // What was left out, as text to read rather than items to choose.
    QStringList lines{tr("Not as du counts:")};
    for (const UncountedClause& c : DescribeUncounted(m_session.Uncounted()))
        lines << QStringLiteral("\u2022 ") + QString::fromStdString(c.text);
    auto* text = new QLabel(lines.join(QLatin1Char('\n')), menu);
    text->setObjectName(QStringLiteral("uncountedText"));
    text->setTextFormat(Qt::PlainText);
    text->setContentsMargins(8, 4, 8, 4);
    auto* info = new QWidgetAction(menu);
    info->setDefaultWidget(text);
    menu->addAction(info);
    menu->addSeparator();
    QAction* all = AddCountEverything(*menu);
    // Puts the keyboard on the action at once.
    menu->setActiveAction(all);
    // Opens upwards, its lower edge at the button's top: a button at y 700 and a menu 120 high put
    // the menu at 580.
    menu->popup(uncountedButton->mapToGlobal(QPoint(0, 0)) - QPoint(0, menu->sizeHint().height()));
}

// Gathers two check boxes and three members into one value. CountEverythingAndStart writes the
// same five back, so a switch added here must be added there too.
ScanSwitches MainWindow::CountingSwitches() const {
    ScanSwitches s;
    s.hiddenFiles = hiddenFilesBox->isChecked();
    s.hiddenDirs = hiddenDirsBox->isChecked();
    s.dotDirs = m_dotDirs;
    s.linksOnce = m_linksOnce;
    s.diskUsage = m_diskUsage;
    return s;
}

QAction* MainWindow::AddCountEverything(QMenu& menu) {
    QAction* all = menu.addAction(tr("&Count everything, as du does"), this,
                                  WhenIdle([this] { CountEverythingAndStart(); }));
    all->setToolTip(
        tr("Enter dot and hidden directories, count hidden files, hard links once "
           "and the space on disk; then Start"));
    // Greyed when the current switches already count everything, as the step would then change
    // nothing.
    all->setEnabled(!CountsEverything(CountingSwitches()));
    return all;
}

void MainWindow::CountEverythingAndStart() {
    ScanSwitches s = CountingSwitches();
    // Changes the local copy alone; the lines below carry it to the boxes and members, which must
    // be done before the settings are saved and the scan starts.
    CountEverything(s);
    hiddenFilesBox->setChecked(s.hiddenFiles);
    hiddenDirsBox->setChecked(s.hiddenDirs);
    m_dotDirs = s.dotDirs;
    m_linksOnce = s.linksOnce;
    m_diskUsage = s.diskUsage;
    SaveViewSettings();  // Start stores the boxes
    // Once the menu that asked is gone.
    QTimer::singleShot(0, this, WhenIdle([this] { StartOrAbort(); }));
}

}  // namespace olvo::ui
