// The queries over a tree's files: quartiles at their ranks, ties in the order shown,
// files without a time never among the newest or oldest.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/filereport.h"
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
    Files(tree, {0, 1, 2, 3, 4, 1024, 1LL << 62, INT64_MAX});
    const SizeHistogram h = SizesOf(tree, kNoNode);
    EXPECT_EQ(h.count[0], 1u);  // empty
    EXPECT_EQ(h.count[1], 1u);  // 1
    EXPECT_EQ(h.count[2], 2u);  // 2 and 3
    EXPECT_EQ(h.count[3], 1u);  // 4 to 7
    EXPECT_EQ(h.count[11], 1u);
    EXPECT_EQ(h.count[63], 2u);  // up to the largest size
    EXPECT_EQ(h.max, INT64_MAX);
    // The buckets' bounds, the top one's too, without overflow.
    EXPECT_EQ(SizeHistogram::From(3), 4);
    EXPECT_EQ(SizeHistogram::To(3), 7);
    EXPECT_EQ(SizeHistogram::From(63), 1LL << 62);
    EXPECT_EQ(SizeHistogram::To(63), INT64_MAX);
    EXPECT_EQ(SizeHistogram::To(64), INT64_MAX);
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

// The Statistics window's report, against the queries above and the test's own sums:
// a tree of nested directories with files of four kinds, sizes over many buckets with
// many equal ones (quartiles that share a bucket), checked for every kind.
TEST(FileStats, ReportAgreesWithTheQueriesForEveryType) {
    ResultTree tree;
    const char* exts[] = {".iso", ".txt", ".png", ""};
    const NodeId top = tree.InsertDirectory(kNoNode);
    unsigned seed = 7;
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    std::vector<NodeId> dirs;
    int made = 0;
    const auto addFiles = [&](NodeId dir) {
        for (int f = 0; f < 40; ++f) {
            const std::int64_t size = (next() % 5 == 0) ? 4096 : std::int64_t{1} << (next() % 24);
            const std::string name = "f" + std::to_string(f) + exts[next() % 4];
            const NodeId row = tree.AppendFile(dir, name, {attr::Archive, size + next() % 3});
            tree.SetFileTime(row, f % 7 == 0 ? kNoTime : 1500000000 + next() * 5000);
        }
        tree.FinishDirectory(dir, "d" + std::to_string(made++), {attr::Directory, 0});
        dirs.push_back(dir);
    };
    for (int d = 0; d < 4; ++d) {
        const NodeId dir = tree.InsertDirectory(top);
        for (int s = 0; s < 2; ++s) addFiles(tree.InsertDirectory(dir));
        addFiles(dir);
    }
    tree.FinishDirectory(top, "/t", {attr::Directory, 0});

    const auto kindOf = [](std::string_view name) {
        const std::string key = TypeKey(name);
        return FileKind{key[0] == '\0' ? "none" : key, "", "C"};
    };
    const std::int64_t now = 1700000000;
    const FileReport report = MakeFileReport(tree, top, kindOf, now, 5);
    EXPECT_EQ(report.top, "/t");
    const auto same = [](const SizeHistogram& a, const SizeHistogram& b) {
        return std::equal(std::begin(a.count), std::end(a.count), std::begin(b.count)) &&
               std::equal(std::begin(a.bytes), std::end(a.bytes), std::begin(b.bytes)) &&
               a.files == b.files && a.min == b.min && a.q1 == b.q1 && a.median == b.median &&
               a.q3 == b.q3 && a.max == b.max;
    };
    EXPECT_TRUE(same(report.sizes, SizesOf(tree, top)));
    EXPECT_EQ(report.files, 480u);
    const auto ages = AgesOf(tree, top, now);
    ASSERT_EQ(report.ages.size(), ages.size());
    const auto lines = TypesOf(tree, top, kindOf);
    ASSERT_EQ(report.types.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const TypeReport& type = report.types[i];
        const std::string& name = lines[i].kind.type;
        SCOPED_TRACE(name);
        EXPECT_EQ(type.line.kind.type, name);
        EXPECT_EQ(type.line.files, lines[i].files);
        EXPECT_EQ(type.line.bytes, lines[i].bytes);
        const auto ofType = [&](NodeId id) { return kindOf(tree.Name(id)).type == name; };
        EXPECT_TRUE(same(type.sizes, SizesOf(tree, top, ofType)));
        // The reference: every file of the type in the order shown, and each
        // directory's sum in the order first met.
        std::vector<NodeId> files;
        std::vector<std::pair<NodeId, std::int64_t>> held;
        ForEachFile(tree, top, [&](NodeId id) {
            if (!ofType(id)) return;
            files.push_back(id);
            const NodeId dir = tree.Parent(id);
            auto it =
                std::find_if(held.begin(), held.end(), [&](auto& h) { return h.first == dir; });
            if (it == held.end()) held.emplace_back(dir, 0), it = held.end() - 1;
            it->second += tree.Size(id);
        });
        std::stable_sort(files.begin(), files.end(),
                         [&](NodeId a, NodeId b) { return tree.Size(a) > tree.Size(b); });
        std::stable_sort(held.begin(), held.end(),
                         [](auto& a, auto& b) { return a.second > b.second; });
        // This classifier names one extension a type (or none: the names without one).
        ASSERT_EQ(type.extensions.size(), 1u);
        EXPECT_EQ(type.extensions[0].extension, name == "none" ? "" : name);
        EXPECT_EQ(type.extensions[0].files, type.line.files);
        ASSERT_EQ(type.largest.size(), 5u);
        ASSERT_EQ(type.holders.size(), 5u);
        for (std::size_t k = 0; k < 5; ++k) {
            EXPECT_EQ(type.largest[k].path, tree.FullPath(files[k]));
            EXPECT_EQ(type.largest[k].bytes, tree.Size(files[k]));
            EXPECT_EQ(type.largest[k].time, tree.Time(files[k]));
            EXPECT_EQ(type.holders[k].path, tree.FullPath(held[k].first));
            EXPECT_EQ(type.holders[k].bytes, held[k].second);
        }
    }
    // One type of many extensions: the most space first, past kMaxExtensions added up.
    ResultTree many;
    std::vector<std::int64_t> sizes;
    const NodeId manyTop = many.InsertDirectory(kNoNode);
    for (std::size_t i = 0; i < kMaxExtensions + 3; ++i)
        many.AppendFile(manyTop, "f.e" + std::to_string(i), {attr::Archive, 10 + std::int64_t(i)});
    many.AppendFile(manyTop, "README", {attr::Archive, 1000});
    many.AppendFile(manyTop, "Makefile", {attr::Archive, 1});
    many.FinishDirectory(manyTop, "/m", {attr::Directory, 0});
    const FileReport one = MakeFileReport(
        many, kNoNode,
        [](std::string_view) {
            return FileKind{"one", "", "C"};
        },
        now);
    ASSERT_EQ(one.types.size(), 1u);
    const TypeReport& only = one.types[0];
    ASSERT_EQ(only.extensions.size(), kMaxExtensions);
    EXPECT_EQ(only.extensions[0].extension, "");  // README and Makefile
    EXPECT_EQ(only.extensions[0].files, 2u);
    EXPECT_EQ(only.extensions[0].bytes, 1001);
    EXPECT_EQ(only.extensions[1].extension, "e52");
    EXPECT_EQ(only.moreExtensions, 4u);  // e0 to e3
    EXPECT_EQ(only.otherExtensions.files, 4u);
    EXPECT_EQ(only.otherExtensions.bytes, 10 + 11 + 12 + 13);
    const FileReport none = MakeFileReport(tree, dirs[2], kindOf, now, 0);
    EXPECT_EQ(none.top, "/t/d2");
    EXPECT_TRUE(none.types.front().largest.empty());
}

