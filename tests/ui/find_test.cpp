// The find bar, driven as a user drives it: a click on the tree, Ctrl+F and the text to
// the widget that has the focus, Enter and F3; on a scripted tree, offscreen.
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTest>
#include <QTreeWidget>

#include "tests/support/scriptedlister.h"
#include "tests/support/temptree.h"
#include "tests/support/window.h"
#include "ui/FindBar.h"
#include "ui/MainWindow.h"
#include "ui/ResultModel.h"
#include "ui/appstyle.h"

using namespace olvo;
using namespace olvo::ui;
using olvo::testing::Shown;
using olvo::testing::TempTree;

namespace {

constexpr std::uint32_t kDir = attr::Directory;
constexpr std::uint32_t kFile = attr::Archive;

}  // namespace

class FindTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testing::FreshSettings> m_settings;
    testing::ScriptedLister m_lister;

    std::unique_ptr<MainWindow> Scanned(bool fileNames) {
        m_lister.dirs["/m/"] = {{"docs", kDir}, {"src", kDir}, {"Readme.md", kFile, 70}};
        m_lister.dirs["/m/docs/"] = {{"readme.txt", kFile, 10}, {"guide.md", kFile, 20}};
        m_lister.dirs["/m/src/"] = {{"main.c", kFile, 5000}, {"readme-dev", kDir}};
        m_lister.dirs["/m/src/readme-dev/"] = {};
        auto form = testing::WindowOver(m_lister, QStringLiteral("/m"), fileNames);
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get())) return nullptr;
        form->startButton->click();
        return form;
    }
    // Ctrl+F as a user gives it: a click on the tree first, then the keys to whatever
    // has the focus.
    static void OpenFind(MainWindow& form, const QString& text) {
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTest::mouseClick(form.treeView->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(form.findBar->isVisible());
        QCOMPARE(QApplication::focusWidget(), form.findBar->Edit());
        QTest::keyClicks(QApplication::focusWidget(), text);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }
    static std::string CurrentPath(const MainWindow& form) {
        return form.Tree().FullPath(form.Model()->Node(form.treeView->currentIndex()));
    }

private slots:
    void initTestCase() { testing::UseProgramStyle(); }
    void init() { m_settings = std::make_unique<testing::FreshSettings>(); }

    // Enter finds and selects the first match in the tree (opening its directory); F3
    // goes on to the next, and past the last to the first; Esc closes the bar and gives
    // the tree the focus back.
    void findSelectsTheMatchingRows() {
        auto form = Scanned(true);
        QVERIFY(form);
        QVERIFY(form->findBar->isHidden());  // the window a new user sees
        OpenFind(*form, QStringLiteral("README"));
        QTreeWidget* results = form->findBar->Results();
        QCOMPARE(results->topLevelItemCount(), 3);  // two files and a directory
        QStringList paths;
        for (int i = 0; i < results->topLevelItemCount(); ++i)
            paths << results->topLevelItem(i)->text(1);
        paths.sort();
        QCOMPARE(paths,
                 (QStringList{Shown(*form, "/m/Readme.md"), Shown(*form, "/m/docs/readme.txt"),
                              Shown(*form, "/m/src/readme-dev")}));
        const std::string first = CurrentPath(*form);
        QCOMPARE(QString::fromStdString(first), results->topLevelItem(0)->text(1));
        QVERIFY(form->treeView->isExpanded(form->treeView->currentIndex().parent()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F3);
        QCOMPARE(QString::fromStdString(CurrentPath(*form)), results->topLevelItem(1)->text(1));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F3);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F3);
        QCOMPARE(CurrentPath(*form), first);
        // A mask; then a double click on a match selects it.
        form->findBar->Edit()->setFocus();
        form->findBar->Edit()->selectAll();
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("*.md"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(results->topLevelItemCount(), 2);
        QTreeWidgetItem* second = results->topLevelItem(1);
        const QRect at = results->visualItemRect(second);
        // A real double click: a click, then the second press that makes it double.
        QTest::mouseClick(results->viewport(), Qt::LeftButton, {}, at.center());
        QTest::mouseDClick(results->viewport(), Qt::LeftButton, {}, at.center());
        QCOMPARE(QString::fromStdString(CurrentPath(*form)), second->text(1));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(form->findBar->isHidden());
        QCOMPARE(QApplication::focusWidget(), form->treeView);
        // A new Start: the matches are gone with the rows they named.
        form->startButton->click();
        QCOMPARE(results->topLevelItemCount(), 0);
    }

    // Without file names the scan made no file rows: directories are found, and the bar
    // says why no file is.
    void withoutFileNamesTheBarSaysSo() {
        auto form = Scanned(false);
        QVERIFY(form);
        OpenFind(*form, QStringLiteral("readme"));
        QCOMPARE(form->findBar->Results()->topLevelItemCount(), 1);
        QCOMPARE(form->findBar->Results()->topLevelItem(0)->text(1),
                 Shown(*form, "/m/src/readme-dev"));
        QVERIFY(form->findBar->findChild<QLabel*>(QStringLiteral("findCount"))
                    ->text()
                    .contains(QStringLiteral("did not list file names")));
    }
};

QTEST_MAIN(FindTest)
#include "find_test.moc"
