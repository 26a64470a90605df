// The additions to the tree: the treemap layout, the row menu's actions, "Largest
// first" and the map window, on scripted trees, offscreen.
#ifndef _WIN32
#include <sys/mount.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMimeData>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

#include <cmath>
#include <fstream>

#include "tests/support/scriptedlister.h"
#include "tests/support/temptree.h"
#include "tests/support/window.h"
#include "tests/support/windowrows.h"
#include "ui/MainWindow.h"
#include "ui/MapWindow.h"
#include "ui/ResultModel.h"
#include "ui/TreemapLayout.h"
#include "ui/appstyle.h"

using namespace olvo;
using namespace olvo::ui;
using olvo::testing::Rows;
using olvo::testing::TempTree;

// Lets a QVariant hold the vector, which addColumn and QFETCH need for the "sizes" column. The
// macro has to stand outside any namespace and before its first use.
Q_DECLARE_METATYPE(std::vector<double>)

namespace {

constexpr std::uint32_t kDir = attr::Directory;
constexpr std::uint32_t kFile = attr::Archive;

#ifdef _WIN32
const QString kSharedSpaceItem =
    QStringLiteral("Shared space: not on Windows (it asks Linux where bytes lie)");
const QString kOddName = QStringLiteral("n\uFFFD");  // names there are Unicode
#else
const QString kSharedSpaceItem = QStringLiteral("Shared s&pace");
const QString kOddName = QStringLiteral("n\\xFF");
#endif

}  // namespace

class MapTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testing::FreshSettings> m_settings;
    // A member, so that it outlives the windows the tests create, which go on using it after
    // Scanned has returned.
    testing::ScriptedLister m_lister;

    // /m: small "a", big "big", a file whose name is not UTF-8, and plain files.
    std::unique_ptr<MainWindow> Scanned(bool fileNames) {
        // Assignment replaces any earlier listing, so a test may call this twice and get the same
        // tree. The totals are 5001 for big, 10 for a and 100 for the two files, 5111 in all.
        m_lister.dirs["/m/"] = {
            {"a", kDir}, {"n\xff", kFile, 70}, {"big", kDir}, {"x.txt", kFile, 30}};
        m_lister.dirs["/m/a/"] = {{"a1.c", kFile, 10}};
        m_lister.dirs["/m/big/"] = {{"huge.png", kFile, 5000}, {"tiny", kFile, 1}};
        auto form = testing::WindowOver(m_lister, QStringLiteral("/m"), fileNames);
        // The click returns when the scan is over, so callers get a window with a complete result.
        form->startButton->click();
        return form;
    }
    QModelIndex Top(const MainWindow& form) { return form.Model()->index(0, 0); }
    // Searches the direct children only and compares the names as the raw bytes on disk, not as
    // the rows show them: "big" finds the row that reads BIG. For deeper rows the calls are
    // nested.
    NodeId RowNamed(const MainWindow& form, NodeId dir, std::string_view name) {
        for (std::size_t i = 0; i < form.Tree().ChildCount(dir); ++i)
            if (form.Tree().Name(form.Tree().Child(dir, i)) == name)
                return form.Tree().Child(dir, i);
        // Reached when no child has the name.
        return kNoNode;
    }

