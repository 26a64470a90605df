// Statistics and the Discover lists, driven as a user drives them: the row menu by its
// keys, a listed file chosen by a click and Enter, and the tree's cursor on its row
// after; with file rows and without them (the directory is walked again); on a
// scripted tree, offscreen.
#include <QKeyEvent>
#include <QLabel>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "engine/rowtext.h"
#include "tests/support/scriptedlister.h"
#include "tests/support/temptree.h"
#include "tests/support/window.h"
#include "ui/DiscoverWindow.h"
#include "ui/MainWindow.h"
#include "ui/ReportLists.h"
#include "ui/StatisticsWindow.h"
#include "ui/appstyle.h"

using namespace olvo;
using namespace olvo::ui;
using olvo::testing::Shown;
using olvo::testing::TempTree;

namespace {

constexpr std::uint32_t kDir = attr::Directory;
constexpr std::uint32_t kFile = attr::Archive;

}  // namespace

class ReportsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testing::FreshSettings> m_settings;
    testing::ScriptedLister m_lister;

    std::unique_ptr<MainWindow> Window(bool fileNames) {
        // Owned by root and by 54321 (a user without a name), of root's group and 54320.
        m_lister.dirs["/r/"] = {
            {"pics", kDir}, {"docs", kDir}, {"top.dat", kFile, 700, 1000, {}, 0, 0}};
        m_lister.dirs["/r/pics/"] = {{"a.png", kFile, 90000, 2000, {}, 54321, 54320},
                                     {"b.png", kFile, 300, 3000, {}, 54321, 54320}};
        m_lister.dirs["/r/docs/"] = {{"c.pdf", kFile, 8000, 4000, {}, 0, 0},
                                     {"notes.txt", kFile, 10, 1700000000, {}, 54321, 0}};
        m_lister.asked.clear();
        auto form = testing::WindowOver(m_lister, QStringLiteral("/r"), fileNames);
        if (!testing::ShowActive(*form) || !testing::ClickStart(*form)) return nullptr;
        return form;
    }
    // Makes window the active one, as a click on it would.
    static bool Activate(QWidget& window) { return testing::ShowActive(window); }
    // The row menu of the top row (the base), by its key.
    static void MenuKeys(MainWindow& form, const char* keys) {
        form.treeView->scrollToTop();
        const QRect top = form.treeView->visualRect(form.treeView->model()->index(0, 0));
        QTest::mouseClick(form.treeView->viewport(), Qt::LeftButton, {}, top.center());
        QVERIFY(testing::RowMenuKeys(form, keys, testing::Keys::Posted));
    }
    // A click on a list's first row, then Enter: as a user chooses it.
    static void ChooseFirst(QWidget& window, QTreeWidget* list) {
        QVERIFY(Activate(window));
        QVERIFY(list->topLevelItemCount() > 0);
        const QRect first = list->visualItemRect(list->topLevelItem(0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
        QCOMPARE(QApplication::focusWidget(), list);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }
    static QString CurrentPath(MainWindow& form) {
        const QModelIndex current = form.treeView->currentIndex();
        return current.isValid()
                   ? QString::fromStdString(form.Tree().FullPath(form.Model()->Node(current)))
                   : QString();
    }

private slots:
    void initTestCase() { testing::UseProgramStyle(); }
    void init() { m_settings = std::make_unique<testing::FreshSettings>(); }

    void statisticsAndDiscover_data() {
        QTest::addColumn<bool>("fileNames");
        QTest::newRow("file rows") << true;
        QTest::newRow("no file rows: walked again") << false;
    }
    // Statistics by its key: the types, the sizes and the ages of the five files; the
    // largest image chosen selects its row. Discover's newest files by their keys: the
    // newest chosen selects its row. Without file rows, the directory is walked again
    // for them (the tree stays as it was) and a choice selects the file's directory.
    void statisticsAndDiscover() {
        QFETCH(bool, fileNames);
        auto form = Window(fileNames);
        QVERIFY(form);
        const std::size_t rows = form->Tree().RowCount();
        const std::size_t listed = m_lister.asked.size();

        MenuKeys(*form, "i");
        StatisticsWindow* stats = form->Statistics();
        QVERIFY(stats != nullptr);
        QTRY_VERIFY(stats->isVisible());
        QCOMPARE(m_lister.asked.size(), fileNames ? listed : 2 * listed);
        QCOMPARE(form->Tree().RowCount(), rows);
        const FileReport& report = stats->Report();
        QCOMPARE(report.files, 5u);
        QCOMPARE(report.bytes, 99010);
        QCOMPARE(report.sizes.median, 700);
        // The largest category first and chosen: the images, a.png the largest.
        QCOMPARE(stats->typesList->currentItem()->text(0), QStringLiteral("Images"));
        QCOMPARE(stats->largestList->topLevelItem(0)->text(2), Shown(*form, "/r/pics/a.png"));
        ChooseFirst(*stats, stats->largestList);
        QCOMPARE(CurrentPath(*form),
                 fileNames ? Shown(*form, "/r/pics/a.png") : Shown(*form, "/r/pics"));
        // A type, by the keys: its directories holding most of it.
        QTest::mouseClick(
            stats->typesList->viewport(), Qt::LeftButton, {},
            stats->typesList->visualItemRect(stats->typesList->currentItem()).center());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);  // open the category
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);   // its first type
        QVERIFY(stats->typesList->currentItem()->text(0).contains(QStringLiteral("image/png")));
        QCOMPARE(stats->holdersList->topLevelItemCount(), 1);
        QCOMPARE(stats->holdersList->topLevelItem(0)->text(2), Shown(*form, "/r/pics"));
        // The other pages by their keys; every number the bars draw is in a table.
        // Sizes shows the type chosen; "Files:" by its key, then Home: all files.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::AltModifier);
        QCOMPARE(stats->pages->currentIndex(), 1);
        QVERIFY(stats->sizesSummary->text().startsWith(
            QStringLiteral("2 files, in bytes: smallest 300, first quartile 300, median 300")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), stats->sizesOf);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
        QVERIFY(stats->sizesSummary->text().contains(QStringLiteral("median 700")));
        QCOMPARE(stats->sizesTable->topLevelItemCount(), 5);  // no two in one bucket
        QVERIFY(stats->sizesChart->accessibleDescription().contains(QStringLiteral("median 700")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::AltModifier);
        QCOMPARE(stats->pages->currentIndex(), 2);
        QCOMPARE(stats->agesTable->topLevelItemCount(), 2);  // 1970, and 2023
        // Owners: users, then groups, the most space first.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::AltModifier);
        QCOMPARE(stats->pages->currentIndex(), 3);
        const auto owners = [&](int group) {
            QStringList lines;
            const QTreeWidgetItem* head = stats->ownersTable->topLevelItem(group);
            for (int k = 0; k < head->childCount(); ++k)
                lines << head->child(k)->text(0) + QLatin1Char(' ') + head->child(k)->text(1) +
                             QLatin1Char(' ') + head->child(k)->text(2);
            return lines;
        };
#ifdef _WIN32
        const QString root = QStringLiteral("0"), rootNamed = root;  // no POSIX user names there
#else
        const QString root = QStringLiteral("root"), rootNamed = QStringLiteral("root (0)");
#endif
        QCOMPARE(owners(0), (QStringList{"54321 3 90 310", rootNamed + " 2 8 700"}));
        QCOMPARE(owners(1), (QStringList{"54320 2 90 300", rootNamed + " 3 8 710"}));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(form->Statistics() == nullptr);
        // The owner column: a directory's one owner, or "several".
        QVERIFY(Activate(*form));
        MenuKeys(*form, "eo");
        const int ownerAt = form->Model()->SectionOf(ResultModel::Column::Owner);
        QVERIFY(ownerAt >= 0);
        const QModelIndex top = form->Model()->index(0, ownerAt);
        QCOMPARE(top.data().toString(), QStringLiteral("several"));
        QStringList below;
        for (int k = 0; k < form->Model()->rowCount(top.siblingAtColumn(0)); ++k) {
            const QModelIndex row = form->Model()->index(k, 0, top.siblingAtColumn(0));
            below << row.data().toString().section(QLatin1Char(' '), 0, 0) + QLatin1Char('=') +
                         row.siblingAtColumn(ownerAt).data().toString();
        }
        const QStringList want = fileNames
                                     ? QStringList{"DOCS=several", "PICS=54321", "top.dat=" + root}
                                     : QStringList{"DOCS=several", "PICS=54321", "<1=" + root};
        QCOMPARE(below, want);
        QCOMPARE(testing::FreshSettings::Store().value(QStringLiteral("View/OwnerColumn")),
                 QVariant(QStringLiteral("1")));
        MenuKeys(*form, "eo");
        // In KiB, MiB, GiB: the heading, the columns and the lists read so.
        form->SetHumanUnits(true);
        QVERIFY(Activate(*form));
        MenuKeys(*form, "i");
        QTRY_VERIFY(form->Statistics() != nullptr && form->Statistics()->isVisible());
        const QTreeWidget* largest = form->Statistics()->largestList;
        QCOMPARE(largest->headerItem()->text(0), QStringLiteral("Space"));
        const auto firstBytes =
            static_cast<std::int64_t>(largest->topLevelItem(0)->data(0, kNumberRole).toDouble());
        QCOMPARE(largest->topLevelItem(0)->text(0), QString::fromStdString(HumanSize(firstBytes)));
        QVERIFY(form->Statistics()->findChild<QLabel*>()->text().contains(
            QStringLiteral("5 files, 96.7 KiB below")));
        form->Statistics()->close();
        QTRY_VERIFY(form->Statistics() == nullptr);
        form->SetHumanUnits(false);

        QVERIFY(Activate(*form));
        MenuKeys(*form, "vn");
        DiscoverWindow* newest = form->Discover();
        QVERIFY(newest != nullptr);
        QTRY_VERIFY(newest->isVisible());
        QCOMPARE(newest->list->topLevelItemCount(), 5);
        QCOMPARE(newest->list->topLevelItem(0)->text(2), Shown(*form, "/r/docs/notes.txt"));
        QCOMPARE(newest->list->topLevelItem(4)->text(2), Shown(*form, "/r/top.dat"));
        ChooseFirst(*newest, newest->list);
        QCOMPARE(CurrentPath(*form),
                 fileNames ? Shown(*form, "/r/docs/notes.txt") : Shown(*form, "/r/docs"));
        QVERIFY(form->statusText->text().startsWith(
            fileNames ? Shown(*form, "/r/docs/notes.txt")
                      : QStringLiteral("No row of its own, its directory selected: ")));
        QCOMPARE(form->Tree().RowCount(), rows);
        if (!fileNames) return;
        // The file gone since the list was made (a rescan): said so, and nothing that
        // the words do not name is selected.
        m_lister.dirs["/r/docs/"] = {{"c.pdf", kFile, 8000, 4000}};
        QVERIFY(Activate(*form));
        MenuKeys(*form, "r");
        QTRY_VERIFY(!form->Running());
        QPointer<DiscoverWindow> still(form->Discover());
        QVERIFY(still != nullptr);
        const QString before = CurrentPath(*form);
        ChooseFirst(*still, still->list);
        QCOMPARE(CurrentPath(*form), before);
        QCOMPARE(form->statusText->text(),
                 Shown(*form, "/r/docs/notes.txt") +
                     QStringLiteral(" is no longer in the tree (moved to the Trash or rescanned)"));
    }
};

QTEST_MAIN(ReportsTest)
#include "reports_test.moc"
