// The terminal browser's view over a small scanned tree: each order, the units, going
// down and up, marks, find, and the rows after one went.
#include "engine/browseview.h"

#include <gtest/gtest.h>

#include <string>

#include "session/scansession.h"
#include "tests/support/scriptedlister.h"

using namespace olvo;
using namespace olvo::testing;

namespace {

constexpr std::uint32_t kDir = attr::Directory;
constexpr std::uint32_t kFile = attr::Archive;

// Sizes in bytes behind the expected orders: docs holds 700 + 800 = 1500, pics holds 90 + 9 + 1
// and the 3 in deep = 103, so /b comes to 5000 + 1500 + 103 + 10 = 6613. Changing an entry shifts
// the rows expected in several tests.
class Browse : public ::testing::Test {
protected:
    // Declared before the session, which is handed its address, so it is destroyed after the
    // session.
    ScriptedLister lister;
    TestHost host;
    ScanSession session;

    Browse() {
        Dir("/b/", {{"docs", kDir},
                    {"big.iso", kFile, 5000, 100},
                    {"a.txt", kFile, 10, 300},
                    {"pics", kDir}});
        Dir("/b/docs/", {{"x.pdf", kFile, 700, 200}, {"y.pdf", kFile, 800, 50}});
        Dir("/b/pics/", {{"one.png", kFile, 90, 400},
                         {"two.png", kFile, 9, 10},
                         {"three.png", kFile, 1, 20},
                         {"deep", kDir}});
        Dir("/b/pics/deep/", {{"needle.png", kFile, 3, 30}});
        session.SetLister(&lister);
        // The tests put the cursor on files and look for them by name, so files need rows of their
        // own.
        host.fileNames = true;
        session.Scan("/b", ScanSwitches{.displayKb = false}, "*.*", host);
    }
    void Dir(const std::string& path, std::vector<ScriptEntry> entries) {
        // "." and ".." head each scripted listing, yet no expected row shows them.
        entries.insert(entries.begin(), {{".", kDir}, {"..", kDir}});
        lister.dirs[path] = std::move(entries);
    }
    // The rows shown, by name, the cursor's in brackets.
    std::string Shown(const BrowseView& v) {
        std::string s;
        for (std::size_t i = 0; i < v.Rows().size(); ++i) {
            const std::string name(session.Tree().Name(v.Rows()[i]));
            s += (i ? " " : "") + (i == v.Cursor() ? "[" + name + "]" : name);
        }
        return s;
    }
};

}  // namespace

TEST_F(Browse, EachOrderAndItsReverse) {
    BrowseView v(session.Tree());
    EXPECT_EQ(v.DirPath(), "/b");
    EXPECT_EQ(Shown(v), "[big.iso] docs pics a.txt");  // largest first
    const struct {
        // The keys are pressed in sequence on one view, so each expected order also depends on the
        // press before it. By Files, pics counts 4 with the one in deep, docs 2, and the two files
        // tie. By Newest, a directory takes the latest time below it: pics 400, docs 200.
        BrowseKey key;
        const char* shown;
    } cases[] = {
        {BrowseKey::Name, "a.txt big.iso docs pics"},
        {BrowseKey::Name, "pics docs big.iso a.txt"},  // again: reversed
        {BrowseKey::Files, "pics docs a.txt big.iso"},
        {BrowseKey::Newest, "pics a.txt docs big.iso"},
        {BrowseKey::Size, "big.iso docs pics a.txt"},
    };
    const NodeId cursor = v.Current();
    for (const auto& c : cases) {
        v.SortBy(c.key);
        std::string shown = Shown(v);
        // The cursor's index differs from order to order, so the brackets are dropped here and the
        // cursor is checked by its node below.
        std::erase(shown, '[');
        std::erase(shown, ']');
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(v.Current(), cursor);  // the cursor stays on its row
    }
}

