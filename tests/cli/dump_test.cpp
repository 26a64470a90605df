// Scan dumps between olvo-scan and the real ncdu and gdu: our export loads in theirs,
// their dumps import into ours, and every set of options gives the rows of the disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/scandump.h"
#include "tests/support/process.h"
#include "tests/support/temptree.h"

using namespace olvo::testing;

namespace {

bool Have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command; its exit status.
int Shell(const std::string& command) {
    const int st = std::system(command.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string Quoted(const std::string& s) {
    return "'" + s + "'";
}

// The fixture: odd names, a name that is not UTF-8, a FIFO, a symbolic link, a hidden
// directory, a hard link, a 5 GiB sparse file, nested directories.
void MakeFixture(const TempTree& t) {
    for (const char* d : {"fx/sub/.hid", "fx/sub/deeper", "fx/odd \"dir\""}) t.dir(d);
    t.file("fx/a.txt", 6);
    t.file("fx/sub/b.bin", 5000);
    t.file("fx/sub/.hid/h", 2);
    t.file("fx/sub/deeper/c.TXT", 1500);
    t.file("fx/odd \"dir\"/back\\slash", 9);
    t.file("fx/bad\xff\xfe.dat", 17);
    t.file("fx/.profile", 100);
    t.file("fx/sub/sparse", 5LL << 30);
    ::mkfifo(t.path("fx/fifo").c_str(), 0644);
    if (::symlink("sub", t.path("fx/link").c_str()) != 0) std::abort();
    if (::link(t.path("fx/a.txt").c_str(), t.path("fx/hard").c_str()) != 0) std::abort();
}

const std::vector<std::vector<std::string>> kOptionSets = {
    {"-b"},
    {"-b", "-f"},
    {"-f", "-H", "-D"},
    {"-b", "-f", "-H"},
    {"-b", "-m", "*.txt", "-f"},
    {"-c", "4096", "-f"},
    {"--no-subdirs", "-b", "-f"},
};

std::vector<std::string> With(std::vector<std::string> args,
                              std::initializer_list<std::string> more) {
    args.insert(args.end(), more);
    return args;
}

// Each directory's children in a canonical order: for a peer that writes entries in
// an order of its own.
std::string Canonical(const std::string& rows) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = rows.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(rows.substr(start, end - start));
    std::sort(lines.begin() + 1, lines.end());
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

}  // namespace

// Our dump reads back to the very rows of the disk, for every set of options, plain
// and compressed; and ncdu and gdu load it.
TEST(Dumps, OurExportImportsBackAndPeersReadIt) {
    TempTree t;
    MakeFixture(t);
    const std::string fx = t.path("fx");
    for (const std::string name : {"fx.json", "fx.json.gz"}) {
        const Result exported = RunScan({"--export", t.path(name), fx});
        ASSERT_EQ(exported.status, 0) << exported.err;
        EXPECT_EQ(exported.out, "");
        for (const auto& opts : kOptionSets) {
            const Result disk = RunScan(With(opts, {fx}));
            const Result dump = RunScan(With(opts, {"--import", t.path(name)}));
            EXPECT_EQ(dump.status, 0) << dump.err;
            EXPECT_EQ(dump.out, disk.out) << name << " " << opts.back();
        }
    }
    // Any directory of the dump can be the base, by its path or relative to the root.
    EXPECT_EQ(RunScan({"-b", "--import", t.path("fx.json"), "sub"}).out,
              RunScan({"-b", t.path("fx/sub")}).out);
    EXPECT_EQ(RunScan({"-b", "--import", t.path("fx.json"), t.path("fx/sub/deeper")}).out,
              RunScan({"-b", t.path("fx/sub/deeper")}).out);
    const Result missing = RunScan({"--import", t.path("fx.json"), "nowhere"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("No such directory in the dump"), std::string::npos);

    if (!Have("ncdu") || !Have("gdu")) GTEST_SKIP() << "ncdu or gdu is not installed";
    EXPECT_EQ(Shell("ncdu -f " + Quoted(t.path("fx.json")) + " -o /dev/null"), 0);
    EXPECT_EQ(Shell("ncdu -f " + Quoted(t.path("fx.json")) + " -o - | grep -q sparse"), 0);
    EXPECT_EQ(
        Shell("gdu -f " + Quoted(t.path("fx.json")) + " -n -p > " + Quoted(t.path("gdu.txt"))), 0);
    EXPECT_NE(ReadFile(t.path("gdu.txt")).find("/sub"), std::string::npos);
}

// Dumps written by ncdu -e and gdu give the rows of the disk. gdu writes entries in
// an order of its own, no "mode" (a FIFO is not told from a file) and names that are
// not UTF-8 as U+FFFD: those rows are compared where the dump can know them.
TEST(Dumps, PeersDumpsImportToTheRowsOfTheDisk) {
    if (!Have("ncdu") || !Have("gdu")) GTEST_SKIP() << "ncdu or gdu is not installed";
    TempTree t;
    MakeFixture(t);
    const std::string fx = t.path("fx");
    ASSERT_EQ(Shell("ncdu -e -o " + Quoted(t.path("ncdu.json")) + " " + Quoted(fx)), 0);
    ASSERT_EQ(Shell("gdu -o " + Quoted(t.path("gdu.json")) + " " + Quoted(fx) + " >/dev/null 2>&1"),
              0);
    for (const auto& opts : kOptionSets) {
        const Result disk = RunScan(With(opts, {fx}));
        const Result ncdu = RunScan(With(opts, {"--import", t.path("ncdu.json")}));
        EXPECT_EQ(ncdu.status, 0) << ncdu.err;
        EXPECT_EQ(ncdu.out, disk.out) << "ncdu " << opts.back();
    }
    // gdu: the FIFO and the name that is not UTF-8 left out of the comparison.
    ASSERT_EQ(Shell("rm " + Quoted(t.path("fx/fifo")) + " " + Quoted(t.path("fx/bad\xff\xfe.dat"))),
              0);
    ASSERT_EQ(
        Shell("gdu -o " + Quoted(t.path("gdu2.json")) + " " + Quoted(fx) + " >/dev/null 2>&1"), 0);
    for (const auto& opts : kOptionSets) {
        const Result disk = RunScan(With(opts, {fx}));
        const Result gdu = RunScan(With(opts, {"--import", t.path("gdu2.json")}));
        EXPECT_EQ(gdu.status, 0) << gdu.err;
        EXPECT_EQ(Canonical(gdu.out), Canonical(disk.out)) << "gdu " << opts.back();
    }
}

// A dump that cannot be written is an error, and leaves no half file behind.
TEST(Dumps, FailedWritesAndInterruptsLeaveNothingBroken) {
    TempTree t;
    MakeFixture(t);
    const Result full = RunScan({"--export", "/dev/full", t.path("fx")});
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("writing the dump"), std::string::npos) << full.err;
    const Result nowhere = RunScan({"--export", t.path("no/such/dir.json"), t.path("fx")});
    EXPECT_EQ(nowhere.status, 1);

    // Ctrl-C while the dump streams into a full pipe: closed validly, exit 130.
    for (int i = 0; i < 3000; ++i) t.dir("fx/many/d" + std::to_string(i));
    const Result r = InterruptWhileWriting({"--export", "-", "--jobs", "1", t.path("fx")});
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.err, "Aborted by user !\n");
    const std::string& out = r.out;
    std::ofstream(t.path("cut.json"), std::ios::binary) << out;
    olvo::ScanDump dump;
    std::string error;
    EXPECT_TRUE(dump.Load(t.path("cut.json"), error)) << error;
    EXPECT_LT(dump.EntryCount(), 3000u);
}
