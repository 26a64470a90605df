// The main window, driven as a user would, on the offscreen platform.
#include <sys/stat.h>
#include <unistd.h>
#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <fstream>

#include "platform/pathexpand.h"
#include "tests/support/modal.h"
#include "tests/support/scriptedlister.h"
#include "tests/support/temptree.h"
#include "tests/support/window.h"
#include "tests/support/windowrows.h"
#include "ui/GuideWindow.h"
#include "ui/MainWindow.h"
#include "ui/PathText.h"
#include "ui/ResultModel.h"
#include "ui/appstyle.h"

using namespace olvo;
using namespace olvo::ui;
using olvo::testing::Rows;
using olvo::testing::TempTree;

namespace {

// Row 0 under the invisible root is the first scanned base directory. The tests pass it as the
// parent index to read the rows one level down.
QModelIndex Top(const MainWindow& form) {
    return form.Model()->index(0, 0);
}

}  // namespace

class FormTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testing::FreshSettings> m_settings;

private slots:
    // Runs once, before the first window exists. The caption test measures text against the
    // style's rectangles, so the program's own style has to be in place by then.
    void initTestCase() { testing::UseProgramStyle(); }
    // Every test starts from the form defaults: settings go to a fresh folder.
    void init() { m_settings = std::make_unique<testing::FreshSettings>(); }

    // The same tree is scanned twice through one window, first in bytes with files summed up, then
    // in kilobytes with file names and cluster rounding. The second half also shows that a new
    // Start replaces the old result.
    void startsOnARealTree() {
        TempTree t;
        t.dir("base/Sub/deeper");
        t.file("base/Sub/deeper/f", 3000);
        t.file("base/one.TXT", 100);
        MainWindow form;
        form.baseDirEdit->setText(QString::fromStdString(t.path("base")));
        // With kilobytes off the rows show plain byte counts, so the expected numbers can be added
        // up from the file sizes above.
        form.displayKbBox->setChecked(false);
        form.startButton->click();
        QCOMPARE(form.statusText->text(), QStringLiteral("Done."));
        QCOMPARE(form.startButton->text(), QStringLiteral("Start !"));
        QVERIFY(!form.Running());
        QCOMPARE(Rows(form), QStringList{"BASE 3 100"});
        // The 3000 bytes lie two levels down but count for SUB. The file directly in the base has
        // no row of its own while "Filenames" is off and goes into the summary row.
        QCOMPARE(Rows(form, Top(form)), (QStringList{"SUB 3 000", "<1 files> 100"}));
        // The first node is expanded one level only.
        QVERIFY(form.treeView->isExpanded(Top(form)));
        QVERIFY(!form.treeView->isExpanded(form.Model()->index(0, 0, Top(form))));

        // "Filenames" and kilobytes; the stepper's value is read at Start.
        form.fileNamesBox->setChecked(true);
        form.displayKbBox->setChecked(true);
        form.clusterStepper->step(UpDown::Button::Up);  // 1024
        form.clusterStepper->step(UpDown::Button::Up);  // 2048
        form.startButton->click();
        // With 2048-byte clusters, 3000 bytes take two clusters, 4096 bytes or 4 KB, and 100 bytes
        // take one, or 2 KB. Directory names are shown in upper case and file names in lower case,
        // so one.TXT on disk reads one.txt here.
        QCOMPARE(Rows(form, Top(form)), (QStringList{"SUB 4", "one.txt 2"}));
        QCOMPARE(form.Options().clusterSize, 2048);
        QVERIFY(form.Options().clusterRounding);
    }

    // Start and Abort are the same button. The directory hook runs in the middle of the walk,
    // which lets the test press the button at a known point without threads or timers.
    void secondClickAborts() {
        TempTree t;
        for (const char* d : {"b/A/x", "b/A/y", "b/B", "b/C"}) t.dir(d);
        MainWindow form;
        form.baseDirEdit->setText(QString::fromStdString(t.path("b")));
        int entered = 0;
        form.SetDirectoryHook([&](std::string_view) {
            // The first call is for the base directory itself, so the second comes when the walk
            // has entered one subdirectory and three or more are still to come.
            if (++entered == 2) {
                QCOMPARE(form.startButton->text(), QStringLiteral("Abort"));
                form.startButton->click();  // a nested click while the walk runs
            }
        });
        form.startButton->click();
        // No further directory was entered after the nested click. A walk that ran to its end
        // would have counted six.
        QCOMPARE(entered, 2);
        QCOMPARE(form.statusText->text(), QStringLiteral("Aborted by user !"));
        QCOMPARE(form.startButton->text(), QStringLiteral("Start !"));
        // The partial result stays in the tree after an abort, so the base still has a row to look
        // under.
        QCOMPARE(form.Model()->rowCount(Top(form)), 1);  // only the directory it was in
    }

    // While the walk runs, a panel beside the path counts the entries and bytes so far
    // and the time; it goes when the scan ends.
    void progressPanelWhileScanning() {
        TempTree t;
        for (const char* d : {"b/one", "b/two", "b/three"}) {
            t.dir(d);
            for (int i = 0; i < 40; ++i) t.file(std::string(d) + "/f" + std::to_string(i), 10);
        }
        MainWindow form;
        form.baseDirEdit->setText(QString::fromStdString(t.path("b")));
        QString seen;
        bool shown = false;
        int entered = 0;
        form.SetDirectoryHook([&](std::string_view) {
            ++entered;
            if (entered == 2) QTest::qWait(30);  // past the panel's throttle
            if (entered == 4) {
                shown = !form.progressText->isHidden();
                seen = form.progressText->text();
            }
        });
        form.startButton->click();
        QCOMPARE(entered, 4);
        QVERIFY(shown);
        QVERIFY2(QRegularExpression(
                     QStringLiteral("^[0-9 ]+ entries, [0-9.]+ [KMG]?i?B, [0-9]+\\.[0-9] s$"))
                     .match(seen)
                     .hasMatch(),
                 qPrintable(seen));
        QVERIFY(form.progressText->isHidden());
        QCOMPARE(form.statusText->text(), QStringLiteral("Done."));
    }

    // A first run (no base directory in the settings) says above the empty tree where
    // more is, until the first scan ends; a later run does not.
    void aFirstRunSaysWhereMoreIs() {
        TempTree t;
        t.dir("b");
        {
            MainWindow form;
            auto* hint = form.findChild<QLabel*>(QStringLiteral("firstRunHint"));
            QVERIFY(hint != nullptr);
            QVERIFY(!hint->isHidden());
            QVERIFY(hint->text().contains(QStringLiteral("right-click a row")));
            form.baseDirEdit->setText(QString::fromStdString(t.path("b")));
            form.startButton->click();
            QVERIFY(hint->isHidden());
        }
        MainWindow again;  // the settings hold the base directory now
        QCOMPARE(again.findChild<QLabel*>(QStringLiteral("firstRunHint")), nullptr);
    }

    // F1 opens the user's guide, the README's part for users, in a window of its own;
    // Esc closes it.
    void f1OpensTheGuide() {
        MainWindow form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
        GuideWindow* guide = nullptr;
        QTRY_VERIFY((guide = form.findChild<GuideWindow*>()) != nullptr && guide->isVisible());
        const QString text = guide->Text()->toPlainText();
        QVERIFY2(text.contains(QStringLiteral("Base directory :")), qPrintable(text.left(200)));
        // Formatted, not the markup: the headings lose their "#".
        QVERIFY(text.startsWith(QStringLiteral("Olvo: the user's guide")));
        QVERIFY(!text.contains(QStringLiteral("## The window")));
        guide->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), guide);
        QTest::keyClick(guide->Text(), Qt::Key_Escape);
        QTRY_VERIFY(!guide->isVisible());
    }

    void stepperSequences() {
        MainWindow form;
        // Steps the given number of times and returns the label after the last step. Labels passed
        // on the way are not checked.
        const auto press = [&](UpDown::Button b, int times = 1) {
            for (int i = 0; i < times; ++i) form.clusterStepper->step(b);
            return form.clusterSizeLabel->text();
        };
        using B = UpDown::Button;
        QCOMPARE(form.clusterSizeLabel->text(), QStringLiteral("<none>"));
        QCOMPARE(press(B::Down), QStringLiteral("<none>"));  // at position 0: nothing happens
        QCOMPARE(press(B::Up), QStringLiteral("1024"));
        // Each step up doubles the size: 2048, 4096, 8192, 16384, 32768, 65536.
        QCOMPARE(press(B::Up, 6), QStringLiteral("65536"));
        // The size stays at its maximum, though the stepper itself can still move up.
        QCOMPARE(press(B::Up), QStringLiteral("65536"));
        // A step down halves the size the label shows. It does not look the size up by position,
        // so the extra step up just before makes no difference.
        QCOMPARE(press(B::Down), QStringLiteral("32768"));
        // Five steps halve 32768 down to 1024 and the sixth leaves the sizes altogether. The text
        // then has a capital N, unlike the one shown at the start, and the comparison is case
        // sensitive.
        QCOMPARE(press(B::Down, 6), QStringLiteral("<None>"));
        // The position stops at 100: further ups report nothing, so one down moves at once.
        press(B::Up, 150);
        QCOMPARE(form.clusterStepper->position(), 100);
        QCOMPARE(press(B::Down), QStringLiteral("32768"));
    }

    void enterClicksFocusedButtonElseStarts() {
        TempTree t;
        MainWindow form;
        form.show();
        // Focus and key events need a window that is really shown, so nothing is typed before this
        // returns.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.baseDirEdit->setText(QString::fromStdString(t.root()));
        QSignalSpy picker(form.baseDirButton, &QPushButton::clicked);
        QSignalSpy help(form.helpButton, &QPushButton::clicked);
        // Counts finished scans. Together with the two button spies it tells whether a key press
        // clicked a button or started a scan.
        QSignalSpy finished(&form, &MainWindow::scanFinished);

        form.baseDirButton->setFocus();
        {
            // The catcher has to exist before the key is sent, because the dialog opens and is
            // closed again while keyClick is still running. The block ends its life before the
            // next catcher is made.
            testing::ModalCatcher cancel(false);  // the picker opens
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QCOMPARE(cancel.count(), 1);
        }
        QCOMPARE(picker.count(), 1);
        QCOMPARE(finished.count(), 0);
        // The dialog took the activation away. Without an active window focusWidget() can be null,
        // and the next key would have no receiver.
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.helpButton->setFocus();
        {
            testing::ModalCatcher close(false);  // the about box opens
            // Key_Enter is the key on the number pad, while Key_Return above is the main one. Both
            // have to click the focused button.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
            QCOMPARE(close.count(), 1);
        }
        QCOMPARE(help.count(), 1);
        QCOMPARE(finished.count(), 0);
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));

        for (QWidget* w : QList<QWidget*>{form.baseDirEdit, form.fileMaskEdit, form.hiddenFilesBox,
                                          form.treeView}) {
            w->setFocus();
            QTest::keyClick(w, Qt::Key_Return);
        }
        // Four widgets that are not push buttons, one Return each, four finished scans. The count
        // is complete here because each scan ends inside its key press.
        QCOMPARE(finished.count(), 4);
        // Still the one click from the start of the test: starting a scan by key does not press
        // the directory button again.
        QCOMPARE(picker.count(), 1);
    }

    void commandLineStartsAtFirstActivation() {
        TempTree t;
        t.dir("first/sub");
        MainWindow form({QString::fromStdString(t.path("first")), QStringLiteral("/ignored")});
        QSignalSpy finished(&form, &MainWindow::scanFinished);
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QVERIFY(finished.wait(5000));
        QCOMPARE(form.baseDirEdit->text(),
                 QDir::toNativeSeparators(QString::fromStdString(t.path("first"))));
        QCOMPARE(Rows(form), QStringList{"FIRST 0"});
        // Later activations do nothing.
        QEvent activate(QEvent::WindowActivate);
        QApplication::sendEvent(&form, &activate);
        QTest::qWait(50);
        QCOMPARE(finished.count(), 1);
    }

    void relativeAndEmptyBaseDirectory() {
        TempTree t;
        t.dir("work/temp");
        const std::string saved = CurrentDirectory();
        QVERIFY(::chdir(t.path("work").c_str()) == 0);
        MainWindow form;
        form.baseDirEdit->setText(QStringLiteral("temp"));
        form.startButton->click();
        QVERIFY(::chdir(saved.c_str()) == 0);
        QCOMPARE(form.baseDirEdit->text(),
                 QDir::toNativeSeparators(QString::fromStdString(t.path("work/temp"))));
        QCOMPARE(Rows(form), QStringList{"TEMP 0"});

        form.baseDirEdit->clear();
        QSignalSpy finished(&form, &MainWindow::scanFinished);
        form.startButton->click();
        QCOMPARE(finished.count(), 0);
        QCOMPARE(form.startButton->text(), QStringLiteral("Start !"));
        QVERIFY(form.statusText->text().contains(QStringLiteral("base directory")));
        QCOMPARE(Rows(form), QStringList{"TEMP 0"});  // the last result stays
    }

