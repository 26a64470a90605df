#include "platform/posixlister.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "engine/scandirectory.h"
#include "tests/support/scriptedlister.h"
#include "tests/support/temptree.h"

using namespace olvo;
using namespace olvo::testing;

namespace {

std::map<std::string, DirEntry> ListByName(PosixLister& lister, const std::string& path,
                                           Listing& listing) {
    lister.List(path, listing);
    std::map<std::string, DirEntry> byName;
    for (std::size_t i = 0; i < listing.Count(); ++i)
        byName[std::string(listing.Name(i))] = listing.Entry(i);
    return byName;
}

// The walker over the real lister, bytes shown.
struct RealWalk {
    TScanOptions options;
    TWild wild;
    PosixLister lister;
    ResultTree tree;
    TestHost host;

    RealWalk() { options.displayKb = false; }
    std::int64_t Scan(const std::string& base) {
        tree.Clear();
        ScanContext ctx{options, wild, lister, tree, host, host.abort};
        return ScanDirectory(base, kNoNode, attr::Directory, ctx);
    }
};

}  // namespace

TEST(PosixLister, AttributeWordsAndSizes) {
    TempTree t;
    t.file("plain.txt", 1234);
    t.file(".hidden", 5);
    t.file("readonly", 7);
    ::chmod(t.path("readonly").c_str(), 0444);
    t.file("huge", 5LL << 30);  // sparse: 5 GiB apparent
    t.dir("sub");
    t.dir(".dotdir");
    ASSERT_EQ(::symlink("sub", t.path("linkdir").c_str()), 0);
    ASSERT_EQ(::symlink("plain.txt", t.path(".linkfile").c_str()), 0);
    ASSERT_EQ(::mkfifo(t.path("fifo").c_str(), 0644), 0);

    PosixLister lister;
    Listing listing;
    auto e = ListByName(lister, t.root() + "/", listing);
    EXPECT_FALSE(listing.Failed());
    ASSERT_EQ(e.size(), 11u);
    EXPECT_EQ(e["."].attr, attr::Directory);
    EXPECT_EQ(e[".."].attr, attr::Directory);
    EXPECT_EQ(e["plain.txt"].attr, attr::Archive);
    EXPECT_EQ(e["plain.txt"].size, 1234);
    EXPECT_EQ(e[".hidden"].attr, attr::Archive | attr::Hidden);
    EXPECT_EQ(e["readonly"].attr, attr::Archive | attr::ReadOnly);
    EXPECT_EQ(e["huge"].size, 5LL << 30);
    EXPECT_EQ(e["sub"].attr, attr::Directory);
    EXPECT_EQ(e[".dotdir"].attr, attr::Directory | attr::Hidden);
    EXPECT_EQ(e["linkdir"].attr, attr::ReparsePoint);
    EXPECT_EQ(e[".linkfile"].attr, attr::ReparsePoint | attr::Hidden);
    EXPECT_EQ(e["fifo"].attr, attr::System);
}

TEST(PosixLister, MountPointIsNotADirectoryToEnter) {
    struct stat root, proc;
    if (::stat("/", &root) != 0 || ::stat("/proc", &proc) != 0 || root.st_dev == proc.st_dev)
        GTEST_SKIP() << "no /proc mount to look at";
    PosixLister lister;
    Listing listing;
    auto e = ListByName(lister, "/", listing);
    EXPECT_EQ(e["proc"].attr & ~attr::ReadOnly, attr::Directory | attr::ReparsePoint);
}

TEST(PosixLister, FailuresCarryTheirReason) {
    TempTree t;
    t.file("afile", 1);
    PosixLister lister;
    Listing listing;
    lister.List(t.path("missing/"), listing);
    EXPECT_TRUE(listing.Failed());
    EXPECT_EQ(listing.Error(), "No such file or directory");
    EXPECT_EQ(listing.Count(), 0u);
    lister.List(t.path("afile/"), listing);
    EXPECT_EQ(listing.Error(), "Not a directory");
    // A NUL names no directory: not even the part before it, which exists.
    lister.List(t.root() + std::string("\0/afile/", 8), listing);
    EXPECT_TRUE(listing.Failed());
    EXPECT_EQ(listing.Count(), 0u);
}

TEST(PosixLister, VanishedEntryIsSkippedQuietly) {
    TempTree t;
    t.file("stays", 1);
    t.file("goes", 2);
    PosixLister lister;
    lister.SetAfterNamesHook([&] { std::filesystem::remove(t.path("goes")); });
    Listing listing;
    auto e = ListByName(lister, t.root() + "/", listing);
    EXPECT_FALSE(listing.Failed());
    EXPECT_EQ(e.count("goes"), 0u);
    EXPECT_EQ(e.count("stays"), 1u);
}

// The walker over the real lister: a tree far deeper than PATH_MAX allows in one path.
TEST(PosixLister, DeepTreeBeyondPathMax) {
    TempTree t;
    const int depth = 5000;
    const std::string name = "level-dir";
    {
        int fd = ::open(t.root().c_str(), O_RDONLY | O_DIRECTORY);
        for (int i = 0; i < depth; ++i) {
            ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
            const int f = ::openat(fd, "f", O_CREAT | O_WRONLY, 0644);
            ASSERT_GE(f, 0);
            ASSERT_EQ(::ftruncate(f, 3), 0);
            ::close(f);
            const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
            ::close(fd);
            ASSERT_GE(next, 0);
            fd = next;
        }
        ::close(fd);
    }
    RealWalk w;
    ResultTree& tree = w.tree;
    EXPECT_EQ(w.Scan(t.root()), 3 * depth);
    EXPECT_TRUE(tree.Errors().empty());
    EXPECT_GT(w.host.entered.back().size(), 10u * PATH_MAX);
    // Deepest first: walk down the first child of each node.
    NodeId n = tree.TopLevel(0);
    for (int i = 0; i < depth; ++i) n = tree.Child(n, 0);
    EXPECT_EQ(tree.Label(n), "LEVEL-DIR");
    EXPECT_EQ(tree.Number(n), 0);
    // The tree is removed by a deep walk of its own: std::filesystem copes with it.
}

TEST(PosixLister, WalkOfARealTree) {
    TempTree t;
    t.dir("Docs.Folder");
    t.file("Docs.Folder/Report.PDF", 3000);
    t.dir("empty");
    t.file("top\xFF\xFE.bin", 10);  // not UTF-8: listed and shown as its bytes
    t.file(".profile", 100);
    ASSERT_EQ(::symlink("Docs.Folder", t.path("alias").c_str()), 0);

    RealWalk w;
    ResultTree& tree = w.tree;
    w.host.fileNames = true;
    // ".profile" is hidden, the symlink is never followed.
    EXPECT_EQ(w.Scan(t.root()), 3010);
    w.options.fileAttrMask |= kHiddenAndSystem;
    EXPECT_EQ(w.Scan(t.root() + "/"), 3110);
    EXPECT_EQ(tree.Label(tree.TopLevel(0)), "");
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < tree.ChildCount(tree.TopLevel(0)); ++i)
        labels.push_back(tree.Label(tree.Child(tree.TopLevel(0), i)));
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels,
              (std::vector<std::string>{".profile", "DOCS.FOL", "EMPTY", "top\xFF\xFE.bin"}));
}
