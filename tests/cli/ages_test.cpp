// Ages, counts and the largest files: the columns, each order, --top, --stats and the
// bounds on age, on a tree whose times are set, against the tests' own reference, on
// the disk and on our, ncdu's and gdu's dumps of it.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/support/mimedb.h"
#include "tests/support/process.h"
#include "tests/support/shell.h"
#include "tests/support/temptree.h"

using namespace olvo::testing;

namespace {

struct FileSpec {
    const char* rel;
    std::int64_t size;
    std::int64_t mtime;  // seconds since 1970
};

constexpr std::int64_t kDay = 86400;

std::int64_t Now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// A file of each age that matters: this month, years back, an empty one.
std::vector<FileSpec> Fixture() {
    return {
        {"old.txt", 100, 1560600000},     // 2019-06-15
        {"a/mid.bin", 3000, 1707566400},  // 2024-02-10
        {"a/b/new.dat", 70000, Now() - 10 * kDay},
        {"a/b/n2", 700, 1688212800},  // 2023-07-01
        {"c/empty", 0, 1708430400},   // 2024-02-20
        {"c/x.log", 5, 1609502400},   // 2021-01-01
    };
}

void Make(const TempTree& t, const std::vector<FileSpec>& files) {
    t.dir("fx/a/b");
    t.dir("fx/c");
    for (const FileSpec& f : files) {
        t.file("fx/" + std::string(f.rel), f.size);
        const timespec times[2] = {{f.mtime, 0}, {f.mtime, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, t.path("fx/" + std::string(f.rel)).c_str(), times, 0), 0);
    }
}

std::string Date(std::int64_t t) {
    const auto tt = static_cast<std::time_t>(t);
    std::tm tm{};
    ::localtime_r(&tt, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// A number as the rows group it.
std::string Grouped(std::int64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) out += ' ';
        out += digits[i];
    }
    return out;
}

// The first word of each line indented by exactly two spaces: the base's children.
std::vector<std::string> Children(const std::string& out) {
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < out.size()) {
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        if (line.size() > 2 && line[0] == ' ' && line[1] == ' ' && line[2] != ' ')
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
        at = end == std::string::npos ? out.size() : end + 1;
    }
    return names;
}

std::string Line(const std::string& out, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < n && at != std::string::npos; ++i) {
        at = out.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) return {};
    return out.substr(at, out.find('\n', at) - at);
}

