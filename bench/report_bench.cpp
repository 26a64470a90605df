// report_bench [ROWS]: the time from a click on Statistics or a Discover list to the
// window painted, on a result tree of about ROWS rows with file rows (default
// 5,000,000; benchtree.h): the query (the report with the system's MIME database, or
// the 100 largest files) and the window's making and first paint, each the best of
// three. Run offscreen: QT_QPA_PLATFORM=offscreen build/bench/report_bench
#include <QApplication>
#include <QPixmap>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench/benchtree.h"
#include "engine/ages.h"
#include "engine/filereport.h"
#include "platform/filekinds.h"
#include "ui/DiscoverWindow.h"
#include "ui/StatisticsWindow.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    using namespace olvo;
    const long rows = argc > 1 ? std::atol(argv[1]) : 5000000;
    ResultTree tree;
    bench::BuildBenchTree(tree, rows);
    std::printf("%zu rows\n", tree.RowCount());
    const NodeId top = tree.TopLevel(0);
    const ui::DisplayUnits units{true, 1024};
    const auto best = [](const char* what, const auto& run) {
        double query = 1e18, window = 1e18;
        for (int i = 0; i < 3; ++i) {
            const auto start = std::chrono::steady_clock::now();
            auto made = run();  // the query; returns what makes and paints the window
            const double q = bench::MsSince(start);
            made();
            query = std::min(query, q);
            window = std::min(window, bench::MsSince(start) - q);
        }
        std::printf("%-22s query %7.1f ms, window %6.1f ms, together %7.1f ms\n", what, query,
                    window, query + window);
    };
    best("Statistics", [&] {
        auto report = std::make_shared<FileReport>(
            MakeFileReport(tree, top, KindOfName, NowSeconds(), ui::StatisticsWindow::kListed));
        return [report, units] {
            ui::StatisticsWindow w(std::move(*report), units, QString());
            w.show();
            (void)w.grab();  // laid out and painted
        };
    });
    best("Discover: largest 100", [&] {
        auto files = std::make_shared<std::vector<ListedFile>>();
        for (const NodeId f : TopFiles(tree, top, 100, FileRank::Largest))
            files->push_back(ListedFile{tree.FullPath(f), tree.Size(f), tree.Time(f)});
        return [files, units] {
            ui::DiscoverWindow w(QStringLiteral("Largest files"), QString(), QString(), *files,
                                 units);
            w.show();
            (void)w.grab();
        };
    });
    return 0;
}
