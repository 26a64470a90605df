// browse_bench [ROWS]: what each key of the terminal browser costs its view over a
// result tree of about ROWS rows (default 5,000,000; benchtree.h), and opening a
// directory of 100,000 entries, in each order. Prints the best of five runs of each,
// in milliseconds; the drawing itself is one screen of rows whatever the tree holds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "bench/benchtree.h"
#include "engine/browseview.h"
#include "engine/resulttree.h"

namespace {

using namespace olvo;

void Time(const char* what, const std::function<void()>& run) {
    double best = 1e18;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, bench::MsSince(start));
    }
    std::printf("%-46s %8.2f ms\n", what, best);
}

}  // namespace

int main(int argc, char** argv) {
    const long rows = argc > 1 ? std::atol(argv[1]) : 5000000;
    ResultTree tree;
    const auto built = std::chrono::steady_clock::now();
    bench::BuildBenchTree(tree, rows);
    std::printf("%zu rows built in %.0f ms\n", tree.RowCount(), bench::MsSince(built));

    BrowseView v(tree);
    v.SetHeight(21);  // 80x24
    Time("open the top (500 directories)", [&] { v.Reset(); });
    Time("down one", [&] { v.Move(1); });
    Time("page down", [&] { v.PageDown(); });
    Time("end, home", [&] {
        v.End();
        v.Home();
    });
    Time("into a directory of 500, and back", [&] {
        v.Enter();
        v.Leave();
    });
    Time("order the top by name", [&] { v.SortBy(BrowseKey::Name); });
    Time("order the top by files", [&] { v.SortBy(BrowseKey::Files); });
    Time("order the top by newest", [&] { v.SortBy(BrowseKey::Newest); });
    v.SetOrder(BrowseKey::Size, false);
    Time("mark, and unmark", [&] {
        v.ToggleMark();
        v.Move(-1);
        v.ToggleMark();
        v.Move(-1);
    });
    // Find goes in steps of 100,000 rows, the browser reading keys between them.
    Time("a step of find (100,000 rows, part of a name)", [&] {
        v.StartFind("no-such-name");
        (void)v.FindStep(100000);
    });
    Time("a step of find (100,000 rows, a mask)", [&] {
        v.StartFind("*.nothing");
        (void)v.FindStep(100000);
    });
    Time("find to the first match (image-42)", [&] { v.Find("image-42"); });
    Time("the next match", [&] { v.FindNext(); });
    Time("find through all 5,000,000 rows (no match)", [&] { v.Find("no-such-name"); });
    Time("units", [&] { v.NextUnits(); });

    // One directory of 100,000 files.
    ResultTree wide;
    const NodeId top = wide.InsertDirectory(kNoNode);
    char name[64];
    for (int f = 0; f < 100000; ++f) {
        std::snprintf(name, sizeof name, "file-%06d.dat", (f * 7919) % 100000);
        const NodeId row =
            wide.AppendFile(top, name, TNodeData{attr::Archive, 1000 + (f * 31) % 9973});
        wide.SetFileTime(row, 1200000000 + (static_cast<std::int64_t>(f) * 7919) % 630000000);
    }
    wide.FinishDirectory(top, "/wide", TNodeData{attr::Directory, 0});
    BrowseView w(wide);
    for (const auto& [key, what] :
         {std::pair{BrowseKey::Size, "open 100,000 entries, largest first"},
          std::pair{BrowseKey::Name, "open 100,000 entries, by name"},
          std::pair{BrowseKey::Newest, "open 100,000 entries, newest first"}}) {
        w.SetOrder(key, false);
        Time(what, [&] { w.Reset(); });
    }
    w.SetOrder(BrowseKey::Size, false);
    Time("order 100,000 entries by name", [&] { w.SortBy(BrowseKey::Name); });
    Time("end of 100,000 entries", [&] { w.End(); });
    return 0;
}
