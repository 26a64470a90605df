// Scan dumps between olvo-scan and the real ncdu and gdu: our export loads in theirs,
// their dumps import into ours, and every set of options gives the rows of the disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "dump/scandump.h"
#include "tests/support/process.h"
#include "tests/support/shell.h"
#include "tests/support/temptree.h"

using namespace olvo::testing;

namespace {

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
    // ncdu's binary dump, by its name or by --format, from a file or a pipe: the same
    // rows, each directory's in the order of its chain.
    ASSERT_EQ(RunScan({"--export", t.path("fx.ncdu"), fx}).status, 0);
    ASSERT_EQ(RunScan({"--export", t.path("fx.bin"), "--format", "ncdu-binary", fx}).status, 0);
    EXPECT_EQ(ReadFile(t.path("fx.ncdu")).substr(0, 8),
              "\xbf"
              "ncduEX1");
    for (const auto& opts : kOptionSets) {
        const Result disk = RunScan(With(opts, {fx}));
        for (const std::string name : {"fx.ncdu", "fx.bin"}) {
            const Result dump = RunScan(With(opts, {"--import", t.path(name)}));
            EXPECT_EQ(dump.status, 0) << dump.err;
            EXPECT_EQ(Canonical(dump.out), Canonical(disk.out)) << name << " " << opts.back();
        }
    }
    EXPECT_EQ(Canonical(RunScan({"-b", "-f", "--import", t.path("fx.ncdu"), "sub"}).out),
              Canonical(RunScan({"-b", "-f", t.path("fx/sub")}).out));
    EXPECT_EQ(Shell("cat " + Quoted(t.path("fx.ncdu")) + " | " + Quoted(OLVO_SCAN_BIN) +
                    " -b -f --import - > " + Quoted(t.path("piped.txt"))),
              0);
    EXPECT_EQ(Canonical(ReadFile(t.path("piped.txt"))), Canonical(RunScan({"-b", "-f", fx}).out));
    const Result gz = RunScan({"--export", t.path("fx.ncdu.gz"), "--format", "ncdu-binary", fx});
    EXPECT_EQ(gz.status, 2);
    EXPECT_NE(gz.err.find("compressed already"), std::string::npos) << gz.err;
    // Any directory of the dump can be the base, by its path or relative to the root.
    EXPECT_EQ(RunScan({"-b", "--import", t.path("fx.json"), "sub"}).out,
              RunScan({"-b", t.path("fx/sub")}).out);
    EXPECT_EQ(RunScan({"-b", "--import", t.path("fx.json"), t.path("fx/sub/deeper")}).out,
              RunScan({"-b", t.path("fx/sub/deeper")}).out);
    const Result missing = RunScan({"--import", t.path("fx.json"), "nowhere"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("No such directory in the dump"), std::string::npos);
    // A root whose name ends in a backslash keeps it (on POSIX it is part of the name):
    // --compare without DIR then compares that very directory, not its namesake.
    t.dir("bs\\");
    t.dir("bs");
    t.file("bs\\/in", 5);
    t.file("bs/other", 7000);
    ASSERT_EQ(RunScan({"--export", t.path("bs.json"), t.path("bs\\")}).status, 0);
    std::string error;
    const auto input = olvo::DumpInput::Open(t.path("bs.json"), error);
    ASSERT_TRUE(input) << error;
    EXPECT_EQ(olvo::ScanDump::RootName(*input, error), t.path("bs\\")) << error;
    const Result same = RunScan({"-b", "--compare", t.path("bs.json")});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out.find("7 000"), std::string::npos) << same.out;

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

// An export writes only what the user named: a symbolic link at FILE is replaced by the
// dump, whatever it points to, and what it points to is untouched; a FIFO named directly
// is written in place; "/dev/fd/N" is the user's own descriptor.
TEST(Dumps, AnExportWritesOnlyWhatTheUserNamed) {
    TempTree t;
    t.dir("fx/sub");
    t.file("fx/sub/a", 10);
    std::ofstream(t.path("real.txt")) << "target";
    ASSERT_EQ(::mkfifo(t.path("fifo").c_str(), 0644), 0);
    const std::string scan = Quoted(OLVO_SCAN_BIN);
    const auto loads = [](const std::string& path) {
        olvo::ScanDump dump;
        std::string error;
        return dump.Load(path, error) && dump.EntryCount() == 3;
    };
    const std::vector<std::pair<std::string, std::string>> links = {
        {"to-file.json", t.path("real.txt")},
        {"to-fifo.json", t.path("fifo")},
        {"to-device.json", "/dev/null"},
        {"dangling.json", t.path("nowhere")},
    };
    for (const auto& [name, target] : links) {
        ASSERT_EQ(::symlink(target.c_str(), t.path(name).c_str()), 0);
        // Written through the link to the FIFO, it would wait for a reader for ever.
        EXPECT_EQ(Shell("timeout 60 " + scan + " --export " + Quoted(t.path(name)) + " " +
                        Quoted(t.path("fx"))),
                  0)
            << name;
        struct stat st {};
        ASSERT_EQ(::lstat(t.path(name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_TRUE(loads(t.path(name))) << name;
    }
    EXPECT_EQ(ReadFile(t.path("real.txt")), "target");
    EXPECT_TRUE(std::filesystem::is_fifo(t.path("fifo")));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    EXPECT_FALSE(std::filesystem::exists(t.path("nowhere")));

    // A FIFO named directly: its reader gets the dump, and it stays a FIFO.
    std::string read;
    std::thread reader([&] { read = ReadFile(t.path("fifo")); });
    EXPECT_EQ(RunScan({"--export", t.path("fifo"), t.path("fx")}).status, 0);
    reader.join();
    std::ofstream(t.path("from-fifo.json"), std::ios::binary) << read;
    EXPECT_TRUE(loads(t.path("from-fifo.json")));
    EXPECT_TRUE(std::filesystem::is_fifo(t.path("fifo")));

    EXPECT_EQ(Shell(scan + " --export /dev/fd/3 " + Quoted(t.path("fx")) + " 3>" +
                    Quoted(t.path("fd3.json"))),
              0);
    EXPECT_TRUE(loads(t.path("fd3.json")));
    EXPECT_EQ(Shell(scan + " --export /dev/fd/9 " + Quoted(t.path("fx")) + " 2>/dev/null"), 1);
}

// Ctrl-C ends an export into a FIFO that waits for its reader, or whose reader does not
// read, as it ends every scan.
TEST(Dumps, CtrlCEndsAnExportThatWaitsForAFifo) {
    TempTree t;
    for (int i = 0; i < 3000; ++i) t.dir("fx/d" + std::to_string(i));
    ASSERT_EQ(::mkfifo(t.path("fifo").c_str(), 0644), 0);
    for (const bool reader : {false, true}) {
        TempTree io;
        // A reader that opens the FIFO and never reads: the writer fills it and waits.
        const int fd = reader ? ::open(t.path("fifo").c_str(), O_RDONLY | O_NONBLOCK) : -1;
        const pid_t pid = Start({"--export", t.path("fifo"), "--jobs", "1", t.path("fx")}, io);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitUntilCatching(pid, SIGINT));
        for (int i = 0, queued = 0; reader && i < 10000 && queued < 65536; ++i) {
            ::ioctl(fd, FIONREAD, &queued);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::kill(pid, SIGINT);
        const Result r = Finish(pid, io);
        EXPECT_EQ(r.status, 130) << "reader " << reader << ": " << r.err;
        EXPECT_EQ(r.err, "Aborted by user !\n") << "reader " << reader;
        if (fd >= 0) ::close(fd);
    }
}

namespace {

// The number of entries ncdu keeps when it loads a dump: each "name" key it writes back.
// ncdu 1.x reads no gzip itself.
int NcduEntries(const std::string& dump) {
    const std::string input = dump.ends_with(".gz") ? "gzip -dc " + Quoted(dump) + " | ncdu -f -"
                                                    : "ncdu -f " + Quoted(dump);
    if (Shell(input + " -o " + Quoted(dump + ".ncdu")) != 0) return -1;
    const std::string again = ReadFile(dump + ".ncdu");
    int n = 0;
    for (std::size_t at = 0; (at = again.find("{\"name\":", at)) != std::string::npos; ++at) ++n;
    return n;
}

// olvo-scan as an unprivileged user when the tests run as root; as is otherwise.
std::string AsUser(const std::string& args) {
    const std::string bin = Quoted(OLVO_SCAN_BIN);
    if (::geteuid() != 0) return bin + " " + args;
    return "setpriv --reuid=65534 --regid=65534 --clear-groups " + bin + " " + args;
}

}  // namespace

// Every name byte and every time we write, ncdu loads: it keeps all the entries.
TEST(Dumps, NcduLoadsEveryEntryWeWrite) {
    if (!Have("ncdu")) GTEST_SKIP() << "ncdu is not installed";
    TempTree t;
    const char* names[] = {"del\x7f", "ctl\x01", "quote\"", "back\\slash", "raw\xff"};
    t.dir("fx/sub");
    for (const char* n : names) t.file(std::string("fx/sub/") + n, 3);
    t.file("fx/old", 1);
    const timeval before1970[2] = {{-315619200, 0}, {-315619200, 0}};  // 1960-01-01
    ASSERT_EQ(::utimes(t.path("fx/old").c_str(), before1970), 0);
    for (const std::string name : {"d.json", "d.json.gz"}) {
        ASSERT_EQ(RunScan({"--export", t.path(name), t.path("fx")}).status, 0);
        EXPECT_EQ(NcduEntries(t.path(name)), 3 + static_cast<int>(std::size(names))) << name;
    }
    EXPECT_NE(ReadFile(t.path("d.json")).find("\"del\\u007f\""), std::string::npos);
    EXPECT_NE(ReadFile(t.path("d.json")).find("\"mtime\":0}"), std::string::npos);
}

// What the excludes leave out travels as ncdu writes it ("excluded":"pattern"), ncdu
// loads it, and the dumps ncdu and gdu write with their own excludes read to the rows
// ours give.
TEST(Dumps, ExcludedEntriesTravelAsNcduWritesThem) {
    TempTree t;
    for (const char* d : {"fx/keep", "fx/node_modules/m", "fx/cache/c", "fx/src"}) t.dir(d);
    t.file("fx/keep/f", 10);
    t.file("fx/node_modules/m/x", 1000);
    t.file("fx/cache/c/big", 5000);
    t.file("fx/src/y.o", 30);
    t.file("fx/src/y.c", 3);
    std::ofstream(t.path("fx/cache/CACHEDIR.TAG"))
        << "Signature: 8a477f597d28d172789f06886806bc55\n";
    const std::string fx = t.path("fx");
    const std::vector<std::string> excludes = {"--exclude", "node_modules", "--exclude", "*.o",
                                               "--exclude-caches"};
    const Result made = RunScan(With(excludes, {"--export", t.path("made.json"), fx}));
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "olvo-scan: 3 entries left out (excluded)\n");
    const std::string dump = ReadFile(t.path("made.json"));
    for (const char* name : {"node_modules", "y.o", "cache"})
        EXPECT_NE(dump.find(std::string("{\"name\":\"") + name + "\",\"excluded\":\"pattern\"}"),
                  std::string::npos)
            << name << dump;
    EXPECT_EQ(dump.find("big"), std::string::npos);
    const Result disk = RunScan(With(excludes, {"-b", "-f", fx}));
    EXPECT_EQ(RunScan({"-b", "-f", "--import", t.path("made.json")}).out, disk.out);
    EXPECT_EQ(disk.out.find("NODE_MODULES"), std::string::npos) << disk.out;

    if (!Have("ncdu") || !Have("gdu")) GTEST_SKIP() << "ncdu or gdu is not installed";
    EXPECT_EQ(Shell("ncdu -f " + Quoted(t.path("made.json")) + " -o - | grep -q node_modules"), 0);
    ASSERT_EQ(Shell("ncdu -e --exclude node_modules --exclude '*.o' --exclude-caches -o " +
                    Quoted(t.path("ncdu.json")) + " " + Quoted(fx) + " 2>/dev/null"),
              0);
    EXPECT_EQ(RunScan({"-b", "-f", "--import", t.path("ncdu.json")}).out, disk.out);
    ASSERT_EQ(Shell("gdu --ignore-dirs " + Quoted(t.path("fx/node_modules")) + " -o " +
                    Quoted(t.path("gdu.json")) + " " + Quoted(fx) + " >/dev/null 2>&1"),
              0);
    const Result gdu = RunScan({"-b", "--import", t.path("gdu.json")});
    EXPECT_EQ(gdu.out.substr(0, gdu.out.find('\n')),
              RunScan({"-b", "--exclude", "node_modules", fx}).out.substr(0, gdu.out.find('\n')));
}

// An export puts its dump in place only whole: a file the user may not write, a base
// that cannot be read and a full disk leave what the name held as it was, and no
// temporary file behind.
TEST(Dumps, AFailedExportChangesNothing) {
    TempTree t;
    MakeFixture(t);
    ASSERT_EQ(::chmod(t.path("").c_str(), 0777), 0);  // the unprivileged user works here
    std::ofstream(t.path("ro.json")) << "keep";
    std::ofstream(t.path("ro.json.gz")) << "keep";
    ASSERT_EQ(::chmod(t.path("ro.json").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(t.path("ro.json.gz").c_str(), 0644), 0);  // root's: not the user's
    for (const std::string name : {"ro.json", "ro.json.gz"}) {
        EXPECT_EQ(Shell(AsUser("--export " + Quoted(t.path(name)) + " " + Quoted(t.path("fx")) +
                               " 2>/dev/null")),
                  1)
            << name;
        EXPECT_EQ(ReadFile(t.path(name)), "keep") << name;
    }
    std::ofstream(t.path("mine.json")) << "keep";
    ASSERT_EQ(::chmod(t.path("mine.json").c_str(), 0640), 0);
    const Result missing = RunScan({"--export", t.path("mine.json"), t.path("no/such/dir")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
    EXPECT_EQ(ReadFile(t.path("mine.json")), "keep");
    EXPECT_EQ(RunScan({"--export", t.path("new.json"), t.path("no/such/dir")}).status, 1);
    EXPECT_FALSE(std::filesystem::exists(t.path("new.json")));

    // A complete export replaces the file whole and keeps its permission bits.
    ASSERT_EQ(RunScan({"--export", t.path("mine.json"), t.path("fx")}).status, 0);
    struct stat st {};
    ASSERT_EQ(::stat(t.path("mine.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    olvo::ScanDump dump;
    std::string error;
    EXPECT_TRUE(dump.Load(t.path("mine.json"), error)) << error;
    for (const auto& e : std::filesystem::directory_iterator(t.path("")))
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

// Hostile dumps end with a message, never an abort: out of memory (under a small
// address-space limit), Ctrl-C while a dump loads, a total exactly at the largest
// number (no note) and past it (the note).
TEST(Dumps, HostileDumpsEndWithAMessage) {
    TempTree t;
    const std::string head = "[1,0,{},\n[{\"name\":\"/r\"}";
    const auto dumpOf = [&](const std::string& name, const std::string& entries) {
        std::ofstream(t.path(name), std::ios::binary) << head << entries << "]]\n";
        return t.path(name);
    };
    const std::string one = ",{\"name\":\"a\",\"asize\":9223372036854775807}";
    EXPECT_EQ(RunScan({"-b", "--import", dumpOf("max.json", one)}).err, "");
    const Result past = RunScan({"-b", "--import", dumpOf("past.json", one + one)});
    EXPECT_NE(past.err.find("a total exceeded"), std::string::npos);
    // The saved scan of a comparison says so too.
    const Result earlier =
        RunScan({"-b", "--import", t.path("max.json"), "--compare", t.path("past.json")});
    EXPECT_NE(earlier.err.find("in the saved scan, a total exceeded"), std::string::npos)
        << earlier.err;

    // Ctrl-C while the dump streams in from a pipe that stays open.
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addopen(&fa, 2, t.path("err").c_str(), O_WRONLY | O_CREAT, 0644);
    const pid_t pid = Spawn({"--import", "-"}, &fa);
    posix_spawn_file_actions_destroy(&fa);
    ASSERT_GT(pid, 0);
    ::close(in[0]);
    ASSERT_EQ(::write(in[1], head.data(), head.size()), static_cast<ssize_t>(head.size()));
    ASSERT_TRUE(WaitUntilCatching(pid, SIGINT));
    ::kill(pid, SIGINT);
    int st = 0;
    ASSERT_TRUE(WaitOrKill(pid, st));
    ::close(in[1]);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 130);
    EXPECT_EQ(ReadFile(t.path("err")), "Aborted by user !\n");

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit and a sanitizer's shadow memory do not mix";
#else
    // 60,000 names of 4,000 bytes, each with a row of its own: 240 MB held, from 1 MB
    // of gzip.
    gzFile gz = gzopen(t.path("big.json.gz").c_str(), "wb9");
    const std::string entry = ",{\"name\":\"" + std::string(4000, 'n') + "\"}";
    gzwrite(gz, head.data(), static_cast<unsigned>(head.size()));
    for (int i = 0; i < 60000; ++i) gzwrite(gz, entry.data(), static_cast<unsigned>(entry.size()));
    gzwrite(gz, "]]", 2);
    gzclose(gz);
    const int status =
        Shell("ulimit -v 160000; exec " + Quoted(OLVO_SCAN_BIN) + " -f --import " +
              Quoted(t.path("big.json.gz")) + " >/dev/null 2>" + Quoted(t.path("oom")));
    EXPECT_EQ(status, 1);
    EXPECT_NE(ReadFile(t.path("oom")).find("not enough memory"), std::string::npos)
        << ReadFile(t.path("oom"));
#endif
}

// Every input is opened once: a dump (and a list of patterns) through a pipe, standard
// input, a process substitution, a FIFO or gzip through a pipe reads as the file does.
TEST(Dumps, EveryKindOfInputIsReadOnce) {
    if (!Have("bash")) GTEST_SKIP() << "bash is not installed";
    TempTree t;
    MakeFixture(t);
    ASSERT_EQ(RunScan({"--export", t.path("d.json"), t.path("fx")}).status, 0);
    ASSERT_EQ(Shell("printf 'sub\\n' > " + Quoted(t.path("list"))), 0);
    const std::string scan = Quoted(OLVO_SCAN_BIN) + " --no-config -b ";
    const std::string d = Quoted(t.path("d.json"));
    const std::string fifo = Quoted(t.path("fifo"));
    // How each kind of input is made of a file {F}: a command line with {F} in it (a
    // mark no path of the test holds, whatever letters its temporary folder has).
    const std::pair<const char*, std::string> kinds[] = {
        {"file", "%s {F}"},
        {"pipe", "cat {F} | %s -"},
        {"/dev/stdin", "cat {F} | %s /dev/stdin"},
        {"process substitution", "%s <(cat {F})"},
        {"gzip through a pipe", "%s <(gzip -c {F})"},
        {"FIFO", "rm -f " + fifo + "; mkfifo " + fifo + "; (cat {F} > " + fifo + " &); %s " + fifo},
        // Its writer comes after it was opened: it is waited for, never read as empty.
        {"FIFO written late", "rm -f " + fifo + "; mkfifo " + fifo + "; (sleep 0.3; cat {F} > " +
                                  fifo + ") & %s " + fifo},
    };
    // What is read, and from what file.
    const std::pair<std::string, std::string> uses[] = {
        {"--import", d},
        {"--import_DIR", d},
        {"--compare", d},
        {"--exclude-from", Quoted(t.path("list"))},
    };
    const auto run = [&](const std::string& line) {
        const int status = Shell("bash -c " + Quoted(line) + " >" + Quoted(t.path("out")) + " 2>" +
                                 Quoted(t.path("err")));
        return std::pair{status, ReadFile(t.path("out")) + ReadFile(t.path("err"))};
    };
    for (const auto& [use, file] : uses) {
        std::string expected;
        for (const auto& [kind, form] : kinds) {
            if (use == "--exclude-from" && std::string_view(kind).starts_with("gzip")) continue;
            std::string option = use.substr(0, use.find('_'));
            std::string tail = use == "--import_DIR" ? " sub" : "";
            if (use == "--exclude-from") tail = " " + Quoted(t.path("fx"));
            std::string line = form;
            line.replace(line.find("%s"), 2, scan + option);
            for (std::size_t at = 0; (at = line.find("{F}", at)) != std::string::npos;
                 at += file.size())
                line.replace(at, 3, file);
            const auto [status, said] = run(line + tail);
            EXPECT_EQ(status, 0) << use << " " << kind << ": " << said;
            if (expected.empty()) expected = said;
            EXPECT_EQ(said, expected) << use << " " << kind;
        }
    }
}

// Several dumps side by side: each its own top-level row, the first on top, every
// option applied, and DIR taken in each.
TEST(Dumps, SeveralDumpsSideBySide) {
    TempTree t;
    MakeFixture(t);
    t.dir("other/sub");
    t.file("other/sub/x.log", 300);
    ASSERT_EQ(RunScan({"--export", t.path("fx.json"), t.path("fx")}).status, 0);
    ASSERT_EQ(RunScan({"--export", t.path("other.json.gz"), t.path("other")}).status, 0);
    for (const auto& opts : kOptionSets) {
        const Result both = RunScan(
            With(opts, {"--import", t.path("fx.json"), "--import", t.path("other.json.gz")}));
        EXPECT_EQ(both.status, 0) << both.err;
        EXPECT_EQ(both.out, RunScan(With(opts, {t.path("fx")})).out +
                                RunScan(With(opts, {t.path("other")})).out)
            << opts.back();
    }
    // DIR in each: "sub" is in both.
    const Result sub =
        RunScan({"-b", "--import", t.path("fx.json"), "--import", t.path("other.json.gz"), "sub"});
    EXPECT_EQ(sub.out,
              RunScan({"-b", t.path("fx/sub")}).out + RunScan({"-b", t.path("other/sub")}).out);
}

// --tsv gives the rows the tree gives, in the same order, each with its size in bytes,
// its depth and its whole path; -0 ends records with NUL, so a name with a line end
// in it stays one record.
TEST(Tsv, RecordsAreTheRowsWithTheirPaths) {
    TempTree t;
    MakeFixture(t);
    t.file("fx/sub/line\nend", 3);
    const auto split = [](const std::string& text, char end) {
        std::vector<std::string> records;
        std::size_t at = 0;
        for (std::size_t e; (e = text.find(end, at)) != std::string::npos; at = e + 1)
            records.push_back(text.substr(at, e - at));
        EXPECT_EQ(at, text.size()) << "a record without its end";
        return records;
    };
    for (const std::vector<std::string>& options : kOptionSets) {
        std::vector<std::string> rowArgs = options, tsvArgs = options;
        rowArgs.push_back("-b");
        tsvArgs.insert(tsvArgs.end(), {"--tsv", "-0"});
        rowArgs.push_back(t.path("fx"));
        tsvArgs.push_back(t.path("fx"));
        const Result rows = RunScan(rowArgs);
        const Result tsv = RunScan(tsvArgs);
        SCOPED_TRACE(tsv.out);
        ASSERT_EQ(tsv.status, rows.status);
        ASSERT_EQ(tsv.err, rows.err);
        const std::vector<std::string> lines = split(rows.out, '\n');
        const std::vector<std::string> records = split(tsv.out, '\0');
        // The row of "line\nend" takes two lines of text and one record.
        const auto broken = static_cast<std::size_t>(
            std::count_if(
                lines.begin(), lines.end(),
                [](const std::string& l) { return l.starts_with("end") || l.ends_with("line"); }) /
            2);
        ASSERT_EQ(records.size() + broken, lines.size());
        std::size_t line = 0;
        for (const std::string& r : records) {
            std::vector<std::string> f;
            std::size_t at = 0;
            for (int k = 0; k < 4; ++k) {
                const std::size_t tab = r.find('\t', at);
                ASSERT_NE(tab, std::string::npos) << r;
                f.push_back(r.substr(at, tab - at));
                at = tab + 1;
            }
            const std::string path = r.substr(at);
            const bool twoLines = path.ends_with("line\nend");
            const std::size_t depth = lines[line].find_first_not_of(' ') / 2;
            const std::string& row = lines[line + (twoLines ? 1 : 0)];  // its number's line
            line += twoLines ? 2 : 1;
            EXPECT_EQ(f[3], std::to_string(depth)) << row;
            std::string digits;
            for (std::size_t i = row.find_last_not_of("0123456789 ") + 1; i < row.size(); ++i)
                if (row[i] != ' ') digits += row[i];
            EXPECT_EQ(f[0], digits) << row;
            EXPECT_TRUE(path.starts_with(t.path("fx"))) << path;
            EXPECT_EQ(f[2].empty(), f[1] == "0") << r;  // the disk gives every file's time
            if (depth == 0) {
                EXPECT_EQ(path, t.path("fx"));
            }
        }
    }
    // Paths whole, odd bytes and all, with -f.
    const Result files = RunScan({"-f", "-H", "--tsv", t.path("fx")});
    EXPECT_NE(files.out.find("\t1\t" + t.path("fx/bad\xff\xfe.dat") + "\n"), std::string::npos);
    EXPECT_NE(files.out.find("\t1\t" + t.path("fx/odd \"dir\"") + "\n"), std::string::npos);
    EXPECT_NE(files.out.find("9\t1\t"), std::string::npos);
}

// Several dumps of one path: each top-level row says where it came from, above it in
// the rows and in front of the paths of --find, --top and --tsv; a dump of another path
// reads like no other and says nothing.
TEST(Dumps, TopRowsThatReadAlikeSayWhereTheyCameFrom) {
    TempTree t;
    t.dir("alice/docs");
    t.file("alice/docs/a.txt", 6);
    t.dir("bob");
    const std::string one = t.path("one.json"), two = t.path("two.json"), other = t.path("o.json");
    ASSERT_EQ(RunScan({"--export", one, t.path("alice")}).status, 0);
    t.file("alice/docs/a.txt", 11);
    ASSERT_EQ(RunScan({"--export", two, t.path("alice")}).status, 0);
    ASSERT_EQ(RunScan({"--export", other, t.path("bob")}).status, 0);
    const std::vector<std::string> imports = {"--import", one, "--import", two, "--import", other};
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.end(), imports.begin(), imports.end());
        return RunScan(args).out;
    };
    EXPECT_EQ(run({"-b"}),
              "From " + one +
                  ":\nALICE                           6\n"
                  "  DOCS                            6\n  <0 files>                       0\n"
                  "From " +
                  two +
                  ":\nALICE                          11\n"
                  "  DOCS                           11\n  <0 files>                       0\n"
                  "BOB                             0\n");
    const std::string a = t.path("alice/docs/a.txt");
    EXPECT_EQ(run({"-b", "--find", "a.txt"}),
              "              6  " + one + ":" + a + "\n             11  " + two + ":" + a + "\n");
    EXPECT_EQ(run({"-b", "--top", "1"}), "             11  " + two + ":" + a + "\n");
    EXPECT_NE(run({"--tsv"}).find("\t0\t" + two + ":" + t.path("alice") + "\n"), std::string::npos);
}
