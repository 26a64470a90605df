// What every scan leaves out, driven as a user drives it: the row menu by its key, the
// Exclude dialog by clicks and typed keys to the widget that has the focus, and
// "Exclude this directory" on a row; on a scripted tree, offscreen.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <functional>

#include "tests/support/modal.h"
#include "tests/support/scriptedlister.h"
#include "tests/support/temptree.h"
#include "tests/support/window.h"
#include "ui/ExcludeDialog.h"
#include "ui/MainWindow.h"
#include "ui/ResultModel.h"
#include "ui/appstyle.h"

using namespace olvo;
using namespace olvo::ui;
using olvo::testing::TempTree;

namespace {

constexpr std::uint32_t kDir = attr::Directory;
constexpr std::uint32_t kFile = attr::Archive;

// The Exclude dialog, as a user meets it.
void WhenDialogShows(const std::function<void(ExcludeDialog&)>& script) {
    olvo::testing::WhenDialogShows<ExcludeDialog>(script);
}

// The window's own settings.
void ClickButton(QDialog& dialog, QDialogButtonBox::StandardButton which) {
    QPushButton* button = dialog.findChild<QDialogButtonBox*>()->button(which);
    QTest::mouseClick(button, Qt::LeftButton);
}

}  // namespace

class ExcludeTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testing::FreshSettings> m_settings;
    testing::ScriptedLister m_lister;

    std::unique_ptr<MainWindow> Window() {
        m_lister.dirs["/m/"] = {{"node_modules", kDir}, {"sub", kDir}, {"top.txt", kFile, 1}};
        m_lister.dirs["/m/node_modules/"] = {{"lib.js", kFile, 1000}};
        m_lister.dirs["/m/sub/"] = {{"gen", kDir}, {"keep", kDir}, {"a.iso", kFile, 300}};
        m_lister.dirs["/m/sub/gen/"] = {{"out.o", kFile, 50}};
        m_lister.dirs["/m/sub/keep/"] = {{"k", kFile, 7}};
        auto form = testing::WindowOver(m_lister, QStringLiteral("/m"));
        return testing::ShowActive(*form) ? std::move(form) : nullptr;
    }
    static void Start(MainWindow& form) { QVERIFY(testing::ClickStart(form)); }
    // The row menu on the row at the tree's cursor, by the keyboard's menu key, and the
    // item these keys reach.
    static void MenuItem(MainWindow& form, const char* keys) {
        QVERIFY(testing::RowMenuKeys(form, keys));
    }
    static NodeId Row(const MainWindow& form, const char* path) {
        const ResultTree& tree = form.Tree();
        const std::string shown = testing::Shown(form, path).toStdString();
        for (NodeId id = 0; id < tree.RowCount(); ++id)
            if (tree.FullPath(id) == shown && !(tree.Flags(id) & rowflag::Gone)) return id;
        return kNoNode;
    }

