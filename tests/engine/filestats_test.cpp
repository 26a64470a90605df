// The queries over a tree's files: quartiles at their ranks, ties in the order shown,
// files without a time never among the newest or oldest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/filestats.h"
#include "engine/resulttree.h"

using namespace olvo;

namespace {

// One directory of files with these sizes and times (kNoTime: none).
NodeId Files(ResultTree& tree, const std::vector<std::int64_t>& sizes,
             const std::vector<std::int64_t>& times = {}) {
    const NodeId top = tree.InsertDirectory(kNoNode);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const NodeId f = tree.AppendFile(top, "f" + std::to_string(i), {attr::Archive, sizes[i]});
        if (i < times.size()) tree.SetFileTime(f, times[i]);
    }
    tree.FinishDirectory(top, "/t", {attr::Directory, 0});
    return top;
}

}  // namespace

TEST(FileStats, QuartilesAreTheSizesAtTheirRanks) {
    const struct {
        std::vector<std::int64_t> sizes;
        std::int64_t min, q1, median, q3, max;
    } cases[] = {
        {{7}, 7, 7, 7, 7, 7},
        {{9, 1}, 1, 1, 1, 9, 9},
        {{50, 10, 40, 20, 30}, 10, 20, 30, 40, 50},
        {{0, 5, 100, 700, 3000, 70000}, 0, 5, 100, 3000, 70000},
        {{4, 4, 4, 1, 4, 4, 4, 4}, 1, 4, 4, 4, 4},
    };
    for (const auto& c : cases) {
        ResultTree tree;
        Files(tree, c.sizes);
        const SizeHistogram h = SizesOf(tree, kNoNode);
        EXPECT_EQ(h.files, c.sizes.size());
        EXPECT_EQ((std::vector<std::int64_t>{h.min, h.q1, h.median, h.q3, h.max}),
                  (std::vector<std::int64_t>{c.min, c.q1, c.median, c.q3, c.max}))
            << c.sizes.size();
    }
    ResultTree tree;
    Files(tree, {0, 1, 2, 3, 4, 1024, 1LL << 62});
    const SizeHistogram h = SizesOf(tree, kNoNode);
    EXPECT_EQ(h.count[0], 1u);  // empty
    EXPECT_EQ(h.count[1], 1u);  // 1
    EXPECT_EQ(h.count[2], 2u);  // 2 and 3
    EXPECT_EQ(h.count[3], 1u);  // 4 to 7
    EXPECT_EQ(h.count[11], 1u);
    EXPECT_EQ(h.count[63], 1u);
}

TEST(FileStats, TopFilesKeepTheOrderShownForTiesAndPassByFilesWithoutATime) {
    ResultTree tree;
    const NodeId top = Files(tree, {5, 9, 5, 1}, {300, kNoTime, 100, 300});
    const auto names = [&](const std::vector<NodeId>& ids) {
        std::string out;
        for (const NodeId id : ids) out += std::string(tree.Name(id)) + " ";
        return out;
    };
    EXPECT_EQ(names(TopFiles(tree, top, 3, FileRank::Largest)), "f1 f0 f2 ");
    EXPECT_EQ(names(TopFiles(tree, top, 10, FileRank::Newest)), "f0 f3 f2 ");
    EXPECT_EQ(names(TopFiles(tree, top, 2, FileRank::Oldest)), "f2 f0 ");
    EXPECT_EQ(names(TopFiles(tree, top, 0, FileRank::Largest)), "");
}
