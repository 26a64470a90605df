// olvo-scan run as a process on real trees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/shell.h"
#include "tests/support/temptree.h"

using olvo::testing::TempTree;

using namespace olvo::testing;

TEST(OlvoScan, PrintsTheTreeIndented) {
    // One entry per directory, so the filesystem's listing order cannot matter.
    TempTree t;
    t.dir("data/Sub.Folder/deep");
    t.file("data/Sub.Folder/deep/Big.BIN", 5000);
    const Result bytes = RunScan({"--bytes", "--files", t.path("data")});
    EXPECT_EQ(bytes.status, 0) << bytes.err;
    EXPECT_EQ(bytes.err, "");
    EXPECT_EQ(bytes.out,
              "DATA                        5 000\n"
              "  SUB.FOL                     5 000\n"
              "    DEEP                        5 000\n"
              "      big.bin                     5 000\n");

    // Kilobytes and 4 KiB clusters: 5000 bytes take two. A directory whose subdirectory
    // counts gets a summary row, here with no files of its own.
    const Result kb = RunScan({"-c", "4096", t.path("data")});
    EXPECT_EQ(kb.out,
              "DATA                            8\n"
              "  SUB.FOL                         8\n"
              "    DEEP                            8\n"
              "    <0 files>                       0\n"
              "  <0 files>                       0\n");
}

