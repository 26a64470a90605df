// Whose space it is: --stats owners and the owner column, on the disk and on a dump of
// it, against the owners the fixture gave its files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temptree.h"

using namespace olvo::testing;

namespace {

// Ids no system gives a name: the tables show their numbers.
constexpr unsigned kAlice = 54321, kBob = 54322, kStaff = 54320;

void Owned(const TempTree& t, const std::string& rel, std::size_t size, unsigned uid,
           unsigned gid) {
    std::ofstream(t.path(rel), std::ios::binary) << std::string(size, 'x');
    ASSERT_EQ(::chown(t.path(rel).c_str(), uid, gid), 0);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

}  // namespace

// Users, then groups, the most space first (equal: the smaller id first); the owner
// column names a directory's one owner, or "several". A dump keeps "uid" and "gid"; one
// without them counts every file as not known, and says so.
TEST(Owners, StatsAndColumnOnDiskAndThroughADump) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving files to other users needs root";
    TempTree t;
    t.dir("fx/mixed");
    t.dir("fx/alice");
    Owned(t, "fx/top", 1000, 0, 0);
    Owned(t, "fx/mixed/a", 2000, kAlice, kStaff);
    Owned(t, "fx/mixed/b", 3000, kBob, kStaff);
    Owned(t, "fx/alice/c", 4000, kAlice, 0);
    const std::string fx = t.path("fx");
    ASSERT_EQ(RunScan({"--export", t.path("fx.json"), fx}).status, 0);
    const std::vector<std::string> table = {
        "    space (bytes)   share          files  user",
        "            6 000   60.0%              2  54321",
        "            3 000   30.0%              1  54322",
        "            1 000   10.0%              1  root (0)",
        "",
        "    space (bytes)   share          files  group",
        "            5 000   50.0%              2  root (0)",
        "            5 000   50.0%              2  54320",
    };
    for (const bool fromDump : {false, true}) {
        SCOPED_TRACE(fromDump ? "dump" : "disk");
        const std::vector<std::string> source =
            fromDump ? std::vector<std::string>{"--import", t.path("fx.json")}
                     : std::vector<std::string>{fx};
        std::vector<std::string> stats = {"-b", "--stats", "owners"};
        stats.insert(stats.end(), source.begin(), source.end());
        const Result s = RunScan(stats);
        EXPECT_EQ(s.status, 0);
        EXPECT_EQ(Lines(s.out), table);
        EXPECT_EQ(s.err, "");
        std::vector<std::string> rows = {"-b", "-f", "--sort", "name", "--columns", "owner"};
        rows.insert(rows.end(), source.begin(), source.end());
        const Result r = RunScan(rows);
        EXPECT_EQ(r.status, 0);
        const std::vector<std::string> lines = Lines(r.out);
        ASSERT_EQ(lines.size(), 7u) << r.out;
        const auto owner = [](const std::string& line) {
            return line.substr(line.find_last_of(' ', line.find_last_not_of(' ')) + 1);
        };
        EXPECT_EQ(owner(lines[0]), "several");  // the top
        EXPECT_EQ(owner(lines[1]), "54321");    // alice
        EXPECT_EQ(owner(lines[2]), "54321");    //   c
        EXPECT_EQ(owner(lines[3]), "several");  // mixed
        EXPECT_EQ(owner(lines[4]), "54321");    //   a
        EXPECT_EQ(owner(lines[5]), "54322");    //   b
        EXPECT_EQ(owner(lines[6]), "root");     // top
    }
    std::ofstream(t.path("bare.json")) << "[1,0,{},[{\"name\":\"/r\"},"
                                          "{\"name\":\"f\",\"asize\":700}]]";
    const Result bare = RunScan({"-b", "--stats", "owners", "--import", t.path("bare.json")});
    EXPECT_EQ(bare.status, 0);
    EXPECT_NE(bare.out.find("    700  100.0%              1  (unknown)"), std::string::npos)
        << bare.out;
    EXPECT_EQ(bare.err,
              "olvo-scan: 1 file has no owner (a dump without \"uid\" and \"gid\", or Windows): "
              "it counts under \"(unknown)\"\n");
}
