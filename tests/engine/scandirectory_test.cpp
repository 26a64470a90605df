/*
 * Scripts directory listings in memory, runs ScanDirectory over them and compares the resulting
 * tree, totals and reported paths with expected values. A test fills the lister through Dir, sets
 * options, mask and host callbacks, then calls Scan, which empties the tree and walks again, so
 * one test can compare several set-ups. Listings are keyed with a trailing slash, while the host
 * hears of subdirectories without one. Scan clears only the tree: scripts, options and the paths
 * recorded by lister and host carry over to the next scan of the same test.
 */
#include "engine/scandirectory.h"

#include <gtest/gtest.h>

#include "tests/support/scriptedlister.h"

using namespace olvo;
using namespace olvo::testing;
using Lines = std::vector<std::string>;

namespace {

constexpr std::uint32_t kDir = attr::Directory;
// The archive bit marks an ordinary file here; the same bit on a directory keeps that directory
// out of the walk, as ArcDir shows below.
constexpr std::uint32_t kFile = attr::Archive;

// GoogleTest builds a new fixture for each TEST_F, so options, scripts and callbacks changed in
// one test do not reach the next.
class Walk : public ::testing::Test {
protected:
    TScanOptions options;
    TWild wild;
    ScriptedLister lister;
    ResultTree tree;
    TestHost host;

    // Rows show plain bytes unless a test turns kilobytes on, so expected numbers are sums of the
    // scripted sizes.
    Walk() { options.displayKb = false; }

