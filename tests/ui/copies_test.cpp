// The Copies window, driven as a user drives it: the row menu by its keys, copies
// checked with a click and Space, Move to Trash clicked and confirmed. The tree is on
// the disk and the Trash a throw-away one ($XDG_DATA_HOME).
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <random>

#include "tests/support/bytes.h"
#include "tests/support/modal.h"
#include "tests/support/temptree.h"
#include "tests/support/window.h"
#include "ui/CopiesWindow.h"
#include "ui/MainWindow.h"

using namespace olvo;
using namespace olvo::ui;
using olvo::testing::BoxAnswer;
using olvo::testing::RandomBytes;
using olvo::testing::TempTree;
using olvo::testing::WriteBytes;

class CopiesTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TempTree> m_home;  // settings and the Trash

    // A click on the copy's row, then Space: its box toggles.
    static void Toggle(CopiesWindow& w, int group, int copy) {
        QTreeWidgetItem* item = w.list->topLevelItem(group)->child(copy);
        // On its name, in the first column, which holds the box.
        const QPoint at(w.list->columnViewportPosition(0) + w.list->columnWidth(0) / 2,
                        w.list->visualItemRect(item).center().y());
        QTest::mouseClick(w.list->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(QApplication::focusWidget(), w.list);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    }
    static bool IsChecked(CopiesWindow& w, int group, int copy) {
        return w.list->topLevelItem(group)->child(copy)->checkState(0) == Qt::Checked;
    }

private slots:
    void initTestCase() { testing::UseProgramStyle(); }
    void init() { m_home = testing::ThrowAwayHome(); }

    // Three copies: two go, the last cannot be checked. Two more: the one checked
    // changed on disk after the search, and stays. The tree's totals follow.
    void movesCheckedCopiesButNeverTheLast() {
#ifdef _WIN32
        QSKIP("the copies search is not built for Windows");
#endif
        TempTree t;
        for (const char* d : {"base/a", "base/b", "base/c", "base/d", "base/e"}) t.dir(d);
        const std::string big = RandomBytes(30000, 1), small = RandomBytes(5000, 2);
        for (const char* p : {"base/a/x", "base/b/x", "base/c/x"}) WriteBytes(t.path(p), big);
        for (const char* p : {"base/d/y", "base/e/y"}) WriteBytes(t.path(p), small);
        MainWindow form;
        form.SetShowWarning(false);
        form.baseDirEdit->setText(QString::fromStdString(t.path("base")));
        form.displayKbBox->setChecked(false);
        QVERIFY(testing::ShowActive(form));
        QVERIFY(testing::ClickStart(form));
        const auto total = [&] { return form.Tree().Size(form.Tree().TopLevel(0)); };
        QCOMPARE(total(), std::int64_t{100000});

        // Discover, then Copies, on the base's row.
        const QRect top = form.treeView->visualRect(form.treeView->model()->index(0, 0));
        QTest::mouseClick(form.treeView->viewport(), Qt::LeftButton, {}, top.center());
        QVERIFY(testing::RowMenuKeys(form, "vc", testing::Keys::Posted));
        QTRY_VERIFY(form.Copies() != nullptr && form.Copies()->isVisible());
        CopiesWindow& w = *form.Copies();
        QVERIFY(testing::ShowActive(w));
        QCOMPARE(w.list->topLevelItemCount(), 2);
        QCOMPARE(w.list->topLevelItem(0)->text(0), QStringLiteral("3 copies of 30 000 bytes"));
        QCOMPARE(w.list->topLevelItem(0)->text(1), QStringLiteral("60 000 bytes"));

        Toggle(w, 0, 0);
        Toggle(w, 0, 1);
        Toggle(w, 0, 2);  // the last of the group: refused
        QVERIFY(IsChecked(w, 0, 0) && IsChecked(w, 0, 1) && !IsChecked(w, 0, 2));
        QVERIFY2(w.statusLabel->text().startsWith(QStringLiteral("One copy of each group stays")),
                 qPrintable(w.statusLabel->text()));
        Toggle(w, 1, 1);
        QVERIFY(IsChecked(w, 1, 1));
        // e/y is no longer what was found: the same size and inode, other bytes.
        {
            std::fstream f(t.path("base/e/y"), std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(2500);
            f.put(static_cast<char>(small[2500] ^ 1));
        }

        {
            BoxAnswer answer(QStringLiteral("Move to Trash"));
            QTest::mouseClick(w.trashButton, Qt::LeftButton);
            QTRY_COMPARE(answer.texts().size(), 2);  // the question, then the refusal
            QVERIFY2(answer.texts().first().contains(QStringLiteral("Move these 3 copies")),
                     qPrintable(answer.texts().first()));
            QVERIFY2(answer.texts().last().contains(QString::fromStdString(t.path("base/e/y"))) &&
                         answer.texts().last().contains(
                             QStringLiteral("no longer holds the same bytes")),
                     qPrintable(answer.texts().last()));
        }
        const std::string trash = m_home->path("data/Trash/files");
        for (const char* gone : {"base/a/x", "base/b/x"})
            QVERIFY2(!std::filesystem::exists(t.path(gone)), gone);
        QVERIFY(std::filesystem::exists(trash + "/x") && std::filesystem::exists(trash + "/x.2"));
        for (const char* stays : {"base/c/x", "base/d/y", "base/e/y"})
            QVERIFY2(std::filesystem::exists(t.path(stays)), stays);
        // One group is left, of two copies; the tree counts what is still there.
        QCOMPARE(w.list->topLevelItemCount(), 1);
        QCOMPARE(w.list->topLevelItem(0)->childCount(), 2);
        QCOMPARE(total(), std::int64_t{40000});
    }
};

QTEST_MAIN(CopiesTest)
#include "copies_test.moc"