class Ages : public ::testing::Test {
protected:
    void SetUp() override {
        // Dates are local: one zone for olvo-scan and the reference alike.
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

}  // namespace

TEST_F(Ages, ColumnsOrdersTopStatsAndBoundsMatchTheReferenceOnDiskAndDumps) {
    TempTree t;
    const std::vector<FileSpec> files = Fixture();
    Make(t, files);
    const std::string fx = t.path("fx");
    std::vector<std::vector<std::string>> sources = {{fx}};
    ASSERT_EQ(RunScan({"--export", t.path("own.json"), fx}).status, 0);
    sources.push_back({"--import", t.path("own.json")});
    if (Have("ncdu")) {
        ASSERT_EQ(Shell("ncdu -e -o " + Quoted(t.path("ncdu.json")) + " " + Quoted(fx) +
                        " >/dev/null 2>&1"),
                  0);
        sources.push_back({"--import", t.path("ncdu.json")});
    }
    if (Have("gdu")) {
        ASSERT_EQ(
            Shell("gdu -o " + Quoted(t.path("gdu.json")) + " " + Quoted(fx) + " >/dev/null 2>&1"),
            0);
        sources.push_back({"--import", t.path("gdu.json")});
    }

    // The reference: newest and count below each directory, every file's age line.
    std::int64_t newest = 0;
    for (const FileSpec& f : files) newest = std::max(newest, f.mtime);
    const std::string newestA = Date(Now() - 10 * kDay);

    const struct {
        std::vector<std::string> args;
        std::vector<std::string> children;  // the base's, in order; empty: not checked
        std::vector<std::string> lines;     // lines expected, each from the start: line k
    } cases[] = {
        {{"--sort", "size"}, {"A", "old.txt", "C"}, {}},
        {{"--sort", "-size"}, {"C", "old.txt", "A"}, {}},
        {{"--sort", "name"}, {"A", "C", "old.txt"}, {}},
        {{"--sort", "-name"}, {"old.txt", "C", "A"}, {}},
        {{"--sort", "files"}, {"A", "C", "old.txt"}, {}},
        {{"--sort", "-files"}, {"old.txt", "C", "A"}, {}},
        {{"--sort", "newest"}, {"A", "C", "old.txt"}, {}},
        {{"--sort", "-newest"}, {"old.txt", "C", "A"}, {}},
        {{"--sort", "name", "--columns", "files,newest"},
         {},
         {"FX                         73 805                6  " + Date(newest),
          "  A                          73 700                3  " + newestA,
          "    B                          70 700                2  " + newestA}},
        {{"--top", "2"},
         {},
         {"         70 000  " + fx + "/a/b/new.dat", "          3 000  " + fx + "/a/mid.bin"}},
        {{"--top", "2", "--top-by", "oldest"},
         {},
         {"2019-06-15  " + std::string(12, ' ') + "100  " + fx + "/old.txt",
          "2021-01-01  " + std::string(14, ' ') + "5  " + fx + "/c/x.log"}},
        {{"--stats", "sizes"},
         {},
         {"Sizes of 6 files, in bytes: smallest 0, first quartile 5, median 100, third "
          "quartile 3 000, largest 70 000"}},
        {{"--older-than", "2022-01-01"}, {}, {"FX                            105"}},
        {{"--newer-than", "30d"}, {}, {"FX                         70 000"}},
        {{"--older-than", "2024-01-01", "--newer-than", "2021-06-01"},
         {},
         {"FX                            700"}},
    };
    for (const auto& source : sources) {
        for (const auto& c : cases) {
            std::vector<std::string> args = {"-b", "-f"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            args.insert(args.end(), source.begin(), source.end());
            const Result r = RunScan(args);
            const std::string what = c.args.front() + " " + c.args.back() + " on " + source.back();
            ASSERT_EQ(r.status, 0) << what << ": " << r.err;
            EXPECT_EQ(r.err, "") << what;
            if (!c.children.empty()) {
                EXPECT_EQ(Children(r.out), c.children) << what;
            }
            for (std::size_t k = 0; k < c.lines.size(); ++k)
                EXPECT_EQ(Line(r.out, k), c.lines[k]) << what << ", line " << k;
        }
        // Ages: a line a month for this year and the last, a line a year before.
        std::vector<std::string> ages = {"-b", "--stats", "ages"};
        ages.insert(ages.end(), source.begin(), source.end());
        const Result r = RunScan(ages);
        std::map<std::string, int, std::greater<>> expected;
        const std::string thisYear = Date(Now()).substr(0, 4);
        const std::string lastYear = std::to_string(std::stoi(thisYear) - 1);
        for (const FileSpec& f : files) {
            const std::string d = Date(f.mtime);
            const std::string year = d.substr(0, 4);
            ++expected[year == thisYear || year == lastYear ? d.substr(0, 7) : year];
        }
        std::size_t k = 1;
        for (const auto& [period, count] : expected) {
            const std::string line = Line(r.out, k++);
            EXPECT_EQ(line.substr(0, line.find(' ')), period) << source.back();
            EXPECT_NE(line.find(" " + std::to_string(count) + " "), std::string::npos)
                << source.back() << ": " << line;
        }
        EXPECT_EQ(Line(r.out, k), "") << source.back();
    }
}

// A dump without times: the dates are blank, a bound on age counts nothing, and
// olvo-scan says so once.
TEST_F(Ages, ADumpWithoutTimesSaysSo) {
    TempTree t;
    Make(t, Fixture());
    ASSERT_EQ(RunScan({"--export", t.path("own.json"), t.path("fx")}).status, 0);
    ASSERT_EQ(Shell("sed 's/,\"mtime\":[0-9]*//' " + Quoted(t.path("own.json")) + " > " +
                    Quoted(t.path("bare.json"))),
              0);
    const std::string note =
        "olvo-scan: 6 files have no time of last modification (a dump without \"mtime\"): "
        "dates are blank for them, and no bound on age counts them\n";
    Result r = RunScan({"-b", "--columns", "newest,files", "--import", t.path("bare.json")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Line(r.out, 0), "FX                         73 805                            6");
    EXPECT_EQ(r.err, note);
    r = RunScan({"-b", "--older-than", "1d", "--import", t.path("bare.json")});
    EXPECT_EQ(Line(r.out, 0), "FX                              0");
    EXPECT_EQ(r.err, note);
    // Without a use for times, nothing is said.
    r = RunScan({"-b", "--import", t.path("bare.json")});
    EXPECT_EQ(r.err, "");
}

// Files dated 1906 and 2200: times count from 1970 to 2106, the nearer bound for a file
// outside, so every bound on age gives the same answer on the disk and on its dump.
TEST_F(Ages, TimesOutsideTheRangeCountAlikeOnTheDiskAndItsDump) {
    TempTree t;
    Make(t, {{"early.txt", 10, -2019686400},  // 1906-01-01
             {"late.txt", 20, 7258118400},    // 2200-01-01
             {"c/x.log", 5, 1609502400}});    // 2021-01-01
    ASSERT_EQ(RunScan({"--no-config", "--export", t.path("d.json"), t.path("fx")}).status, 0);
    const std::vector<std::string> bounds[] = {
        {"--older-than", "1950-01-01"},       {"--older-than", "1971-01-01"},
        {"--newer-than", "2100-01-01"},       {"--newer-than", "2020-01-01"},
        {"--top", "3", "--top-by", "oldest"}, {"--columns", "newest", "-f"}};
    for (std::vector<std::string> args : bounds) {
        args.insert(args.begin(), {"--no-config", "-b"});
        std::vector<std::string> disk = args, dump = args;
        disk.push_back(t.path("fx"));
        dump.insert(dump.end(), {"--import", t.path("d.json")});
        const Result a = RunScan(disk), b = RunScan(dump);
        EXPECT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(a.out, b.out) << args[2] << " " << args[3];
    }
    // 1906 counts as 1970: older than 1971, not than 1950.
    EXPECT_EQ(
        Line(RunScan({"--no-config", "-b", "--older-than", "1971-01-01", t.path("fx")}).out, 0)
            .substr(0, 2),
        "FX");
}

TEST(AgesOptions, BadValuesAreRefusedWithTheReason) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--older-than", "3x", "."}, "not an age: 3x"},
        {{"--newer-than", "2024-02-30", "."}, "not a date: 2024-02-30"},
        {{"--older-than", "-5d", "."}, "not an age: -5d"},
        {{"--columns", "files,size", "."}, "not a column: 'size'"},
        {{"--columns", "files,files", "."}, "a column named twice: files"},
        {{"--sort", "date", "."}, "not a sort key: date"},
        {{"--top", "0", "."}, "N must be from 1 to 10 000 000, not 0"},
        {{"--top-by", "newest", "."}, "--top-by requires --top"},
        {{"--stats", "colours", "."}, "--stats"},
    };
    for (const auto& c : cases) {
        const Result r = RunScan(c.args);
        EXPECT_EQ(r.status, 2) << c.args.front();
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args.front() << ": " << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// Types by name from the system's MIME database, the most space first, each file once.
TEST(Types, StatsTypesAddUpByTypeFromTheMimeDatabase) {
    TempTree t;
    t.dir("k");
    t.file("k/a.png", 100);
    t.file("k/b.tar.gz", 2000);
    t.file("k/c.txt", 5);
    t.file("k/D.TXT", 7);
    ::setenv("LC_ALL", "C", 1);  // the types' descriptions in English
    ::unsetenv("LANGUAGE");
    const Result r = RunScan({"-b", "--stats", "types", t.path("k")});
    if (r.status == 2 && r.err.find("does not read") != std::string::npos)
        GTEST_SKIP() << "this build of olvo-scan has no MIME database";
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Line(r.out, 0), "    space (bytes)   share          files  category: type");
    const auto row = [](std::int64_t bytes, const char* share, int files, const std::string& what) {
        std::string b = Grouped(bytes), f = std::to_string(files), s = share;
        return std::string(17 - b.size(), ' ') + b + std::string(8 - s.size(), ' ') + s +
               std::string(15 - f.size(), ' ') + f + "  " + what;
    };
    // The categories are Olvo's own; what a type is called is the database's.
    const auto named = [](const char* category, const std::string& type) {
        return std::string(category) + ": " + MimeComment(type) + " (" + type + ")";
    };
    EXPECT_EQ(Line(r.out, 1),
              row(2000, "94.7%", 1, named("Archives", "application/x-compressed-tar")));
    EXPECT_EQ(Line(r.out, 2), row(100, "4.7%", 1, named("Images", "image/png")));
    EXPECT_EQ(Line(r.out, 3), row(12, "0.6%", 2, named("Text and source code", "text/plain")));
    EXPECT_EQ(Line(r.out, 4), "");

    // The kinds come from a module found beside the program or in its own library
    // folder, never elsewhere: a copy of olvo-scan away from it does not load the one
    // in the current directory, and says why it has no types.
    const std::string bin = OLVO_SCAN_BIN;
    const std::string module = bin.substr(0, bin.rfind('/') + 1) + "olvo-kinds.so";
    TempTree away;
    away.dir("bin");
    away.dir("cwd");
    namespace fs = std::filesystem;
    fs::copy_file(bin, away.path("bin/olvo-scan"));
    fs::copy_file(module, away.path("cwd/olvo-kinds.so"));
    const Result lost = Finish(Start({"-b", "--stats", "types", t.path("k")}, away,
                                     away.path("cwd"), away.path("bin/olvo-scan")),
                               away);
    EXPECT_EQ(lost.status, 2);
    EXPECT_NE(lost.err.find("could not reach"), std::string::npos) << lost.err;
    EXPECT_EQ(lost.out, "");
    // Beside it, it is found.
    fs::copy_file(module, away.path("bin/olvo-kinds.so"));
    const Result found = Finish(
        Start({"-b", "--stats", "types", t.path("k")}, away, "", away.path("bin/olvo-scan")), away);
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out, r.out);
}

// Names the MIME database gives two types of equal weight: the tie is broken by the
// classifier's rules (the more specific type, then the one a text file has, then the
// name), never by the database's order. Each file alone in a directory, its type read
// from the one line of the table.
TEST(Types, TiedGlobsAreBrokenTowardsTheTypeATextFileHas) {
    struct Case {
        const char* name;
        const char* type;  // what the line ends with
    };
    const Case cases[] = {
        {"Module.pm", "Text and source code: Perl script (application/x-perl)"},
        {"app.ts", "(text/vnd.trolltech.linguist)"},  // TypeScript where the database has it
        {"calc.m", "(text/x-matlab)"},                // MATLAB and Objective-C: both text
        {"model.mo", "Text and source code: Modelica model (text/x-modelica)"},
        {"page.html", "Text and source code: HTML document (text/html)"},
    };
    ::setenv("LC_ALL", "C", 1);
    ::unsetenv("LANGUAGE");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree t;
        t.dir("k");
        t.file(std::string("k/") + c.name, 10);
        const Result r = RunScan({"-b", "--stats", "types", t.path("k")});
        if (r.status == 2 && r.err.find("does not read") != std::string::npos)
            GTEST_SKIP() << "this build of olvo-scan has no MIME database";
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(Line(r.out, 1).ends_with(c.type)) << Line(r.out, 1);
    }
}

