// The directory picker on real temporary trees.
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QSettings>
#include <QTest>

#include "platform/pathexpand.h"
#include "tests/support/modal.h"
#include "tests/support/temptree.h"
#include "tests/support/window.h"
#include "ui/DirectoryPicker.h"
#include "ui/MainWindow.h"
#include "ui/PathText.h"
#include "ui/appstyle.h"
#ifdef _WIN32
#include <windows.h>

#include "platform/win32text.h"
#endif

using namespace olvo;
using namespace olvo::ui;
using olvo::testing::ModalCatcher;
using olvo::testing::TempTree;

namespace {

// Gives the row texts in list order, so one comparison checks both which entries are shown and how
// they are sorted.
QStringList Items(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

// The system's text for a failure: POSIX's, or that of Windows' error code.
#ifdef _WIN32
QString Reason(const char*, unsigned long code) {
    // The POSIX text is ignored here; only the code picks the message.
    return QString::fromStdString(olvo::win32::ErrorMessage(code));
}
#else
// Off Windows these only let the calls to Reason() compile, since its second argument is ignored
// there. The zero is never looked at.
constexpr int ERROR_FILE_NOT_FOUND = 0;
constexpr int ERROR_DIRECTORY = 0;
QString Reason(const char* posix, int) {
    return QString::fromLatin1(posix);
}
#endif

// A path as the picker shows it: with the system's separators.
QString Q(const std::string& s) {
    return QDir::toNativeSeparators(QString::fromStdString(s));
}

// Selects everything first, so the pasted text replaces the path instead of being inserted into
// it. It calls paste() directly instead of sending a key, and overwrites the clipboard.
void Paste(QLineEdit* edit, const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    edit->selectAll();
    edit->paste();
}

}  // namespace

class PickerTest : public QObject {
    Q_OBJECT
    std::string m_savedCwd;
    // Replaced by init() before every test function and every data row, so no test sees
    // directories made by another.
    std::unique_ptr<TempTree> m_tree;

private slots:
    void initTestCase() { testing::UseProgramStyle(); }
    // Builds the tree with "sub" before "Other" and "g2.txt" before "F1.txt", so a list that kept
    // the order of creation would fail the checks on sorting.
    void init() {
        // Must be read before ChangeDirectory() below, because cleanup() returns to it.
        m_savedCwd = CurrentDirectory();
        m_tree = std::make_unique<TempTree>();
        m_tree->dir("a/sub");
        m_tree->dir("a/Other");
        m_tree->dir("a/.hidden");
        m_tree->file("a/g2.txt", 1);
        m_tree->file("a/F1.txt", 1);
        m_tree->dir("work/temp");
        // An empty string means success. The picker opens in the directory of the process, so this
        // makes the tree's root its starting point.
        QVERIFY(ChangeDirectory(m_tree->root()).empty());
        testing::FreshSettings::Use(m_tree->path("cfg"));
    }
    // The picker moves the whole process, not just its own list. Qt Test also runs this after a
    // failed test, so the next one does not start inside an old tree.
    void cleanup() { QVERIFY(ChangeDirectory(m_savedCwd).empty()); }

