// find_bench [ROWS]: the time of a find over a result tree of about ROWS rows (default
// 5,000,000), built in memory as a scan with file names builds it (benchtree.h). Prints
// the build time and, for a part of a name, a mask and a pattern that matches nothing,
// the time FindRows takes and what it found; then the queries over its files: the 100 largest,
// newest and oldest, the size histogram, the ages, the Statistics window's report, and each
// directory's rows by newest (the best of three each).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/benchtree.h"
#include "engine/ages.h"
#include "engine/filereport.h"
#include "engine/filestats.h"
#include "engine/findrows.h"
#include "engine/resulttree.h"
#include "engine/roworder.h"

int main(int argc, char** argv) {
    using namespace olvo;
    const long rows = argc > 1 ? std::atol(argv[1]) : 5000000;
    ResultTree tree;
    const auto built = std::chrono::steady_clock::now();
    bench::BuildBenchTree(tree, rows);
    std::printf("%zu rows built in %.0f ms\n", tree.RowCount(), bench::MsSince(built));
    for (const char* pattern : {"image-42", "*.iso", "no-such-name"}) {
        double best = 1e18;
        std::size_t found = 0;
        for (int run = 0; run < 3; ++run) {
            const auto start = std::chrono::steady_clock::now();
            found = FindRows(tree, kNoNode, RowFinder(pattern)).size();
            best = std::min(best, bench::MsSince(start));
        }
        std::printf("find %-14s %8zu found in %7.1f ms\n", pattern, found, best);
    }
    const auto time = [](const char* what, const auto& run) {
        double best = 1e18;
        for (int i = 0; i < 3; ++i) {
            const auto start = std::chrono::steady_clock::now();
            run();
            best = std::min(best, bench::MsSince(start));
        }
        std::printf("%-34s %7.1f ms\n", what, best);
    };
    time("100 largest files", [&] { (void)TopFiles(tree, kNoNode, 100, FileRank::Largest); });
    time("100 newest files", [&] { (void)TopFiles(tree, kNoNode, 100, FileRank::Newest); });
    time("100 oldest files", [&] { (void)TopFiles(tree, kNoNode, 100, FileRank::Oldest); });
    time("size histogram and quartiles", [&] { (void)SizesOf(tree, kNoNode); });
    time("ages by year and month", [&] { (void)AgesOf(tree, kNoNode, NowSeconds()); });
    // The Statistics window's report: the classifier is asked once a kind of name, so
    // a stand-in that names the type by its key costs what the system's would.
    time("statistics report (types, sizes, ages)", [&] {
        (void)MakeFileReport(
            tree, kNoNode,
            [](std::string_view name) {
                return FileKind{TypeKey(name), "", "Other"};
            },
            NowSeconds());
    });
    time("each directory's rows by newest", [&] {
        RowOrder order;
        SortByKey(order, tree, RowKey::Newest, false);
    });
    return 0;
}