// A damaged cache of the MIME database in the user's data folder is never handed to
// the database (which maps it and would crash): the types are not read, a note says
// which cache, and the table still comes, every file unknown. A sound copy is read.
TEST(Types, ADamagedMimeCacheIsNeverMapped) {
    std::ifstream system("/usr/share/mime/mime.cache", std::ios::binary);
    if (!system) GTEST_SKIP() << "no system MIME cache";
    const std::string sound{std::istreambuf_iterator<char>(system), {}};
    ASSERT_GT(sound.size(), 64u);
    const auto word = [](std::string s, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
        return s;
    };
    const struct {
        const char* what;
        std::string cache;
        bool damaged;
    } cases[] = {
        {"sound", sound, false},
        {"alias list far away", word(sound, 4, 0x7fff0000), true},
        {"cut to its first words", sound.substr(0, 8), true},
        {"cut in half", sound.substr(0, sound.size() / 2), true},
        {"suffix tree far away", word(sound, 16, 0xfffffff0), true},
        {"magic list far away", word(sound, 24, 0x7ffffff0), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree t;
        t.dir("k");
        t.file("k/a.png", 10);
        t.dir("data/mime");
        std::ofstream(t.path("data/mime/mime.cache"), std::ios::binary) << c.cache;
        ::setenv("XDG_DATA_HOME", t.path("data").c_str(), 1);
        const Result r = RunScan({"-b", "--stats", "types", t.path("k")});
        ::unsetenv("XDG_DATA_HOME");
        if (r.status == 2 && r.err.find("does not read") != std::string::npos)
            GTEST_SKIP() << "this build of olvo-scan has no MIME database";
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find(t.path("data/mime/mime.cache")) != std::string::npos, c.damaged)
            << r.err;
        EXPECT_EQ(Line(r.out, 1).ends_with("(image/png)"), !c.damaged) << Line(r.out, 1);
        // Root with another user's data folder (sudo -E): not read; the system's is.
        if (c.damaged || ::getuid() != 0) continue;
        ASSERT_EQ(::chown(t.path("data").c_str(), 65534, 65534), 0);
        ::setenv("XDG_DATA_HOME", t.path("data").c_str(), 1);
        const Result foreign = RunScan({"-b", "--stats", "types", t.path("k")});
        ::unsetenv("XDG_DATA_HOME");
        EXPECT_NE(foreign.err.find("belongs to another user than root"), std::string::npos)
            << foreign.err;
        EXPECT_TRUE(Line(foreign.out, 1).ends_with("(image/png)")) << foreign.out;
    }
}
