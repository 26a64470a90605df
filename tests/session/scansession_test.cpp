// The scan session: a directory scanned anew and a row taken out change the tree as a
// full scan of the changed disk would give it.
#include "session/scansession.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "engine/filestats.h"
#include "tests/support/scriptedlister.h"
#include "tests/support/temptree.h"

using namespace olvo;
using namespace olvo::testing;

namespace {

constexpr std::uint32_t kDir = attr::Directory;
constexpr std::uint32_t kFile = attr::Archive;
using Lines = std::vector<std::string>;

NodeId Named(const ResultTree& tree, NodeId dir, std::string_view name) {
    for (std::size_t i = 0; i < tree.ChildCount(dir); ++i)
        if (tree.Name(tree.Child(dir, i)) == name) return tree.Child(dir, i);
    return kNoNode;
}

class Session : public ::testing::Test {
protected:
    ScriptedLister lister;
    TestHost host;
    ScanSession session;
    ScanSwitches switches{.displayKb = false};

    Session() {
        session.SetLister(&lister);
        Dir("/b/", {{"a", kDir}, {"f", kFile, 1}, {"z", kDir}});
        Dir("/b/a/", {{"deep", kDir}, {"g", kFile, 10}});
        Dir("/b/a/deep/", {{"h", kFile, 100}});
        Dir("/b/z/", {{"y", kFile, 1000}});
    }
    void Dir(const std::string& path, std::vector<ScriptEntry> entries) {
        entries.insert(entries.begin(), {{".", kDir}, {"..", kDir}});
        lister.dirs[path] = std::move(entries);
    }
    Lines FullScan() {
        ScanSession fresh;
        fresh.SetLister(&lister);
        fresh.Scan("/b", switches, "*.*", host);
        return Dump(fresh.Tree());
    }
};

}  // namespace

TEST_F(Session, RescanGivesTheRowsOfAFullScan) {
    for (const bool fileNames : {false, true}) {
        host.fileNames = fileNames;
        session.Scan("/b", switches, "*.*", host);
        // The disk changes below a: a file grows, one is added, deep goes away.
        Dir("/b/a/", {{"g", kFile, 20}, {"new", kFile, 5}});
        lister.dirs.erase("/b/a/deep/");
        // The switches of a new Start do not reach a rescan: it counts as the scan did.
        session.Rescan(Named(session.Tree(), session.Tree().TopLevel(0), "a"), host);
        EXPECT_EQ(Dump(session.Tree()), FullScan()) << fileNames;
        EXPECT_EQ(session.Tree().Size(session.Tree().TopLevel(0)), 1 + 25 + 1000);
        // A directory that is gone becomes an unreadable row with its reason.
        lister.dirs.erase("/b/z/");
        session.Rescan(Named(session.Tree(), session.Tree().TopLevel(0), "z"), host);
        EXPECT_EQ(Dump(session.Tree()), FullScan());
        ASSERT_EQ(session.Tree().Errors().size(), 1u);
        EXPECT_EQ(Slashes(session.Tree().Errors()[0].path), "/b/z");
        EXPECT_EQ(session.Tree().Errors()[0].reason, "No such file or directory");
        EXPECT_EQ(session.Tree().Flags(session.Tree().TopLevel(0)), rowflag::UnreadableBelow);
        // Back again: the record and the mark go.
        Dir("/b/z/", {{"y", kFile, 1000}});
        session.Rescan(Named(session.Tree(), session.Tree().TopLevel(0), "z"), host);
        EXPECT_TRUE(session.Tree().Errors().empty());
        EXPECT_EQ(session.Tree().Flags(session.Tree().TopLevel(0)), 0);
        // The base itself.
        Dir("/b/a/", {{"deep", kDir}, {"g", kFile, 10}});
        Dir("/b/a/deep/", {{"h", kFile, 100}});
        session.Rescan(session.Tree().TopLevel(0), host);
        EXPECT_EQ(Dump(session.Tree()), FullScan());
    }
}

TEST_F(Session, RemovedRowsLeaveTheTotalsOfTheRest) {
    host.fileNames = true;
    session.Scan("/b", switches, "*.*", host);
    const ResultTree& tree = session.Tree();
    const NodeId top = tree.TopLevel(0);
    const NodeId a = Named(tree, top, "a");
    session.RemoveRow(Named(tree, Named(tree, a, "deep"), "h"));  // a file, two levels down
    EXPECT_EQ(Dump(tree), (Lines{"B=1011", "  Z=1000", "    y=1000", "  A=10", "    DEEP=0",
                                 "    g=10", "  f=1"}));
    session.RemoveRow(a);  // a directory
    EXPECT_EQ(Dump(tree), (Lines{"B=1001", "  Z=1000", "    y=1000", "  f=1"}));

    // A summary row beside file rows ("Filenames" turned off during the walk) follows.
    int pumps = 0;  // in /b: ".", "..", "f", "e", then "z": off before "z"
    host.onPump = [&] {
        if (host.entered.back() == "/b" && ++pumps == 5) host.fileNames = false;
    };
    host.fileNames = true;
    Dir("/b/", {{"f", kFile, 1}, {"e", kFile, 2}, {"z", kDir}});
    session.Scan("/b", switches, "*.*", host);
    host.onPump = nullptr;
    const Lines before = Dump(tree);
    ASSERT_EQ(before, (Lines{"B=1003", "  Z=1000", "  f=1", "  e=2", "  <2 files>=3"}));
    session.RemoveRow(Named(tree, tree.TopLevel(0), "f"));
    EXPECT_EQ(Dump(tree), (Lines{"B=1002", "  Z=1000", "  e=2", "  <1 files>=2"}));
    EXPECT_EQ(tree.Size(tree.TopLevel(0)), 1002);
}

