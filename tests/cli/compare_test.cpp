// olvo-scan --compare: a fixture scanned, changed (a file grown, a directory added, one
// removed, one renamed) and compared, from our dump and from ncdu's and gdu's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "tests/support/process.h"
#include "tests/support/shell.h"
#include "tests/support/temptree.h"

using namespace olvo::testing;

namespace {

void MakeBefore(const TempTree& t) {
    for (const char* d : {"fx/keep/deep", "fx/grow", "fx/gone/sub", "fx/old"}) t.dir(d);
    t.file("fx/keep/deep/k.dat", 4000);
    t.file("fx/grow/g.log", 1000);
    t.file("fx/gone/sub/x.bin", 300);
    t.file("fx/gone/y.bin", 50);
    t.file("fx/old/o.txt", 777);
    t.file("fx/top.txt", 10);
    t.file("fx/lost.txt", 5);
}

// More for the option sets: a file with two links (counted once with --links-once), a
// hidden directory (entered with -D).
void MakeMore(const TempTree& t) {
    std::filesystem::create_hard_link(t.path("fx/keep/deep/k.dat"), t.path("fx/keep/k.link"));
    t.dir("fx/.cache");
    t.file("fx/.cache/c", 64);
}

void Change(const TempTree& t) {
    std::filesystem::resize_file(t.path("fx/grow/g.log"), 5000);
    t.dir("fx/added");
    t.file("fx/added/n.dat", 2048);
    std::filesystem::remove_all(t.path("fx/gone"));
    std::filesystem::rename(t.path("fx/old"), t.path("fx/renamed"));
    std::filesystem::remove(t.path("fx/lost.txt"));
}

// A row of the indented text, read by its columns (the fixture's labels are short).
struct Row {
    std::string path;  // the labels from the top, joined by "/"; a summary row: "<files>"
    long long number = 0;
    std::string change;  // the change column as written, "" when there is none
};

long long Digits(const std::string& s) {
    std::string d;
    for (char c : s)
        if (c != ' ' && c != '+') d += c;
    return d.empty() ? 0 : std::stoll(d);
}

std::vector<Row> Rows(const std::string& text) {
    std::vector<Row> rows;
    std::vector<std::string> at;  // the path to each level
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        const std::size_t indent = line.find_first_not_of(' ');
        const std::size_t level = indent / 2;
        std::string label = line.substr(indent, 16);
        label.erase(label.find_last_not_of(' ') + 1);
        if (label.starts_with('<')) label = "<files>";
        at.resize(level);
        const std::string path = (level == 0 ? std::string() : at.back() + "/") + label;
        at.push_back(path);
        Row r{path, Digits(line.substr(indent + 18, 15)), {}};
        if (line.size() > indent + 33) r.change = line.substr(indent + 35);
        rows.push_back(r);
    }
    return rows;
}

std::map<std::string, long long> Numbers(const std::string& text) {
    std::map<std::string, long long> m;
    for (const Row& r : Rows(text)) m[r.path] = r.number;
    return m;
}

const std::vector<std::vector<std::string>> kOptionSets = {
    {"-b"},
    {"-b", "-f"},
    {},
    {"-c", "4096", "-f"},
    {"-b", "-m", "*.log"},
    {"-b", "--no-subdirs"},
    {"-b", "-f", "-H", "-D", "--links-once"},
    {"-b", "--disk-usage"},
};

}  // namespace

// The rows of a compare, exactly: the change of each, the new and the gone; largest
// growth first (a gone row is a shrinkage), ties in the walk's order.
TEST(Compare, ShowsEveryRowsChange) {
    TempTree t;
    MakeBefore(t);
    ASSERT_EQ(RunScan({"--export", t.path("before.json.gz"), t.path("fx")}).status, 0);
    Change(t);
    const std::string rows =
        "FX                         11 835            +5 693\n"
        "  GROW                        5 000            +4 000\n"
        "    g.log                       5 000            +4 000\n"
        "  ADDED                       2 048            +2 048  new\n"
        "    n.dat                       2 048            +2 048  new\n"
        "  RENAMED                       777              +777  new\n"
        "    o.txt                         777              +777  new\n"
        "  KEEP                        4 000                 0\n"
        "    DEEP                        4 000                 0\n"
        "      k.dat                       4 000                 0\n"
        "  top.txt                        10                 0\n"
        "  lost.txt                        0                -5  gone\n"
        "  GONE                            0              -350  gone\n"
        "  OLD                             0              -777  gone\n";
    const Result g = RunScan(
        {"-b", "-f", "--largest-growth", "--compare", t.path("before.json.gz"), t.path("fx")});
    EXPECT_EQ(g.status, 0) << g.err;
    EXPECT_EQ(g.out, rows);
    // In the walk's order: the same rows.
    const Result r = RunScan({"-b", "-f", "--compare", t.path("before.json.gz"), t.path("fx")});
    EXPECT_EQ(SortedLines(r.out), SortedLines(rows));
    // Without file rows, the summary row tells the change of the files.
    const Result s =
        RunScan({"-b", "--largest-growth", "--compare", t.path("before.json.gz"), t.path("fx")});
    EXPECT_EQ(s.out,
              "FX                         11 835            +5 693\n"
              "  GROW                        5 000            +4 000\n"
              "  ADDED                       2 048            +2 048  new\n"
              "  RENAMED                       777              +777  new\n"
              "  KEEP                        4 000                 0\n"
              "    DEEP                        4 000                 0\n"
              "    <0 files>                       0                 0\n"
              "  GONE                            0              -350  gone\n"
              "  OLD                             0              -777  gone\n"
              "  <1 files>                      10                -5\n");
}