#ifndef _WIN32  // hard links and blocks as POSIX has them
    // After "Done." (which stays as it is) a note says what the rules left out that du
    // counts; a click on it lists all of it and offers to count everything, which the
    // settings keep and a Start counts: then the total is du's, but for the directories'
    // own blocks, and nothing is left to say.
    void countEverythingFromTheNoteAfterDone() {
        TempTree t;
        t.dir("base/.cache");
        t.dir("base/a");
        t.dir("base/b");
        for (const auto& [rel, size] : {std::pair{"base/.cache/blob", 5000},
                                        {"base/.hidden", 3000},
                                        {"base/a/shared", 10000}})
            std::ofstream(t.path(rel)) << std::string(size, 'x');
        QVERIFY(::link(t.path("base/a/shared").c_str(), t.path("base/b/shared").c_str()) == 0);
        t.file("base/sparse", 1 << 30);
        std::int64_t du = 0;  // the blocks of each file once
        for (const char* rel :
             {"base/.cache/blob", "base/.hidden", "base/a/shared", "base/sparse"}) {
            struct stat st {};
            QVERIFY(::stat(t.path(rel).c_str(), &st) == 0);
            du += static_cast<std::int64_t>(st.st_blocks) * 512;
        }
        MainWindow form;
        form.baseDirEdit->setText(QString::fromStdString(t.path("base")));
        form.displayKbBox->setChecked(false);
        QVERIFY(testing::ShowActive(form));
        QVERIFY(testing::ClickStart(form));
        QCOMPARE(form.statusText->text(), QStringLiteral("Done."));
        QCOMPARE(form.Tree().Size(form.Tree().TopLevel(0)),
                 std::int64_t{20000 + (1 << 30)});  // the link twice
        QVERIFY(form.uncountedButton->isVisible());
        QCOMPARE(form.uncountedButton->text(),
                 QStringLiteral("1 dot directory not entered, and 3 more"));
        QTest::mouseClick(form.uncountedButton, Qt::LeftButton);
        QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
        QWidget* menu = QApplication::activePopupWidget();
        QCOMPARE(menu->objectName(), QStringLiteral("UncountedMenu"));
        auto* text = menu->findChild<QLabel*>(QStringLiteral("uncountedText"));
        QVERIFY(text != nullptr);
        QCOMPARE(text->text(),
                 QStringLiteral("Not as du counts:\n"
                                "\u2022 1 dot directory not entered\n"
                                "\u2022 1 hidden file not counted, 2.9 KiB\n"
                                "\u2022 1 hard link counted again, 9.8 KiB\n"
                                "\u2022 1 file counted at 1.0 GiB more than it occupies"));
        QSignalSpy finished(&form, &MainWindow::scanFinished);
        testing::PostKey(menu, 'c');
        QTRY_COMPARE(finished.count(), 1);
        QTRY_VERIFY(!form.Running());
        QCOMPARE(form.Tree().Size(form.Tree().TopLevel(0)), du);
        QCOMPARE(form.statusText->text(), QStringLiteral("Done."));
        QVERIFY(form.uncountedButton->isHidden());
        QVERIFY(form.hiddenFilesBox->isChecked() && form.hiddenDirsBox->isChecked());
        QSettings store = testing::FreshSettings::Store();
        for (const char* key : {"Options/Hidden", "Options/HiddenDirs", "View/DotDirs",
                                "View/LinksOnce", "View/DiskUsage"})
            QCOMPARE(store.value(QString::fromLatin1(key)).toString(), QStringLiteral("1"));
        QCOMPARE(store.value(QStringLiteral("View/CrossMounts")).toString(), QStringLiteral("0"));
    }
