// The columns beside the rows, the order by a column and the bounds on age, driven as a
// user drives them: the row menu by its key, the header by clicks, the dialog by keys to
// the widget that has the focus; on a scripted tree, offscreen.
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <functional>

#include "tests/support/modal.h"
#include "tests/support/scriptedlister.h"
#include "tests/support/temptree.h"
#include "tests/support/window.h"
#include "ui/AgeDialog.h"
#include "ui/MainWindow.h"
#include "ui/ResultModel.h"
#include "ui/appstyle.h"

using namespace olvo;
using namespace olvo::ui;
using olvo::testing::TempTree;
using Column = ResultModel::Column;

namespace {

constexpr std::uint32_t kDir = attr::Directory;
constexpr std::uint32_t kFile = attr::Archive;

// The age dialog, as a user meets it.
void WhenAgeDialogShows(const std::function<void(AgeDialog&)>& script) {
    olvo::testing::WhenDialogShows<AgeDialog>(script);
}

}  // namespace

class ColumnsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testing::FreshSettings> m_settings;
    testing::ScriptedLister m_lister;

    std::unique_ptr<MainWindow> Window() {
        // Three directories: the most files, the largest, the newest, each another one.
        m_lister.dirs["/c/"] = {{"many", kDir}, {"big", kDir}, {"recent", kDir}, {"nodate", kDir}};
        m_lister.dirs["/c/many/"] = {
            {"a", kFile, 1, 1000}, {"b", kFile, 1, 1000}, {"c", kFile, 1, 1000}};
        m_lister.dirs["/c/big/"] = {{"x", kFile, 90000, 2000}};
        m_lister.dirs["/c/recent/"] = {{"y", kFile, 10, 1700000000}, {"z", kFile, 10, 3000}};
        m_lister.dirs["/c/nodate/"] = {{"n", kFile, 5}};  // no time known
        auto form = testing::WindowOver(m_lister, QStringLiteral("/c"));
        if (!testing::ShowActive(*form) || !testing::ClickStart(*form)) return nullptr;
        return form;
    }
    // The row menu of the top row, by a click on it and the menu key.
    static void MenuKeys(MainWindow& form, const char* keys) {
        QTest::mouseClick(form.treeView->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(testing::RowMenuKeys(form, keys));
    }
    // The base's directories, as the view shows them (its summary row stays last).
    static QStringList Children(MainWindow& form) {
        const QAbstractItemModel* model = form.treeView->model();
        const QModelIndex top = model->index(0, 0);
        QStringList names;
        for (int i = 0; i < model->rowCount(top); ++i) {
            const auto id = static_cast<NodeId>(model->index(i, 0, top).internalId());
            if (form.Tree().Kind(id) == RowKind::Directory)
                names << QString::fromUtf8(form.Tree().Name(id));
        }
        return names;
    }
    static QString Cell(MainWindow& form, const QString& child, Column column) {
        const auto* model = static_cast<const ResultModel*>(form.treeView->model());
        const QModelIndex top = model->index(0, 0);
        for (int i = 0; i < model->rowCount(top); ++i) {
            const QModelIndex row = model->index(i, 0, top);
            if (QString::fromUtf8(form.Tree().Name(model->Node(row))) == child)
                return row.siblingAtColumn(model->SectionOf(column)).data().toString();
        }
        return QStringLiteral("<none>");
    }
    static void ClickHeader(MainWindow& form, Column column) {
        const auto* model = static_cast<const ResultModel*>(form.treeView->model());
        QHeaderView* header = form.treeView->header();
        const int section = model->SectionOf(column);
        QVERIFY(section >= 0);
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(section) + 4, header->height() / 2));
    }

