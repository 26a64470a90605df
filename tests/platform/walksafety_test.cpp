// The walk stays inside its tree: directories replaced while it runs, bind mounts,
// trees deeper than the descriptors a process may hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "engine/scandirectory.h"
#include "platform/dirhandles.h"
#include "platform/posixlister.h"
#include "platform/readaheadlister.h"
#include "tests/support/scriptedlister.h"
#include "tests/support/temptree.h"

using namespace olvo;
using namespace olvo::testing;

namespace {

// rows: the tree as lines (a recursive dump: not for the deepest trees).
WalkResult WalkBytes(IDirLister& lister, const std::string& base, bool fileNames = true,
                     bool rows = true) {
    TScanOptions options = MakeScanOptions({.displayKb = false});
    TestHost host;
    host.fileNames = fileNames;
    return Walk(lister, options, base, host, rows);
}

bool Mentions(const WalkResult& w, const std::string& text) {
    for (const std::string& r : w.rows)
        if (r.find(text) != std::string::npos) return true;
    return false;
}

// A chain of directories `name` depth levels deep under root, a 3-byte file "f" in
// each; made relative to each level, so any depth works.
void MakeChain(const std::string& root, int depth, const char* name) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth && fd >= 0; ++i) {
        ::mkdirat(fd, name, 0755);
        const int f = ::openat(fd, "f", O_CREAT | O_WRONLY, 0644);
        if (f < 0 || ::ftruncate(f, 3) != 0) std::abort();
        ::close(f);
        const int next = ::openat(fd, name, O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    if (fd < 0) std::abort();
    ::close(fd);
}

}  // namespace

// A subdirectory replaced between its parent's listing and its opening, by a link to
// a directory outside the tree or by another directory moved in from outside: its
// contents never appear, and it is reported.
TEST(WalkSafety, ReplacedDirectoryIsNeverFollowed) {
    struct Case {
        const char* what;
        bool link;
        unsigned jobs;
        bool units = false;
    };
    for (const Case c :
         {Case{"link, plain", true, 1}, Case{"link, read-ahead", true, 4},
          Case{"link, units", true, 4, true}, Case{"moved in, plain", false, 1},
          Case{"moved in, read-ahead", false, 4}, Case{"moved in, units", false, 4, true}}) {
        SCOPED_TRACE(c.what);
        TempTree t;
        for (const char* d : {"base/s", "base/keep", "secret/private_dir"}) t.dir(d);
        t.file("base/s/own.txt", 10);
        t.file("base/keep/k.txt", 20);
        t.file("secret/private_dir/salary.xlsx", 5000);
        std::atomic<bool> swapped{false};
        const auto swap = [&](std::string_view name) {
            if (name != "s" || swapped.exchange(true)) return;
            ASSERT_EQ(std::rename(t.path("base/s").c_str(), t.path("s.away").c_str()), 0);
            if (c.link)
                ASSERT_EQ(::symlink("../secret", t.path("base/s").c_str()), 0);
            else
                ASSERT_EQ(std::rename(t.path("secret").c_str(), t.path("base/s").c_str()), 0);
        };
        auto handles = std::make_shared<DirHandles>();
        const auto make = [&] {
            auto l = std::make_unique<PosixLister>(handles);
            l->SetBeforeOpenHook(swap);
            return l;
        };
        TScanOptions options;
        std::unique_ptr<IDirLister> lister;
        if (c.jobs == 1) {
            lister = make();
        } else {
            auto ahead = std::make_unique<ReadAheadLister>(c.jobs, make, DescentTest(options));
            ahead->SetUnitsAlways(c.units);
            lister = std::move(ahead);
        }
        const WalkResult w = WalkBytes(*lister, t.path("base"));
        EXPECT_TRUE(swapped);
        EXPECT_FALSE(Mentions(w, "salary") || Mentions(w, "PRIVATE") || Mentions(w, "own.txt"));
        EXPECT_EQ(w.total, 20);
        EXPECT_EQ(w.errors,
                  (std::vector<std::string>{t.path("base/s") + ": changed during the scan"}));
    }
}