    void opensWhereTheProcessIsAndMovesByDoubleClick() {
        DirectoryPicker dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QCOMPARE(dlg.DirectoryName(), Q(m_tree->root()));
        QVERIFY(dlg.directoryList->hasFocus());
        auto* list = dlg.directoryList;
        const auto found = list->findItems(QStringLiteral("a"), Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        // The signal is emitted by hand, which tests the reaction to a double click without
        // depending on where the row is drawn.
        emit list->itemDoubleClicked(found.first());
        QCOMPARE(dlg.DirectoryName(), Q(m_tree->path("a")));
        // Both sides go through Q(), so a difference in separators alone does not count as a
        // failure.
        QCOMPARE(Q(CurrentDirectory()), Q(m_tree->path("a")));
        QCOMPARE(Items(dlg.fileList), (QStringList{"F1.txt", "g2.txt"}));
        // Levels from the root down, then the subdirectories by name, dot names left out.
        const QStringList items = Items(list);
#ifdef _WIN32
        QCOMPARE(items.first(), Q(m_tree->root()).left(3));  // the drive's root, "C:\\"
#else
        QCOMPARE(items.first(), QStringLiteral("/"));
#endif
        // The levels above the tree depend on where temporary folders live, so only the tail is
        // compared: "a" is the current directory itself, the other two are its children. A listed
        // ".hidden" would show up among these three.
        QCOMPARE(items.mid(items.size() - 3), (QStringList{"a", "Other", "sub"}));
        // The file list only informs: it is disabled and takes no focus, so neither a click nor
        // Tab can land in it.
        QVERIFY(!dlg.fileList->isEnabled());
        QCOMPARE(dlg.fileList->focusPolicy(), Qt::NoFocus);
    }

    // Keys go where a user's keyboard sends them: to the widget that has the focus after
    // a real click, or after Tab.
    void pasteMovesTypingDoesNot_data() {
        QTest::addColumn<bool>("byClick");
        QTest::newRow("focused by a click") << true;
        QTest::newRow("focused by Tab") << false;
    }
    // Typing, Backspace and even Ctrl+V or Ctrl+X sent as keys must leave the directory alone and
    // raise no error box. A paste() on the field and the Delete key must move the list.
    void pasteMovesTypingDoesNot() {
        QFETCH(bool, byClick);
        DirectoryPicker dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        if (byClick) {
            QTest::mouseClick(dlg.directoryName->lineEdit(), Qt::LeftButton);
        } else {
            dlg.driveBox->setFocus();  // before the name field in the tab order
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QWidget* focused = QApplication::focusWidget();
        // An editable combo box and its line edit share the focus, so either may be reported. The
        // keys below go to whichever it is.
        QVERIFY(focused == dlg.directoryName || focused == dlg.directoryName->lineEdit());
        QLineEdit* edit = dlg.directoryName->lineEdit();
        {
            ModalCatcher errors;
            QTest::keyClicks(focused, QStringLiteral("q/a"));
            QTest::keyClick(focused, Qt::Key_Backspace);
            QTest::keyClick(focused, Qt::Key_V, Qt::ControlModifier);
            QTest::keyClick(focused, Qt::Key_X, Qt::ControlModifier);
            QCOMPARE(errors.count(), 0);
        }
        QCOMPARE(dlg.DirectoryName(), Q(m_tree->root()));
        QCOMPARE(dlg.directoryList->directory(), Q(m_tree->root()));
        Paste(edit, Q(m_tree->path("a/sub")));
        QCOMPARE(dlg.directoryList->directory(), Q(m_tree->path("a/sub")));
        QCOMPARE(Q(CurrentDirectory()), Q(m_tree->path("a/sub")));
        // Delete edits: deleting the selected last name leaves ".../a/", and the list moves.
        edit->setSelection(edit->text().size() - 3, 3);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
        // The separator left at the end of the field is not part of the directory the list
        // reports.
        QCOMPARE(dlg.directoryList->directory(), Q(m_tree->path("a")));
    }

    // A directory whose name is not UTF-8 is picked, scanned as its very bytes, and
    // remembered: the field shows its odd bytes as \xHH.
    void nonUtf8DirectoryIsPickedScannedAndRemembered() {
#ifdef _WIN32
        // QSKIP returns from the test, so nothing below runs on Windows, though it still has to
        // compile there.
        QSKIP("names on Windows are Unicode: no directory there has a name of odd bytes");
#endif
        // The bytes FF and FE never occur in UTF-8, while C3 A9 is a valid "é". The expected name
        // therefore escapes only the first two and keeps the letter.
        const std::string odd = "a/bad\xff\xfe.\xc3\xa9";
        m_tree->dir(odd);
        m_tree->file(odd + "/data", 7);
        MainWindow form;
        DirectoryPicker& dlg = *form.directoryPicker;
        QVERIFY(dlg.directoryList->setDirectory(Q(m_tree->path("a"))).isEmpty());
        const auto found =
            dlg.directoryList->findItems(QStringLiteral("bad\\xFF\\xFE.\u00e9"), Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        emit dlg.directoryList->itemDoubleClicked(found.first());
        // Compared as raw bytes, without Q(), because a conversion to text could hide a changed
        // byte.
        QCOMPARE(CurrentDirectory(), m_tree->path(odd));
        {
            ModalCatcher ok(true);
            form.PickBaseDirectory();
        }
        QCOMPARE(form.baseDirEdit->text(),
                 Q(m_tree->path("a")) + QStringLiteral("/bad\\xFF\\xFE.\u00e9"));
        // Unchecked so that the number of the top row is in plain bytes: the single file of 7
        // bytes must give 7.
        form.displayKbBox->setChecked(false);
        form.startButton->click();
        QCOMPARE(form.statusText->text(), QStringLiteral("Done."));
        QVERIFY(form.Tree().Errors().empty());
        QCOMPARE(form.Tree().Number(form.Tree().TopLevel(0)), 7);
        // The settings keep the same text, and it reads back to the same bytes.
        MainWindow again;
        QCOMPARE(again.baseDirEdit->text(), form.baseDirEdit->text());
        // PathBytes() turns the escapes back into bytes, so "\xFF\xFE" in the field is again the
        // two bytes of the real name.
        QCOMPARE(PathBytes(again.baseDirEdit->text()), m_tree->path(odd));
    }

    void badPathShowsErrorAndStays() {
        DirectoryPicker dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        ModalCatcher box;
        Paste(dlg.directoryName->lineEdit(), Q(m_tree->path("nowhere")));
        // One catcher serves both pastes, so its count runs on: 1 after the missing path, 2 after
        // the file.
        QCOMPARE(box.count(), 1);
        QVERIFY(box.text().contains(Q(m_tree->path("nowhere"))));
        QVERIFY2(box.text().contains(Reason("No such file or directory", ERROR_FILE_NOT_FOUND)),
                 qPrintable(box.text()));
        QCOMPARE(dlg.directoryList->directory(), Q(m_tree->root()));
        QCOMPARE(Q(CurrentDirectory()), Q(m_tree->root()));
        // This path exists but is a file, so the reason must differ from the one for a missing
        // name.
        Paste(dlg.directoryName->lineEdit(), Q(m_tree->path("a/g2.txt")));
        QCOMPARE(box.count(), 2);
        QVERIFY2(box.text().contains(Reason("Not a directory", ERROR_DIRECTORY)),
                 qPrintable(box.text()));
    }

    void okCancelAndTheRelativeBaseDirectory() {
        MainWindow form;
        DirectoryPicker& dlg = *form.directoryPicker;
        form.baseDirEdit->setText(QStringLiteral("/unchanged"));
        // Moves the process to "work" along with the list, which the relative name further down
        // relies on.
        QVERIFY(dlg.directoryList->setDirectory(Q(m_tree->path("work"))).isEmpty());
        {
            ModalCatcher cancel(false);
            form.PickBaseDirectory();
            QCOMPARE(cancel.count(), 1);
        }
        QCOMPARE(form.baseDirEdit->text(), QStringLiteral("/unchanged"));
        // The process stays where the list was left: a relative name is taken from there.
        form.baseDirEdit->setText(QStringLiteral("temp"));
        form.startButton->click();
        // Start replaces the relative "temp" in the field with the full path it was resolved to.
        QCOMPARE(form.baseDirEdit->text(), Q(m_tree->path("work/temp")));
        {
            ModalCatcher ok(true);
            form.PickBaseDirectory();
        }
        QCOMPARE(form.baseDirEdit->text(), Q(m_tree->path("work")));
    }

    void enterAcceptsEscapeCancels() {
        DirectoryPicker dlg;
        // open() returns at once, unlike exec(), so the test can go on to send keys to the dialog.
        dlg.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        dlg.directoryList->setCurrentRow(dlg.directoryList->count() - 1);  // "work"
        QTest::keyClick(dlg.directoryList, Qt::Key_Return);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        // Return accepts the dialog with the directory already open; entering the highlighted row
        // takes a double click.
        QCOMPARE(dlg.DirectoryName(), Q(m_tree->root()));  // the highlighted entry was not opened
        dlg.open();
        QTest::keyClick(dlg.directoryList, Qt::Key_Escape);
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(PickerTest)
#include "picker_test.moc"