    // Returns the total in bytes even when rows display kilobytes. The tree is emptied first
    // because each scan adds a top-level node, and the tests read their result at TopLevel(0).
    std::int64_t Scan(const std::string& base = "/b") {
        tree.Clear();
        ScanContext ctx{options, wild, lister, tree, host, host.abort};
        return ScanDirectory(base, kNoNode, attr::Directory, ctx);
    }
    // Puts "." and ".." in front, so each test also checks that they add no row and no size; they
    // still count as entries when pumps are counted. The path must end in a slash to match what
    // the walk asks for, and a second call for the same path replaces the script.
    void Dir(const std::string& path, std::vector<ScriptEntry> entries) {
        entries.insert(entries.begin(), {{".", kDir}, {"..", kDir}});
        lister.dirs[path] = std::move(entries);
    }
};

TEST_F(Walk, ChildOrderAndSummaryRow) {
    // Subdirectories are met as X, then Y, but each new one is inserted first, so Y stands above
    // X. Files follow all directories in listing order.
    Dir("/b/", {{"a.txt", kFile, 10}, {"X", kDir}, {"b.txt", kFile, 20}, {"Y", kDir}});
    Dir("/b/X/", {{"x", kFile, 100}});
    Dir("/b/Y/", {{"y", kFile, 1000}});

    host.fileNames = true;
    EXPECT_EQ(Scan(), 1130);
    EXPECT_EQ(Dump(tree), (Lines{"B=1130", "  Y=1000", "    y=1000", "  X=100", "    x=100",
                                 "  a.txt=10", "  b.txt=20"}));

    // Without file names the 10 and 20 bytes merge into one row of 30. X and Y hold only files, so
    // their own rows already tell everything and they get no summary row.
    host.fileNames = false;
    Scan();
    EXPECT_EQ(Dump(tree), (Lines{"B=1130", "  Y=1000", "  X=100", "  <2 files>=30"}));
    EXPECT_EQ(host.entered.back(), "/b/Y");
    EXPECT_EQ(lister.asked.back(), "/b/Y/");
}

TEST_F(Walk, SummaryRowOnlyWhenSubdirectoriesCount) {
    // Only files: the directory's own number says it all.
    Dir("/b/", {{"f1", kFile, 1}, {"f2", kFile, 2}, {"empty", kDir}, {"filtered", kDir}});
    Dir("/b/empty/", {});
    // The extra bit 0x100 is outside the file mask, so the 50 bytes are not counted. Both
    // subdirectories end at 0, and B gets no summary row although it has two files.
    Dir("/b/filtered/", {{"skip.tmp", kFile | 0x100, 50}});
    Scan();
    EXPECT_EQ(Dump(tree), (Lines{"B=3", "  FILTERED=0", "  EMPTY=0"}));

    // No files of its own but a subdirectory that counts: "<0 files>" with 0.
    Dir("/b/", {{"sub", kDir}});
    Dir("/b/sub/", {{"f", kFile, 7}});
    Scan();
    EXPECT_EQ(Dump(tree), (Lines{"B=7", "  SUB=7", "  <0 files>=0"}));

    // Subdirectories off: never a summary row.
    options.recurse = false;
    // The listing of /b/sub/ with its 7 bytes is still scripted, so a total of 5 shows that it was
    // not entered.
    Dir("/b/", {{"f", kFile, 5}, {"sub", kDir}});
    Scan();
    EXPECT_EQ(Dump(tree), (Lines{"B=5"}));
    host.fileNames = true;
    Scan();
    EXPECT_EQ(Dump(tree), (Lines{"B=5", "  f=5"}));
}

TEST_F(Walk, AttributeMasksAndDotNames) {
    // The file sizes are distinct powers of two, so the total tells which files were counted: 67
    // is 1 + 2 + 64. Each directory adds 1000 if it is entered.
    Dir("/b/", {
                   {"plain", kFile, 1},
                   {"readonly", kFile | attr::ReadOnly, 2},
                   {"hidden", kFile | attr::Hidden, 4},
                   {"system", kFile | attr::System, 8},
                   {"compressed", kFile | attr::Compressed, 16},
                   {"link", attr::ReparsePoint, 32},
                   {".profile", kFile, 64},  // a dot name alone hides nothing here
                   {"HDir", kDir | attr::Hidden},
                   {"ArcDir", kDir | attr::Archive},
                   {"Mount", kDir | attr::ReparsePoint},
                   {".config", kDir},
                   {"RoDir", kDir | attr::ReadOnly},
               });
    for (const char* d : {"/b/HDir/", "/b/ArcDir/", "/b/Mount/", "/b/.config/", "/b/RoDir/"})
        Dir(d, {{"f", kFile, 1000}});

    host.fileNames = true;
    EXPECT_EQ(Scan(), 1 + 2 + 64 + 1000);
    // A mount point keeps a row at 0 (on Windows a directory that is a reparse point
    // is a link or a junction: no row).
#ifdef _WIN32
    EXPECT_EQ(Dump(tree), (Lines{"B=1067", "  RODIR=1000", "    f=1000", "  plain=1",
                                 "  readonly=2", "  .profile=64"}));
#else
    EXPECT_EQ(Dump(tree), (Lines{"B=1067", "  RODIR=1000", "    f=1000", "  MOUNT=0", "  plain=1",
                                 "  readonly=2", "  .profile=64"}));
#endif

    // Hidden and system entries now count: 4 and 8 join the files, and HDir joins RoDir for 2000.
    // The compressed file and the link stay out.
    options.fileAttrMask = kFileAttrMaskBase | kHiddenAndSystem;
    options.dirAttrMask = kDirAttrMaskBase | kHiddenAndSystem;
    EXPECT_EQ(Scan(), 1 + 2 + 4 + 8 + 64 + 2000);
    // The archive-bit directory, the mount point and ".config" stay out even now.
    for (const std::string& p : lister.asked) {
        EXPECT_NE(p, "/b/ArcDir/");
        EXPECT_NE(p, "/b/Mount/");
        EXPECT_NE(p, "/b/.config/");
    }
}

TEST_F(Walk, MaskAppliesToFilesOnly) {
    Dir("/b/", {{"a.txt", kFile, 1}, {"b.c", kFile, 2}, {"sub.d", kDir}});
    Dir("/b/sub.d/", {{"c.txt", kFile, 4}});
    // The name sub.d does not match the mask, yet its c.txt does and counts: 1 + 4 = 5.
    wild.SetMask("*.txt");
    EXPECT_EQ(Scan(), 5);
    wild.SetMask("");  // nothing matches, directories are still walked
    EXPECT_EQ(Scan(), 0);
    EXPECT_EQ(Dump(tree), (Lines{"B=0", "  SUB.D=0"}));
}

TEST_F(Walk, KilobytesClustersAndWideSizes) {
    Dir("/b/", {{"one", kFile, 1}, {"two", kFile, 1}});
    options.displayKb = true;
    host.fileNames = true;
    Scan();
    // Totals are summed in bytes and converted once.
    EXPECT_EQ(Dump(tree), (Lines{"B=1", "  one=1", "  two=1"}));
    EXPECT_EQ(tree.NodeData(tree.Child(tree.TopLevel(0), 0))->size, 1);

    options.clusterRounding = true;
    options.clusterSize = 1024;
    // Each file is rounded before the sum: 1024 + 2048 + 0 bytes give 3 KB. Rounding only the
    // total of 1026 bytes would give 2.
    Dir("/b/", {{"a", kFile, 1}, {"b", kFile, 1025}, {"c", kFile, 0}});
    Scan();
    EXPECT_EQ(Dump(tree), (Lines{"B=3", "  a=1", "  b=2", "  c=0"}));

    options.clusterRounding = false;
    options.displayKb = false;
    // One such file exceeds a signed 32-bit number, and the two together exceed an unsigned one.
    const std::int64_t gib3 = 3LL << 30;
    Dir("/b/", {{"big1", kFile, gib3}, {"big2", kFile, gib3}});
    EXPECT_EQ(Scan(), 2 * gib3);
    EXPECT_EQ(tree.Text(tree.TopLevel(0)), "B                   6 442 450 944");
}

TEST_F(Walk, BaseLabelsAndReportedPaths) {
    Dir("/", {{"f", kFile, 1}});
    Scan("/");
    EXPECT_EQ(Dump(tree), (Lines{"=1"}));
    EXPECT_EQ(lister.asked.back(), "/");

    Dir("/tmp/", {{"sub", kDir}});
    Dir("/tmp/sub/", {});
    // Drops the path left by the scan of "/", so that the list below holds this scan alone.
    host.entered.clear();
    Scan("/tmp/");
    EXPECT_EQ(Dump(tree), (Lines{"=0", "  SUB=0"}));
    EXPECT_EQ(host.entered, (Lines{"/tmp/", "/tmp/sub"}));
    Scan("/tmp");
    EXPECT_EQ(Dump(tree)[0], "TMP=0");
    const auto data = tree.NodeData(tree.TopLevel(0));
    EXPECT_EQ(data->attr, attr::Directory);
}

TEST_F(Walk, UnreadableDirectoryIsRecorded) {
    Dir("/b/", {{"ok", kDir}, {"locked", kDir}, {"f", kFile, 3}});
    Dir("/b/ok/", {{"g", kFile, 4}});
    lister.failures["/b/locked/"] = "Permission denied";
    EXPECT_EQ(Scan(), 7);
    EXPECT_EQ(Dump(tree), (Lines{"B=7", "  LOCKED=0", "  OK=4", "  <1 files>=3"}));
    ASSERT_EQ(tree.Errors().size(), 1u);
    EXPECT_EQ(Slashes(tree.Errors()[0].path), "/b/locked");
    EXPECT_EQ(tree.Errors()[0].reason, "Permission denied");
    const NodeId top = tree.TopLevel(0);
    // LOCKED was met last and so is child 0. It carries the flag itself, its parent only the mark
    // that something below could not be read, and its sibling OK neither.
    EXPECT_EQ(tree.Flags(tree.Child(top, 0)), rowflag::Unreadable);
    EXPECT_EQ(tree.Flags(tree.Child(top, 1)), 0);
    EXPECT_EQ(tree.Flags(top), rowflag::UnreadableBelow);

    // A missing base gives its node with 0.
    EXPECT_EQ(Scan("/missing"), 0);
    EXPECT_EQ(Dump(tree), (Lines{"MISSING=0"}));
    EXPECT_EQ(tree.Errors().size(), 1u);
}

TEST_F(Walk, AbortKeepsPartialTotalsOnThePath) {
    Dir("/b/", {{"f1", kFile, 1}, {"A", kDir}, {"f2", kFile, 2}, {"Z", kDir}});
    Dir("/b/A/", {{"g1", kFile, 10}, {"B", kDir}, {"g2", kFile, 20}});
    Dir("/b/A/B/", {{"h1", kFile, 100}, {"h2", kFile, 200}, {"h3", kFile, 400}});
    Dir("/b/Z/", {{"z", kFile, 1000}});
    int pumpsInB = 0;
    host.onPump = [&] {
        // The counter moves only while B is the directory last entered, because the left side of
        // && is tested first.
        if (host.entered.back() == "/b/A/B" && ++pumpsInB == 4) host.abort = true;
    };
    // Pumps in B: ".", "..", h1, h2 -> the abort comes while h2 is handled.
    EXPECT_EQ(Scan(), 1 + 10 + 300);
    // Every open directory is still finished with what it had: B has 100 + 200, A adds g1 for 310,
    // and the base adds f1 for 311. The entries h3, g2, f2 and Z come after the abort and are
    // missing.
    EXPECT_EQ(Dump(tree),
              (Lines{"B=311", "  A=310", "    B=300", "    <1 files>=10", "  <1 files>=1"}));
    EXPECT_EQ(host.entered, (Lines{"/b", "/b/A", "/b/A/B"}));
}

TEST_F(Walk, FileNamesIsReadAtEveryUse) {
    Dir("/b/", {{"f1", kFile, 1}, {"sub", kDir}, {"f2", kFile, 2}});
    Dir("/b/sub/", {{"s1", kFile, 10}, {"s2", kFile, 20}});
    host.fileNames = true;
    // The switch falls after f1 and before s1, s2 and f2, because a subdirectory is walked at the
    // point where the listing names it.
    host.onEnter = [&](std::string_view p) {
        if (Slashes(p) == "/b/sub") host.fileNames = false;
    };
    Scan();
    // f1 got its row while the box was on; the summary row counts every file.
    EXPECT_EQ(Dump(tree), (Lines{"B=33", "  SUB=30", "  f1=1", "  <2 files>=3"}));
}

TEST_F(Walk, DeepTreeUsesNoMachineStack) {
    std::string path = "/b";
    const int depth = 5000;
    for (int i = 0; i < depth; ++i) {
        Dir(path + "/", {{"d", kDir}, {"f", kFile, 1}});
        path += "/d";
    }
    // The bottom directory is empty, so its parent gets no summary row: 5001 directory rows and
    // 4999 summary rows make 10000.
    Dir(path + "/", {});
    EXPECT_EQ(Scan(), depth);
    // A node per level, and a summary row on each level whose subdirectory counts.
    EXPECT_EQ(tree.RowCount(), 2u * depth);
}

}  // namespace