// For every set of options and every maker of the earlier dump (ours, ncdu's, gdu's):
// each row's number is the disk's, and its change is its number now less the number
// the same path shows in a plain scan of the earlier dump; what is not on the disk
// any more is a gone row.
TEST(Compare, ChangesAgreeWithTwoPlainScans) {
    TempTree t;
    MakeBefore(t);
    MakeMore(t);
    const std::string fx = t.path("fx");
    std::vector<std::string> dumps = {t.path("ours.json")};
    ASSERT_EQ(RunScan({"--export", dumps[0], fx}).status, 0);
    if (Have("ncdu")) {
        dumps.push_back(t.path("ncdu.json"));
        ASSERT_EQ(
            Shell("ncdu -e -o " + Quoted(dumps.back()) + " " + Quoted(fx) + " >/dev/null 2>&1"), 0);
    }
    if (Have("gdu")) {
        dumps.push_back(t.path("gdu.json"));
        ASSERT_EQ(Shell("gdu -o " + Quoted(dumps.back()) + " " + Quoted(fx) + " >/dev/null 2>&1"),
                  0);
    }
    Change(t);
    for (const auto& opts : kOptionSets) {
        const std::map<std::string, long long> now = Numbers(RunScan(With(opts, {fx})).out);
        for (const std::string& dump : dumps) {
            const std::string what = dump + " " + (opts.empty() ? "" : opts.back());
            const std::map<std::string, long long> before =
                Numbers(RunScan(With(opts, {"--import", dump})).out);
            const Result r = RunScan(With(opts, {"--compare", dump, fx}));
            ASSERT_EQ(r.status, 0) << r.err << what;
            std::size_t gone = 0;
            for (const Row& row : Rows(r.out)) {
                const bool isGone = row.change.ends_with("gone");
                const bool isNew = row.change.ends_with("new");
                ASSERT_FALSE(row.change.empty()) << row.path << " " << what;
                if (isGone) {
                    ++gone;
                    EXPECT_FALSE(now.contains(row.path)) << row.path << " " << what;
                    EXPECT_EQ(row.number, 0);
                    EXPECT_EQ(Digits(row.change.substr(0, 16)), -before.at(row.path)) << what;
                    continue;
                }
                EXPECT_EQ(row.number, now.at(row.path)) << row.path << " " << what;
                const long long was = before.contains(row.path) ? before.at(row.path) : 0;
                EXPECT_EQ(isNew, !before.contains(row.path) && !row.path.ends_with("<files>"))
                    << row.path << " " << what;
                EXPECT_EQ(Digits(row.change.substr(0, 16)), row.number - was)
                    << row.path << " " << what;
            }
            // Each earlier row under a directory still there is a row now, or a gone one.
            std::size_t missing = 0;
            for (const auto& [path, number] : before) {
                const std::size_t slash = path.rfind('/');
                // A summary row comes and goes with the totals, never as a gone row.
                if (slash != std::string::npos && now.contains(path.substr(0, slash)) &&
                    !now.contains(path) && !path.ends_with("<files>"))
                    ++missing;
            }
            EXPECT_EQ(gone, missing) << what;
        }
    }
}

TEST(Compare, RefusesWhatItCannotCompare) {
    TempTree t;
    MakeBefore(t);
    ASSERT_EQ(RunScan({"--export", t.path("before.json"), t.path("fx/keep")}).status, 0);
    ASSERT_EQ(RunScan({"--export", t.path("root.json"), t.path("fx")}).status, 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // a part of what is said
    };
    const std::vector<Case> cases = {
        {{"--largest-growth", t.path("fx")}, 2, "--largest-growth requires --compare"},
        {{"--compare", t.path("before.json"), "--import", t.path("root.json"), "--import",
          t.path("before.json")},
         2,
         "--compare compares one tree"},
        {{"--compare", t.path("before.json"), "--export", t.path("x.json"), t.path("fx")},
         2,
         "excludes"},
        {{"--compare", t.path("nothing.json"), t.path("fx")}, 1, "nothing.json"},
        // The base lies below the dump's root, but the dump does not hold it.
        {{"--compare", t.path("root.json"), t.path("fx/renamed")},
         1,
         "the saved scan: cannot read '" + t.path("fx/renamed") + "'"},
    };
    std::filesystem::create_directory(t.path("fx/renamed"));
    for (const Case& c : cases) {
        const Result r = RunScan(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.front() << " " << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // A base below the dump's root is compared with its own directory in the dump.
    const Result sub = RunScan({"-b", "--compare", t.path("root.json"), t.path("fx/keep")});
    EXPECT_EQ(sub.out.substr(0, sub.out.find('\n')),
              "KEEP                        4 000                 0");
}