private slots:
    void initTestCase() { testing::UseProgramStyle(); }
    void init() { m_settings = std::make_unique<testing::FreshSettings>(); }

    // The columns come from the row menu's keys with a header; a click on a header
    // orders the rows by it, again the other way; both are remembered.
    void columnsAndOrderByTheHeader() {
        auto form = Window();
        QVERIFY(form);
        QVERIFY(form->treeView->isHeaderHidden());  // the described window, by default
        QCOMPARE(form->statusText->text(), QStringLiteral("Done."));
        const QStringList walk = Children(*form);
        MenuKeys(*form, "ef");
        MenuKeys(*form, "en");
        QVERIFY(!form->treeView->isHeaderHidden());
        QCOMPARE(Cell(*form, "many", Column::Files), QStringLiteral("3"));
        QCOMPARE(Cell(*form, "recent", Column::Newest),
                 QLocale().toString(QDateTime::fromSecsSinceEpoch(1700000000).date(),
                                    QLocale::ShortFormat));
        QCOMPARE(Cell(*form, "nodate", Column::Newest), QString());  // not 1970
        ClickHeader(*form, Column::Files);
        QCOMPARE(Children(*form).first(), QStringLiteral("many"));
        ClickHeader(*form, Column::Files);  // again: the fewest first
        QCOMPARE(Children(*form).last(), QStringLiteral("many"));
        ClickHeader(*form, Column::Newest);
        QCOMPARE(Children(*form),
                 (QStringList{"recent", "big", "many", "nodate"}));  // no time: last
        ClickHeader(*form, Column::Row);
        QCOMPARE(Children(*form).first(), QStringLiteral("big"));
        QVERIFY(form->Model()->LargestFirst());
        QSettings store = testing::FreshSettings::Store();
        QCOMPARE(store.value("View/FilesColumn").toString(), QStringLiteral("1"));
        QCOMPARE(store.value("View/NewestColumn").toString(), QStringLiteral("1"));
        QCOMPARE(store.value("View/OrderBy").toString(), QStringLiteral("size"));
        // Order by name, from the menu, reversed; then the walk's order again.
        MenuKeys(*form, "ebn");
        QCOMPARE(Children(*form), (QStringList{"big", "many", "nodate", "recent"}));
        MenuKeys(*form, "ebr");
        QCOMPARE(Children(*form), (QStringList{"recent", "nodate", "many", "big"}));
        QCOMPARE(testing::FreshSettings::Store().value("View/OrderBy").toString(),
                 QStringLiteral("-name"));
        form.reset();
        auto again = Window();  // reads the view back
        QVERIFY(again);
        QVERIFY(again->Model()->ColumnShown(Column::Newest));
        // The newest shown, a file without a time ("nodate"'s) is said once.
        QCOMPARE(again->statusText->text(),
                 QStringLiteral("Done. 1 file has no time of last modification."));
        QCOMPARE(Children(*again), (QStringList{"recent", "nodate", "many", "big"}));
        MenuKeys(*again, "ebw");
        QCOMPARE(Children(*again), walk);
        MenuKeys(*again, "ef");
        QVERIFY(!again->Model()->ColumnShown(Column::Files));
    }

    // "Age of files..." by its key: an age that is none keeps the dialog open with the
    // reason; the next Start counts only the files the bounds pass, and says so.
    void ageBoundsCountOnlyThoseFiles() {
        auto form = Window();
        QVERIFY(form);
        QCOMPARE(form->Tree().Size(form->Tree().TopLevel(0)), 90028);
        bool ran = false;
        WhenAgeDialogShows([&ran](AgeDialog& dialog) {
            QCOMPARE(QApplication::focusWidget(), dialog.OlderEdit());
            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("x1"));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QVERIFY(dialog.isVisible());
            QVERIFY(
                dialog.Problem()->text().startsWith(QStringLiteral("Not taken: not an age: x1")));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("2000-01-01"));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QVERIFY(!dialog.isVisible());
            ran = true;
        });
        MenuKeys(*form, "na");
        QVERIFY(ran);
        QCOMPARE(form->OlderThan(), QStringLiteral("2000-01-01"));
        QTest::mouseClick(form->startButton, Qt::LeftButton);
        QTRY_VERIFY(!form->Running());
        // The files of 1970: a, b, c, x, z; not y (2023), nor n (no time).
        QCOMPARE(form->Tree().Size(form->Tree().TopLevel(0)), 90013);
        QCOMPARE(form->statusText->text(),
                 QStringLiteral("Done. Only files older than 2000-01-01 counted."));
        QCOMPARE(testing::FreshSettings::Store().value("View/OlderThan").toString(),
                 QStringLiteral("2000-01-01"));
        // Settings hold what a user may have typed there: no age is no bound.
        form->SetAgeBounds(QStringLiteral("soon"), QStringLiteral("2020-01-01"));
        QVERIFY(form->OlderThan().isEmpty());
        // A rescan counts as the scan that made the tree did, and says so.
        form->statusText->clear();
        form->activateWindow();  // back from the dialog
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        MenuKeys(*form, "r");
        QTRY_COMPARE(form->statusText->text(),
                     QStringLiteral("Done. Only files older than 2000-01-01 counted."));
        QCOMPARE(form->Tree().Size(form->Tree().TopLevel(0)), 90013);
        QTest::mouseClick(form->startButton, Qt::LeftButton);
        QTRY_VERIFY(!form->Running());
        QCOMPARE(form->Tree().Size(form->Tree().TopLevel(0)), 10);
    }
};

QTEST_MAIN(ColumnsTest)
#include "columns_test.moc"