#endif

    void unreadableDirectoriesAreMarked() {
        testing::ScriptedLister lister;
        lister.dirs["/b/"] = {
            {"ok", attr::Directory}, {"locked", attr::Directory}, {"f", attr::Archive, 5}};
        lister.dirs["/b/ok/"] = {{"g", attr::Archive, 7}};
        lister.failures["/b/locked/"] = "Permission denied";
        MainWindow form;
        form.SetLister(&lister);
        form.baseDirEdit->setText(QStringLiteral("/b"));
        form.displayKbBox->setChecked(false);
        form.startButton->click();
        // "Done." says how many could not be read; a click on the button beside lists them.
        QCOMPARE(form.statusText->text(), QStringLiteral("Done. 1 directory could not be read."));
        QVERIFY(!form.unreadableButton->isHidden());
        {
            QStringList seen;
            QTimer::singleShot(0, [&seen] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (box == nullptr) return;
                seen << box->informativeText();
                box->accept();
            });
            QTest::mouseClick(form.unreadableButton, Qt::LeftButton);
            // The base as the field shows it once scanned (on Windows with its drive).
            QCOMPARE(seen, QStringList{form.baseDirEdit->text() + QDir::separator() +
                                       QStringLiteral("locked: Permission denied")});
        }
        // The texts stay as the rules make them.
        QCOMPARE(Rows(form, Top(form)), (QStringList{"LOCKED 0", "OK 7", "<1 files> 5"}));
        const QModelIndex locked = form.Model()->index(0, 0, Top(form));
        const QModelIndex ok = form.Model()->index(1, 0, Top(form));
        QVERIFY(
            locked.data(Qt::ToolTipRole).toString().contains(QStringLiteral("Permission denied")));
        QVERIFY(!locked.data(Qt::DecorationRole).value<QIcon>().isNull());
        QVERIFY(Top(form).data(Qt::ToolTipRole).toString().contains(QStringLiteral("incomplete")));
        QVERIFY(ok.data(Qt::ToolTipRole).isNull());
    }

    // The model obeys Qt's rules (parents, rows, counts) while the scan builds the tree
    // and once it shows it.
    void modelPassesQtsModelTester() {
        testing::ScriptedLister lister;
        lister.dirs["/m/"] = {{"a", attr::Directory}, {"b", attr::Directory}};
        lister.dirs["/m/a/"] = {{"x", attr::Directory}};
        lister.dirs["/m/a/x/"] = {{"f", attr::Archive, 5}};
        lister.dirs["/m/b/"] = {{"y", attr::Directory}};
        lister.dirs["/m/b/y/"] = {{"g", attr::Archive, 7}};
        MainWindow form;
        form.SetLister(&lister);
        form.baseDirEdit->setText(QStringLiteral("/m"));
        form.displayKbBox->setChecked(false);
        // This tester stays attached through both scans and checks the model each time it signals
        // a change, starting from the empty model.
        QAbstractItemModelTester watching(form.Model(),
                                          QAbstractItemModelTester::FailureReportingMode::QtTest);
        int during = 0;
        form.SetDirectoryHook([&](std::string_view) {
            // A new tester checks the whole model when it is constructed, so each directory
            // entered gets a full check of the half-built tree. It is gone again when the hook
            // returns.
            QAbstractItemModelTester now(form.Model(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
            ++during;
        });
        for (int scan = 0; scan < 2; ++scan) {  // the second scan replaces a full tree
            form.startButton->click();
            QCOMPARE(form.statusText->text(), QStringLiteral("Done."));
        }
        // Each scan enters five directories, /m, a, x, b and y, and there are two scans.
        QCOMPARE(during, 10);
        QAbstractItemModelTester after(form.Model(),
                                       QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Deep rows lead back to their parents' real positions.
        const QModelIndex a = form.Model()->index(1, 0, Top(form));
        const QModelIndex x = form.Model()->index(0, 0, a);
        QCOMPARE(a.data().toString().simplified(), QStringLiteral("A 5"));
        // Index equality includes the row. Since "a" is in row 1, a parent() that gave back row 0
        // for its children would fail here.
        QCOMPARE(form.Model()->parent(x), a);
        QCOMPARE(form.Model()->parent(a), Top(form));
    }

    // The base directory field holds any path's bytes: odd bytes as \xHH, and text that
    // reads back to exactly the bytes it stands for.
    void pathTextKeepsEveryByte_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("UTF-8") << QByteArray("/srv/caf\xc3\xa9")
                               << QStringLiteral("/srv/caf\u00e9");
#ifndef _WIN32  // names on Windows are Unicode, and "\" is its separator: no escapes there
        QTest::newRow("not UTF-8")
            << QByteArray("/x/\xff\xfe.\xc3\xa9") << QStringLiteral("/x/\\xFF\\xFE.\u00e9");
        QTest::newRow("cut sequence") << QByteArray("/x\xe6\x97") << QStringLiteral("/x\\xE6\\x97");
        QTest::newRow("escape-like name") << QByteArray("/a\\x41") << QStringLiteral("/a\\x5Cx41");
#endif
        QTest::newRow("plain backslash") << QByteArray("/a\\b\\") << QStringLiteral("/a\\b\\");
    }
    void pathTextKeepsEveryByte() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(PathText(bytes.toStdString()), text);
        QCOMPARE(QByteArray::fromStdString(PathBytes(text)), bytes);
    }

    // olvo --import: every Start scans the dump; a relative base is taken from its root.
    void scansADumpInsteadOfTheDisk() {
        TempTree t;
        // In this format a directory is an array whose first object names it, and a plain object
        // after that is a file. The stream is a temporary, so the file is written and closed at
        // the semicolon, before Load reads it.
        std::ofstream(t.path("d.json"))
            << "[1,2,{},[{\"name\":\"/srv/far\"},[{\"name\":\"sub\"},"
               "{\"name\":\"x.txt\",\"asize\":3000}],{\"name\":\"y\",\"asize\":5}]]";
        auto dump = std::make_shared<ScanDump>();
        std::string error;
        QVERIFY2(dump->Load(t.path("d.json"), error), error.c_str());
        MainWindow form;
        form.SetDump(dump, QStringLiteral("d.json"));
        QVERIFY(form.windowTitle().contains(QStringLiteral("d.json")));
        form.displayKbBox->setChecked(false);
        form.baseDirEdit->setText(QStringLiteral("/srv/far"));
        form.startButton->click();
        QCOMPARE(Rows(form), QStringList{"FAR 3 005"});
        QCOMPARE(Rows(form, Top(form)), (QStringList{"SUB 3 000", "<1 files> 5"}));
        // Taken from the dump's root and not from the working directory, so it becomes
        // /srv/far/sub.
        form.baseDirEdit->setText(QStringLiteral("sub"));
        form.startButton->click();
        QCOMPARE(form.baseDirEdit->text(), QStringLiteral("/srv/far/sub"));
        QCOMPARE(Rows(form), QStringList{"SUB 3 000"});

        // A second dump beside it: each its own top-level row, the first on top; what
        // is typed is taken in each.
        std::ofstream(t.path("e.json"))
            << "[1,2,{},[{\"name\":\"/srv/near\"},{\"name\":\"z\",\"asize\":40}]]";
        auto second = std::make_shared<ScanDump>();
        QVERIFY2(second->Load(t.path("e.json"), error), error.c_str());
        form.AddDump(second, QStringLiteral("e.json"));
        QVERIFY(form.windowTitle().contains(QStringLiteral("d.json, e.json")));
        // The dot stands for the root of each dump, so one Start gives both roots.
        form.baseDirEdit->setText(QStringLiteral("."));
        form.startButton->click();
        QCOMPARE(Rows(form), (QStringList{"FAR 3 005", "NEAR 40"}));
        QCOMPARE(form.statusText->text(), QStringLiteral("Done."));
    }

    // 200,000 levels: the status bar's text costs the same at every depth, and the
    // deepest directory's row is there with its total.
    void scansAVeryDeepDump() {
        TempTree t;
        const int depth = 200000;
        {
            std::ofstream out(t.path("deep.json"));
            // Opens the outer array and the root directory. Each turn of the loop then opens one
            // more directory inside the last and puts a one-byte file in it.
            out << "[1,0,{},[{\"name\":\"/r\"}";
            for (int i = 0; i < depth; ++i)
                out << ",[{\"name\":\"d\"},{\"name\":\"f\",\"asize\":1}";
            // One bracket closes each of the nested directories, and the last two close /r and the
            // outer array.
            out << std::string(depth, ']') << "]]";
        }
        auto dump = std::make_shared<ScanDump>();
        std::string error;
        QVERIFY2(dump->Load(t.path("deep.json"), error), error.c_str());
        MainWindow form;
        form.SetDump(dump, QStringLiteral("deep.json"));
        form.displayKbBox->setChecked(false);
        form.fileNamesBox->setChecked(true);
        form.baseDirEdit->setText(QStringLiteral("/r"));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTest::mouseClick(form.startButton, Qt::LeftButton);
        QCOMPARE(form.statusText->text(), QStringLiteral("Done."));
        // Each level has a directory row and a file row, and the root adds one: 400001. The braces
        // accept the int because depth is a constant known at compile time.
        QCOMPARE(form.Tree().RowCount(), std::size_t{2 * depth + 1});
        QCOMPARE(Rows(form), QStringList{"R 200 000"});
    }

    void closeDuringAScanWaitsForTheWalk() {
        TempTree t;
        for (const char* d : {"c/A", "c/B", "c/C"}) t.dir(d);
        MainWindow form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.baseDirEdit->setText(QString::fromStdString(t.path("c")));
        bool visibleAfterClose = false;
        int entered = 0;
        // Has to be in place before Start, because close() is called from inside the walk and the
        // notice would otherwise wait for a user.
        olvo::testing::ModalCatcher notice;  // the close notice of a first run
        form.SetDirectoryHook([&](std::string_view) {
            if (++entered == 2) {
                form.close();
                // Read directly after close(): the request is noted, but the window has to stay up
                // while the walk is still using it.
                visibleAfterClose = form.isVisible();
            }
        });
        form.startButton->click();
        QVERIFY(visibleAfterClose);
        QCOMPARE(notice.count(), 1);
        QVERIFY(!form.isVisible());  // closed once the walk had returned
        // The base and its three subdirectories.
        QCOMPARE(entered, 4);        // the walk went on to the end
        QCOMPARE(form.statusText->text(), QStringLiteral("Done."));
    }

    void noCaptionIsClipped() {
        MainWindow form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The text of a check box is drawn in the style's contents rectangle.
        for (QCheckBox* cb : form.inputPanel->findChildren<QCheckBox*>()) {
            QStyleOptionButton opt;
            opt.initFrom(cb);
            opt.text = cb->text();
            const QRect contents =
                cb->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, cb);
            const int need = cb->fontMetrics().horizontalAdvance(cb->text());
            QVERIFY2(need <= contents.width(),
                     qPrintable(cb->text() + QStringLiteral(": ") + QString::number(need) +
                                QStringLiteral(" > ") + QString::number(contents.width())));
        }
        for (QLabel* l : form.inputPanel->findChildren<QLabel*>()) {
            const int need = l->fontMetrics().horizontalAdvance(l->text());
            QVERIFY2(need <= l->contentsRect().width(),
                     qPrintable(l->text() + QStringLiteral(": ") + QString::number(need) +
                                QStringLiteral(" > ") + QString::number(l->contentsRect().width()) +
                                QStringLiteral(" in ") + l->fontInfo().family()));
        }
        for (QPushButton* b : form.inputPanel->findChildren<QPushButton*>()) {
            const int icon = b->icon().isNull() ? 0 : b->iconSize().width() + 4;
            const QString text = b->text().trimmed();  // the help button is a glyph only
            const int need =
                (text.isEmpty() ? 0 : b->fontMetrics().horizontalAdvance(text) + 8) + icon;
            QVERIFY2(need <= b->width(), qPrintable(b->text()));
        }
        // The widest cluster size still fits its label.
        form.clusterStepper->step(UpDown::Button::Up);
        for (int i = 0; i < 6; ++i) form.clusterStepper->step(UpDown::Button::Up);
        QVERIFY(form.clusterSizeLabel->fontMetrics().horizontalAdvance(
                    form.clusterSizeLabel->text()) <= form.clusterSizeLabel->width());
    }
};

// Supplies main() with the application object and runs the private slots in order of declaration.
// The moc file comes after the class because Q_OBJECT is used in a source file, and its generated
// code needs the full class definition.
QTEST_MAIN(FormTest)
#include "form_test.moc"