// A directory bind-mounted inside the tree is a mount point like any other: a row at
// 0, never entered, counted once.
TEST(WalkSafety, BindMountInsideTheTreeIsNotEntered) {
    TempTree t;
    t.dir("bind/sub");
    t.file("bind/data", 6);
    if (::mount(t.path("bind").c_str(), t.path("bind/sub").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "bind mounts are not permitted here: " << std::strerror(errno);
    PosixLister lister;
    const WalkResult w = WalkBytes(lister, t.path("bind"));
    ::umount2(t.path("bind/sub").c_str(), MNT_DETACH);
    EXPECT_EQ(w.total, 6);
    EXPECT_EQ(w.rows, (std::vector<std::string>{"BIND=6", "  SUB=0", "  data=6"}));
}

// 20,000 levels under a limit of 1,024 descriptors, with the read-ahead workers
// running and without: every level is counted.
TEST(WalkSafety, TwentyThousandLevelsWithinTheDescriptorLimit) {
    TempTree t;
    const int depth = 20000;
    MakeChain(t.root(), depth, "d");
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 1024);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limited), 0);
    for (unsigned jobs : {1u, kAutoJobs}) {
        TScanOptions options;
        const auto lister = MakeScanLister(jobs, DescentTest(options));
        const WalkResult w = WalkBytes(*lister, t.root(), false, false);
        EXPECT_EQ(w.total, 3 * depth) << "jobs " << jobs;
        EXPECT_TRUE(w.errors.empty()) << w.errors.front();
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

// Beyond the bound, the oldest descriptors are closed; a closed directory is opened
// again from its parent, and only while it is still the same directory.
TEST(DirHandles, ClosedDirectoriesReopenRelativeAndChecked) {
    TempTree t;
    const int depth = 300;
    MakeChain(t.root(), depth, "c");
    auto handles = std::make_shared<DirHandles>();
    std::vector<std::shared_ptr<const DirNode>> nodes;
    int fd = ::open(t.root().c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i <= depth; ++i) {
        struct stat st;
        ASSERT_EQ(::fstat(fd, &st), 0);
        nodes.push_back(std::make_shared<const DirNode>(handles, i ? nodes.back() : nullptr,
                                                        i ? "c" : t.root(), st.st_dev, st.st_ino,
                                                        st.st_dev));
        handles->Adopt(*nodes.back(), fd, true, i == 0);
        if (i < depth) fd = ::openat(fd, "c", O_RDONLY | O_DIRECTORY);
    }
    EXPECT_EQ(handles->OpenCount(), DirHandles::kMaxOpen);
    std::string reason;
    const int again = handles->Acquire(*nodes[5], reason);  // closed long ago
    ASSERT_GE(again, 0) << reason;
    struct stat st;
    ASSERT_EQ(::fstat(again, &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_ino), nodes[5]->ino);
    handles->Release(*nodes[5]);
    EXPECT_LE(handles->OpenCount(), DirHandles::kMaxOpen);

    // Level 10 is replaced by another directory: level 20 can no longer be reached.
    std::string level10 = t.root();
    for (int i = 0; i < 10; ++i) level10 += "/c";
    ASSERT_EQ(std::rename(level10.c_str(), t.path("moved").c_str()), 0);
    ASSERT_EQ(::mkdir(level10.c_str(), 0755), 0);
    EXPECT_LT(handles->Acquire(*nodes[20], reason), 0);
    EXPECT_EQ(reason, "changed during the scan");
    nodes.clear();
    EXPECT_EQ(handles->OpenCount(), 0u);  // every descriptor goes with its node
}

namespace {

// A lister that leaves its subdirectories' stats for their opening, as a scan's does,
// with the mount points below base known; jobs above 1 lists ahead on that many threads,
// with units on every directory when asked (as a walk that lags behind has them).
std::unique_ptr<IDirLister> StatWhenOpened(unsigned jobs, const std::string& base,
                                           std::function<void(std::string_view)> beforeOpen = {},
                                           bool units = false) {
    auto handles = std::make_shared<DirHandles>();
    if (!handles->NoteMountParents(base)) return nullptr;
    const auto make = [handles, beforeOpen] {
        auto l = std::make_unique<PosixLister>(handles);
        l->SetStatDirsWhenOpened(true);
        if (beforeOpen) l->SetBeforeOpenHook(beforeOpen);
        return l;
    };
    if (jobs == 1) return make();
    static const TScanOptions kOptions;
    auto ahead = std::make_unique<ReadAheadLister>(jobs, make, DescentTest(kOptions));
    ahead->SetUnitsAlways(units);
    return ahead;
}

}  // namespace

// With directories stat'ed where they are opened, a walk counts what one that stats
// them where they are listed counts: every row, every read-only bit and every entry's
// identity.
TEST(WalkSafety, DirectoriesStatedWhenOpenedCountAlike) {
    TempTree t;
    for (const char* d : {"a/b/c", "a/ro", "d", ".dot/in"}) t.dir(d);
    t.file("a/b/c/f", 7);
    t.file("a/x", 3);
    t.file("d/y", 11);
    t.file(".dot/in/z", 5);
    ASSERT_EQ(::symlink("a", t.path("link").c_str()), 0);
    ::chmod(t.path("a/ro").c_str(), 0555);
    // What the walk tells of every entry: each directory's entry as it is entered.
    struct Recorder final : WalkConsumer {
        TScanOptions options = MakeScanOptions({.dotDirs = true});
        std::vector<std::string> seen;
        bool Descends(std::uint32_t attr, std::string_view name) const override {
            return DescendsInto(options, attr, name);
        }
        void Note(const Listing& l, std::size_t i) {
            const DirEntry& e = l.Entry(i);
            seen.push_back(std::string(l.Name(i)) + " " + std::to_string(e.attr) + " " +
                           std::to_string(e.size) + " " + std::to_string(e.id) + " " +
                           std::to_string(e.mtime) + " " + std::to_string(e.uid) + ":" +
                           std::to_string(e.gid));
        }
        void Enter(const WalkDir& dir) override {
            if (dir.parent != nullptr) Note(*dir.parent, dir.index);
            seen.push_back(std::string("enter ") + (dir.listing->Failed() ? "failed" : "listed"));
        }
        void Entry(const Listing& l, std::size_t i) override { Note(l, i); }
        void Leave(const WalkDir&) override { seen.push_back("leave"); }
    };
    const auto scan = [&](IDirLister& lister) {
        Recorder r;
        TestHost host;
        Walk(t.root(), attr::Directory, lister, r, host, host.abort);
        return r.seen;
    };
    auto handles = std::make_shared<DirHandles>();
    PosixLister statted(handles);
    const std::vector<std::string> expected = scan(statted);
    for (const unsigned jobs : {1u, 4u}) {
        SCOPED_TRACE(jobs);
        const auto lister = StatWhenOpened(jobs, t.root());
        if (!lister) GTEST_SKIP() << "no mount table to read";
        EXPECT_EQ(scan(*lister), expected);
    }
    SCOPED_TRACE("units");
    EXPECT_EQ(scan(*StatWhenOpened(4, t.root(), {}, true)), expected);
    ::chmod(t.path("a/ro").c_str(), 0755);
}

// Stat'ed only when opened, a subdirectory replaced in between is still refused (its
// inode is not the one its parent's names gave), a directory mounted there since the
// mount table was read is a mount point (a row at 0, never entered), and one removed
// is passed by quietly, as a stat would have found it gone.
TEST(WalkSafety, DirectoriesStatedWhenOpenedStayInTheTree) {
    for (const unsigned jobs : {1u, 4u, 5u}) {  // 5: four workers, with units
        for (const char* change : {"link", "moved in", "removed", "mounted"}) {
            SCOPED_TRACE(std::string(change) + (jobs == 1   ? ", plain"
                                                : jobs == 4 ? ", read-ahead"
                                                            : ", units"));
            TempTree t;
            for (const char* d : {"base/s", "base/keep", "secret/private_dir"}) t.dir(d);
            t.file("base/s/own.txt", 10);
            t.file("base/keep/k.txt", 20);
            t.file("secret/private_dir/salary.xlsx", 5000);
            std::atomic<bool> changed{false};
            bool mounted = false;
            const std::string what = change;
            const auto lister = StatWhenOpened(
                std::min(jobs, 4u), t.path("base"),
                [&](std::string_view name) {
                    if (name != "s" || changed.exchange(true)) return;
                    if (what == "mounted") {
                        mounted = ::mount(t.path("secret").c_str(), t.path("base/s").c_str(),
                                          nullptr, MS_BIND, nullptr) == 0;
                        return;
                    }
                    ASSERT_EQ(std::rename(t.path("base/s").c_str(), t.path("s.away").c_str()), 0);
                    if (what == "link") {
                        ASSERT_EQ(::symlink("../secret", t.path("base/s").c_str()), 0);
                    } else if (what == "moved in") {
                        ASSERT_EQ(std::rename(t.path("secret").c_str(), t.path("base/s").c_str()),
                                  0);
                    }
                },
                jobs == 5);
            if (!lister) GTEST_SKIP() << "no mount table to read";
            const WalkResult w = WalkBytes(*lister, t.path("base"));
            if (mounted) ::umount2(t.path("base/s").c_str(), MNT_DETACH);
            EXPECT_TRUE(changed);
            EXPECT_FALSE(Mentions(w, "salary") || Mentions(w, "PRIVATE") || Mentions(w, "own.txt"));
            EXPECT_EQ(w.total, 20);
            if (what == "link" || what == "moved in") {
                EXPECT_EQ(w.errors, (std::vector<std::string>{t.path("base/s") +
                                                              ": changed during the scan"}));
            } else if (what == "removed") {
                EXPECT_TRUE(w.errors.empty());
                EXPECT_EQ(w.rows,
                          (std::vector<std::string>{"BASE=20", "  KEEP=20", "    k.txt=20"}));
            } else if (mounted) {
                // In the order the directory lists them: newest on top.
                EXPECT_TRUE(w.errors.empty());
                std::vector<std::string> rows = w.rows;
                std::sort(rows.begin(), rows.end());
                EXPECT_EQ(rows, (std::vector<std::string>{"    k.txt=20", "  KEEP=20", "  S=0",
                                                          "BASE=20"}));
            }
        }
    }
}

// A mount point there as the scan begins is known from the mount table and never
// opened, as an automount trap must not be.
TEST(WalkSafety, MountPointsKnownBeforehandAreNeverOpened) {
    TempTree t;
    t.dir("base/sub");
    t.dir("base/plain");
    t.file("base/data", 6);
    if (::mount(t.path("base").c_str(), t.path("base/sub").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "bind mounts are not permitted here: " << std::strerror(errno);
    std::vector<std::string> opened;
    std::mutex mutex;
    const auto lister = StatWhenOpened(4, t.path("base"), [&](std::string_view name) {
        const std::lock_guard lock(mutex);
        opened.emplace_back(name);
    });
    const WalkResult w = lister ? WalkBytes(*lister, t.path("base")) : WalkResult{};
    ::umount2(t.path("base/sub").c_str(), MNT_DETACH);
    if (!lister) GTEST_SKIP() << "no mount table to read";
    EXPECT_EQ(opened, (std::vector<std::string>{"plain"}));
    std::vector<std::string> rows = w.rows;
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"  PLAIN=0", "  SUB=0", "  data=6", "BASE=6"}));
}
