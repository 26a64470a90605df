// The about box and the document launcher, with a stand-in xdg-open on PATH.
#include <sys/stat.h>
#include <QDir>
#include <QSettings>
#include <QTest>
#include <fstream>

#include "tests/support/modal.h"
#include "tests/support/temptree.h"
#include "tests/support/window.h"
#include "ui/AboutBox.h"
#include "ui/MainWindow.h"
#include "ui/OpenDocument.h"
#include "ui/appstyle.h"
#include "ui/contact.h"

using namespace olvo::ui;
using olvo::testing::ModalCatcher;
using olvo::testing::TempTree;

namespace {

// The addresses this build was configured with.
QString Mail() {
    // The expected link is put together here from the configured address and not asked of
    // AboutBox, so linksAndHints compares two separate sources.
    return QStringLiteral("mailto:%1?subject=Olvo").arg(QString::fromUtf8(olvo::contact::kEmail));
}
QString Web() {
    return QString::fromUtf8(olvo::contact::kWebPage);
}

}  // namespace

class AboutTest : public QObject {
    Q_OBJECT
    TempTree m_bin;
    QByteArray m_savedPath;

    // An xdg-open that records its arguments and runs body.
    void FakeLauncher(const std::string& body) {
        const std::string path = m_bin.path("xdg-open");
        // The arguments are recorded before body runs, so they are there even when body fails or
        // kills the script. For the target /no/such.txt the record is "1|/no/such.txt": the
        // argument count, then the first argument. The stream is a temporary, closed at the end of
        // the statement, so the script is complete before it can be run.
        std::ofstream(path) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << m_bin.path("args")
                            << "'\n"
                            << body << "\n";
        ::chmod(path.c_str(), 0755);
    }
    std::string Args() {
        // A record not written yet reads as an empty string, so callers can poll this until the
        // launcher has run.
        std::ifstream in(m_bin.path("args"));
        return {std::istreambuf_iterator<char>(in), {}};
    }

private slots:
    void initTestCase() {
        olvo::testing::UseProgramStyle();
        m_savedPath = qgetenv("PATH");
#ifndef _WIN32
        qputenv("PATH", QByteArray::fromStdString(m_bin.root()) + ":" + m_savedPath);
#endif
    }
    void cleanupTestCase() {
        qputenv("PATH", m_savedPath);
    }

