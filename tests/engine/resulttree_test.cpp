#include "engine/resulttree.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/rowtext.h"

#include "tests/support/scriptedlister.h"

using namespace olvo;

TEST(ResultTree, InsertFirstAppendLastAndIndexAccess) {
    ResultTree tree;
    tree.SetDisplayUnits(false, 1024);
    const NodeId top = tree.InsertDirectory(kNoNode);
    const NodeId a = tree.InsertDirectory(top);
    tree.FinishDirectory(a, "A", {attr::Directory, 5});
    tree.AppendFile(top, "f", {attr::Archive, 7});
    const NodeId b = tree.InsertDirectory(top);
    tree.FinishDirectory(b, "B", {attr::Directory, 0});
    tree.AppendSummary(top, 1, 7);
    tree.FinishDirectory(top, "TOP", {attr::Directory, 12});
    EXPECT_EQ(olvo::testing::Dump(tree),
              (std::vector<std::string>{"TOP=12", "  B=0", "  A=5", "  f=7", "  <1 files>=7"}));
    EXPECT_FALSE(tree.NodeData(tree.Child(top, 3)).has_value());
    EXPECT_EQ(tree.NodeData(tree.Child(top, 2))->attr, attr::Archive);
    EXPECT_THROW(tree.AppendFile(top, "late", {}), std::logic_error);
}

TEST(ResultTree, WideDirectoryIsIndexedDirectly) {
    ResultTree tree;
    const NodeId top = tree.InsertDirectory(kNoNode);
    const int n = 100000;
    for (int i = 0; i < n; ++i)
        tree.AppendFile(top, "file" + std::to_string(i), {attr::Archive, i});
    tree.FinishDirectory(top, "", {attr::Directory, 0});
    ASSERT_EQ(tree.ChildCount(top), static_cast<std::size_t>(n));
    const NodeId row = tree.Child(top, 80000);
    EXPECT_EQ(tree.Label(row), "file80000");
    EXPECT_EQ(tree.RowInParent(row), 80000u);
    EXPECT_EQ(tree.Parent(row), top);
}

// Labels are kept in chunks of a megabyte: labels of every length up to the largest a
// row holds, crossing many chunk ends, come back whole, and so do their neighbours.
TEST(ResultTree, LabelsAcrossArenaChunksComeBackWhole) {
    ResultTree tree;
    const NodeId top = tree.InsertDirectory(kNoNode);
    std::vector<std::string> labels;
    std::size_t bytes = 0;
    for (int i = 0; bytes < (std::size_t{5} << 20); ++i) {
        const std::size_t len = i % 3 == 0 ? 65535 : 1 + (i * 7919) % 40000;
        std::string label(len, static_cast<char>('a' + i % 26));
        label.replace(0, std::min(len, std::size_t{8}), std::to_string(100000 + i).substr(0, len));
        label.back() = static_cast<char>('A' + i % 26);
        bytes += len;
        labels.push_back(label);
        tree.AppendFile(top, label, {attr::Archive, i});
    }
    tree.FinishDirectory(top, "TOP", {attr::Directory, 0});
    ASSERT_EQ(tree.ChildCount(top), labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i)
        ASSERT_EQ(tree.Name(tree.Child(top, i)), labels[i]) << "label " << i;
    EXPECT_EQ(tree.Label(top), "TOP");
}

