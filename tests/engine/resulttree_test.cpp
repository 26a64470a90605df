#include "engine/resulttree.h"

#include <gtest/gtest.h>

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
