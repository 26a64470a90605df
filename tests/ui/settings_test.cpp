// Settings of the main window, in a temporary configuration folder.
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "tests/support/modal.h"
#include "tests/support/temptree.h"
#include "tests/support/window.h"
#include "ui/MainWindow.h"
#include "ui/appstyle.h"

using namespace olvo::ui;
using olvo::testing::ModalCatcher;
using olvo::testing::TempTree;

namespace {

// Its callers are compiled only off Windows, so the attribute prevents a warning about an unused
// function there. A file that cannot be opened reads as an empty string.
[[maybe_unused]] std::string ReadAll(const QString& path) {
    std::ifstream in(path.toStdString());
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

// Each test starts with an empty store made by init(). Put() or WriteConf() must run before a
// MainWindow is built, because the window loads its settings while it is constructed;
// StoredLines() reads back what a window saved.
class SettingsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TempTree> m_config;

    void UseConfig(const std::string& folder) { olvo::testing::FreshSettings::Use(folder); }
    QString ConfFile() const {
        // Has to be the place where the program's own store keeps its file, otherwise WriteConf()
        // would prepare settings that no window reads.
        return QString::fromStdString(m_config->path("Kestrin Software/Wendle2.conf"));
    }
    void WriteConf(const std::string& text) const {
        // An ofstream does not create missing folders, so the folder comes first. The temporary
        // stream closes at the end of its statement, so the text is on disk before a window looks
        // for it.
        m_config->dir("Kestrin Software");
        std::ofstream(ConfFile().toStdString()) << text;
    }
    // Stores values in the section "Options" as the store keeps them: lines of the INI
    // file, or values of the registry key (a list there is a multi-string value).
    void Put(std::initializer_list<std::pair<const char*, QVariant>> values) const {
#ifdef _WIN32
        QSettings store = olvo::testing::FreshSettings::Store();
        store.beginGroup(QStringLiteral("Options"));
        for (const auto& [name, value] : values) store.setValue(QString::fromLatin1(name), value);
        // Writes the values out now, so that the window's own settings object finds them.
        store.sync();
#else
        // The whole file is replaced, so values from an earlier Put() are gone. In the registry
        // branch only the named values are set and others stay.
        std::string text = "[Options]\n";
        for (const auto& [name, value] : values) {
            // A list is joined by commas because QSettings reads an unquoted comma in an INI value
            // as a list: {"a", "b"} is written as FileMask=a,b and comes back as a list instead of
            // text.
            const QString v = value.typeId() == QMetaType::QStringList
                                  ? value.toStringList().join(QLatin1Char(','))
                                  : value.toString();
            text += std::string(name) + "=" + v.toStdString() + "\n";
        }
        WriteConf(text);
#endif
    }
    // The values of the section "Options" as "Name=value" lines; one that is not text
    // reads "Name=?".
    std::vector<std::string> StoredLines() const {
        std::vector<std::string> lines;
#ifdef _WIN32
        QSettings store = olvo::testing::FreshSettings::Store();
        store.beginGroup(QStringLiteral("Options"));
        for (const QString& name : store.childKeys()) {
            const QVariant v = store.value(name);
            // A value of another type still gets a line, so the number of lines equals the number
            // of stored values.
            lines.push_back(name.toStdString() + "=" +
                            (v.typeId() == QMetaType::QString ? v.toString().toStdString() : "?"));
        }
#else
        const std::string text = ReadAll(ConfFile());
        // A missing file reads as empty and ends here too, so a failed comparison shows this text
        // instead of an empty list.
        if (!text.starts_with("[Options]\n")) return {"no [Options] first"};
        std::size_t at = text.find('\n') + 1;
        // Each line is cut at its newline: "A=1\nB=2\n" after the heading gives "A=1" and "B=2".
        // Text after the last newline is dropped, while lines of any further section would be
        // counted as well.
        for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(text.substr(at, end - at));
#endif
        return lines;
    }

private slots:
    void initTestCase() {
        olvo::testing::UseProgramStyle();
    }
    void init() {
        m_config = std::make_unique<TempTree>();
        UseConfig(m_config->root());
#ifdef _WIN32
        QSettings store = olvo::testing::FreshSettings::Store();
        // Registry values do not live in the temporary folder, so whatever an earlier test stored
        // has to be removed by hand.
        store.clear();
        store.sync();
#endif
    }

    // One window changes settings, saves them with Start and shows the notice on closing; a second
    // window must load the same values and close silently.
    void roundTripAndTheCloseNotice() {
        TempTree scanned;
        {
            MainWindow first;
            QVERIFY(first.ShowWarning());  // first run: no settings yet
            first.baseDirEdit->setText(QString::fromStdString(scanned.root()));
            first.fileMaskEdit->setText(QStringLiteral("*.txt"));
            first.subdirsBox->setChecked(false);
            first.fileNamesBox->setChecked(true);
            first.hiddenDirsBox->setChecked(true);
            first.clusterStepper->step(UpDown::Button::Up);
            first.startButton->click();
            QCOMPARE(first.statusText->text(), QStringLiteral("Done."));
            // Start stores ShowWarning=0 for the next run, yet this window keeps its flag, so its
            // close below still shows the notice.
            QVERIFY(first.ShowWarning());  // a save does not change the running flag
            // Must exist before close(), since the notice is a modal box that would otherwise wait
            // for a user.
            ModalCatcher notice;
            first.show();
            first.close();
            QCOMPARE(notice.count(), 1);
            QCOMPARE(notice.title(), QStringLiteral("Olvo"));
            QVERIFY(notice.text().contains(QStringLiteral("beta")));
        }
        // Nine string values; no cluster size.
        const std::vector<std::string> stored = StoredLines();
        // Looks each line up on its own, so the order in the store does not matter. The size check
        // after the loop catches any extra value, such as a cluster size.
        for (const std::string& line :
             {"BaseDir=" + scanned.root(), std::string("FileMask=*.txt"), std::string("Recurse=0"),
              std::string("Rounded=1"), std::string("FileNames=1"), std::string("FileCount=0"),
              std::string("Hidden=0"), std::string("HiddenDirs=1"), std::string("ShowWarning=0")})
            QVERIFY2(std::ranges::find(stored, line) != stored.end(), line.c_str());
        QCOMPARE(stored.size(), std::size_t{9});

        MainWindow second;
        QCOMPARE(second.baseDirEdit->text(), QString::fromStdString(scanned.root()));
        QCOMPARE(second.fileMaskEdit->text(), QStringLiteral("*.txt"));
        QVERIFY(!second.subdirsBox->isChecked());
        QVERIFY(second.displayKbBox->isChecked());
        QVERIFY(second.fileNamesBox->isChecked());
        QVERIFY(second.hiddenDirsBox->isChecked());
        QCOMPARE(second.clusterSizeLabel->text(), QStringLiteral("<none>"));
        QVERIFY(!second.ShowWarning());
        ModalCatcher none;
        second.show();
        second.close();
        // Lets the event loop run briefly, so that a notice arriving late would still be counted.
        QTest::qWait(30);
        QCOMPARE(none.count(), 0);
    }

    // A number counts as true unless it is 0; "yes" and the empty string are not numbers and keep
    // the default. The two boxes have opposite defaults, which tells a kept default apart from a
    // value read as true or false: "yes" gives true for one and false for the other.
    void booleanReading_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("recurse");    // default checked
        QTest::addColumn<bool>("fileNames");  // default unchecked
        QTest::newRow("1") << "1" << true << true;
        QTest::newRow("2") << "2" << true << true;
        QTest::newRow("-1") << "-1" << true << true;
        QTest::newRow("0") << "0" << false << false;
        QTest::newRow("yes") << "yes" << true << false;
        QTest::newRow("empty") << "" << true << false;
    }
    void booleanReading() {
        QFETCH(QString, stored);
        QFETCH(bool, recurse);
        QFETCH(bool, fileNames);
        // Stored before the window is built, because its constructor does the reading.
        Put({{"Recurse", stored}, {"FileNames", stored}});
        MainWindow form;
        QCOMPARE(form.subdirsBox->isChecked(), recurse);
        QCOMPARE(form.fileNamesBox->isChecked(), fileNames);
        QVERIFY(form.ShowWarning());  // missing: True
    }