private slots:
    void initTestCase() { testing::UseProgramStyle(); }
    void init() { m_settings = std::make_unique<testing::FreshSettings>(); }

    // Patterns typed into the dialog (a bad one refused with its reason) leave their
    // entries out of the next Start, which says how many; they are remembered.
    void theDialogsPatternsLeaveEntriesOut() {
        auto form = Window();
        QVERIFY(form);
        Start(*form);
        QCOMPARE(form->statusText->text(), QStringLiteral("Done."));
        QCOMPARE(form->Tree().Size(form->Tree().TopLevel(0)), 1358);
        QTest::mouseClick(form->treeView->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        bool ran = false;
        WhenDialogShows([&ran](ExcludeDialog& dialog) {
            QTest::mouseClick(dialog.Edit(), Qt::LeftButton);
            QCOMPARE(QApplication::focusWidget(), dialog.Edit());
            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("x["));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QCOMPARE(dialog.Problem()->text(), QStringLiteral("Not added: a [ without its ]."));
            QCOMPARE(dialog.List()->count(), 0);
            QVERIFY(dialog.isVisible());  // Enter adds; it does not close the dialog
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("node_modules"));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("*.iso"));
            QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("excludeAdd")),
                              Qt::LeftButton);
            QCOMPARE(dialog.List()->count(), 2);
            QVERIFY(dialog.Problem()->text().isEmpty());
            ClickButton(dialog, QDialogButtonBox::Ok);
            ran = true;
        });
        MenuItem(*form, "nx");
        QTRY_VERIFY(ran);
        QCOMPARE(form->Excludes(), (std::vector<std::string>{"node_modules", "*.iso"}));
        Start(*form);
        QCOMPARE(form->statusText->text(), QStringLiteral("Done. 2 entries left out."));
        QCOMPARE(form->Tree().Size(form->Tree().TopLevel(0)), 58);
        QCOMPARE(Row(*form, "/m/node_modules"), kNoNode);
        QSettings store = testing::FreshSettings::Store();
        QCOMPARE(store.value(QStringLiteral("Exclude/Patterns")).toStringList(),
                 (QStringList{"node_modules", "*.iso"}));

        // Cancel keeps the list as it was, whatever was removed meanwhile.
        bool cancelled = false;
        WhenDialogShows([&cancelled](ExcludeDialog& dialog) {
            dialog.List()->setCurrentRow(0);
            QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("excludeRemove")),
                              Qt::LeftButton);
            QCOMPARE(dialog.List()->count(), 1);
            ClickButton(dialog, QDialogButtonBox::Cancel);
            cancelled = true;
        });
        form->activateWindow();  // back from the dialog
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QTest::mouseClick(form->treeView->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        MenuItem(*form, "nx");
        QTRY_VERIFY(cancelled);
        QCOMPARE(form->Excludes().size(), 2u);
    }

    // "Exclude this directory" takes the row out at once, with its total, and adds a
    // pattern naming that very directory below the base: a namesake elsewhere stays.
    // A new window reads the list back; settings that hold no patterns give none.
    void excludeThisDirectory() {
        auto form = Window();
        QVERIFY(form);
        m_lister.dirs["/m/sub/keep/"] = {{"k", kFile, 7}, {"gen", kDir}};
        m_lister.dirs["/m/sub/keep/gen/"] = {{"g", kFile, 2}};
        Start(*form);
        const NodeId gen = Row(*form, "/m/sub/gen");
        QVERIFY(gen != kNoNode);
        form->RevealRow(gen);
        QTest::mouseClick(form->treeView->viewport(), Qt::LeftButton, {},
                          form->treeView->visualRect(form->treeView->currentIndex()).center());
        MenuItem(*form, "u");
        QTRY_COMPARE(Row(*form, "/m/sub/gen"), kNoNode);
        QCOMPARE(form->statusText->text(), "Left out: " + testing::Shown(*form, "/m/sub/gen"));
        QCOMPARE(form->Tree().Size(form->Tree().TopLevel(0)), 1310);
        QCOMPARE(form->Excludes(), (std::vector<std::string>{"/sub/gen/"}));
        Start(*form);
        QCOMPARE(form->statusText->text(), QStringLiteral("Done. 1 entry left out."));
        QCOMPARE(form->Tree().Size(form->Tree().TopLevel(0)), 1310);
        QVERIFY(Row(*form, "/m/sub/keep/gen") != kNoNode);
        form.reset();
        MainWindow next;
        QCOMPARE(next.Excludes(), (std::vector<std::string>{"/sub/gen/"}));

        QSettings store = testing::FreshSettings::Store();
        store.setValue(QStringLiteral("Exclude/Patterns"), QStringList{"ok", "bad[", ""});
        store.setValue(QStringLiteral("Exclude/Caches"), 7);
        store.sync();
        MainWindow hostile;
        QCOMPARE(hostile.Excludes(), (std::vector<std::string>{"ok"}));
        QVERIFY(!hostile.ExcludeCaches());
    }

    // A pattern made for a directory names it exactly, whatever its name holds.
    void aDirectorysPatternNamesItAlone() {
        const std::pair<std::string, std::string> cases[] = {
            {"a/b", "/a/b/"},
            {"odd*?[x]", "/odd[*][?][[]x]/"},
#ifndef _WIN32
            {"back\\slash", "/back\\\\slash/"},
#endif
        };
        for (const auto& [relative, pattern] : cases) {
            QCOMPARE(PatternForPath(relative), pattern);
            ExcludeRules rules;
            std::string why;
            QVERIFY(rules.Add(pattern, why));
            rules.SetBase("/base");
            const std::size_t cut = relative.rfind('/');
            const std::string dir = cut == std::string::npos ? "" : relative.substr(0, cut);
            const std::string name = relative.substr(cut == std::string::npos ? 0 : cut + 1);
            QVERIFY(rules.Excludes("/base/" + dir, name, true));
            QVERIFY(!rules.Excludes("/base/" + dir, name + "x", true));
            QVERIFY(!rules.Excludes("/base/" + dir, name, false));  // a file of that name
        }
    }
};

QTEST_MAIN(ExcludeTest)
#include "exclude_test.moc"
