// Shared space in the window, driven as a user drives it: "Shared space" from the row
// menu by its key, Start, the columns and their header, the selection's total and the
// map by what deleting frees; on a scripted tree whose files share extents.
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QTest>
#include <QTreeWidget>

#include "tests/support/scriptedlister.h"
#include "tests/support/window.h"
#include "ui/DiscoverWindow.h"
#include "ui/MainWindow.h"
#include "ui/MapWindow.h"
#include "ui/ResultModel.h"
#include "ui/StatisticsWindow.h"

using namespace olvo;
using namespace olvo::ui;
using Column = ResultModel::Column;

namespace {

constexpr std::uint32_t kDir = attr::Directory;
constexpr std::uint32_t kFile = attr::Archive;

FileExtent Shared(std::uint64_t at, std::uint64_t len) {
    return FileExtent{at, len, true, true, false};
}
FileExtent Own(std::uint64_t at, std::uint64_t len) {
    return FileExtent{at, len, false, true, false};
}

}  // namespace

class SharedTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testing::FreshSettings> m_settings;
    testing::ScriptedLister m_lister;

    // a and b are copies of one another's 1000 bytes, and d/c of them with 500 of its own.
    std::unique_ptr<MainWindow> Window() {
        m_lister.dirs["/s/"] = {{"a", kFile, 1000, kNoTime, {Shared(4096, 1000)}},
                                {"b", kFile, 1000, kNoTime, {Shared(4096, 1000)}},
                                {"d", kDir},
                                {"z", kFile, 300, kNoTime, {Own(90000, 300)}}};
        m_lister.dirs["/s/d/"] = {
            {"c", kFile, 1500, kNoTime, {Shared(4096, 1000), Own(20000, 500)}}};
        auto form = testing::WindowOver(m_lister, QStringLiteral("/s"), true);
        return testing::ShowActive(*form) ? std::move(form) : nullptr;
    }
    static QString Cell(MainWindow& form, NodeId id, Column column) {
        const auto* model = static_cast<const ResultModel*>(form.treeView->model());
        return model->IndexOf(id).siblingAtColumn(model->SectionOf(column)).data().toString();
    }
    static NodeId Row(const MainWindow& form, const std::string& path) {
        for (NodeId id = 0; id < form.Tree().RowCount(); ++id)
            if (form.Tree().FullPath(id) == path) return id;
        return kNoNode;
    }

