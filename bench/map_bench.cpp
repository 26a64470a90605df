// map_bench DIR: the cost of the tree's additions on a real scan with file rows:
// switching "Largest first" on and off, and the map's first layout and paint at
// 1000 x 700 pixels. Run offscreen: QT_QPA_PLATFORM=offscreen build/bench/map_bench DIR
#include <QApplication>
#include <QImage>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "engine/scandirectory.h"
#include "platform/pathexpand.h"
#include "platform/readaheadlister.h"
#include "ui/MapWindow.h"
#include "ui/ResultModel.h"

namespace {

// Scans a directory into a result tree with a host that asks for file names and ignores progress,
// then times the window's model and map over the finished tree. The scan itself is not timed. The
// model and the view refer to the same tree, which must therefore be filled before either is made.
class Host final : public olvo::ScanHost {
public:
    void DirectoryEntered(std::string_view) override {}
    void BeforeEntry() override {}
    bool FileNamesOn() override { return true; }
    bool FileNamesFixed() const override { return true; }
};

double Ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    // Made before argc is tested, since Qt takes its own options out of argc and argv; what is
    // left in argv[1] is DIR.
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: map_bench DIR\n");
        return 2;
    }
    using namespace olvo;
    TScanOptions options = MakeScanOptions({.hiddenFiles = true, .hiddenDirs = true});
    TWild wild;
    ResultTree tree;
    Host host;
    const auto lister = MakeScanLister(kAutoJobs, DescentTest(options));
    // Stays false, so the scan runs to its end.
    const std::atomic<bool> abort{false};
    ScanContext ctx{options, wild, *lister, tree, host, abort};
    ScanDirectory(ExpandFileName(argv[1]), kNoNode, attr::Directory, ctx);

    const Comparison none;
    const SharedSpace unshared;
    ui::ResultModel model(tree, none, unshared);
    auto t = std::chrono::steady_clock::now();
    model.SetLargestFirst(true);
    const double on = Ms(t);
    t = std::chrono::steady_clock::now();
    // Timed from the sorted state the call above left, so the two must keep this order.
    model.SetLargestFirst(false);
    const double off = Ms(t);

    ui::MapView view(tree, tree.TopLevel(0));
    view.resize(1000, 700);
    // Allocated before the clock starts, to keep its cost out of the paint time.
    QImage image(1000, 700, QImage::Format_RGB32);
    t = std::chrono::steady_clock::now();
    view.render(&image);
    const double paint = Ms(t);
    std::printf(
        "%zu rows: largest first on %.1f ms, off %.1f ms; map layout and first paint "
        "%.1f ms (%zu tiles)\n",
        tree.RowCount(), on, off, paint, view.TileCount());
    return 0;
}