private slots:
    void initTestCase() { testing::UseProgramStyle(); }
    // Called before each test function and again before each data row. The new settings folder is
    // built before the old one is released, since the assignment needs the finished object first.
    void init() { m_settings = std::make_unique<testing::FreshSettings>(); }

    void squarifiedLayout_data() {
        QTest::addColumn<std::vector<double>>("sizes");
        QTest::addColumn<double>("w");
        QTest::addColumn<double>("h");
        QTest::newRow("one fills") << std::vector<double>{7} << 600.0 << 400.0;
        // The sizes add up to 24, so the 240000 square pixels give 10000 for each unit: the two
        // sixes get 60000 each, the last one 10000.
        QTest::newRow("classic") << std::vector<double>{6, 6, 4, 3, 2, 2, 1} << 600.0 << 400.0;
        QTest::newRow("tall bounds") << std::vector<double>{6, 6, 4, 3, 2, 2, 1} << 90.0 << 700.0;
        // Each of the small ones is due about 0.0004 of a square pixel. They still have to stay
        // inside the bounds and clear of each other.
        QTest::newRow("one huge, many tiny") << std::vector<double>{1e9, 1, 1, 1} << 800.0 << 500.0;
        // Nothing is drawn for a zero or a negative size, and the two fives share the whole area,
        // 45000 square pixels each.
        QTest::newRow("zeros") << std::vector<double>{0, 5, 0, 5, -1} << 300.0 << 300.0;
        QTest::newRow("fifty equal") << std::vector<double>(50, 1.0) << 640.0 << 480.0;
        // The total is zero here. Each size leaves the loop before the division by the total is
        // reached.
        QTest::newRow("nothing") << std::vector<double>{0, 0} << 100.0 << 100.0;
    }
    void squarifiedLayout() {
        QFETCH(std::vector<double>, sizes);
        QFETCH(double, w);
        QFETCH(double, h);
        // The origin is not zero, so a layout that forgot to add it would put tiles outside the
        // bounds.
        const TreemapRect bounds{10, 20, w, h};
        const auto rects = Squarify(sizes, bounds);
        // One rectangle for each size, in the same order. Sizes that get no area keep their place,
        // so an index fits both lists.
        QCOMPARE(rects.size(), sizes.size());
        double total = 0;
        // A negative size adds nothing. If it were subtracted, the shares of the others would come
        // out too large.
        for (double s : sizes) total += std::max(0.0, s);
        constexpr double eps = 1e-6;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const TreemapRect& r = rects[i];
            if (sizes[i] <= 0) {  // drawn as nothing
                // A fuzzy comparison with 0.0 passes only for exactly zero, so not even a sliver
                // is allowed.
                QCOMPARE(r.Area(), 0.0);
                continue;
            }
            QVERIFY(r.x >= bounds.x - eps && r.y >= bounds.y - eps);
            QVERIFY(r.x + r.w <= bounds.x + bounds.w + eps);
            QVERIFY(r.y + r.h <= bounds.y + bounds.h + eps);
            // Area proportional to size, well within a pixel's rounding.
            QVERIFY2(std::fabs(r.Area() - sizes[i] / total * w * h) < 0.5,
                     qPrintable(QString::number(i)));
            // Starting behind i checks each pair once.
            for (std::size_t k = i + 1; k < sizes.size(); ++k) {
                const TreemapRect& o = rects[k];
                // The length the two tiles share along x, zero when they touch and negative when
                // there is a gap. From 10 to 310 and from 310 to 610 gives 310 - 310 = 0. Tiles
                // overlap only when both directions are clearly above zero.
                const double ox = std::min(r.x + r.w, o.x + o.w) - std::max(r.x, o.x);
                const double oy = std::min(r.y + r.h, o.y + o.h) - std::max(r.y, o.y);
                QVERIFY2(ox <= eps || oy <= eps, "tiles overlap");
            }
        }
        // A single tile has to take the full width and height. The area check alone leaves room
        // for a small error.
        if (sizes.size() == 1) {
            QCOMPARE(rects[0].w, w);
            QCOMPARE(rects[0].h, h);
        }
    }

    // Copy path: the full path of a directory row, a file row, and a name that is not
    // UTF-8 (as \xHH in the text, exact bytes in the URL).
    void copyPathKeepsTheBytes() {
        auto form = Scanned(true);
        const ResultTree& tree = form->Tree();
        const NodeId top = tree.TopLevel(0);
        const NodeId big = RowNamed(*form, top, "big");
        form->CopyRowPath(big);
        QCOMPARE(QGuiApplication::clipboard()->text(), testing::Shown(*form, "/m/big"));
        form->CopyRowPath(RowNamed(*form, RowNamed(*form, top, "a"), "a1.c"));
        QCOMPARE(QGuiApplication::clipboard()->text(), testing::Shown(*form, "/m/a/a1.c"));
#ifndef _WIN32  // names there are Unicode
        form->CopyRowPath(RowNamed(*form, top, "n\xff"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("/m/n\\xFF"));
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("text/uri-list")),
                 QByteArray("file:///m/n%FF\r\n"));