// A row is found again by its path: exactly, or the deepest row on the way (a file's
// directory when the scan kept no file rows); never through a gone row, nor through a
// top-level row whose path only begins like it.
TEST(FileStats, RowsAreFoundAgainByTheirPaths) {
    ResultTree tree;
    const NodeId other = tree.InsertDirectory(kNoNode);
    tree.FinishDirectory(other, "/tx", {attr::Directory, 0});
    const NodeId top = tree.InsertDirectory(kNoNode);
    const NodeId sub = tree.InsertDirectory(top);
    const NodeId file = tree.AppendFile(sub, "a b.txt", {attr::Archive, 5});
    tree.AppendSummary(sub, 1, 5);
    tree.FinishDirectory(sub, "sub", {attr::Directory, 0});
    tree.FinishDirectory(top, "/t/", {attr::Directory, 0});
    const GoneRow gone[] = {{RowKind::Directory, attr::Directory, "old"}};
    tree.AddGone(top, gone);
    const struct {
        const char* path;
        NodeId row;
    } cases[] = {
        {"/t", top},
        {"/t/sub", sub},
        {"/t/sub/a b.txt", file},
        {"/t/sub/", sub},
        {"/t/sub/gone.txt", sub},
        {"/t/old/x", top},
        {"/tx", other},
        {"/txt", kNoNode},
        {"/", kNoNode},
        {"/t//sub", sub},
        {"", kNoNode},
    };
    for (const auto& c : cases) EXPECT_EQ(RowOfPath(tree, c.path), c.row) << c.path;

    // Two top-level rows of one path (two dumps): the preferred one wins.
    ResultTree twice;
    NodeId rows[2];
    for (NodeId& r : rows) {
        r = twice.InsertDirectory(kNoNode);
        twice.FinishDirectory(r, "/d", {attr::Directory, 0});
    }
    EXPECT_EQ(RowOfPath(twice, "/d", 0), twice.TopLevel(0));
    EXPECT_EQ(RowOfPath(twice, "/d", 1), twice.TopLevel(1));
    EXPECT_EQ(RowOfPath(twice, "/d", 7), twice.TopLevel(0));
}