// Totals past the largest 64-bit value stay at it, all the way up: never negative.
TEST_F(Walk, TotalsSaturateInsteadOfWrapping) {
    constexpr std::int64_t kHuge = INT64_MAX;  // an exabyte-sized sparse file, twice
    Dir("/b/", {{"s", kDir}, {"t", kDir}});
    // A plain 64-bit sum of these two sizes would wrap to -2.
    Dir("/b/s/", {{"a", kFile, kHuge}, {"b", kFile, kHuge}});
    Dir("/b/t/", {{"c", kFile, 1}});
    host.fileNames = true;
    EXPECT_EQ(Scan(), INT64_MAX);
    EXPECT_EQ(Dump(tree),
              (Lines{"B=9223372036854775807", "  T=1", "    c=1", "  S=9223372036854775807",
                     "    a=9223372036854775807", "    b=9223372036854775807"}));
    options.clusterRounding = true;  // rounding up past the top saturates too
    options.clusterSize = 1024;
    options.displayKb = true;
    EXPECT_EQ(Scan(), INT64_MAX);
    // The expected value divides first, since adding 1023 to INT64_MAX to round up would overflow;
    // the result is 2^53.
    EXPECT_EQ(tree.Number(tree.TopLevel(0)), INT64_MAX / 1024 + 1);
}