#endif
    }

    // Copy as text (Ctrl+C on the tree): the row and all below it as olvo-scan prints
    // them, in the order shown; a selection, each selected row's in turn.
    void copyAsTextGivesTheRowsBelow() {
        auto form = Scanned(true);
        QVERIFY(testing::ShowActive(*form));
        form->treeView->setFocus();
        form->treeView->setCurrentIndex(Top(*form));
        QTest::keyClick(form->treeView, Qt::Key_C, Qt::ControlModifier);
        // Each line: two spaces a level, then the row's text as the tree shows it.
        const auto lines = [] {
            QStringList out;
            for (const QString& line : QGuiApplication::clipboard()->text().split('\n')) {
                const qsizetype in =
                    line.size() - QString(line).remove(QRegularExpression("^ *")).size();
                out << QString::number(in) + QLatin1Char('|') + line.simplified();
            }
            return out;
        };
        QCOMPARE(lines(),
                 (QStringList{"0|M 5 111", "2|BIG 5 001", "4|huge.png 5 000", "4|tiny 1", "2|A 10",
                              "4|a1.c 10", "2|" + kOddName + " 70", "2|x.txt 30", "0|"}));
        QCOMPARE(QGuiApplication::clipboard()->text().section('\n', 1, 1),
                 "  " + form->Model()->index(0, 0, Top(*form)).data().toString());
        // Two rows chosen: each one's rows, in the tree's order.
        const QModelIndex big = form->Model()->index(0, 0, Top(*form));
        const QModelIndex a = form->Model()->index(1, 0, Top(*form));
        form->treeView->expand(Top(*form));
        const auto click = [&](const QModelIndex& row, Qt::KeyboardModifiers keys) {
            QTest::mouseClick(form->treeView->viewport(), Qt::LeftButton, keys,
                              form->treeView->visualRect(row).center());
        };
        click(a, {});
        click(big, Qt::ControlModifier);
        QCOMPARE(form->SelectedRows().size(), std::size_t{2});
        QTest::keyClick(form->treeView, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(lines(), (QStringList{"0|BIG 5 001", "2|huge.png 5 000", "2|tiny 1", "0|A 10",
                                       "2|a1.c 10", "0|"}));
    }

    // Open hands the directory (a file row: its folder) to the desktop as a file: URL
    // whose bytes survive, through a launcher that here only records its argument.
    void openGivesTheFolderToTheDesktop() {
#ifdef _WIN32
        QSKIP("the shell opens the folder there, and the scripted tree is on no disk");
#endif
        TempTree bin;
        const std::string launcher = bin.path("xdg-open");
        std::ofstream(launcher) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << bin.path("args") << "'\n";
        ::chmod(launcher.c_str(), 0755);
        const QByteArray savedPath = qgetenv("PATH");
        qputenv("PATH", QByteArray::fromStdString(bin.root()) + ":" + savedPath);
        auto form = Scanned(true);
        const NodeId top = form->Tree().TopLevel(0);
        const auto args = [&] {
            std::ifstream in(bin.path("args"));
            return std::string{std::istreambuf_iterator<char>(in), {}};
        };
        form->OpenRow(RowNamed(*form, top, "big"));
        QTRY_COMPARE(args(), std::string("file:///m/big"));
        form->OpenRow(RowNamed(*form, top, "n\xff"));  // a file row: its folder
        QTRY_COMPARE(args(), std::string("file:///m"));
        qputenv("PATH", savedPath);
    }

    // The menu opens where a user's right-click or menu key opens it, on that row.
    void menuOpensOnTheRow() {
        auto form = Scanned(false);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->treeView->expand(Top(*form));
        const QModelIndex second = form->Model()->index(1, 0, Top(*form));
        const QPoint at = form->treeView->visualRect(second).center();
        QContextMenuEvent click(QContextMenuEvent::Mouse, at,
                                form->treeView->viewport()->mapToGlobal(at));
        QApplication::sendEvent(form->treeView->viewport(), &click);
        QVERIFY(form->RowMenu() != nullptr);
        QTRY_VERIFY(form->RowMenu()->isVisible());
        QCOMPARE(form->treeView->currentIndex(), second);
        const QStringList texts = [&] {
            QStringList t;
            for (QAction* a : form->RowMenu()->actions())
                if (!a->isSeparator()) t << a->text();
            return t;
        }();
        QCOMPARE(
            texts,
            (QStringList{"&Open", "&Copy path", "Copy as te&xt", "Show &map", "Stat&istics...",
                         "Disco&ver", "&Save scan as...", "Compare this scan &with a saved one...",
                         "&Rescan this directory", "Move to &Trash...", "Excl&ude this directory",
                         "Vi&ew", "How the next Start cou&nts"}));
        // The settings, in the two submenus.
        const auto itemsOf = [&](const char* name) {
            QStringList t;
            if (auto* menu = form->RowMenu()->findChild<QMenu*>(QString::fromLatin1(name)))
                for (QAction* a : menu->actions())
                    if (!a->isSeparator()) t << a->text();
            return t;
        };
        QCOMPARE(itemsOf("ViewMenu"),
                 (QStringList{"&Largest first", "Sizes in &KiB, MiB, GiB", "&Files column",
                              "&Newest column", "&Owner column", "Order &by"}));
        QCOMPARE(
            itemsOf("CountingMenu"),
            (QStringList{"&Count everything, as du does", "Count &hard links once",
                         "Space on &disk", "&Enter dot directories", "Enter other file s&ystems",
                         kSharedSpaceItem, "&Age of files...", "E&xclude..."}));
        form->RowMenu()->close();
        QTRY_VERIFY(form->RowMenu() == nullptr || !form->RowMenu()->isVisible());
        // The keyboard's menu key and Shift+F10, to the tree that has the focus: on the
        // current row.
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        form->treeView->setFocus();
        QCOMPARE(QApplication::focusWidget(), form->treeView);
        for (const auto& [key, mods] :
             {std::pair{Qt::Key_Menu, Qt::NoModifier}, std::pair{Qt::Key_F10, Qt::ShiftModifier}}) {
            form->treeView->setFocus();
            QTest::keyClick(QApplication::focusWidget(), key, mods);
            QTRY_VERIFY(form->RowMenu() != nullptr && form->RowMenu()->isVisible());
            QCOMPARE(form->treeView->currentIndex(), second);
            form->RowMenu()->close();
            QTRY_VERIFY(form->RowMenu() == nullptr || !form->RowMenu()->isVisible());
        }
    }

    // Largest first: children by size, the summary row last; off gives back the walk's
    // order; the choice is remembered apart from "Options".
    void largestFirstOrdersAndRestores() {
        auto form = Scanned(false);
        const QStringList walk = Rows(*form, Top(*form));
        QCOMPARE(walk, (QStringList{"BIG 5 001", "A 10", "<2 files> 100"}));
        form->treeView->expand(Top(*form));
        form->SetLargestFirst(true);
        QCOMPARE(Rows(*form, Top(*form)), (QStringList{"BIG 5 001", "A 10", "<2 files> 100"}));
        QVERIFY(form->treeView->isExpanded(Top(*form)));  // the view keeps what was open
        auto files = Scanned(true);
        files->SetLargestFirst(true);
        QCOMPARE(Rows(*files, Top(*files)),
                 (QStringList{"BIG 5 001", kOddName + " 70", "x.txt 30", "A 10"}));
        files->SetLargestFirst(false);
        QCOMPARE(Rows(*files, Top(*files)),
                 (QStringList{"BIG 5 001", "A 10", kOddName + " 70", "x.txt 30"}));
        files->SetLargestFirst(true);
        MainWindow next;  // remembered for the next run, in a group of its own
        QVERIFY(next.Model()->LargestFirst());
        QSettings store(QSettings::NativeFormat, QSettings::UserScope,
                        QStringLiteral("Kestrin Software"), QStringLiteral("Wendle2"));
        QCOMPARE(store.value(QStringLiteral("View/LargestFirst")).toString(), QStringLiteral("1"));
        QVERIFY(!store.childKeys().contains(QStringLiteral("LargestFirst")));
    }

    // "Sizes in KiB, MiB, GiB" by its key in the row menu: the rows, the selection's
    // total and the map read so at once, without a new scan; remembered in "View"; off
    // gives the counted bytes back.
    void humanUnitsFromTheMenu() {
        auto form = Scanned(false);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        form->treeView->setFocus();
        QVERIFY(testing::RowMenuKeys(*form, "ek"));
        QVERIFY(form->HumanUnits());
        QCOMPARE(Rows(*form, Top(*form)),
                 (QStringList{"BIG 4.9 KiB", "A 10 B", "<2 files> 100 B"}));
        form->treeView->expand(Top(*form));
        QItemSelectionModel* selection = form->treeView->selectionModel();
        selection->clearSelection();
        for (int r = 0; r < 2; ++r)
            selection->select(form->Model()->index(r, 0, Top(*form)),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QCOMPARE(form->selectionText->text(), QStringLiteral("2 selected: 4.9 KiB"));
        MainWindow next;
        QVERIFY(next.HumanUnits());
        QSettings store(QSettings::NativeFormat, QSettings::UserScope,
                        QStringLiteral("Kestrin Software"), QStringLiteral("Wendle2"));
        QCOMPARE(store.value(QStringLiteral("View/HumanUnits")).toString(), QStringLiteral("1"));
        form->SetHumanUnits(false);
        QCOMPARE(Rows(*form, Top(*form)), (QStringList{"BIG 5 001", "A 10", "<2 files> 100"}));
        QCOMPARE(form->selectionText->text(), QStringLiteral("2 selected: 5 011"));
    }

#ifndef _WIN32  // links, blocks and mounts as POSIX has them
    // "Count hard links once", "Space on disk", "Enter dot directories" and "Enter other
    // file systems", chosen in the row menu with their keys: the next Start counts so,
    // and the choice is remembered in "View". A mount point not entered is marked.
    void countingChoicesFromTheMenu() {
        TempTree t;
        t.dir("base/a");
        t.dir("base/b");
        t.file("base/a/f", 10000);
        QCOMPARE(::link(t.path("base/a/f").c_str(), t.path("base/b/g").c_str()), 0);
        t.file("base/sparse", 1 << 30);
        t.dir("base/.cache");
        t.file("base/.cache/c", 100);
        t.dir("base/mnt");
        const bool mounted =
            ::mount("tmpfs", t.path("base/mnt").c_str(), "tmpfs", 0, "size=1m") == 0;
        struct Unmount {
            std::string at;
            ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
        } unmount{mounted ? t.path("base/mnt") : std::string("/nonexistent")};
        if (mounted) t.file("base/mnt/m", 3);
        struct stat st {};
        ::stat(t.path("base/a/f").c_str(), &st);
        const std::int64_t onDisk = static_cast<std::int64_t>(st.st_blocks) * 512;
        MainWindow form;
        form.baseDirEdit->setText(QString::fromStdString(t.path("base")));
        form.displayKbBox->setChecked(false);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTest::mouseClick(form.startButton, Qt::LeftButton);
        QCOMPARE(form.Tree().Size(form.Tree().TopLevel(0)), std::int64_t{20000 + (1 << 30)});
        const auto hasDotRow = [&form] {
            const ResultTree& tree = form.Tree();
            const NodeId top = tree.TopLevel(0);
            for (std::size_t i = 0; i < tree.ChildCount(top); ++i)
                if (tree.Name(tree.Child(top, i)) == ".cache") return true;
            return false;
        };
        QVERIFY(!hasDotRow());
        const auto mountRow = [&form] {
            return form.Model()->match(form.Model()->index(0, 0), Qt::DisplayRole,
                                       QStringLiteral("MNT"), 1,
                                       Qt::MatchStartsWith | Qt::MatchRecursive);
        };
        if (mounted) {
            const QModelIndexList found = mountRow();
            QCOMPARE(found.size(), 1);
            QVERIFY(found.first()
                        .data(Qt::ToolTipRole)
                        .toString()
                        .contains(QStringLiteral("Another file system is mounted here")));
            QVERIFY(!found.first().data(Qt::DecorationRole).isNull());
        }
        for (const char key : {'h', 'd', 'e', 'y'}) {
            form.treeView->setFocus();
            QVERIFY(testing::RowMenuKeys(form, std::string("n") + key));
        }
        QVERIFY(form.LinksOnce());
        QVERIFY(form.DiskUsage());
        QVERIFY(form.DotDirs());
        QSettings store(QSettings::NativeFormat, QSettings::UserScope,
                        QStringLiteral("Kestrin Software"), QStringLiteral("Wendle2"));
        QCOMPARE(store.value(QStringLiteral("View/LinksOnce")).toString(), QStringLiteral("1"));
        QCOMPARE(store.value(QStringLiteral("View/DiskUsage")).toString(), QStringLiteral("1"));
        QCOMPARE(store.value(QStringLiteral("View/DotDirs")).toString(), QStringLiteral("1"));
        QCOMPARE(store.value(QStringLiteral("View/CrossMounts")).toString(), QStringLiteral("1"));
        QTest::mouseClick(form.startButton, Qt::LeftButton);
        QVERIFY(hasDotRow());
        if (mounted) QVERIFY(mountRow().first().data(Qt::ToolTipRole).isNull());
        // One of the two links, by its blocks; the sparse file occupies (almost) nothing.
        QVERIFY(form.Tree().Size(form.Tree().TopLevel(0)) < onDisk + 65536);
        QVERIFY(form.Tree().Size(form.Tree().TopLevel(0)) >= onDisk);
        MainWindow next;
        QVERIFY(next.LinksOnce() && next.DiskUsage() && next.DotDirs() && next.CrossMounts());
    }
#endif

    // The map shows the directory; a click on a tile selects and reveals its row; a
    // double-click zooms in, Backspace goes up; a new Start closes it.
    void mapClickSelectsTheRow() {
        auto form = Scanned(true);
        const ResultTree& tree = form->Tree();
        const NodeId top = tree.TopLevel(0);
        const NodeId big = RowNamed(*form, top, "big");
        const NodeId huge = RowNamed(*form, big, "huge.png");
        MapWindow* map = form->ShowMap(top);
        QVERIFY(map != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(map));
        QCOMPARE(map->windowTitle(), "Map of " + testing::Shown(*form, "/m"));
        MapView* view = map->View();
        const QRectF tile = view->RectOf(huge);
        QVERIFY(!tile.isEmpty());
        QCOMPARE(view->RowAt(tile.center()), huge);
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, tile.center().toPoint());
        QCOMPARE(form->treeView->currentIndex(), form->Model()->IndexOf(huge));
        QVERIFY(form->treeView->isExpanded(form->Model()->IndexOf(big)));
        QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, tile.center().toPoint());
        QCOMPARE(view->Root(), big);
        QCOMPARE(map->windowTitle(), "Map of " + testing::Shown(*form, "/m/big"));
        QTest::keyClick(view, Qt::Key_Backspace);
        QCOMPARE(view->Root(), top);
        QPointer<MapWindow> alive(map);
        form->startButton->click();
        QTRY_VERIFY(alive.isNull());
        // Escape closes it, as it closes the report windows.
        MapWindow* again = form->ShowMap(top);
        QVERIFY(QTest::qWaitForWindowActive(again));
        QPointer<MapWindow> open(again);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(open.isNull() || !open->isVisible());
    }

    // Without file rows the files cannot be coloured by kind: the legend says so and how
    // to get them, and lists no kinds; with them it lists the kinds and says nothing.
    void withoutFileRowsTheLegendSaysWhy() {
        for (const bool fileNames : {false, true}) {
            auto form = Scanned(fileNames);
            MapWindow* map = form->ShowMap(form->Tree().TopLevel(0));
            QVERIFY(map != nullptr);
            auto* note = map->findChild<QLabel*>(QStringLiteral("noKindsNote"));
            QCOMPARE(note != nullptr, !fileNames);
            if (note != nullptr)
                QVERIFY(note->text().contains(QStringLiteral("Tick \"Filenames\"")));
            bool kinds = false;
            for (const QLabel* label : map->findChildren<QLabel*>())
                kinds = kinds || label->text() == QStringLiteral("Images");
            QCOMPARE(kinds, fileNames);
            map->close();
        }
    }
};

// Provides main() and runs the private slots. The helpers above them are not slots, so they are
// not taken for tests.
QTEST_MAIN(MapTest)
#include "map_test.moc"