TEST_F(Browse, DownUpAndPages) {
    BrowseView v(session.Tree());
    v.SetHeight(2);
    v.End();
    EXPECT_EQ(Shown(v), "big.iso docs pics [a.txt]");
    EXPECT_EQ(v.First(), 2u);  // the cursor in sight
    v.Move(-1);
    EXPECT_TRUE(v.Enter());  // pics
    EXPECT_EQ(v.DirPath(), "/b/pics");
    EXPECT_EQ(Shown(v), "[one.png] two.png deep three.png");
    EXPECT_FALSE(v.Enter());  // a file
    // A page is the height set above: two rows, from index 0 to deep at index 2.
    v.PageDown();
    EXPECT_EQ(Shown(v), "one.png two.png [deep] three.png");
    EXPECT_TRUE(v.Enter());
    EXPECT_TRUE(v.Leave());
    EXPECT_EQ(Shown(v), "one.png two.png [deep] three.png");  // on the one left
    EXPECT_TRUE(v.Leave());
    EXPECT_EQ(Shown(v), "big.iso docs [pics] a.txt");
    EXPECT_FALSE(v.Leave());  // the top
    v.Home();
    EXPECT_EQ(v.Cursor(), 0u);
    // big.iso's 5000 bytes against the 6613 of all of /b.
    EXPECT_DOUBLE_EQ(v.Share(v.Current()), 5000.0 / 6613.0);
}

TEST_F(Browse, Units) {
    BrowseView v(session.Tree());
    const struct {
        std::int64_t bytes;
        const char *human, *bytesText, *kb;
    } cases[] = {
        {0, "0 B", "0", "0 KB"},
        {1023, "1023 B", "1 023", "1 KB"},
        {1536, "1.5 KiB", "1 536", "2 KB"},
        {5 * 1024 * 1024 + 1, "5.0 MiB", "5 242 881", "5 121 KB"},
    };
    for (const auto& c : cases) {
        v.SetUnits(BrowseUnits::Human);
        EXPECT_EQ(v.SizeText(c.bytes), c.human);
        v.NextUnits();
        EXPECT_EQ(v.SizeText(c.bytes), c.bytesText);
        v.NextUnits();
        EXPECT_EQ(v.SizeText(c.bytes), c.kb);
        v.NextUnits();
        EXPECT_EQ(v.Units(), BrowseUnits::Human);
    }
}

TEST_F(Browse, MarksAndWhatAnActionIsFor) {
    BrowseView v(session.Tree());
    // With nothing marked, the row under the cursor is what an action gets.
    EXPECT_EQ(v.Chosen(), std::vector<NodeId>{v.Current()});
    const NodeId big = v.Current();
    v.ToggleMark();  // big.iso, then down to docs
    v.Move(1);
    const NodeId pics = v.Current();
    v.ToggleMark();
    EXPECT_EQ(v.Marks().size(), 2u);
    EXPECT_EQ(Shown(v), "big.iso docs pics [a.txt]");
    // The cursor now rests on a.txt, which is not marked: once marks exist, they alone are chosen.
    std::vector<NodeId> chosen = v.Chosen();
    // Sorted on both sides, so the check does not depend on the order Chosen gives.
    std::sort(chosen.begin(), chosen.end());
    std::vector<NodeId> expected = {big, pics};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(chosen, expected);
    // One of them goes: its mark goes with it, the rest stay.
    session.RemoveRow(big);
    // The view catches up with the tree here; a.txt moves from index 3 to 2 and the cursor goes
    // with it.
    v.Refresh();
    EXPECT_EQ(v.Marks(), std::set<NodeId>{pics});
    EXPECT_EQ(Shown(v), "docs pics [a.txt]");
}

TEST_F(Browse, FindJumpsToEachMatch) {
    BrowseView v(session.Tree());
    EXPECT_TRUE(v.Find("NEEDLE"));  // any case
    EXPECT_EQ(v.DirPath(), "/b/pics/deep");
    EXPECT_EQ(Shown(v), "[needle.png]");
    EXPECT_TRUE(v.Find("*.pdf"));
    EXPECT_EQ(v.DirPath(), "/b/docs");
    const std::string first = Shown(v);
    EXPECT_TRUE(v.FindNext());
    // Matches count from 1, so the second of the two pdf files is 2.
    EXPECT_EQ(v.MatchAt(), 2u);
    EXPECT_NE(Shown(v), first);
    EXPECT_FALSE(v.FindNext());  // no more
    EXPECT_TRUE(v.FindNext());   // from the start again
    EXPECT_EQ(Shown(v), first);
    EXPECT_TRUE(v.Find("docs"));  // a directory: shown in its parent
    EXPECT_EQ(Shown(v), "big.iso [docs] pics a.txt");
    EXPECT_FALSE(v.Find("nothing"));
    // In steps: one row at a time, the match comes when its row is reached.
    v.StartFind("needle");
    // Starts at 1 to count the call that ends the loop, whose result is not Searching.
    int steps = 1;
    while (v.FindStep(1) == BrowseView::FindState::Searching) ++steps;
    EXPECT_EQ(Shown(v), "[needle.png]");
    EXPECT_GT(steps, 1);
}