// A host whose "Filenames" cannot change has the walk tell runs of files at once: every
// row, total, time, owner, flag and count is what entry-by-entry counting gives.
TEST_F(Walk, RunsOfFilesCountAsEachFileWould) {
    constexpr std::uint32_t kMount = kDir | attr::ReparsePoint;
    constexpr std::int64_t kHuge = INT64_MAX;
    const auto file = [](std::string name, std::int64_t size, std::int64_t mtime, std::uint32_t uid,
                         std::uint32_t attrs = kFile) {
        return ScriptEntry{
            std::move(name), attrs, size, mtime, {}, uid, uid == kNoOwnerId ? uid : 7};
    };
    // Hidden files, directories, a mount point and a dot directory break up the files, and one
    // file lacks a time, another an owner, so runs start and end at different kinds of entry.
    Dir("/b/", {file("a.txt", 10, 100, 1),
                file(".h", 3, 50, 1, kFile | attr::Hidden),
                {"X", kDir},
                file("b.dat", 20, kNoTime, 2),
                {"m", kMount},
                {".dot", kDir},
                file("c.txt", 5, 300, kNoOwnerId),
                {"Y", kDir},
                file("d", 1, 200, 1)});
    // Two sizes at the limit side by side make the sum saturate within one run.
    Dir("/b/X/", {file("x1", kHuge, 10, 3), file("x2", kHuge, 20, 3),
                  file("s", 1, 5, 3, kFile | attr::System)});
    Dir("/b/Y/", {file("y", 1000, 400, 1), {"Z", kDir}, file("z.txt", 4, 401, 4)});
    Dir("/b/Y/Z/", {});
    Dir("/b/.dot/", {file("in", 9, 9, 9)});
    struct Seen {
        Lines rows;
        std::vector<std::string> facts;  // per row: flags, time, owner, files below
        std::uint64_t untimed, unowned, mounts;
        Uncounted uncounted;
    };
    const auto scan = [&](bool runs, bool names) {
        host.fileNames = names;
        // The two ways of counting differ only here: an empty onPump allows runs, while a callback
        // that does nothing forces entry-by-entry work.
        host.onPump = runs ? std::function<void()>() : [] {};
        ResultTree t;
        ScanContext ctx{options, wild, lister, t, host, host.abort};
        ScanDirectory("/b", kNoNode, attr::Directory, ctx);
        Seen s{Dump(t), {}, ctx.untimed, ctx.unowned, ctx.mountsNotEntered, ctx.uncounted};
        // Facts are gathered by node id, so both ways must also create their rows in the same
        // order.
        for (NodeId id = 0; id < t.RowCount(); ++id) {
            const std::uint32_t o = t.Owner(id);
            // An index below OwnerCount is looked up as a uid and gid pair; any other value is a
            // marker and is written as it stands, so markers are compared too.
            const auto ids = o < t.OwnerCount() ? t.OwnerAt(o) : ResultTree::OwnerIds{o, o};
            s.facts.push_back(std::to_string(t.Flags(id)) + " " + std::to_string(t.Time(id)) + " " +
                              std::to_string(ids.uid) + ":" + std::to_string(ids.gid));
        }
        return s;
    };
    for (const bool names : {false, true}) {
        for (const char* mask : {"*.*", "*.txt"}) {
            for (const bool hidden : {false, true}) {
                SCOPED_TRACE(std::string(mask) + (names ? " with file names" : "") +
                             (hidden ? " hidden too" : ""));
                wild.SetMask(mask);
                options.fileAttrMask = kFileAttrMaskBase | (hidden ? kHiddenAndSystem : 0);
                const Seen one = scan(false, names), runs = scan(true, names);
                EXPECT_EQ(runs.rows, one.rows);
                EXPECT_EQ(runs.facts, one.facts);
                EXPECT_EQ(runs.untimed, one.untimed);
                EXPECT_EQ(runs.unowned, one.unowned);
                EXPECT_EQ(runs.mounts, one.mounts);
                EXPECT_EQ(runs.uncounted.hiddenFiles, one.uncounted.hiddenFiles);
                EXPECT_EQ(runs.uncounted.hiddenBytes, one.uncounted.hiddenBytes);
                EXPECT_EQ(runs.uncounted.dirsNotEntered, one.uncounted.dirsNotEntered);
            }
        }
    }
}