private slots:
    void initTestCase() { testing::UseProgramStyle(); }
    void init() { m_settings = std::make_unique<testing::FreshSettings>(); }

    void columnsSelectionAndMapByFrees() {
#ifdef _WIN32
        QSKIP("\"Shared space\" reads extents as Linux tells them: not on Windows");
#endif
        auto form = Window();
        QVERIFY(form);
        QVERIFY(testing::ClickStart(*form));
        // The described window first: no such columns.
        QVERIFY(!form->Model()->Sharing());
        QVERIFY(form->treeView->isHeaderHidden());
        QTest::mouseClick(form->treeView->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(testing::RowMenuKeys(*form, "np"));
        QVERIFY(form->ReadsSharedSpace());
        QCOMPARE(testing::FreshSettings::Store().value("View/SharedSpace").toString(),
                 QStringLiteral("1"));
        QVERIFY(testing::ClickStart(*form));
        QVERIFY(form->Model()->Sharing());
        QVERIFY(!form->treeView->isHeaderHidden());
        const struct {
            const char* path;
            const char* exclusive;
            const char* shared;
            const char* frees;
        } rows[] = {
            {"/s", "800", "1 000", "1 800"}, {"/s/a", "0", "1 000", "0"},
            {"/s/d", "500", "1 000", "500"}, {"/s/d/c", "500", "1 000", "500"},
            {"/s/z", "300", "0", "300"},
        };
        for (const auto& r : rows) {
            const NodeId id = Row(*form, r.path);
            QVERIFY2(id != kNoNode, r.path);
            QCOMPARE(Cell(*form, id, Column::Exclusive), QString::fromLatin1(r.exclusive));
            QCOMPARE(Cell(*form, id, Column::Shared), QString::fromLatin1(r.shared));
            QCOMPARE(Cell(*form, id, Column::Frees), QString::fromLatin1(r.frees));
        }
        // A click on the Frees header orders the rows by it, most first.
        const auto* model = form->Model();
        QHeaderView* header = form->treeView->header();
        const int section = model->SectionOf(Column::Frees);
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(section) + 4, header->height() / 2));
        QCOMPARE(model->OrderKey(), std::optional<RowKey>(RowKey::Frees));
        const QModelIndex top = model->index(0, 0);
        QCOMPARE(model->Node(model->index(0, 0, top)), Row(*form, "/s/d"));
        // The Shared header: z, which shares nothing, last.
        const int sharedSection = model->SectionOf(Column::Shared);
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(sharedSection) + 4, header->height() / 2));
        QCOMPARE(model->OrderKey(), std::optional<RowKey>(RowKey::Shared));
        QCOMPARE(model->Node(model->index(model->rowCount(top) - 1, 0, top)), Row(*form, "/s/z"));
        // a, b and d together hold every reference to the shared 1000 bytes.
        QItemSelectionModel* selection = form->treeView->selectionModel();
        selection->clearSelection();
        for (const char* p : {"/s/a", "/s/b", "/s/d"})
            selection->select(model->IndexOf(Row(*form, p)),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QCOMPARE(form->selectionText->text(),
                 QStringLiteral("3 selected: 3 500, deleting them frees 1 500"));
        selection->clearSelection();
        for (const char* p : {"/s/a", "/s/b"})
            selection->select(model->IndexOf(Row(*form, p)),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QCOMPARE(form->selectionText->text(),
                 QStringLiteral("2 selected: 2 000, deleting them frees 0"));
        // The map sizes its tiles by what deleting frees, on request: a frees nothing.
        MapWindow* map = form->ShowMap(Row(*form, "/s"));
        QVERIFY(map != nullptr);
        QVERIFY(testing::ShowActive(*map));
        auto* byFrees = map->findChild<QCheckBox*>(QStringLiteral("byFreesBox"));
        QVERIFY(byFrees != nullptr);
        QVERIFY(!map->View()->RectOf(Row(*form, "/s/a")).isEmpty());
        // On the box itself, at the row's left: the row is as wide as the window.
        QTest::mouseClick(byFrees, Qt::LeftButton, {}, QPoint(8, byFrees->height() / 2));
        QVERIFY(byFrees->isChecked());
        QVERIFY(map->View()->RectOf(Row(*form, "/s/a")).isEmpty());
        QVERIFY(!map->View()->RectOf(Row(*form, "/s/d")).isEmpty());
        map->close();
        // Statistics says what deleting it all frees; Discover lists the files that free
        // the most, c first (a and b free nothing).
        StatisticsWindow* stats = form->ShowStatistics(Row(*form, "/s"));
        QVERIFY(stats != nullptr);
        bool said = false;
        for (const QLabel* l : stats->findChildren<QLabel*>())
            said = said || l->text().contains(QStringLiteral("Deleting it all frees 1 800"));
        QVERIFY(said);
        stats->close();
        DiscoverWindow* discover = form->ShowDiscover(Row(*form, "/s"), FileRank::Frees);
        QVERIFY(discover != nullptr);
        QVERIFY(discover->list->topLevelItemCount() >= 2);
        const QTreeWidgetItem* first = discover->list->topLevelItem(0);
        bool named = false;
        for (int c = 0; c < first->columnCount(); ++c)
            named = named || first->text(c).endsWith(QStringLiteral("/s/d/c"));
        QVERIFY(named);
        discover->close();
        // A rescan changes the rows: their figures go, never shown wrong.
        form->RescanRow(Row(*form, "/s/d"));
        QTRY_VERIFY(!form->Running());
        QVERIFY(!form->Model()->Sharing());
        QVERIFY(form->treeView->isHeaderHidden());
    }
};

QTEST_MAIN(SharedTest)
#include "shared_test.moc"
