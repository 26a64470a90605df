// Move to Trash and Rescan, driven as a user does: a row chosen in the tree, then the
// keys to the focused tree, the confirmation answered by a click on its button. The
// Trash is a throw-away one ($XDG_DATA_HOME).
#include <sys/stat.h>
#include <unistd.h>

#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "tests/support/modal.h"
#include "tests/support/temptree.h"
#include "tests/support/window.h"
#include "tests/support/windowrows.h"
#include "ui/MainWindow.h"
#include "ui/ResultModel.h"
#include "ui/appstyle.h"

using namespace olvo;
using namespace olvo::ui;
using olvo::testing::BoxAnswer;
using olvo::testing::Rows;
using olvo::testing::TempTree;

namespace {

// Answers the file dialog that opens next with name, typed into its name field as a
// user types it (selecting it instead races with the dialog's own listing), then its
// Save or Open button.
class FileAnswer {
public:
    explicit FileAnswer(const std::string& name) {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [name] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (field == nullptr) return;
            field->setText(QString::fromStdString(name));
            static_cast<QDialog*>(dialog)->accept();
        });
        m_timer.start();
    }

private:
    QTimer m_timer;
};

}  // namespace

class TrashTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TempTree> m_home;  // settings and the Trash

    // Scans base in a shown window as a user would (file names on, in bytes), every
    // row open.
    static void ScanShown(MainWindow& form, const std::string& base) {
        form.SetShowWarning(false);
        form.baseDirEdit->setText(QString::fromStdString(base));
        form.displayKbBox->setChecked(false);
        form.fileNamesBox->setChecked(true);
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTest::mouseClick(form.startButton, Qt::LeftButton);
        form.treeView->expandAll();
    }

    // Makes the row named name (below the top) current, and presses key on the tree.
    void PressOn(MainWindow& form, const QString& label, Qt::Key key) {
        const QModelIndexList found =
            form.Model()->match(form.Model()->index(0, 0), Qt::DisplayRole, label, 1,
                                Qt::MatchStartsWith | Qt::MatchRecursive);
        QVERIFY2(!found.isEmpty(), qPrintable(label));
        form.treeView->setCurrentIndex(found.first());
        form.activateWindow();  // back from a message box
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.treeView->setFocus();
        QCOMPARE(QApplication::focusWidget(), form.treeView);
        QTest::keyClick(QApplication::focusWidget(), key);
    }