    // Goes through several kinds of damage in turn: a garbage file, a NUL inside a value, a list
    // where text is expected and a folder in the file's place. Each must give one message box, and
    // the window must still open.
    void unreadableOrWrongSettingsKeepDefaults() {
#ifndef _WIN32
        // Garbage is reported at start and reads as no values: every form default. The
        // first Start saves over it, and scans.
        std::string junk;
        // Every byte value eight times over, 2048 bytes in all, including NUL and line ends.
        for (int r = 0; r < 8; ++r)
            for (int b = 0; b < 256; ++b) junk.push_back(static_cast<char>(b));
        WriteConf(junk);
        {
            TempTree scanned;
            std::unique_ptr<MainWindow> form;
            {
                // Covers the constructor only, where the load error is reported. The Start further
                // down gets a catcher of its own that must stay at zero.
                ModalCatcher box;
                form = std::make_unique<MainWindow>();
                QCOMPARE(box.count(), 1);
                QVERIFY(box.text().contains(QStringLiteral("could not be read")));
            }
            QCOMPARE(form->baseDirEdit->text(), QStringLiteral("/"));
            QVERIFY(form->subdirsBox->isChecked());
            form->baseDirEdit->setText(QString::fromStdString(scanned.root()));
            ModalCatcher none;
            form->startButton->click();
            QCOMPARE(none.count(), 0);
            QCOMPARE(form->statusText->text(), QStringLiteral("Done."));
            // Shows that the garbage was really replaced by readable settings, not merely ignored.
            QVERIFY(ReadAll(ConfFile()).find("BaseDir=" + scanned.root()) != std::string::npos);
        }
        // A NUL in a value: reported as invalid, like a value of the wrong type.
        WriteConf("[Options]\nBaseDir=/srv/data/fx\\0/top\nFileMask=*.c\n");
#else
        // The registry holds a NUL in a value as a binary value that reads as text.
        Put({{"BaseDir", QStringLiteral("/srv/data/fx") + QChar(0) + QStringLiteral("/top")},
             {"FileMask", QStringLiteral("*.c")}});
#endif
#ifdef _WIN32
        const QString defaultBase = QStringLiteral("c:\\");
#else
        const QString defaultBase = QStringLiteral("/");
#endif
        {
            ModalCatcher box;
            MainWindow form;
            QCOMPARE(box.count(), 1);
            QVERIFY(box.text().startsWith(QStringLiteral("Invalid data for 'BaseDir'")));
            QCOMPARE(form.baseDirEdit->text(), defaultBase);
            // The stored "*.c" is valid, but it comes after the bad BaseDir. Loading stops at the
            // first error, so the mask keeps its default.
            QCOMPARE(form.fileMaskEdit->text(), QStringLiteral("*.*"));
        }
        // A value that is not text (a list: an INI line with a comma, a multi-string value
        // in the registry): its error, the values after it keep their defaults.
        Put({{"BaseDir", QStringLiteral("/data")},
             {"FileMask", QStringList{QStringLiteral("a"), QStringLiteral("b")}},
             {"Recurse", QStringLiteral("0")},
             {"ShowWarning", QStringLiteral("1")}});
        {
            ModalCatcher box;
            MainWindow form;
            QCOMPARE(box.count(), 1);
            QCOMPARE(box.icon(), QMessageBox::Critical);
            QCOMPARE(box.text(), QStringLiteral("Invalid data type for 'FileMask'"));
            // BaseDir was read before the error and stays. Recurse comes after it, so its stored 0
            // is not applied and the box below remains checked.
            QCOMPARE(form.baseDirEdit->text(), QStringLiteral("/data"));
            QCOMPARE(form.fileMaskEdit->text(), QStringLiteral("*.*"));
            QVERIFY(form.subdirsBox->isChecked());
            // The flag ends up false although 1 is stored and a missing value reads as true: a
            // load broken off by an error leaves the notice switched off.
            QVERIFY(!form.ShowWarning());
        }
#ifndef _WIN32
        // A settings file that cannot be read at all (a folder stands in its place).
        std::filesystem::remove(ConfFile().toStdString());
        // Works only because the file of the same name was removed just before.
        m_config->dir("Kestrin Software/Wendle2.conf");
        {
            ModalCatcher box;
            MainWindow form;
            QCOMPARE(box.count(), 1);
            QVERIFY(box.text().contains(ConfFile()));
            QCOMPARE(form.fileMaskEdit->text(), QStringLiteral("*.*"));
        }
#endif
    }

