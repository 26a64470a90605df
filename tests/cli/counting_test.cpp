// "Count hard links once" and "Space on disk", against the tests' own reference: a
// plain recursive walk that sums what each option says a file counts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temptree.h"

using namespace olvo::testing;

namespace {

// Every regular file below root (symbolic links not followed): its length, or its
// blocks; with linksOnce, a file of several links once.
std::int64_t Reference(const std::string& root, bool linksOnce, bool diskUsage) {
    std::int64_t total = 0;
    std::set<std::pair<dev_t, ino_t>> seen;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (linksOnce && st.st_nlink > 1 && !seen.insert({st.st_dev, st.st_ino}).second) continue;
        total += diskUsage ? static_cast<std::int64_t>(st.st_blocks) * 512 : st.st_size;
    }
    return total;
}

// The number on the first row of olvo-scan's output (bytes, grouped by threes).
std::int64_t TopTotal(const Result& r) {
    const std::string first = r.out.substr(0, r.out.find('\n'));
    std::string digits;
    for (std::size_t i = first.find_last_not_of("0123456789 "); i + 1 < first.size(); ++i)
        if (first[i + 1] != ' ') digits += first[i + 1];
    return digits.empty() ? -1 : std::stoll(digits);
}

// A hard-linked file in two directories, a sparse file, a file in a nested directory.
void MakeFixture(const TempTree& t) {
    t.dir("fx/a/deep");
    t.dir("fx/b");
    t.file("fx/a/shared", 10000);
    ASSERT_EQ(::link(t.path("fx/a/shared").c_str(), t.path("fx/b/shared").c_str()), 0);
    t.file("fx/sparse", 1LL << 30);
    t.file("fx/a/deep/nested", 5000);
}

}  // namespace

TEST(Counting, LinksOnceAndSpaceOnDiskMatchTheReference) {
    TempTree t;
    MakeFixture(t);
    const std::string fx = t.path("fx");
    ASSERT_EQ(RunScan({"--export", t.path("fx.json"), fx}).status, 0);
    const struct {
        bool linksOnce, diskUsage;
        std::vector<std::string> args;
    } cases[] = {
        {false, false, {}},
        {true, false, {"--links-once"}},
        {false, true, {"--disk-usage"}},
        {true, true, {"--links-once", "--disk-usage"}},
        {true, true, {"--links-once", "--disk-usage", "-c", "65536"}},  // no rounding then
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-b", "-H", "-D", "-f"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::int64_t expected = Reference(fx, c.linksOnce, c.diskUsage);
        auto disk = args;
        disk.push_back(fx);
        const Result r = RunScan(disk);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(TopTotal(r), expected) << r.out;
        // Our dump holds what both need, and reads back to the very rows.
        auto dump = args;
        dump.insert(dump.end(), {"--import", t.path("fx.json")});
        const Result d = RunScan(dump);
        EXPECT_EQ(d.out, r.out);
        EXPECT_EQ(d.err, "");
    }
    // ncdu's dump holds both too (ino and hlnkc for the shared file, dsize but where 0).
    if (std::system("command -v ncdu >/dev/null 2>&1") == 0) {
        ASSERT_EQ(std::system(("ncdu -o '" + t.path("ncdu.json") + "' '" + fx + "'").c_str()), 0);
        const Result n = RunScan(
            {"-b", "-H", "-D", "--links-once", "--disk-usage", "--import", t.path("ncdu.json")});
        EXPECT_EQ(TopTotal(n), Reference(fx, true, true)) << n.out << n.err;
    }
    // The shared file counts at one of its paths only, and its own size there.
    const Result once = RunScan({"-b", "-f", "--links-once", fx});
    EXPECT_EQ(once.out.find("shared"), once.out.rfind("shared")) << once.out;
}

// A dump that cannot tell what an option needs says so, and counts what it can.
TEST(Counting, ADumpWithoutTheDataSaysWhatItCounts) {
    TempTree t;
    std::ofstream(t.path("bare.json")) << "[1,0,{},[{\"name\":\"/r\"},"
                                          "{\"name\":\"f\",\"asize\":700}]]";
    const Result r =
        RunScan({"-b", "--disk-usage", "--links-once", "--import", t.path("bare.json")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(TopTotal(r), 700);
    EXPECT_NE(r.err.find("no sizes on disk"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no hard links"), std::string::npos) << r.err;
    // ncdu leaves out a dsize of 0: in a dump that has dsize, a missing one is 0.
    std::ofstream(t.path("zero.json")) << "[1,0,{},[{\"name\":\"/r\"},"
                                          "{\"name\":\"f\",\"asize\":700,\"dsize\":4096},"
                                          "{\"name\":\"sparse\",\"asize\":9000}]]";
    const Result z = RunScan({"-b", "--disk-usage", "--import", t.path("zero.json")});
    EXPECT_EQ(TopTotal(z), 4096);
    EXPECT_EQ(z.err, "");
}

namespace {

// Regular files below root as the walk counts them: dot directories entered only when
// asked, dot files only with hiddenFiles (symbolic links neither followed nor counted).
std::int64_t DotReference(const std::string& root, bool dotDirs, bool hiddenFiles) {
    std::int64_t total = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_symlink()) continue;
        if (it->is_directory()) {
            if (name.starts_with('.') && !dotDirs) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && (hiddenFiles || !name.starts_with('.')))
            total += static_cast<std::int64_t>(it->file_size());
    }
    return total;
}

}  // namespace

// Dot directories (~/.cache, .git) are entered only on request, under the other
// switches' rules, on the disk and on a dump; on Linux "Hidden dirs" alone changes
// nothing, since a hidden directory is a dot directory there.
TEST(Counting, DotDirectoriesOnRequest) {
    TempTree t;
    for (const char* d : {"home/.cache/fonts", "home/.local/share", "home/.git/objects", "home/doc",
                          "home/doc/.hidden"})
        t.dir(d);
    t.file("home/.cache/fonts/f", 5000);
    t.file("home/.local/share/s", 300);
    t.file("home/.git/objects/o", 700);
    t.file("home/.git/.keep", 1);
    t.file("home/doc/a", 10);
    t.file("home/doc/.hidden/h", 20);
    t.file("home/.profile", 100);
    ASSERT_EQ(::symlink(".cache", t.path("home/.link").c_str()), 0);
    const std::string home = t.path("home");
    ASSERT_EQ(RunScan({"--export", t.path("home.json"), home}).status, 0);
    const struct {
        std::vector<std::string> opts;
        bool dotDirs, hiddenFiles;
    } cases[] = {
        {{}, false, false},
        {{"-D"}, false, false},
        {{"-H", "-D"}, false, true},
        {{"--dot-dirs"}, true, false},
        {{"--dot-dirs", "-H"}, true, true},
        {{"--dot-dirs", "-D", "-H"}, true, true},
    };
    for (const auto& c : cases) {
        const std::int64_t want = DotReference(home, c.dotDirs, c.hiddenFiles);
        for (const std::string& source : {home, std::string("--import")}) {
            std::vector<std::string> args = {"-b"};
            args.insert(args.end(), c.opts.begin(), c.opts.end());
            if (source == "--import") args.push_back("--import");
            args.push_back(source == "--import" ? t.path("home.json") : home);
            const Result r = RunScan(args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(TopTotal(r), want) << source << " " << ::testing::PrintToString(c.opts);
            EXPECT_EQ(r.out.find("  .CAC ") != std::string::npos, c.dotDirs) << r.out;
        }
    }
}
