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

// Kinds are asked for once a key: an extension (with a short word before it), or a
// whole name without one; lines add up by type, the most space first.
TEST(FileStats, TypesAreAskedOnceAKeyAndAddUpByType) {
    const struct {
        const char* name;
        const char* key;
    } keys[] = {{"a.PNG", "png"},
                {"b.tar.gz", "tar.gz"},
                {"report.2024.pdf", "pdf"},
                {"Makefile", std::string_view("\0makefile", 9).data()},
                {".bashrc", std::string_view("\0.bashrc", 8).data()},
                {"x.", std::string_view("\0x.", 3).data()},
                {"lib.so.6", "so.6"},
                {"libz.so.1.2.13", "so.1.2.13"},
                {"ls.1", "1"},
                {"pkg.tar.zst", "tar.zst"}};
    for (const auto& k : keys) {
        const std::string expected = k.key[0] == 0 ? std::string(1, '\0') + (k.key + 1) : k.key;
        EXPECT_EQ(TypeKey(k.name), expected) << k.name;
    }
    ResultTree tree;
    const NodeId top = Files(tree, {10, 20, 5, 7, 1000});
    // f0..f4 by name; the classifier is told names: give every one a kind by its digit.
    std::vector<std::string> asked;
    const auto lines = TypesOf(tree, top, [&](std::string_view name) {
        asked.emplace_back(name);
        const bool odd = (name.back() - '0') % 2 == 1;
        return FileKind{odd ? "odd/x" : "even/x", "", odd ? "Odd" : "Even"};
    });
    EXPECT_EQ(asked.size(), 5u);  // five names without an extension: five keys
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].kind.type, "even/x");  // f0, f2, f4: 1015 bytes
    EXPECT_EQ(lines[0].files, 3u);
    EXPECT_EQ(lines[0].bytes, 1015);
    EXPECT_EQ(lines[1].bytes, 27);
}
