// "Count hard links once" and "Space on disk", against the tests' own reference: a
// plain recursive walk that sums what each option says a file counts.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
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

// What a case asks to count.
struct Counted {
    bool dotDirs = false, hiddenFiles = false, caches = false;
    std::vector<std::string> patterns;
};

// Whether the shell's matcher (fnmatch) leaves the entry out: a pattern without "/"
// against its name, one with a "/" against its path below the base ("*" stopping at
// "/"), a leading "/" only anchoring it and a trailing "/" naming directories only.
bool LeftOutByPattern(const Counted& c, const std::string& rel, const std::string& name,
                      bool isDir) {
    for (std::string p : c.patterns) {
        const bool dirsOnly = p.size() > 1 && p.ends_with('/');
        if (dirsOnly) p.pop_back();
        if (dirsOnly && !isDir) continue;
        if (p.starts_with('/')) p.erase(0, 1);
        if (p.find('/') == std::string::npos ? ::fnmatch(p.c_str(), name.c_str(), 0) == 0
                                             : ::fnmatch(p.c_str(), rel.c_str(), FNM_PATHNAME) == 0)
            return true;
    }
    return false;
}

bool TaggedAsCache(const std::filesystem::path& dir) {
    const auto tag = dir / "CACHEDIR.TAG";
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(tag))) return false;
    std::string head(43, '\0');
    std::ifstream(tag).read(head.data(), 43);
    return head == "Signature: 8a477f597d28d172789f06886806bc55";
}

// Regular files below root as the walk counts them (dot directories entered only when
// asked, dot files only with hiddenFiles, symbolic links neither followed nor counted,
// what the patterns or a cache tag leave out never counted), and how many entries were
// left out.
std::pair<std::int64_t, int> WhatCounts(const std::string& root, const Counted& c) {
    std::int64_t total = 0;
    int leftOut = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        const std::string rel = std::filesystem::relative(it->path(), root).string();
        const bool isDir = it->is_directory() && !it->is_symlink();
        if (LeftOutByPattern(c, rel, name, isDir)) {
            ++leftOut;
            if (isDir) it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink()) continue;
        if (isDir) {
            if (name.starts_with('.') && !c.dotDirs) {
                it.disable_recursion_pending();
            } else if (c.caches && TaggedAsCache(it->path())) {
                ++leftOut;
                it.disable_recursion_pending();
            }
            continue;
        }
        if (it->is_regular_file() && (c.hiddenFiles || !name.starts_with('.')))
            total += static_cast<std::int64_t>(it->file_size());
    }
    return {total, leftOut};
}

}  // namespace