TEST(OlvoScan, RelativeDirectoryIsExpanded) {
    TempTree t;
    t.dir("a/b");
    const Result r = RunScan({"b/"}, t.path("a"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(18, ' ') + std::string(14, ' ') + "0\n");  // "b/": empty label
    const Result missing = RunScan({"nope"}, t.path("a"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "NOPE" + std::string(14, ' ') + std::string(14, ' ') + "0\n");
    EXPECT_EQ(missing.err,
              "olvo-scan: cannot read '" + t.path("a/nope") + "': No such file or directory\n");
}

// Numbers are decimal whatever their leading zeros; "--mask=" is the empty mask and
// takes nothing after it.
TEST(OlvoScan, OptionValuesAreTakenAsWritten) {
    TempTree t;
    t.dir("d/sub");
    t.file("d/one", 1);
    t.file("d/sub/two", 2);
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-b", "-f", "-c", "01024"},
         "D                           2 048\n  SUB                         1 024\n"
         "    two                         1 024\n  one                         1 024\n"},
        {{"-b", "--cluster=02048", "-j", "01"},
         "D                           4 096\n  SUB                         2 048\n"
         "  <1 files>                   2 048\n"},
        {{"-b", "--mask=", "--no-subdirs"}, "D                               0\n"},
        {{"-b", "-m", "", "--no-subdirs"}, "D                               0\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(t.path("d"));
        const Result r = RunScan(args);
        EXPECT_EQ(r.status, 0) << c.args[2] << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[2];
    }
}

// --units human: KiB, MiB... with one decimal wherever a size shows, in the field the
// digits take; "bytes" is -b.
TEST(OlvoScan, HumanUnitsWhereverASizeShows) {
    TempTree t;
    t.dir("d/sub");
    t.file("d/big", 1536 * 1024);
    t.file("d/sub/two", 2);
    const std::string d = t.path("d");
    EXPECT_EQ(RunScan({"--no-config", "--units", "human", d}).out,
              "D                         1.5 MiB\n"
              "  SUB                           2 B\n"
              "  <1 files>                 1.5 MiB\n");
    EXPECT_EQ(RunScan({"--no-config", "--units", "bytes", d}).out,
              RunScan({"--no-config", "-b", d}).out);
    EXPECT_EQ(RunScan({"--no-config", "--units", "human", "--find", "big", d}).out,
              "        1.5 MiB  " + d + "/big\n");
    EXPECT_EQ(RunScan({"--no-config", "--units", "human", "--top", "1", d}).out,
              "        1.5 MiB  " + d + "/big\n");
    const std::string stats =
        RunScan({"--no-config", "--units", "human", "--stats", "sizes", d}).out;
    EXPECT_NE(stats.find("            space\n"), std::string::npos) << stats;
    EXPECT_NE(stats.find("  1.5 MiB\n"), std::string::npos) << stats;
    ASSERT_EQ(RunScan({"--no-config", "--export", t.path("was.json"), d}).status, 0);
    t.file("d/sub/more", 3 * 1024 * 1024);
    EXPECT_EQ(RunScan({"--no-config", "--units", "human", "--compare", t.path("was.json"), d}).out,
              "D                         4.5 MiB          +3.0 MiB\n"
              "  SUB                       3.0 MiB          +3.0 MiB\n"
              "  <1 files>                 1.5 MiB               0 B\n");
}

TEST(OlvoScan, UsageErrorsExitWithTwo) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{},
                                               {"--cluster", "1000", "/"},
                                               {"-c", "131072", "/"},
                                               {"-c", "x", "/"},
                                               {"-c", "0x400", "/"},
                                               {"-j", "0", "/"},
                                               {"--jobs=", "/"},
                                               {"--frobnicate", "/"},
                                               {"--newer-than", "1d", "--older-than", "2d", "/"},
                                               {"--units", "mb", "/"},
                                               {"-b", "--units", "human", "/"},
                                               {""}}) {
        const Result r = RunScan(args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
        // The mistake and a pointer to the help, not the whole help.
        EXPECT_TRUE(r.err.ends_with("Try 'olvo-scan --help' for the options.\n")) << r.err;
        EXPECT_EQ(r.err.find("Usage"), std::string::npos) << r.err;
        EXPECT_LT(std::count(r.err.begin(), r.err.end(), '\n'), 4) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // A near miss is named; a word far from every option is not.
    EXPECT_EQ(RunScan({"--exlude", "x", "."}).err,
              "olvo-scan: unknown option '--exlude'; did you mean --exclude?\n"
              "Try 'olvo-scan --help' for the options.\n");
    EXPECT_EQ(RunScan({"--frobnicate", "/"}).err,
              "olvo-scan: unknown option '--frobnicate'\n"
              "Try 'olvo-scan --help' for the options.\n");
    const Result cluster = RunScan({"-c", "1000", "/"});
    EXPECT_NE(cluster.err.find("power of two from 1024 to 65536"), std::string::npos);
    const Result version = RunScan({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find(std::string("olvo-scan ") + OLVO_VERSION), std::string::npos);
}

#ifdef OLVO_WINDOW_BIN
// The window's program answers --help and --version before any window, and says what
// it needs when an option lacks its value.
TEST(Olvo, HelpAndVersionWithoutAWindow) {
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out, err;  // a part of each
    } cases[] = {
        {{"--help"}, 0, "Usage: olvo [DIR]\n", ""},
        {{"-h"}, 0, "olvo -- DIR", ""},
        {{"--version"}, 0, std::string("olvo ") + OLVO_VERSION + "\n", ""},
        {{"--import"}, 2, "", "olvo: --import needs a value\nUsage: olvo [DIR]\n"},
    };
    for (const auto& c : cases) {
        TempTree io;
        const Result r =
            Finish(Start(c.args, io, "", OLVO_WINDOW_BIN), io, std::chrono::seconds(20));
        EXPECT_EQ(r.status, c.status) << c.args[0] << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args[0] << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args[0] << r.err;
        if (c.status == 0) EXPECT_EQ(r.err, "") << c.args[0];
    }
}
#endif

TEST(OlvoScan, InterruptPrintsThePartialTree) {
    // A deep chain scans slowly enough (long paths open a piece at a time) to be
    // interrupted before the 3000 directories at its bottom are reached.
    TempTree t;
    {
        int fd = ::open(t.root().c_str(), O_RDONLY | O_DIRECTORY);
        for (int i = 0; i < 4000 && fd >= 0; ++i) {
            if (i == 3999)
                for (int k = 0; k < 3000; ++k) ::mkdirat(fd, std::to_string(k).c_str(), 0755);
            ::mkdirat(fd, "a-long-directory-name", 0755);
            const int next = ::openat(fd, "a-long-directory-name", O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = next;
        }
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    TempTree io;
    const pid_t pid = Start({t.root()}, io);
    ASSERT_GT(pid, 0);
    // Wait until the program catches SIGINT, then send it.
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    for (int i = 0; i < 2000; ++i) {
        const std::string s = ReadFile(status);
        const auto pos = s.find("SigCgt:");
        if (pos != std::string::npos && (std::stoull(s.substr(pos + 7), nullptr, 16) & 2)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid, SIGINT);
    const Result r = Finish(pid, io);
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.err, "Aborted by user !\n");
    // Partial, but a tree: the top node first, and not every directory.
    EXPECT_EQ(r.out.substr(0, 4), "OLVO");
    const auto lines = std::count(r.out.begin(), r.out.end(), '\n');
    EXPECT_GE(lines, 1);
    EXPECT_LT(lines, 1 + 4000 + 3000);
}

// Ctrl-C while the finished tree is being printed: the rows stop after a whole row,
// then "Aborted by user !" and exit 130, as for an abort during the walk.
TEST(OlvoScan, InterruptWhilePrintingNeverCutsARow) {
    TempTree t;
    for (int i = 0; i < 12000; ++i)
        t.file("file-with-a-name-of-some-length-" + std::to_string(i), i);
    // The scan is over and the pipe is full: the program is printing, and waits. In
    // every mode that prints rows or files.
    const std::vector<std::string> modes[] = {{"--files", "--bytes"},
                                              {"--files", "--sort", "name"},
                                              {"--find", "file"},
                                              {"--top", "12000"},
                                              {"--top", "12000", "--top-by", "oldest"},
                                              {"--tsv", "--files"}};
    for (std::vector<std::string> args : modes) {
        const std::string mode = args.front() + " " + args[1];
        args.push_back(t.root());
        const Result r = InterruptWhileWriting(args);
        EXPECT_EQ(r.status, 130) << mode;
        EXPECT_EQ(r.err, "Aborted by user !\n") << mode;
        const std::string& out = r.out;
        ASSERT_FALSE(out.empty()) << mode;
        EXPECT_EQ(out.back(), '\n') << mode;
        EXPECT_LT(std::count(out.begin(), out.end(), '\n'), 12001) << mode;  // stopped early
        if (args.front() != "--files") continue;
        // Every line is a whole row: it ends with a digit of its number.
        for (std::size_t end = out.find('\n'); end != std::string::npos;
             end = out.find('\n', end + 1))
            ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(out[end - 1]))) << end;
    }
}

// The configuration file: read before the command line, which wins; --no-config ignores
// it; $XDG_CONFIG_HOME first, else ~/.config; a line that is not right is named by the
// file and its number, exit 2, and nothing is scanned.
TEST(OlvoScan, ConfigurationFileDefaultsAndErrors) {
    TempTree t;
    t.dir("data/sub");
    t.file("data/a.txt", 5000);
    t.file("data/sub/b.log", 300);
    t.dir("xdg/olvo");
    t.dir("home/.config/olvo");
    const std::string data = t.path("data");
    const std::string conf = t.path("xdg/olvo/olvo-scan.conf");
    // The variables for the runs below, and back as they were after them.
    struct Env {
        std::string name;
        std::optional<std::string> kept;
        Env(std::string n, const std::string& value) : name(std::move(n)) {
            if (const char* v = std::getenv(name.c_str())) kept = v;
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        ~Env() {
            if (kept)
                ::setenv(name.c_str(), kept->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    };
    const Env xdg("XDG_CONFIG_HOME", t.path("xdg"));
    const Env home("HOME", t.path("home"));
    const auto write = [](const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    };
    const auto plain = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "--no-config");
        return RunScan(args).out;
    };

    write(conf, "# always\nbytes\n\n  cluster = 4096  \nmask = *.log\n");
    EXPECT_EQ(RunScan({data}).out, plain({"-b", "-c", "4096", "-m", "*.log", data}));
    EXPECT_EQ(RunScan({"-c", "1024", "-m", "*.*", data}).out,
              plain({"-b", "-c", "1024", "-m", "*.*", data}));
    EXPECT_EQ(RunScan({"--no-config", data}).out, plain({data}));
    // Without XDG_CONFIG_HOME: ~/.config.
    ::unsetenv("XDG_CONFIG_HOME");
    write(t.path("home/.config/olvo/olvo-scan.conf"), "files\n");
    EXPECT_EQ(RunScan({data}).out, plain({"-f", data}));
    ::setenv("XDG_CONFIG_HOME", t.path("xdg").c_str(), 1);
    // Excludes add up: the file's, then the command line's, then a pattern file's.
    write(conf, "exclude = *.txt\n");
    write(t.path("list"), "# build output\n\nsub/*.log\n");
    EXPECT_EQ(
        RunScan({"-b", "-f", "--exclude", "nothing", "--exclude-from", t.path("list"), data}).out,
        plain({"-b", "-f", "--exclude", "*.txt", "--exclude", "sub/*.log", data}));
    const std::string none = plain({"-b", "--exclude", "*.txt", "--exclude", "sub/*.log", data});
    EXPECT_EQ(none.substr(0, none.find('\n')),
              "DATA                            0");  // nothing left
    const std::pair<std::string, std::string> badLists[] = {
        {"ok\n\n[x\n", ":3: a [ without its ]\n"},
        {"", ": No such file or directory\n"},  // no file at all
    };
    for (const auto& [text, said] : badLists) {
        std::filesystem::remove(t.path("list"));
        if (!text.empty()) write(t.path("list"), text);
        const Result r = RunScan({"--exclude-from", t.path("list"), data});
        EXPECT_EQ(r.status, 2) << text;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "olvo-scan: " + t.path("list") + said);
    }
    const Result badPattern = RunScan({"--no-config", "--exclude", "a[", data});
    EXPECT_EQ(badPattern.status, 2);
    EXPECT_EQ(badPattern.err.rfind("olvo-scan: --exclude: a [ without its ]", 0), 0u)
        << badPattern.err;

    const std::pair<std::string, std::string> bad[] = {
        {"bytes\n# x\nnope\n", ":3: unknown option 'nope'"},
        {"cluster = 1000\n", ":1: --cluster: cluster size must be 0 or a power of two"},
        {"bytes = yes\n", ":1: 'bytes' takes no value"},
        {"mask\n", ":1: 'mask' needs a value"},
        {"export = out.json\n", ":1: 'export' is for the command line, not for this file"},
        {"-b\n", ":1: not an option (name or name = value)"},
        {"exclude-from = /etc/x\n",
         ":1: 'exclude-from' is for the command line, not for this file"},
    };
    for (const auto& [text, said] : bad) {
        write(conf, text);
        const Result r = RunScan({data});
        EXPECT_EQ(r.status, 2) << text;
        EXPECT_EQ(r.out, "") << text;
        EXPECT_EQ(r.err.rfind("olvo-scan: " + conf + said, 0), 0u) << r.err;
        EXPECT_EQ(RunScan({"--no-config", data}).status, 0) << text;
        EXPECT_EQ(RunScan({"--help"}).status, 0) << text;
    }
    std::filesystem::remove(conf);
    std::filesystem::create_directory(conf);
    const Result dir = RunScan({data});
    EXPECT_EQ(dir.status, 2);
    EXPECT_EQ(dir.err, "olvo-scan: " + conf + ": not a file\n");
    // Root with another user's HOME (as sudo -E keeps it): a file that user owns, or one
    // in a folder that user owns, is set aside with a note, never read.
    if (::getuid() == 0) {
        std::filesystem::remove(conf);
        write(conf, "bytes\n");
        for (const std::string& owned : {conf, t.path("xdg/olvo")}) {
            ASSERT_EQ(::chown(owned.c_str(), 65534, 65534), 0);
            const Result foreign = RunScan({data});
            EXPECT_EQ(foreign.status, 0) << owned;
            EXPECT_EQ(foreign.out, plain({data})) << owned;
            EXPECT_NE(foreign.err.find("belongs to another user than root"), std::string::npos)
                << foreign.err;
            ASSERT_EQ(::chown(owned.c_str(), 0, 0), 0);
        }
        EXPECT_EQ(RunScan({data}).out, plain({"-b", data}));
    }
}

// A pattern list swapped, again and again, between a file and a link to /dev/zero while
// olvo-scan reads it: each run reads what it opened and checked (the file, or the
// device refused as "not a file"), never a gigabyte of zeros.
TEST(OlvoScan, AListSwappedWhileReadIsCheckedOnWhatWasOpened) {
    TempTree t;
    t.dir("data");
    const std::string list = Quoted(t.path("list")), err = Quoted(t.path("err"));
    const std::string swap = "cd " + Quoted(t.root()) +
                             " && while :; do ln -sf /dev/zero l.tmp && mv -f l.tmp "
                             "list; printf 'x\\n' > f.tmp && mv -f f.tmp list; done";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::string limit;  // a sanitizer's shadow memory and an address-space limit do not mix
#else
    const std::string limit = "ulimit -v 400000; ";
#endif
    const std::string runs = "for i in $(seq 60); do (" + limit + Quoted(OLVO_SCAN_BIN) +
                             " --no-config --exclude-from " + list + " " + Quoted(t.path("data")) +
                             " >/dev/null 2>>" + err + "); done";
    ASSERT_EQ(Shell("printf 'x\\n' > " + list + "; (" + swap + ") & swapper=$!; " + runs +
                    "; kill $swapper; wait"),
              0);
    std::istringstream said(ReadFile(t.path("err")));
    for (std::string line; std::getline(said, line);)
        EXPECT_EQ(line, "olvo-scan: " + t.path("list") + ": not a file");
}

// --find prints the rows whose own name matches: a part of the name, or a file mask when
// the pattern holds * or ?, the case of letters not mattering; directories and files
// (the scan lists them for it), each with its number, never a summary row.
TEST(OlvoScan, FindPrintsTheMatchingRows) {
    TempTree t;
    for (const char* d : {"data/Docs", "data/src", "data/.cache"}) t.dir(d);
    t.file("data/Docs/readme.TXT", 2000);
    t.file("data/Docs/notes.md", 10);
    t.file("data/src/Readme.md", 30);
    t.file("data/src/main.cpp", 4000);
    t.file("data/src/docs.tar", 5);
    t.file("data/.cache/readme", 1);
    t.file("data/src/\xC3\x89T\xC3\x89.txt", 2);                     // ÉTÉ.txt
    t.file("data/src/\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x9F\xCE\xA3", 3);  // ΣΟΦΟΣ
    t.file("data/src/bad\xFF\xC3\x89", 4);                           // not UTF-8, then É
    const std::string data = t.path("data");
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        // Letters of every script in either case; bytes that are not UTF-8 as they are.
        {"\xC3\xA9t\xC3\xA9", {"/src/\xC3\x89T\xC3\x89.txt"}},  // été
        {"\xCF\x83\xCE\xBF\xCF\x86\xCE\xBF\xCF\x82",
         {"/src/\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x9F\xCE\xA3"}},  // σοφος
        {"\xC3\xA9*.TXT", {"/src/\xC3\x89T\xC3\x89.txt"}},    // é*.TXT
        {"\xFF\xC3\xA9", {"/src/bad\xFF\xC3\x89"}},
        {"readme", {"/Docs/readme.TXT", "/src/Readme.md"}},
        {"*.md", {"/Docs/notes.md", "/src/Readme.md"}},
        {"DOC", {"/Docs", "/src/docs.tar"}},
        {"ma?n.*", {"/src/main.cpp"}},
        {"data", {""}},  // the top row, by the last part of its path
        {"files", {}},   // never a summary row
    };
    for (const auto& [pattern, want] : cases) {
        const Result r = RunScan({"--no-config", "-b", "--find", pattern, data});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> paths;
        for (std::size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos;
             start = end + 1) {
            const std::string line = r.out.substr(start, end - start);
            const std::size_t at = line.find("  " + data);
            ASSERT_NE(at, std::string::npos) << line;
            paths.push_back(line.substr(at + 2 + data.size()));
        }
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(paths, want) << pattern << "\n" << r.out;
    }
    EXPECT_EQ(RunScan({"--no-config", "-b", "--find", "main", data}).out,
              "          4 000  " + data + "/src/main.cpp\n");
    EXPECT_EQ(RunScan({"--find", "x", "--export", t.path("d.json"), data}).status, 2);
}