    void linksAndHints() {
        AboutBox about;
        QCOMPARE(about.windowTitle(), QStringLiteral("About Olvo"));
        QCOMPARE(about.mailButton->toolTip(), Mail());
        QCOMPARE(about.webButton->toolTip(), QStringLiteral("Browse to ") + Web());
        QVERIFY(AboutBox::WebLink().startsWith(QStringLiteral("http://")));
        QVERIFY(!about.logo->toolTip().isEmpty());
        QCOMPARE(about.betaLabel->text(),
                 QStringLiteral("and it's a BETA version : this means that"));
        // Every text fits the box.
        for (QLabel* l : about.findChildren<QLabel*>())
            QVERIFY2(l->geometry().right() < about.width(), qPrintable(l->text()));
    }

#ifndef _WIN32  // the desktop's launcher, xdg-open, stood in for on PATH
    // Each row gives the link, how the launcher ends and the whole text of the box expected.
    void launchFailures_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("launcher");
        QTest::addColumn<QString>("message");  // empty: no box
        const QString mail = Mail();
        const QString head = QStringLiteral("Can't display the document :\n");
        QTest::newRow("opened") << mail << "exit 0"
                                << "";
        QTest::newRow("no program")
            << mail << "exit 3" << head + mail + "\nNo association for this file type.";
        QTest::newRow("missing file")
            << "/no/such.txt"
            << "exit 2"
            << head + "/no/such.txt\nFile not found or no association for this file type.";
        QTest::newRow("failed") << mail << "exit 4" << head + mail;
        // The same exit status as "no program", but a web link gets a text of its own: the message
        // depends on the target as well as on the status.
        QTest::newRow("no browser") << Web() << "exit 3"
                                    << head + Web() +
                                           "\n\n"
                                           "You must have an Internet Browser installed,\n"
                                           "such as Netscape or Internet Explorer to\n"
                                           "access files located on the internet.\n";
        // The script's shell ends by a signal and has no exit status; the text then names no
        // target.
        QTest::newRow("crash") << mail << "kill -SEGV $$"
                               << "Error executing this Shell function.";
    }
    void launchFailures() {
        QFETCH(QString, target);
        QFETCH(QString, launcher);
        QFETCH(QString, message);
        FakeLauncher(launcher.toStdString());
        ModalCatcher box;
        OpenDocument(target, 1);
        if (message.isEmpty()) {
            // That no box comes can't be waited for, so this allows a fixed time, which also lets
            // the launcher write its record before Args() is read below.
            QTest::qWait(300);
            QCOMPARE(box.count(), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(box.count(), 1, 5000);
            QCOMPARE(box.text(), message);
            QCOMPARE(box.icon(), QMessageBox::Critical);
        }
        // One argument, untouched by any shell.
        QCOMPARE(Args(), "1|" + target.toStdString());
    }

    void noLauncherAtAll() {
        std::remove(m_bin.path("xdg-open").c_str());
        const QByteArray path = qgetenv("PATH");
        // PATH is the emptied folder alone, so that an installed xdg-open isn't found either.
        qputenv("PATH", QByteArray::fromStdString(m_bin.root()));
        ModalCatcher box;
        OpenDocument(AboutBox::MailLink(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(box.count(), 1, 5000);
        QVERIFY(box.text().endsWith(QStringLiteral("\nNo association for this file type.")));
        qputenv("PATH", path);
    }

    void argumentsWithShellCharactersStayOne() {
        FakeLauncher("exit 0");
        // Pasted unquoted into a shell command, this would be cut at the space and the semicolon,
        // and the record would read "2|/tmp/a".
        const QString target = QStringLiteral("/tmp/a b; rm -rf x $(id) `id`.txt");
        OpenDocument(target, 1);
        // Success shows no box to wait for, so the record itself is polled.
        QTRY_COMPARE_WITH_TIMEOUT(Args(), "1|" + target.toStdString(), 5000);
    }
#else
    // There the shell opens the target, and its result code tells the failure: asked
    // for real, of a file that is not there and of one of a type nothing opens.
    void shellResults_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing file") << "no-such.txt"
                                      << "\nFile not found or no association for this file type.";
        QTest::newRow("no program") << "present.olvo-no-such-type"
                                    << "\nNo association for this file type.";
    }
    void shellResults() {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        TempTree t;
        // Made for both rows, though only "no program" asks for it; the other name stays missing.
        t.file("present.olvo-no-such-type", 3);
        // The box is expected to repeat the target exactly, and path() joins with a forward slash,
        // so the separators are made native first.
        const QString target =
            QDir::toNativeSeparators(QString::fromStdString(t.path(name.toStdString())));
        ModalCatcher box;
        OpenDocument(target, 1);
        QTRY_COMPARE_WITH_TIMEOUT(box.count(), 1, 10000);
        QCOMPARE(box.text(), QStringLiteral("Can't display the document :\n") + target + reason);
        QCOMPARE(box.icon(), QMessageBox::Critical);
    }
#endif

    void closeButtonEscapeAndFocus() {
        // Enter below really launches, so a launcher that succeeds must be in place.
        FakeLauncher("exit 0");
        AboutBox about;
        // open() returns at once, where exec() would block the test until the box closed.
        about.open();
        about.activateWindow();
        // No widget of the box has the focus until its window is active.
        QVERIFY(QTest::qWaitForWindowActive(&about));
        QCOMPARE(QApplication::focusWidget(), about.mailButton);
        QTest::keyClick(&about, Qt::Key_Escape);
        // A plain QDialog closes on Escape; this box must stay.
        QVERIFY(about.isVisible());
#ifndef _WIN32
        // Enter presses the focused button: the mail link goes to the launcher.
        QTest::keyClick(about.mailButton, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(Args(), "1|" + AboutBox::MailLink().toStdString(), 5000);
#endif
        QCOMPARE(about.closeButton->shortcut(), QKeySequence(QStringLiteral("Alt+C")));
        about.closeButton->click();
        QVERIFY(!about.isVisible());
        QCOMPARE(about.result(), int(QDialog::Accepted));
    }
};

QTEST_MAIN(AboutTest)
#include "about_test.moc"