// What counts: dot directories (~/.cache, .git) entered only on request, under the
// other switches' rules (on Linux "Hidden dirs" alone changes nothing, since a hidden
// directory is a dot directory there), and what the exclude patterns and cache tags
// leave out, against the shell's own matcher. The same on the disk, on a dump of the
// whole tree (where patterns apply as every rule does, and tags cannot be seen), and
// on a dump written with the excludes (which keeps them out by itself).
TEST(Counting, DotDirectoriesAndExcludes) {
    TempTree t;
    for (const char* d : {"home/.cache/fonts", "home/.local/share", "home/.git/objects", "home/doc",
                          "home/doc/.hidden", "home/build/obj", "home/src/build", "home/a"})
        t.dir(d);
    t.file("home/.cache/fonts/f", 5000);
    t.file("home/.local/share/s", 300);
    t.file("home/.git/objects/o", 700);
    t.file("home/.git/.keep", 1);
    t.file("home/doc/a", 10);
    t.file("home/doc/x.o", 30);
    t.file("home/doc/.hidden/h", 20);
    t.file("home/.profile", 100);
    t.file("home/build/obj/big.o", 9000);
    t.file("home/src/build/gen.c", 400);
    t.file("home/a/in-a", 3);
    std::ofstream(t.path("home/build/CACHEDIR.TAG"))
        << "Signature: 8a477f597d28d172789f06886806bc55\n";
    std::ofstream(t.path("home/.cache/CACHEDIR.TAG"))
        << "Signature: 8a477f597d28d172789f06886806bc55\n";
    ASSERT_EQ(::symlink(".cache", t.path("home/.link").c_str()), 0);
    const std::string home = t.path("home");
    ASSERT_EQ(RunScan({"--export", t.path("home.json"), home}).status, 0);
    const struct {
        std::vector<std::string> opts;
        Counted counted;
    } cases[] = {
        {{}, {false, false, false, {}}},
        {{"-D"}, {false, false, false, {}}},
        {{"-H", "-D"}, {false, true, false, {}}},
        {{"--dot-dirs"}, {true, false, false, {}}},
        {{"--dot-dirs", "-H"}, {true, true, false, {}}},
        {{"--dot-dirs", "-D", "-H"}, {true, true, false, {}}},
        {{"--dot-dirs", "--exclude", ".git"}, {true, false, false, {".git"}}},
        {{"--exclude", "*.o", "--exclude", "a/"}, {false, false, false, {"*.o", "a/"}}},
        {{"--exclude", "/src/build", "--exclude", "build/obj"},
         {false, false, false, {"/src/build", "build/obj"}}},
        {{"--exclude", "*/build"}, {false, false, false, {"*/build"}}},
        {{"--dot-dirs", "--exclude-caches"}, {true, false, true, {}}},
        {{"--dot-dirs", "-H", "--exclude", ".*", "--exclude-caches"}, {true, true, true, {".*"}}},
    };
    for (const auto& c : cases) {
        const auto [want, leftOut] = WhatCounts(home, c.counted);
        Counted fromDump = c.counted;
        fromDump.caches = false;
        const auto [wantFromDump, leftOutFromDump] = WhatCounts(home, fromDump);
        const std::string made = t.path("made.json");
        // A dump written with the case's excludes (the other switches do not apply).
        std::vector<std::string> exportArgs = {"--export", made};
        for (std::size_t i = 0; i < c.opts.size(); ++i) {
            if (c.opts[i] == "--exclude") {
                exportArgs.insert(exportArgs.end(), {c.opts[i], c.opts[i + 1]});
                ++i;
            } else if (c.opts[i] == "--exclude-caches") {
                exportArgs.push_back(c.opts[i]);
            }
        }
        exportArgs.push_back(home);
        ASSERT_EQ(RunScan(exportArgs).status, 0);
        const std::string what = ::testing::PrintToString(c.opts);
        for (const std::string source : {"disk", "dump", "made"}) {
            std::vector<std::string> args = {"-b"};
            // The made dump holds no excluded entry to count: only the other switches.
            for (std::size_t i = 0; i < c.opts.size(); ++i) {
                if (source == "made" && c.opts[i].starts_with("--exclude")) {
                    if (c.opts[i] == "--exclude") ++i;
                    continue;
                }
                args.push_back(c.opts[i]);
            }
            if (source == "disk") args.push_back(home);
            if (source == "dump") args.insert(args.end(), {"--import", t.path("home.json")});
            if (source == "made") args.insert(args.end(), {"--import", made});
            const Result r = RunScan(args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(TopTotal(r), source == "dump" ? wantFromDump : want) << source << " " << what;
            const int told = source == "disk" ? leftOut : source == "dump" ? leftOutFromDump : 0;
            EXPECT_EQ(r.err, told == 0 ? std::string()
                                       : "olvo-scan: " + std::to_string(told) +
                                             (told == 1 ? " entry" : " entries") +
                                             " left out (excluded)\n")
                << source << " " << what;
            const bool cacheShown = c.counted.dotDirs &&
                                    !LeftOutByPattern(c.counted, ".cache", ".cache", true) &&
                                    !(c.counted.caches && source != "dump");
            EXPECT_EQ(r.out.find("  .CAC ") != std::string::npos, cacheShown)
                << source << " " << what << r.out;
        }
    }
}

// A file system mounted below the base: a row of its own at 0, said once on stderr;
// --cross-mounts enters it, and a bind mount of a file system already walked is not
// walked twice (a tmpfs and a bind mount the test makes; skipped where mounting is
// not permitted).
TEST(Counting, MountPointsKeepTheirRowAndAreEnteredOnRequest) {
    TempTree t;
    t.dir("base/data");
    t.dir("base/again");
    t.file("base/own", 100);
    if (::mount("tmpfs", t.path("base/data").c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "mounting is not permitted here";
    t.file("base/data/blob", 5000);
    const bool bound = ::mount(t.path("base/data").c_str(), t.path("base/again").c_str(), nullptr,
                               MS_BIND, nullptr) == 0;
    struct Case {
        std::vector<std::string> args;
        std::int64_t total;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"-b", "-f"}, 100, "olvo-scan: 2 mount points not entered; --cross-mounts enters them\n"},
        // The bind mount of the file system just entered stays a row of its own.
        {{"-b", "-f", "--cross-mounts"},
         5100,
         "olvo-scan: 1 mount point not entered; --cross-mounts enters it\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(t.path("base"));
        const Result r = RunScan(args);
        SCOPED_TRACE(r.out + r.err);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(TopTotal(r), c.total);
        // Both mount points keep a row, the one entered with its file under it.
        EXPECT_NE(r.out.find("\n  DATA "), std::string::npos);
        EXPECT_NE(r.out.find("\n  AGAIN "), std::string::npos);
        EXPECT_EQ(r.out.find("    blob") != std::string::npos, c.total == 5100);
        if (bound) {
            EXPECT_EQ(r.err, c.err);
        }
    }
    ::umount2(t.path("base/again").c_str(), MNT_DETACH);
    ::umount2(t.path("base/data").c_str(), MNT_DETACH);
}

namespace {

// A file whose bytes are all written: it occupies at least its length.
void Dense(const std::string& path, std::size_t size) {
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

}  // namespace

// After the rows, one line says what the rules left out that du counts, each with the
// option that counts it; that option takes its clause away, --everything the line, and
// then the total is what du counts of the files. A dump of the tree says the same.
TEST(Counting, WhatTheRulesLeaveOutIsSaidWithItsOption) {
    TempTree t;
    t.dir("fx/.cache");
    t.dir("fx/a");
    t.dir("fx/b");
    Dense(t.path("fx/.cache/blob"), 5000);
    Dense(t.path("fx/.hidden"), 3000);
    Dense(t.path("fx/a/shared"), 10000);
    ASSERT_EQ(::link(t.path("fx/a/shared").c_str(), t.path("fx/b/shared").c_str()), 0);
    t.file("fx/sparse", 1LL << 30);
    const std::string fx = t.path("fx");
    ASSERT_EQ(RunScan({"--export", t.path("fx.json"), fx}).status, 0);
    // Space on disk: the hidden file and the links count their blocks.
    const std::string dots = "1 dot directory not entered (--dot-dirs)";
    const std::string hidden = "1 hidden file not counted, 2.9 KiB (--hidden)";
    const std::string hiddenBlocks = "1 hidden file not counted, *.0 KiB (--hidden)";
    const std::string links = "1 hard link counted again, 9.8 KiB (--links-once)";
    const std::string linksBlocks = "1 hard link counted again, *.0 KiB (--links-once)";
    const std::string sparse = "1 file counted at 1.0 GiB more than it occupies (--disk-usage)";
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> said;
    } cases[] = {
        {{}, {dots, hidden, links, sparse}},
        {{"--dot-dirs"}, {hidden, links, sparse}},
        {{"-H"}, {dots, links, sparse}},
        {{"--links-once"}, {dots, hidden, sparse}},
        {{"--disk-usage"}, {dots, hiddenBlocks, linksBlocks}},
        {{"--everything"}, {}},
    };
    for (const auto& c : cases) {
        for (const bool fromDump : {false, true}) {
            std::vector<std::string> args = {"-b"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            if (fromDump) args.push_back("--import");
            args.push_back(fromDump ? t.path("fx.json") : fx);
            const Result r = RunScan(args);
            SCOPED_TRACE(testing::PrintToString(args));
            EXPECT_EQ(r.status, 0);
            std::string line;
            if (!c.said.empty()) {
                line = "olvo-scan: not as du counts: ";
                for (std::size_t k = 0; k < c.said.size(); ++k) line += (k ? "; " : "") + c.said[k];
                line += "; --everything counts all of it\n";
            }
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(::fnmatch(line.c_str(), r.uncounted.c_str(), 0), 0) << r.uncounted;
            if (c.args == std::vector<std::string>{"--everything"}) {
                EXPECT_EQ(TopTotal(r), Reference(fx, true, true));
            }
        }
    }
}