// A file's record holds sizes below 2^40, a one-byte index into the attribute words and
// names shorter than 255 bytes; the rest is kept aside and must come back the same,
// beside rows that fit.
TEST(ResultTree, FileValuesBeyondTheCompactRecordComeBackWhole) {
    struct Case {
        std::int64_t size;
        std::uint32_t attr;
        std::size_t nameLen;
    };
    std::vector<Case> cases;
    const std::int64_t sizes[] = {0,
                                  1,
                                  (std::int64_t{1} << 32) - 1,
                                  std::int64_t{1} << 32,
                                  (std::int64_t{1} << 40) - 1,
                                  std::int64_t{1} << 40,
                                  kMaxTotal};
    const std::size_t lengths[] = {1, 254, 255, 256, 4096, 65535};
    for (std::uint32_t i = 0; i < 600; ++i)  // more attribute words than an index byte holds
        cases.push_back({sizes[i % std::size(sizes)], attr::Archive | (i << 16),
                         lengths[i % std::size(lengths)]});
    ResultTree tree;
    tree.KeepEntryIds(true);
    const NodeId top = tree.InsertDirectory(kNoNode);
    for (std::size_t d = 0; d < 6; ++d) {  // subdirectories with files of their own first
        const NodeId sub = tree.InsertDirectory(top);
        tree.SetEntryId(tree.AppendFile(sub, "inner", {attr::Archive, 5}), 7);
        tree.FinishDirectory(sub, "sub" + std::to_string(d), {attr::Directory, 5});
    }
    std::vector<std::string> names;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string name(cases[i].nameLen, static_cast<char>('a' + i % 26));
        name.replace(0, std::min<std::size_t>(name.size(), 3), std::to_string(i % 1000));
        names.push_back(name);
        tree.SetEntryId(tree.AppendFile(top, name, {cases[i].attr, cases[i].size}), 1000 + i);
    }
    tree.AppendSummary(top, 1, 2);
    // File rows are appended together: one after a row made in between is refused.
    const NodeId late = tree.InsertDirectory(top);
    EXPECT_THROW(tree.AppendFile(top, "late", {}), std::logic_error);
    tree.FinishDirectory(late, "late", {attr::Directory, 0});
    tree.FinishDirectory(top, "TOP", {attr::Directory, 0});
    const std::size_t dirs = 7;
    ASSERT_EQ(tree.ChildCount(top), dirs + cases.size() + 1);
    EXPECT_EQ(tree.Kind(tree.Child(top, dirs + cases.size())), RowKind::Summary);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const NodeId row = tree.Child(top, dirs + i);
        ASSERT_EQ(tree.Kind(row), RowKind::File) << i;
        EXPECT_EQ(tree.Size(row), cases[i].size) << i;
        EXPECT_EQ(tree.Attr(row), cases[i].attr) << i;
        EXPECT_EQ(tree.Name(row), names[i]) << i;
        EXPECT_TRUE(tree.MayBeEntry(row, 1000 + i)) << i;
        EXPECT_FALSE(tree.MayBeEntry(row, 2000 + i)) << i;
        EXPECT_EQ(tree.Parent(row), top) << i;
        EXPECT_EQ(tree.RowInParent(row), dirs + i) << i;
    }
    for (std::size_t d = 1; d < dirs; ++d) {  // after "late", the newest
        const NodeId sub = tree.Child(top, d);
        ASSERT_EQ(tree.ChildCount(sub), 1u);
        EXPECT_EQ(tree.Parent(tree.Child(sub, 0)), sub);
        EXPECT_TRUE(tree.MayBeEntry(tree.Child(sub, 0), 7));
    }
}

// Taking rows out of a directory whose file rows stand together, and adding gone rows,
// keeps parent, position and the children in step.
TEST(ResultTree, RowsTakenOutAndGoneRowsKeepTheLinks) {
    ResultTree tree;
    tree.SetDisplayUnits(false, 1024);
    const NodeId top = tree.InsertDirectory(kNoNode);
    const NodeId a = tree.InsertDirectory(top);
    tree.AppendFile(a, "x", {attr::Archive, 1});
    tree.FinishDirectory(a, "A", {attr::Directory, 1});
    for (int i = 0; i < 5; ++i) tree.AppendFile(top, "f" + std::to_string(i), {attr::Archive, 10});
    const NodeId b = tree.InsertDirectory(top);
    tree.FinishDirectory(b, "B", {attr::Directory, 0});
    tree.AppendSummary(top, 5, 50);
    tree.FinishDirectory(top, "TOP", {attr::Directory, 51});
    tree.RemoveRow(tree.Child(top, 3));  // f1, between files
    tree.RemoveRow(tree.Child(top, 0));  // B
    tree.RemoveRow(tree.Child(top, 4));  // f4, the last file
    const GoneRow gone[] = {{RowKind::File, attr::Archive, "old"},
                            {RowKind::Directory, attr::Directory, "OLDDIR"}};
    tree.AddGone(top, gone);
    EXPECT_EQ(olvo::testing::Dump(tree),
              (std::vector<std::string>{"TOP=31", "  A=1", "    x=1", "  OLDDIR=0", "  f0=10",
                                        "  f2=10", "  f3=10", "  old=0", "  <3 files>=30"}));
    // A second order keeps child i of d at [Child(d, i)]: no row is the child of two.
    std::vector<NodeId> children;
    for (NodeId d : {top, a})
        for (std::size_t i = 0; i < tree.ChildCount(d); ++i) children.push_back(tree.Child(d, i));
    std::sort(children.begin(), children.end());
    EXPECT_EQ(std::adjacent_find(children.begin(), children.end()), children.end());
}

