// The directory picker on real temporary trees.
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QSettings>
#include <QTest>

#include "platform/pathexpand.h"
#include "tests/support/modal.h"
#include "tests/support/temptree.h"
#include "ui/Olvou1.h"
#include "ui/Opendiru.h"
#include "ui/appstyle.h"

using namespace olvo;
using namespace olvo::ui;
using olvo::testing::ModalCatcher;
using olvo::testing::TempTree;

namespace {

QStringList Items(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

void Paste(QLineEdit* edit, const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    edit->selectAll();
    edit->paste();
}

}  // namespace

class PickerTest : public QObject {
    Q_OBJECT
    std::string m_savedCwd;
    std::unique_ptr<TempTree> m_tree;

private slots:
    void initTestCase() { QApplication::setStyle(CreateAppStyle()); }
    void init() {
        m_savedCwd = CurrentDirectory();
        m_tree = std::make_unique<TempTree>();
        m_tree->dir("a/sub");
        m_tree->dir("a/Other");
        m_tree->dir("a/.hidden");
        m_tree->file("a/g2.txt", 1);
        m_tree->file("a/F1.txt", 1);
        m_tree->dir("work/temp");
        QVERIFY(ChangeDirectory(m_tree->root()).empty());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Q(m_tree->path("cfg")));
    }
    void cleanup() { QVERIFY(ChangeDirectory(m_savedCwd).empty()); }

    void opensWhereTheProcessIsAndMovesByDoubleClick() {
        TOpenDirectoryDlg dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QCOMPARE(dlg.DirectoryName(), Q(m_tree->root()));
        QVERIFY(dlg.DirectoryListBox1->hasFocus());
        auto* list = dlg.DirectoryListBox1;
        const auto found = list->findItems(QStringLiteral("a"), Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        emit list->itemDoubleClicked(found.first());
        QCOMPARE(dlg.DirectoryName(), Q(m_tree->path("a")));
        QCOMPARE(Q(CurrentDirectory()), Q(m_tree->path("a")));
        QCOMPARE(Items(dlg.FileListBox1), (QStringList{"F1.txt", "g2.txt"}));
        // Levels from the root down, then the subdirectories by name, dot names left out.
        const QStringList items = Items(list);
        QCOMPARE(items.first(), QStringLiteral("/"));
        QCOMPARE(items.mid(items.size() - 3), (QStringList{"a", "Other", "sub"}));
        QVERIFY(!dlg.FileListBox1->isEnabled());
        QCOMPARE(dlg.FileListBox1->focusPolicy(), Qt::NoFocus);
    }

    void pasteMovesTypingDoesNot() {
        TOpenDirectoryDlg dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QLineEdit* edit = dlg.m_directoryName->lineEdit();
        edit->setFocus();
        QTest::keyClicks(edit, QStringLiteral("/a"));
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(dlg.DirectoryName(), Q(m_tree->root()));
        Paste(edit, Q(m_tree->path("a/sub")));
        QCOMPARE(dlg.DirectoryListBox1->directory(), Q(m_tree->path("a/sub")));
        QCOMPARE(Q(CurrentDirectory()), Q(m_tree->path("a/sub")));
        // Delete edits: deleting the selected last name leaves ".../a/", and the list moves.
        edit->setSelection(edit->text().size() - 3, 3);
        QTest::keyClick(edit, Qt::Key_Delete);
        QCOMPARE(dlg.DirectoryListBox1->directory(), Q(m_tree->path("a")));
    }

    void badPathShowsErrorAndStays() {
        TOpenDirectoryDlg dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        ModalCatcher box;
        Paste(dlg.m_directoryName->lineEdit(), Q(m_tree->path("nowhere")));
        QCOMPARE(box.count(), 1);
        QVERIFY(box.text().contains(Q(m_tree->path("nowhere"))));
        QVERIFY(box.text().contains(QStringLiteral("No such file or directory")));
        QCOMPARE(dlg.DirectoryListBox1->directory(), Q(m_tree->root()));
        QCOMPARE(Q(CurrentDirectory()), Q(m_tree->root()));
        Paste(dlg.m_directoryName->lineEdit(), Q(m_tree->path("a/g2.txt")));
        QCOMPARE(box.count(), 2);
        QVERIFY(box.text().contains(QStringLiteral("Not a directory")));
    }

    void okCancelAndTheRelativeBaseDirectory() {
        TForm1 form;
        TOpenDirectoryDlg& dlg = *form.OpenDirectoryDlg;
        form.edBaseDir->setText(QStringLiteral("/unchanged"));
        QVERIFY(dlg.DirectoryListBox1->setDirectory(Q(m_tree->path("work"))).isEmpty());
        {
            ModalCatcher cancel(false);
            form.Button1Click();
            QCOMPARE(cancel.count(), 1);
        }
        QCOMPARE(form.edBaseDir->text(), QStringLiteral("/unchanged"));
        // The process stays where the list was left: a relative name is taken from there.
        form.edBaseDir->setText(QStringLiteral("temp"));
        form.BnStart->click();
        QCOMPARE(form.edBaseDir->text(), Q(m_tree->path("work/temp")));
        {
            ModalCatcher ok(true);
            form.Button1Click();
        }
        QCOMPARE(form.edBaseDir->text(), Q(m_tree->path("work")));
    }

    void enterAcceptsEscapeCancels() {
        TOpenDirectoryDlg dlg;
        dlg.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        dlg.DirectoryListBox1->setCurrentRow(dlg.DirectoryListBox1->count() - 1);  // "work"
        QTest::keyClick(dlg.DirectoryListBox1, Qt::Key_Return);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.DirectoryName(), Q(m_tree->root()));  // the highlighted entry was not opened
        dlg.open();
        QTest::keyClick(dlg.DirectoryListBox1, Qt::Key_Escape);
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
    }
};

QTEST_MAIN(PickerTest)
#include "picker_test.moc"
