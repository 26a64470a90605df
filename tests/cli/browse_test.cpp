// olvo-scan --browse in a real terminal: tmux runs it in a pane of 80x24 on a server of
// the test's own; the test sends keys and reads the screen. The terminal's modes before
// and after are compared, and the Trash is a throw-away one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/pane.h"
#include "tests/support/process.h"
#include "tests/support/shell.h"
#include "tests/support/temptree.h"

using namespace olvo::testing;

namespace {

// The command the pane runs: the terminal's modes before and after olvo-scan, its
// exit status, then a wait so that the pane stays to be read.
std::string Command(const TempTree& io, const std::string& args) {
    return "stty -g >" + Quoted(io.path("before")) +
           "; env XDG_DATA_HOME=" + Quoted(io.path("data")) +
           " XDG_CONFIG_HOME=" + Quoted(io.path("config")) + " " + Quoted(OLVO_SCAN_BIN) + " " +
           args + "; echo $? >" + Quoted(io.path("status")) + "; stty -g >" +
           Quoted(io.path("after")) + "; sleep 60";
}

std::string WaitForFile(const std::string& path) {
    for (int i = 0; i < 100 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return ReadFile(path);
}

void MakeTree(const TempTree& t) {
    for (const char* d : {"fx/docs", "fx/pics/deep"}) t.dir(d);
    WriteBytes(t.path("fx/big.iso"), std::string(50000, 'i'));
    WriteBytes(t.path("fx/a.txt"), "hello");
    WriteBytes(t.path("fx/docs/x.pdf"), std::string(7000, 'x'));
    WriteBytes(t.path("fx/docs/y.pdf"), std::string(8000, 'y'));
    WriteBytes(t.path("fx/pics/one.png"), std::string(900, 'o'));
    WriteBytes(t.path("fx/pics/deep/needle.png"), std::string(30, 'n'));
}

}  // namespace

TEST(Browse, TheFirstScreenAt80x24) {
    if (!Have("tmux")) GTEST_SKIP() << "tmux is not installed";
    TempTree t, io;
    MakeTree(t);
    Pane pane(Command(io, "--no-config --browse " + t.path("fx")));
    ASSERT_TRUE(pane.Ok());
    const std::string screen = pane.WaitFor("?:keys");
    std::string expected = " olvo-scan  " + t.path("fx");
    expected += std::string(80 - expected.size(), ' ') + "\n";
    expected +=
        " 64.4 KiB in 6 files, 4 entries  by size\n"
        "   48.8 KiB [########  ] big.iso\n"
        "   14.6 KiB [##        ] docs/\n"
        "    930 B   [          ] pics/\n"
        "      5 B   [          ] a.txt\n";
    for (int i = 0; i < 17; ++i) expected += "\n";
    expected += " ?:keys q:quit Enter:open Left:up /:find n:next Space:mark d:trash i:info\n";
    // tmux leaves out the blanks at the end of a line, but the reverse-video header's.
    std::string shown;
    for (std::size_t at = 0; at < screen.size();) {
        std::size_t end = screen.find('\n', at);
        std::string line = screen.substr(at, end - at);
        if (shown.empty())
            line.resize(80, ' ');
        else
            while (!line.empty() && line.back() == ' ') line.pop_back();
        shown += line + "\n";
        at = end + 1;
    }
    EXPECT_EQ(shown, expected);
    pane.Keys("q");
    EXPECT_EQ(WaitForFile(io.path("status")), "0\n");
}

// Into a directory, an order, find, two marked entries moved to the Trash with one
// refused, quit: the terminal is as it was.
TEST(Browse, MovesFindsAndGivesTheTerminalBack) {
    if (!Have("tmux")) GTEST_SKIP() << "tmux is not installed";
    TempTree t, io;
    MakeTree(t);
    io.dir("data");
    Pane pane(Command(io, "--no-config --browse " + t.path("fx")));
    ASSERT_TRUE(pane.Ok());
    pane.WaitFor("?:keys");
    pane.Keys("Down Enter");  // docs
    pane.WaitFor(" olvo-scan  " + t.path("fx/docs") + "\n");
    pane.Keys("a");  // by name: x.pdf first
    std::string s = pane.WaitFor("by name");
    EXPECT_LT(s.find("x.pdf"), s.find("y.pdf"));
    pane.Keys("a");
    s = pane.WaitFor("by name, reversed");
    EXPECT_GT(s.find("x.pdf"), s.find("y.pdf"));
    pane.Keys("/");
    pane.Type("NEEDLE");
    pane.Keys("Enter");
    pane.WaitFor(" olvo-scan  " + t.path("fx/pics/deep") + "\n");
    pane.WaitFor("Match 1 (n: the next).");
    pane.Keys("Left Left");  // back at the top
    pane.WaitFor(" olvo-scan  " + t.path("fx") + "\n");
    // Largest first again; mark big.iso and a.txt, then a.txt is replaced: it is not
    // the file the scan met.
    pane.Keys("s");
    pane.WaitFor("by size");
    pane.Keys("Home Space");
    pane.Keys("End Space");
    pane.WaitFor("2 marked");
    std::filesystem::rename(t.path("fx/a.txt"), t.path("a.txt.old"));
    WriteBytes(t.path("fx/a.txt"), "other");
    pane.Keys("d");
    pane.WaitFor("Move 2 entries to the Trash?");
    pane.Keys("y");
    s = pane.WaitFor("These stay where they are");
    EXPECT_NE(s.find("a.txt: it has changed since the scan"), std::string::npos) << s;
    pane.Keys("Enter");
    s = pane.WaitFor("Moved to the Trash: 1 of 2.");
    EXPECT_EQ(s.find("big.iso"), std::string::npos);  // its row went, and the total
    EXPECT_NE(s.find(" 15.6 KiB in 5 files, 3 entries"), std::string::npos) << s;
    EXPECT_FALSE(std::filesystem::exists(t.path("fx/big.iso")));
    EXPECT_TRUE(std::filesystem::exists(io.path("data/Trash/files/big.iso")));
    EXPECT_TRUE(std::filesystem::exists(t.path("fx/a.txt")));
    pane.Keys("q");
    EXPECT_EQ(WaitForFile(io.path("status")), "0\n");
    EXPECT_EQ(WaitForFile(io.path("after")), ReadFile(io.path("before")));
}

// SIGTERM while browsing, and a terminal too narrow: the terminal comes back, and the
// narrow one says what it needs instead of drawing rows.
TEST(Browse, SigtermAndANarrowTerminal) {
    if (!Have("tmux")) GTEST_SKIP() << "tmux is not installed";
    TempTree t, io;
    MakeTree(t);
    Pane pane(Command(io, "--no-config --browse " + t.path("fx")));
    ASSERT_TRUE(pane.Ok());
    pane.WaitFor("?:keys");
    pane.Tmux("resize-window -x 30 -y 20");
    pane.WaitFor("the browser needs 40.");
    // olvo-scan itself, not the shell that runs it.
    Shell("pkill -TERM -f -- '^" + std::string(OLVO_SCAN_BIN) + " --no-config --browse " +
          t.path("fx") + "$'");
    EXPECT_EQ(WaitForFile(io.path("status")), "0\n");
    WaitForFile(io.path("after"));
    EXPECT_EQ(ReadFile(io.path("after")), ReadFile(io.path("before")));
}

// S keeps the order, the columns and the units in the configuration file, and the next
// browser starts with them; the rows' own options stay as they were.
TEST(Browse, SavesItsChoices) {
    if (!Have("tmux")) GTEST_SKIP() << "tmux is not installed";
    TempTree t, io;
    MakeTree(t);
    io.dir("config/olvo");
    WriteBytes(io.path("config/olvo/olvo-scan.conf"), "# mine\nbytes\n");
    {
        Pane pane(Command(io, "--browse " + t.path("fx")));
        ASSERT_TRUE(pane.Ok());
        pane.WaitFor("?:keys");
        pane.Keys("a C u S");
        pane.WaitFor("Saved in " + io.path("config/olvo/olvo-scan.conf"));
        pane.Keys("q");
        EXPECT_EQ(WaitForFile(io.path("status")), "0\n");
    }
    EXPECT_EQ(ReadFile(io.path("config/olvo/olvo-scan.conf")),
              "# mine\nbytes\nbrowse-order = name\nbrowse-columns = files\nbrowse-units = kb\n");
    std::filesystem::remove(io.path("status"));
    Pane again(Command(io, "--browse " + t.path("fx")));
    ASSERT_TRUE(again.Ok());
    const std::string s = again.WaitFor("by name");
    EXPECT_NE(s.find("      1 KB [          ]         1 a.txt"), std::string::npos) << s;
    again.Keys("q");
}

// A saved scan read as it streams is no disk: d and r say so and change nothing, though
// a real file has the very path of the dump's.
TEST(Browse, ASavedScanIsNotTheDisk) {
    if (!Have("tmux")) GTEST_SKIP() << "tmux is not installed";
    TempTree t, io;
    t.dir("r/d");
    WriteBytes(t.path("r/d/real"), "p\n");
    WriteBytes(t.path("j.json"),
               "[1,0,{\"progname\":\"x\",\"progver\":\"1\",\"timestamp\":0},"
               "[{\"name\":\"" +
                   t.path("r/d") + "\"},{\"name\":\"real\",\"asize\":9}]]");
    io.dir("data");
    Pane pane(Command(io, "--no-config --browse --import " + Quoted(t.path("j.json"))));
    ASSERT_TRUE(pane.Ok());
    pane.WaitFor("real");
    pane.Keys("d");
    pane.WaitFor("A saved scan: nothing in it is on this disk to move.");
    pane.Keys("r");
    pane.WaitFor("A saved scan: there is no disk to scan again.");
    pane.Keys("q");
    EXPECT_EQ(WaitForFile(io.path("status")), "0\n");
    EXPECT_EQ(ReadFile(t.path("r/d/real")), "p\n");
    EXPECT_FALSE(std::filesystem::exists(io.path("data/Trash/files/real")));
}