// The files below a row and their newest time follow rows taken out and a directory
// scanned anew, whether its files have rows, a summary row, or neither; times beyond
// what 32 bits hold read as their bounds, none as none.
TEST(ResultTree, FileCountsAndNewestTimesFollowChanges) {
    ResultTree tree;
    const NodeId top = tree.InsertDirectory(kNoNode);
    const NodeId a = tree.InsertDirectory(top);
    tree.SetFileTime(tree.AppendFile(a, "x", {attr::Archive, 1}), 100);
    tree.SetDirFacts(a, 1, kNoTime, 100);
    tree.FinishDirectory(a, "A", {attr::Directory, 1});
    const NodeId f0 = tree.AppendFile(top, "f0", {attr::Archive, 1});
    const NodeId f1 = tree.AppendFile(top, "f1", {attr::Archive, 1});
    tree.SetFileTime(f0, 300);
    tree.SetFileTime(f1, 500);
    tree.SetDirFacts(top, 3, kNoTime, 500);
    tree.FinishDirectory(top, "/top", {attr::Directory, 3});
    tree.RemoveRow(f1);
    EXPECT_EQ(tree.FileCount(top), 2u);
    EXPECT_EQ(tree.Time(top), 300);
    // A scanned anew: one file more, and newer.
    const NodeId fresh = tree.InsertDirectory(kNoNode);
    tree.SetFileTime(tree.AppendFile(fresh, "y", {attr::Archive, 1}), 900);
    tree.AppendFile(fresh, "z", {attr::Archive, 1});  // no time known
    tree.SetDirFacts(fresh, 2, kNoTime, 900);
    tree.FinishDirectory(fresh, "/top/A", {attr::Directory, 2});
    tree.ReplaceWith(a, fresh);
    EXPECT_EQ(tree.FileCount(top), 3u);
    EXPECT_EQ(tree.Time(top), 900);
    EXPECT_EQ(tree.Time(tree.Child(fresh, 1)), kNoTime);
    tree.RemoveRow(fresh);
    EXPECT_EQ(tree.FileCount(top), 1u);
    EXPECT_EQ(tree.Time(top), 300);
    tree.SetFileTime(f0, -5);
    EXPECT_EQ(tree.Time(f0), 0);
    tree.SetFileTime(f0, std::int64_t{1} << 40);
    EXPECT_EQ(tree.Time(f0), 0xFFFFFFFE);

    // Files without rows: their newest stays with the directory when the newer
    // subdirectory goes, with a summary row or without one.
    for (const bool summary : {true, false}) {
        ResultTree t;
        const NodeId d = t.InsertDirectory(kNoNode);
        const NodeId sub = t.InsertDirectory(d);
        t.SetDirFacts(sub, 1, 800, 800);
        t.FinishDirectory(sub, "S", {attr::Directory, summary ? 5 : 0});
        if (summary) t.AppendSummary(d, 2, 7);
        t.SetDirFacts(d, 3, 700, 800);
        t.FinishDirectory(d, "/d", {attr::Directory, 12});
        t.RemoveRow(sub);
        EXPECT_EQ(t.Time(d), 700) << summary;
        EXPECT_EQ(t.FileCount(d), 2u) << summary;
    }
}

// What Move to Trash asks before it moves a row's entry: the same kind, inode and (a
// file) time as the scan met; an inode number alone may be a new file's.
TEST(ResultTree, StillTheEntryWantsKindInodeAndTime) {
    ResultTree tree;
    tree.KeepEntryIds(true);
    const NodeId top = tree.InsertDirectory(kNoNode);
    const NodeId dir = tree.InsertDirectory(top);
    tree.SetEntryId(dir, 40);
    tree.FinishDirectory(dir, "d", {attr::Directory, 0});
    const NodeId file = tree.AppendFile(top, "f", {attr::Archive, 5});
    tree.SetEntryId(file, 41);
    tree.SetFileTime(file, 1700000000);
    tree.FinishDirectory(top, "/t", {attr::Directory, 5});
    const struct {
        NodeId row;
        bool isDir, isLink;
        std::uint64_t ino;
        std::int64_t mtime;
        bool same;
    } cases[] = {
        {file, false, false, 41, 1700000000, true},
        {file, false, false, 41, 1700000001, false},  // the inode number of a new file
        {file, false, false, 42, 1700000000, false},
        {file, false, true, 41, 1700000000, false},  // a link in its place
        {file, true, false, 41, 1700000000, false},
        {dir, true, false, 40, 5, true},  // a directory's time is its files'
        {dir, false, false, 40, 5, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tree.StillTheEntry(c.row, c.isDir, c.isLink, c.ino, c.mtime), c.same)
            << c.row << " " << c.ino << " " << c.mtime;
}
