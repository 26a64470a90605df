#include "platform/posixlister.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/scandirectory.h"
#include "tests/support/scriptedlister.h"
#include "tests/support/temptree.h"

using namespace olvo;
using namespace olvo::testing;

namespace {

// The caller keeps the Listing, so it can still ask for the failure state after the entries are
// copied. Equal names would collapse into one map entry. Looking up a missing name with [] inserts
// a default entry, so check size() or count() before relying on such lookups.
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
        // Drops the nodes of the previous walk, so that TopLevel(0) is the base of the latest scan
        // when one RealWalk scans twice.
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
    // 5 << 30 is 5368709120, more than 32 bits hold, so a size narrowed on its way into the entry
    // would show up here.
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
    // Nine entries made above (four files, two directories, two links, one fifo) plus "." and
    // "..".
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
    // The link points at an existing directory, yet Directory is absent: the entry describes the
    // link and not its target.
    EXPECT_EQ(e["linkdir"].attr, attr::ReparsePoint);
    EXPECT_EQ(e[".linkfile"].attr, attr::ReparsePoint | attr::Hidden);
    EXPECT_EQ(e["fifo"].attr, attr::System);
}

// Every name length a file system allows, each of a record of its own length (the
// lister takes a name's length from its record), and a listing's names as they were
// added: copied in moves of up to 32 bytes, grown, moved and cleared.
TEST(PosixLister, NamesOfEveryLengthComeBackWhole) {
    TempTree t;
    std::set<std::string> made;
    for (std::size_t len = 1; len <= 255; ++len) {
        std::string name(len, 'a');
        for (std::size_t i = 0; i < len; ++i) name[i] = static_cast<char>('a' + (i * 7 + len) % 26);
        t.file(name, static_cast<std::int64_t>(len));
        made.insert(name);
    }
    PosixLister lister;
    Listing listing;
    auto e = ListByName(lister, t.root() + "/", listing);
    ASSERT_FALSE(listing.Failed());
    EXPECT_EQ(e.size(), made.size() + 2);
    for (const std::string& name : made) {
        ASSERT_EQ(e.count(name), 1u) << name.size();
        EXPECT_EQ(e[name].size, static_cast<std::int64_t>(name.size()));
    }

    Listing added;
    std::vector<std::string> names;
    for (std::size_t len = 0; len <= 300; ++len) {
        names.push_back(std::string(len, static_cast<char>('A' + len % 26)));
        if (len > 0) names.back()[len - 1] = 'z';
        added.Add(names.back(), attr::Archive, static_cast<std::int64_t>(len));
    }
    Listing moved = std::move(added);
    for (std::size_t i = 0; i < names.size(); ++i) ASSERT_EQ(moved.Name(i), names[i]) << i;
    added.Add("after the move", attr::Archive, 1);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(added.Name(0), "after the move");
    moved.Clear();
    moved.Add("cleared", attr::Archive, 1);
    EXPECT_EQ(moved.Count(), 1u);
    EXPECT_EQ(moved.Name(0), "cleared");
}

TEST(PosixLister, MountPointIsNotADirectoryToEnter) {
    struct stat root, proc;
    // When /proc is on the same device as "/", it is no mount point here and the test has nothing
    // to check.
    if (::stat("/", &root) != 0 || ::stat("/proc", &proc) != 0 || root.st_dev == proc.st_dev)
        GTEST_SKIP() << "no /proc mount to look at";
    PosixLister lister;
    Listing listing;
    auto e = ListByName(lister, "/", listing);
    // A mount point keeps Directory beside ReparsePoint, unlike a symlink, which has ReparsePoint
    // without it. ReadOnly is masked off because the mode bits of /proc may set it.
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
    // The Listing is used again without clearing, so each List call has to replace the error and
    // the entries of the one before.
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
    // The hook runs once the names are read and before they are stat'ed, so "goes" is a known name
    // with no file behind it.
    lister.SetAfterNamesHook([&] { std::filesystem::remove(t.path("goes")); });
    Listing listing;
    auto e = ListByName(lister, t.root() + "/", listing);
    EXPECT_FALSE(listing.Failed());
    EXPECT_EQ(e.count("goes"), 0u);
    EXPECT_EQ(e.count("stays"), 1u);
}