private slots:
    void initTestCase() { testing::UseProgramStyle(); }
    void init() { m_home = testing::ThrowAwayHome(); }

    void trashMovesAndTheTreeFollows() {
        TempTree t;
        t.dir("base/a/deep");
        t.dir("base/b");
        t.file("base/a/f", 10000);
        t.file("base/a/deep/nested", 5000);
        QCOMPARE(::link(t.path("base/a/f").c_str(), t.path("base/b/g").c_str()), 0);
        t.file("base/sparse", 1 << 20);
        MainWindow form;
        ScanShown(form, t.path("base"));
        const NodeId top = form.Tree().TopLevel(0);
        QCOMPARE(form.Tree().Size(top), std::int64_t{25000 + (1 << 20)});

        // A directory: asked first, then moved; every ancestor's total drops.
        {
            BoxAnswer answer(QStringLiteral("Move to Trash"));
            PressOn(form, QStringLiteral("DEEP"), Qt::Key_Delete);
            QTRY_VERIFY(!std::filesystem::exists(t.path("base/a/deep")));
            QVERIFY(answer.texts().first().contains(QString::fromStdString(t.path("base/a/deep"))));
            QVERIFY(answer.texts().first().contains(QStringLiteral("5 000 bytes")));
        }
        const std::string trash = m_home->path("data/Trash");
        QVERIFY(std::filesystem::exists(trash + "/files/deep/nested"));
        std::ifstream info(trash + "/info/deep.trashinfo");
        const std::string infoText{std::istreambuf_iterator<char>(info), {}};
        QVERIFY2(infoText.find("Path=" + t.path("base/a/deep")) != std::string::npos,
                 infoText.c_str());
        QCOMPARE(form.Tree().Size(top), std::int64_t{20000 + (1 << 20)});
        QVERIFY(!Rows(form, {}, true).join('|').contains(QStringLiteral("DEEP")));
        QVERIFY(form.treeView->isExpanded(form.Model()->index(0, 0)));  // still open
        // It can be put back.
        std::filesystem::rename(trash + "/files/deep", t.path("base/a/deep"));
        QVERIFY(std::filesystem::exists(t.path("base/a/deep/nested")));

        // A file: its directory and the base drop by its size.
        {
            BoxAnswer answer(QStringLiteral("Move to Trash"));
            PressOn(form, QStringLiteral("f "), Qt::Key_Delete);
            QTRY_VERIFY(!std::filesystem::exists(t.path("base/a/f")));
            QVERIFY(answer.texts().first().contains(QStringLiteral("Move this file")));
        }
        QVERIFY(std::filesystem::exists(trash + "/files/f"));
        QCOMPARE(form.Tree().Size(top), std::int64_t{10000 + (1 << 20)});
        QVERIFY(Rows(form, {}, true).contains(QStringLiteral("A 0")));
        std::filesystem::rename(trash + "/files/f", t.path("base/a/f"));

        // Cancelled: nothing moves.
        {
            BoxAnswer answer(QStringLiteral("Cancel"));
            PressOn(form, QStringLiteral("sparse"), Qt::Key_Delete);
            QTRY_COMPARE(answer.texts().size(), 1);
        }
        QVERIFY(std::filesystem::exists(t.path("base/sparse")));

        // Refused: a directory replaced after the scan is not what the scan met. The
        // tree and the disk stay as they were.
        std::filesystem::rename(t.path("base/b"), t.path("base/b.old"));
        std::filesystem::create_directory(t.path("base/b"));
        const QStringList before = Rows(form, {}, true);
        {
            BoxAnswer answer(QStringLiteral("Move to Trash"));
            PressOn(form, QStringLiteral("B "), Qt::Key_Delete);
            QTRY_COMPARE(answer.texts().size(), 2);  // the question, then the refusal
            QVERIFY2(answer.texts().last().contains(QStringLiteral("changed since the scan")),
                     qPrintable(answer.texts().last()));
        }
        QCOMPARE(Rows(form, {}, true), before);
        QVERIFY(std::filesystem::exists(t.path("base/b")));
        QVERIFY(!std::filesystem::exists(trash + "/files/b"));

        // Refused by the system: an immutable file (where the file system has the flag).
        const std::string sparse = t.path("base/sparse");
        if (std::system(("chattr +i '" + sparse + "' 2>/dev/null").c_str()) == 0) {
            const QStringList rows = Rows(form, {}, true);
            {
                BoxAnswer answer(QStringLiteral("Move to Trash"));
                PressOn(form, QStringLiteral("sparse"), Qt::Key_Delete);
                QTRY_COMPARE(answer.texts().size(), 2);
                QVERIFY(answer.texts().last().contains(QStringLiteral("Nothing was changed")));
                qInfo("%s", qPrintable(answer.texts().last()));
            }
            if (std::system(("chattr -i '" + sparse + "'").c_str()) != 0)
                qWarning("chattr -i failed");
            QCOMPARE(Rows(form, {}, true), rows);
            QVERIFY(std::filesystem::exists(sparse));
            QVERIFY(!std::filesystem::exists(trash + "/files/sparse"));
        } else {
            qInfo("chattr +i is not possible here: the immutable case is not tried");
        }

        // A base directory is not offered.
        form.treeView->setCurrentIndex(form.Model()->index(0, 0));
        QVERIFY(!form.CanTrash(form.CurrentRow()));

        // Rescan (F5) of b gives the rows a full scan gives now.
        t.file("base/b/new", 700);
        form.fileNamesBox->setChecked(false);  // the controls now: a rescan does not read them
        PressOn(form, QStringLiteral("B "), Qt::Key_F5);
        QTRY_COMPARE(form.statusText->text(), QStringLiteral("Done."));
        MainWindow full;
        full.SetShowWarning(false);
        full.baseDirEdit->setText(QString::fromStdString(t.path("base")));
        full.displayKbBox->setChecked(false);
        full.fileNamesBox->setChecked(true);
        full.startButton->click();
        // b's row and its rows, in both (the rest of the base changed since: a's deep
        // came back from the Trash, b.old came).
        const auto rowsOfB = [](const MainWindow& w) {
            const QModelIndexList b =
                w.Model()->match(w.Model()->index(0, 0), Qt::DisplayRole, QStringLiteral("B "), 1,
                                 Qt::MatchStartsWith | Qt::MatchRecursive);
            return b.isEmpty() ? QStringList{}
                               : QStringList{b.first().data().toString().simplified()} +
                                     Rows(w, b.first(), true);
        };
        QCOMPARE(rowsOfB(form), (QStringList{"B 700", "new 700"}));  // the new, empty b
        QCOMPARE(rowsOfB(form), rowsOfB(full));
        // Every ancestor took the difference: the base is what the rows below it add to.
        QCOMPARE(form.Tree().Size(form.Tree().TopLevel(0)), std::int64_t{700 + (1 << 20)});
    }

    // Save scan as... (from the row menu, by its key): the dump olvo-scan --export
    // writes for the base, here compressed.
    void saveScanAsWritesTheExport() {
        TempTree t;
        t.dir("base/a");
        t.file("base/a/f", 1234);
        t.file("base/g", 5);
        MainWindow form;
        form.SetShowWarning(false);
        form.baseDirEdit->setText(QString::fromStdString(t.path("base")));
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTest::mouseClick(form.startButton, Qt::LeftButton);
        const std::string saved = t.path("saved.json.gz");
        auto answer = std::make_unique<FileAnswer>(saved);
        form.treeView->setCurrentIndex(form.Model()->index(0, 0));
        form.treeView->setFocus();
        QVERIFY(testing::RowMenuKeys(form, "s"));
        QTRY_VERIFY(form.statusText->text().startsWith(QStringLiteral("Saved: ")));
        answer.reset();
        // The same dump as the command line's, but for the time it was made.
        const std::string theirs = t.path("theirs.json.gz");
        QCOMPARE(
            std::system(
                ("'" OLVO_SCAN_BIN "' --export '" + theirs + "' '" + t.path("base") + "'").c_str()),
            0);
        const auto plain = [](const std::string& gz) {
            const std::string cmd = "gzip -dc '" + gz + "' | sed 's/\"timestamp\":[0-9]*//'";
            std::string out;
            FILE* p = ::popen(cmd.c_str(), "r");
            char buf[4096];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
            ::pclose(p);
            return out;
        };
        QVERIFY(!plain(saved).empty());
        QCOMPARE(plain(saved), plain(theirs));
    }

    // Compare this scan with a saved one... (from the row menu, by its key): a column "Change",
    // growth and shrinkage told apart by sign and colour, gone rows kept; "Largest
    // first" by growth; a rescan keeps it true; the next Start ends it.
    void compareShowsWhatChanged() {
        TempTree t;
        for (const char* d : {"base/grow", "base/gone", "base/keep"}) t.dir(d);
        t.file("base/grow/g", 1000);
        t.file("base/gone/x", 300);
        t.file("base/keep/k", 50);
        MainWindow form;
        form.SetShowWarning(false);
        form.baseDirEdit->setText(QString::fromStdString(t.path("base")));
        form.displayKbBox->setChecked(false);
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTest::mouseClick(form.startButton, Qt::LeftButton);
        const std::string saved = t.path("before.json");
        QVERIFY(form.SaveScanTo(form.Tree().TopLevel(0), saved));
        std::filesystem::resize_file(t.path("base/grow/g"), 5000);
        std::filesystem::remove_all(t.path("base/gone"));
        t.dir("base/new");
        t.file("base/new/n", 2048);
        QTest::mouseClick(form.startButton, Qt::LeftButton);
        QCOMPARE(form.Model()->columnCount(), 1);

        auto answer = std::make_unique<FileAnswer>(saved);
        form.treeView->setCurrentIndex(form.Model()->index(0, 0));
        form.treeView->setFocus();
        QVERIFY(testing::RowMenuKeys(form, "w"));
        QTRY_VERIFY(form.statusText->text().startsWith(QStringLiteral("Compared with ")));
        answer.reset();

        ResultModel& model = *form.Model();
        QCOMPARE(model.columnCount(), 2);
        QVERIFY(!form.treeView->isHeaderHidden());
        QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Change"));
        const QModelIndex top = model.index(0, 0);
        const auto change = [&](const QString& label) {
            for (int r = 0; r < model.rowCount(top); ++r)
                if (model.index(r, 0, top).data().toString().startsWith(label))
                    return model.index(r, 1, top);
            return QModelIndex();
        };
        const auto text = [](const QModelIndex& i) { return i.data().toString().trimmed(); };
        QCOMPARE(text(model.index(0, 1)), QStringLiteral("+5 748"));
        QCOMPARE(text(change("GROW")), QStringLiteral("+4 000"));
        QCOMPARE(text(change("NEW")), QStringLiteral("+2 048  new"));
        QCOMPARE(text(change("KEEP")), QStringLiteral("0"));
        QCOMPARE(text(change("GONE")), QStringLiteral("-300  gone"));
        QVERIFY(change("GROW").data(Qt::ForegroundRole) != change("GONE").data(Qt::ForegroundRole));
        QVERIFY(change("GONE").data(Qt::FontRole).value<QFont>().italic());
        const NodeId gone = model.Node(change("GONE"));
        QVERIFY(!form.CanTrash(gone) && !form.CanRescan(gone));

        // Largest first: by growth, the gone row last of the directories.
        form.SetLargestFirst(true);
        QVERIFY(model.index(0, 0, top).data().toString().startsWith(QStringLiteral("GROW")));
        QVERIFY(model.index(1, 0, top).data().toString().startsWith(QStringLiteral("NEW")));
        QVERIFY(model.index(3, 0, top).data().toString().startsWith(QStringLiteral("GONE")));
        form.SetLargestFirst(false);

        // GROW grows again and is scanned anew (F5 on it).
        std::filesystem::resize_file(t.path("base/grow/g"), 9000);
        PressOn(form, QStringLiteral("GROW"), Qt::Key_F5);
        QTRY_COMPARE(text(change("GROW")), QStringLiteral("+8 000"));
        QCOMPARE(text(change("GONE")), QStringLiteral("-300  gone"));

        // A new Start shows the disk as it is, without the column.
        QTest::mouseClick(form.startButton, Qt::LeftButton);
        QCOMPARE(model.columnCount(), 1);
        QVERIFY(form.treeView->isHeaderHidden());
        QVERIFY(!change("GONE").isValid());
    }

    // A saved scan made after the tree was scanned: the window offers to scan again
    // first, and then compares the fresh tree.
    void aSavedScanNewerThanTheTreeOffersARescan() {
        TempTree t;
        t.dir("base/a");
        t.file("base/a/f", 100);
        MainWindow form;
        ScanShown(form, t.path("base"));
        t.file("base/a/later", 900);  // on the disk since the scan, not in the tree
        // Written an hour from now, of the tree as the disk holds it now.
        const std::string saved = t.path("later.json");
        std::ofstream(saved) << "[1,0,{\"timestamp\":" << std::time(nullptr) + 3600
                             << "},\n[{\"name\":\"" << t.path("base")
                             << "\"},\n[{\"name\":\"a\"},{\"name\":\"f\",\"asize\":100},"
                                "{\"name\":\"later\",\"asize\":900}]]]\n";
        auto file = std::make_unique<FileAnswer>(saved);
        BoxAnswer box(QStringLiteral("Scan again first"));
        form.treeView->setCurrentIndex(form.Model()->index(0, 0));
        form.treeView->setFocus();
        QVERIFY(testing::RowMenuKeys(form, "w"));
        QTRY_VERIFY(form.statusText->text().startsWith(QStringLiteral("Compared with ")));
        QCOMPARE(box.texts().size(), 1);
        QVERIFY2(box.texts().front().contains(QStringLiteral("after this tree was scanned")),
                 qPrintable(box.texts().front()));
        // Scanned again: the file made since is in the tree, and nothing changed since.
        const QModelIndex top = form.Model()->index(0, 0);
        QCOMPARE(top.data().toString().simplified(), QStringLiteral("BASE 1 000"));
        QCOMPARE(form.Model()->index(0, 1).data().toString().trimmed(), QStringLiteral("0"));
    }

    // Many rows at once, chosen with clicks and Ctrl+clicks: the status bar counts them
    // (a row inside a chosen directory once), Delete asks once and moves them, and one
    // that changed since the scan stays, listed with its reason.
    void manyRowsAtOnce() {
        TempTree t;
        t.dir("base/a");
        t.dir("base/d");
        t.file("base/a/a1", 100);
        t.file("base/b.txt", 200);
        t.file("base/c.txt", 300);
        t.file("base/d/d1", 50);
        MainWindow form;
        ScanShown(form, t.path("base"));
        const NodeId top = form.Tree().TopLevel(0);
        const auto click = [&](const QString& label, Qt::KeyboardModifiers keys) {
            const QModelIndexList found =
                form.Model()->match(form.Model()->index(0, 0), Qt::DisplayRole, label, 1,
                                    Qt::MatchStartsWith | Qt::MatchRecursive);
            QVERIFY2(!found.isEmpty(), qPrintable(label));
            QTest::mouseClick(form.treeView->viewport(), Qt::LeftButton, keys,
                              form.treeView->visualRect(found.first()).center());
        };
        click(QStringLiteral("A "), {});
        for (const char* label : {"b.txt", "c.txt", "a1"})
            click(QString::fromLatin1(label), Qt::ControlModifier);
        QCOMPARE(form.selectionText->text(), QStringLiteral("3 selected: 600"));
        // Replaced since the scan: another inode under the same name (made while the
        // old one still holds its own).
        t.file("base/c.new", 300);
        std::filesystem::rename(t.path("base/c.new"), t.path("base/c.txt"));
        {
            BoxAnswer answer(QStringLiteral("Move to Trash"));
            QCOMPARE(QApplication::focusWidget(), form.treeView);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
            QTRY_COMPARE(answer.texts().size(), 2);  // the question, then what stayed
            QVERIFY(answer.texts()[0].contains(QStringLiteral("these 3 entries")));
            QVERIFY(answer.texts()[0].contains(QStringLiteral("600 bytes")));
            QVERIFY(answer.texts()[1].contains(QString::fromStdString(t.path("base/c.txt"))));
            QVERIFY(answer.texts()[1].contains(QStringLiteral("changed since the scan")));
        }
        QVERIFY(!std::filesystem::exists(t.path("base/a")));
        QVERIFY(!std::filesystem::exists(t.path("base/b.txt")));
        QVERIFY(std::filesystem::exists(t.path("base/c.txt")));
        const std::string trash = m_home->path("data/Trash/files");
        QVERIFY(std::filesystem::exists(trash + "/a/a1"));
        QVERIFY(std::filesystem::exists(trash + "/b.txt"));
        QCOMPARE(form.Tree().Size(top), std::int64_t{350});
        QCOMPARE(form.statusText->text(), QStringLiteral("Moved to the Trash: 2 of 3"));
    }
};

QTEST_MAIN(TrashTest)
#include "trash_test.moc"