    // Settings that cannot be written are said once per run; every Start scans.
    void failedSaveIsReportedOnceAndTheScanRuns_data() {
        // Chooses which part of the path is blocked; the second column is how the error must
        // begin. With the folder blocked the section cannot be created; with the file blocked it
        // is the first value, BaseDir, that fails.
        QTest::addColumn<bool>("folderBlocked");
        QTest::addColumn<QString>("message");
        QTest::newRow("a file where the folder should be")
            << true << "Failed to create key Options";
        QTest::newRow("a folder where the file should be")
            << false << "Failed to set data for 'BaseDir'";
    }
    void failedSaveIsReportedOnceAndTheScanRuns() {
        QFETCH(bool, folderBlocked);
        QFETCH(QString, message);
#ifdef _WIN32
        // Ends the test here on Windows.
        QSKIP("the registry has no file or folder to put in the store's way");
#endif
        TempTree scanned;
        scanned.file("f", 5);
        if (folderBlocked) {
            // A plain file cannot contain anything, so the settings folder "plainfile/x" can never
            // be created.
            m_config->file("plainfile", 0);
            UseConfig(m_config->path("plainfile/x"));
        } else {
            m_config->dir("Kestrin Software/Wendle2.conf");
        }
        std::unique_ptr<MainWindow> form;
        {
            ModalCatcher loading;  // the folder in the file's place cannot be read either
            form = std::make_unique<MainWindow>();
        }
        form->baseDirEdit->setText(QString::fromStdString(scanned.root()));
        form->displayKbBox->setChecked(false);
        // The first Start reports the failed save and the second stays silent, but both must
        // finish the scan and count the 5 bytes of the one file. A new catcher in each round
        // starts its count at zero.
        for (int start = 0; start < 2; ++start) {
            ModalCatcher box;
            form->startButton->click();
            QCOMPARE(box.count(), start == 0 ? 1 : 0);
            if (start == 0) QVERIFY2(box.text().startsWith(message), qPrintable(box.text()));
            QCOMPARE(form->statusText->text(), QStringLiteral("Done."));
            QCOMPARE(form->Tree().Number(form->Tree().TopLevel(0)), 5);
        }
    }

    // Only Start saves. A changed checkbox followed by a close must leave no trace.
    void closingWithoutAStartSavesNothing() {
        {
            MainWindow form;
            form.hiddenFilesBox->setChecked(true);
            form.show();
            // With no stored settings the flag is on, so closing shows the notice, which has to be
            // answered here.
            ModalCatcher notice;
            form.close();
        }
        QVERIFY(!QFile::exists(ConfFile()));
        // Asks the store itself as well, because on Windows the settings are not in a file and the
        // check above could not notice them.
        QVERIFY(olvo::testing::FreshSettings::Store().allKeys().isEmpty());
    }
};

// Creates the QApplication and runs the private slots in the order they are declared, with init()
// before each test.
QTEST_MAIN(SettingsTest)
#include "settings_test.moc"