// A directory of many names is stat'ed by helper threads: its listing is the one a
// batch at a time gives, entry for entry and in the same order, with what vanished in
// between left out and the metadata of a dump's listing beside it. Enough names for
// several windows, each read while the one before it is stat'ed.
TEST(PosixLister, ManyNamesListTheSameWithHelpers) {
    TempTree t;
    const int many = 9000;
    for (int i = 0; i < many; ++i) {
        const std::string name = "n" + std::to_string(i);
        if (i % 97 == 0)
            t.dir(name);
        else if (i % 89 == 0)
            ASSERT_EQ(::symlink("n1", t.path(name).c_str()), 0);
        else
            t.file(name, i % 13);
    }
    t.file(".hidden", 3);
    ASSERT_EQ(::mkfifo(t.path("fifo").c_str(), 0644), 0);
    struct stat st {};
    ASSERT_EQ(::stat(t.root().c_str(), &st), 0);
    ASSERT_GE(st.st_size, 64 * 1024);  // big enough for the helpers
    for (bool extended : {false, true}) {
        std::vector<Listing> listings(2);
        for (unsigned helpers : {0u, 3u}) {
            t.file("goes", 1);
            PosixLister lister;
            lister.SetExtended(extended);
            lister.SetHelpers(helpers);
            lister.SetAfterNamesHook([&] { std::filesystem::remove(t.path("goes")); });
            lister.List(t.root() + "/", listings[helpers == 0 ? 0 : 1]);
        }
        const Listing& plain = listings[0];
        const Listing& helped = listings[1];
        ASSERT_FALSE(helped.Failed()) << helped.Error();
        ASSERT_EQ(helped.Count(), plain.Count());
        EXPECT_EQ(helped.Count(), many + 2u + 2u);  // with "." and "..", not "goes"
        for (std::size_t i = 0; i < plain.Count(); ++i) {
            ASSERT_EQ(helped.Name(i), plain.Name(i)) << i;
            EXPECT_EQ(helped.Entry(i).attr, plain.Entry(i).attr) << plain.Name(i);
            EXPECT_EQ(helped.Entry(i).size, plain.Entry(i).size) << plain.Name(i);
            EXPECT_EQ(helped.Entry(i).id, plain.Entry(i).id) << plain.Name(i);
            EXPECT_EQ(helped.Entry(i).mtime, plain.Entry(i).mtime) << plain.Name(i);
            ASSERT_EQ(helped.HasMeta(), extended);
            if (extended) {
                EXPECT_EQ(helped.Meta(i).mode, plain.Meta(i).mode) << plain.Name(i);
            }
        }
    }
}

// The walker over the real lister: a tree far deeper than PATH_MAX allows in one path.
TEST(PosixLister, DeepTreeBeyondPathMax) {
    TempTree t;
    const int depth = 5000;
    const std::string name = "level-dir";
    {
        int fd = ::open(t.root().c_str(), O_RDONLY | O_DIRECTORY);
        // Each step works relative to an open descriptor, so no call needs the full path. The
        // parent is closed as soon as the child is open, which keeps the number of open
        // descriptors constant at any depth.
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
    // Every level but the deepest holds one 3-byte file: 5000 * 3 = 15000.
    EXPECT_EQ(w.Scan(t.root()), 3 * depth);
    EXPECT_TRUE(tree.Errors().empty());
    // Each level adds "/level-dir", 10 bytes, so the last path entered is over 50000 bytes long;
    // with a PATH_MAX of 4096 the bound is 40960.
    EXPECT_GT(w.host.entered.back().size(), 10u * PATH_MAX);
    // Deepest first: walk down the first child of each node.
    NodeId n = tree.TopLevel(0);
    for (int i = 0; i < depth; ++i) n = tree.Child(n, 0);
    EXPECT_EQ(tree.Label(n), "LEVEL-DIR");
    // The file f is made beside each new directory, never inside the last one, so the innermost
    // total is 0.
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
    // Now .profile counts as well: 3000 + 10 + 100 = 3110.
    w.options.fileAttrMask |= kHiddenAndSystem;
    EXPECT_EQ(w.Scan(t.root() + "/"), 3110);
    // The base was passed with a trailing slash this time, which leaves its label empty.
    EXPECT_EQ(tree.Label(tree.TopLevel(0)), "");
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < tree.ChildCount(tree.TopLevel(0)); ++i)
        labels.push_back(tree.Label(tree.Child(tree.TopLevel(0), i)));
    // Children arrive in an order that depends on the file system. Sorting makes them comparable:
    // directory labels are in upper case with the extension cut to three characters, while file
    // names keep their case.
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels,
              (std::vector<std::string>{".profile", "DOCS.FOL", "EMPTY", "top\xFF\xFE.bin"}));
}