// While comparing, a rescan and a row taken out keep the changes true: matched anew,
// a gone row never twice, and what went to the Trash is gone.
TEST_F(Session, ComparingFollowsRescansAndRemovedRows) {
    TempTree io;
    // The earlier scan of /b: a had g of 10 only, old was there, deep was not.
    {
        std::ofstream out(io.path("before.json"));
        out << R"([1,2,{"progname":"test"},[{"name":"/b"},)"
               R"([{"name":"a"},{"name":"g","asize":10}],{"name":"f","asize":1},)"
               R"([{"name":"z"},{"name":"y","asize":1000}],[{"name":"old"},{"name":"q","asize":7}]]])";
    }
    host.fileNames = true;
    session.Scan("/b", switches, "*.*", host);
    ASSERT_EQ(session.CompareWith(io.path("before.json"), 0, host), "");
    const ResultTree& tree = session.Tree();
    const auto changes = [&] {
        Lines lines;
        std::function<void(NodeId, int)> visit = [&](NodeId id, int depth) {
            lines.push_back(std::string(2 * depth, ' ') + tree.Label(id) + " " +
                            session.Changes().ChangeText(tree, id).substr(16 - 6));
            for (std::size_t i = 0; i < tree.ChildCount(id); ++i)
                visit(tree.Child(id, i), depth + 1);
        };
        visit(tree.TopLevel(0), 0);
        return lines;
    };
    EXPECT_EQ(changes(),
              (Lines{"B    +93", "  Z      0", "    y      0", "  A   +100", "    DEEP   +100  new",
                     "      h   +100  new", "    g      0", "  OLD     -7  gone", "  f      0"}));
    // a is scanned anew (g grew) twice; old stays gone once.
    Dir("/b/a/", {{"g", kFile, 30}});
    for (int i = 0; i < 2; ++i) session.Rescan(Named(tree, tree.TopLevel(0), "a"), host);
    EXPECT_EQ(changes(), (Lines{"B    +13", "  Z      0", "    y      0", "  A    +20",
                                "    g    +20", "  OLD     -7  gone", "  f      0"}));
    session.RemoveRow(Named(tree, tree.TopLevel(0), "z"));  // to the Trash
    EXPECT_EQ(changes(), (Lines{"B   -987", "  A    +20", "    g    +20", "  OLD     -7  gone",
                                "  Z -1 000  gone", "  f      0"}));
}

// A tree made without file rows is walked again below a row for its files: as a scan
// with file rows of that directory gives them, with the mask and the excludes the
// scan had, from the source the row came from (of two dumps, its own); the tree and
// what it counted stay as they were.
TEST_F(Session, WalkingAgainListsTheFilesOfTheRowsOwnSource) {
    host.fileNames = false;
    std::string why;
    ASSERT_TRUE(session.SetExcludes({"h"}, false, why));
    Dir("/b/a/", {{"deep", kDir}, {"g.txt", kFile, 10}, {"g.bin", kFile, 7}});
    Dir("/b/a/deep/", {{"h", kFile, 100}, {"i.txt", kFile, 3}});
    session.Scan("/b", switches, "*.txt", host);
    const Lines before = Dump(session.Tree());
    const std::uint64_t leftOut = session.LeftOut();
    host.fileNames = true;
    ResultTree again;
    session.WalkAgain(Named(session.Tree(), session.Tree().TopLevel(0), "a"), again, host);
    EXPECT_EQ(Dump(session.Tree()), before);
    EXPECT_EQ(session.LeftOut(), leftOut);
    ASSERT_EQ(again.TopLevelCount(), 1u);
    EXPECT_EQ(Slashes(again.FullPath(again.TopLevel(0))), "/b/a");
    std::vector<std::string> files;
    ForEachFile(again, kNoNode, [&](NodeId f) { files.push_back(Slashes(again.FullPath(f))); });
    EXPECT_EQ(files, (std::vector<std::string>{"/b/a/deep/i.txt", "/b/a/g.txt"}));

    // Two dumps: each top-level row is walked again in its own.
    TempTree temp;
    const auto dump = [&](const std::string& name, const std::string& file) {
        std::ofstream(temp.path(name))
            << R"([1,0,{},[{"name":"/d"},{"name":")" << file << R"(","asize":5}]])";
        auto loaded = std::make_shared<ScanDump>();
        std::string error;
        EXPECT_TRUE(loaded->Load(temp.path(name), error)) << error;
        return loaded;
    };
    ScanSession dumps;
    dumps.UseDump(dump("one.json", "first.txt"));
    dumps.AddDump(dump("two.json", "second.txt"));
    dumps.AddDump(dump("three.json", "third.txt"));
    host.fileNames = false;
    dumps.ScanEach("/d", switches, "*.*", host);
    ASSERT_EQ(dumps.Tree().TopLevelCount(), 3u);
    host.fileNames = true;
    for (const auto& [top, name] :
         {std::pair{0, "first.txt"}, std::pair{1, "second.txt"}, std::pair{2, "third.txt"}}) {
        dumps.WalkAgain(dumps.Tree().TopLevel(static_cast<std::size_t>(top)), again, host);
        ASSERT_EQ(again.TopLevelCount(), 1u);
        ASSERT_EQ(again.ChildCount(again.TopLevel(0)), 1u);
        EXPECT_EQ(again.Name(again.Child(again.TopLevel(0), 0)), name);
    }
}
