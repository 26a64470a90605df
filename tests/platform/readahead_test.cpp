// Read-ahead listing: the walk must see exactly what the plain lister shows it.
#include "platform/readaheadlister.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/scandirectory.h"
#include "platform/posixlister.h"
#include "tests/support/scriptedlister.h"
#include "tests/support/temptree.h"

using namespace olvo;
using namespace olvo::testing;

namespace {

// A tree of a few hundred directories with files, dot names and links.
void MakeTree(const TempTree& t) {
    std::mt19937 rng(7);
    std::vector<std::string> dirs = {""};
    for (int i = 0; i < 400; ++i) {
        const std::string parent = dirs[rng() % dirs.size()];
        const std::string d = parent + (rng() % 10 == 0 ? "/.d" : "/d") + std::to_string(i);
        t.dir(d.substr(1));
        dirs.push_back(d);
        for (unsigned f = rng() % 6; f > 0; --f)
            t.file(d.substr(1) + "/F" + std::to_string(f) + (f % 3 ? ".txt" : ".c"), rng() % 5000);
        if (i % 37 == 0 && ::symlink("..", t.path(d.substr(1) + "/up").c_str()) != 0) std::abort();
    }
}

// Listings from a shared script, safe to use from many threads; counts them.
class ScriptView final : public IDirLister {
public:
    ScriptView(const ScriptedLister& script, std::atomic<int>& count)
        : m_script(script), m_count(count) {}
    void List(std::string_view path, Listing& out) override {
        ++m_count;
        out.Clear();
        const std::string key(path);
        if (auto f = m_script.failures.find(key); f != m_script.failures.end()) {
            out.SetError(f->second);
            return;
        }
        const auto it = m_script.dirs.find(key);
        if (it == m_script.dirs.end()) return out.SetError("No such file or directory");
        for (const ScriptEntry& e : it->second) out.Add(e.name, e.attr, e.size);
    }

private:
    const ScriptedLister& m_script;
    std::atomic<int>& m_count;
};

}  // namespace

TEST(ReadAhead, SameRowsAsThePlainListerOnARealTree) {
    TempTree t;
    MakeTree(t);
    for (bool hiddenDirs : {false, true}) {
        TScanOptions options;
        options.displayKb = false;
        if (hiddenDirs) options.dirAttrMask |= kHiddenAndSystem;
        TestHost host;
        host.fileNames = true;
        PosixLister plain;
        const WalkResult expected = Walk(plain, options, t.root(), host);
        ASSERT_GT(expected.rows.size(), 400u);
        for (unsigned jobs : {1u, 2u, 3u, 8u}) {
            const auto lister = MakeScanLister(jobs, DescentTest(options));
            const WalkResult got = Walk(*lister, options, t.root(), host);
            EXPECT_EQ(got.total, expected.total) << jobs;
            EXPECT_EQ(got.rows, expected.rows) << "jobs " << jobs;
        }
        // Workers that list whole runs below a directory (units) hand the walk the same.
        for (unsigned workers : {1u, 3u, 8u}) {
            ReadAheadLister ahead(
                workers, [] { return std::make_unique<PosixLister>(); }, DescentTest(options));
            ahead.SetUnitsAlways(true);
            for (int round = 0; round < 2; ++round) {  // the second after the first's leftovers
                const WalkResult got = Walk(ahead, options, t.root(), host);
                EXPECT_EQ(got.rows, expected.rows) << "units, workers " << workers;
                EXPECT_EQ(got.errors, expected.errors);
            }
        }
    }
}

TEST(ReadAhead, ErrorsTravelWithTheirListing) {
    ScriptedLister script;
    script.dirs["/b/"] = {
        {"a", attr::Directory}, {"locked", attr::Directory}, {"f", attr::Archive, 1}};
    script.dirs["/b/a/"] = {{"gone", attr::Directory}, {"g", attr::Archive, 2}};
    script.failures["/b/locked/"] = "Permission denied";
    TScanOptions options;
    std::atomic<int> count{0};
    TestHost host;
    ScriptView sequential(script, count);
    const WalkResult expected = Walk(sequential, options, "/b", host);
    ReadAheadLister ahead(
        3, [&] { return std::make_unique<ScriptView>(script, count); }, DescentTest(options));
    const WalkResult got = Walk(ahead, options, "/b", host);
    EXPECT_EQ(got.rows, expected.rows);
    EXPECT_EQ(got.errors, expected.errors);
    EXPECT_EQ(got.errors, (std::vector<std::string>{"/b/a/gone: No such file or directory",
                                                    "/b/locked: Permission denied"}));
}

TEST(ReadAhead, AbortGivesTheSamePartialTreeAndStopsTheWorkers) {
    TempTree t;
    MakeTree(t);
    const auto abortAt = [](TestHost& host, int dirs) {
        host.abort = false;
        host.onEnter = [&host, entered = 0, dirs](std::string_view) mutable {
            if (++entered == dirs) host.abort = true;
        };
    };
    TScanOptions options;
    TestHost host;
    abortAt(host, 50);
    PosixLister plain;
    const WalkResult expected = Walk(plain, options, t.root(), host);
    ASSERT_TRUE(host.abort);
    TestHost whole;
    ASSERT_LT(expected.total, Walk(plain, options, t.root(), whole).total);  // it was cut short
    for (int round = 0; round < 6; ++round) {
        abortAt(host, 50);
        {
            ReadAheadLister ahead(
                4, [] { return std::make_unique<PosixLister>(); }, DescentTest(options));
            ahead.SetUnitsAlways(round % 2 == 1);
            EXPECT_EQ(Walk(ahead, options, t.root(), host).rows, expected.rows) << round;
        }  // the workers stop and are joined here
    }
}

// A read-ahead told to list more than the walk enters (here every dot directory too)
// drops what the walk passes, with everything listed below it, and the walk still gets
// exactly the plain lister's rows: from a budget kept free, not filled with what nobody
// asks for.
TEST(ReadAhead, WhatTheWalkPassesIsDropped) {
    TempTree t;
    MakeTree(t);
    TScanOptions options;
    options.displayKb = false;
    TScanOptions everything = options;
    everything.dotDirs = true;
    everything.dirAttrMask |= kHiddenAndSystem;
    TestHost host;
    host.fileNames = true;
    PosixLister plain;
    const WalkResult expected = Walk(plain, options, t.root(), host);
    ASSERT_LT(expected.rows.size(), Walk(plain, everything, t.root(), host).rows.size());
    for (unsigned workers : {1u, 4u}) {
        for (bool units : {false, true}) {  // a unit holds them too: the walk passes its rest
            ReadAheadLister ahead(
                workers, [] { return std::make_unique<PosixLister>(); }, DescentTest(everything));
            ahead.SetUnitsAlways(units);
            EXPECT_EQ(Walk(ahead, options, t.root(), host).rows, expected.rows) << workers;
            // The same lister again: nothing of the first walk is left in the way.
            EXPECT_EQ(Walk(ahead, options, t.root(), host).rows, expected.rows) << workers;
        }
    }
}

TEST(ReadAhead, ReadAheadIsBounded) {
    // A root with more subdirectories than may be held ahead; the walk takes only the root.
    ScriptedLister script;
    const int wide = static_cast<int>(ReadAheadLister::kMaxListingsAhead) + 2000;
    for (int i = 0; i < wide; ++i) {
        const std::string name = "d" + std::to_string(i);
        script.dirs["/r/"].push_back({name, attr::Directory});
        script.dirs["/r/" + name + "/"] = {};
    }
    std::atomic<int> count{0};
    TScanOptions options;
    const unsigned workers = 3;
    ReadAheadLister ahead(
        workers, [&] { return std::make_unique<ScriptView>(script, count); }, DescentTest(options));
    Listing root;
    ahead.List("/r/", root);
    ASSERT_EQ(root.Count(), static_cast<std::size_t>(wide));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The root, the listings held, and at most one more in each worker's hands.
    EXPECT_LE(count.load(), 1 + static_cast<int>(ReadAheadLister::kMaxListingsAhead + workers));
    // Taking listings makes room: the walk gets every one of them.
    Listing one;
    for (int i = 0; i < wide; ++i) {
        ahead.ListChild("/r/d" + std::to_string(i) + "/", root.Child(i), one);
        ASSERT_FALSE(one.Failed()) << i;
    }
    EXPECT_EQ(count.load(), wide + 1);  // nothing was listed twice
}

namespace {

// A POSIX lister that notes every directory it lists (from any thread).
class Noting final : public IDirLister {
public:
    Noting(std::mutex& mutex, std::vector<std::string>& listed) : m_mutex(mutex), m_listed(listed) {
        m_lister.SetCacheTags(true);
    }
    void List(std::string_view path, Listing& out) override {
        Note(path);
        m_lister.List(path, out);
    }
    void ListChild(std::string_view path, const ChildRef& child, Listing& out) override {
        m_lister.ListChild(path, child, out);
        if (!out.CacheTagged()) Note(path);  // opened for its tag, never read
    }

private:
    void Note(std::string_view path) {
        const std::lock_guard lock(m_mutex);
        m_listed.emplace_back(path);
    }
    PosixLister m_lister;
    std::mutex& m_mutex;
    std::vector<std::string>& m_listed;
};

}  // namespace

// What the exclude rules leave out is never listed, by the walk or ahead of it: a
// directory a pattern names is not even opened; one tagged as a cache is opened for its
// tag alone. A tag that is a link, or lacks the signature, marks nothing.
TEST(ReadAhead, WhatIsLeftOutIsNeverListed) {
    TempTree t;
    for (const char* d : {"keep/node_modules/deep", "keep/src/build/obj", "tagged/inner", "fake",
                          "linked", "node_modules"})
        t.dir(d);
    t.file("keep/node_modules/deep/f", 100);
    t.file("keep/src/build/obj/o", 200);
    t.file("keep/src/main.c", 10);
    t.file("tagged/inner/big", 5000);
    std::ofstream(t.path("tagged/CACHEDIR.TAG"))
        << "Signature: 8a477f597d28d172789f06886806bc55\n# a cache\n";
    std::ofstream(t.path("fake/CACHEDIR.TAG")) << "Signature: 0000\n";
    ASSERT_EQ(
        ::symlink(t.path("tagged/CACHEDIR.TAG").c_str(), t.path("linked/CACHEDIR.TAG").c_str()), 0);
    t.file("node_modules/x", 1000);

    TScanOptions options;
    options.displayKb = false;
    auto rules = std::make_shared<ExcludeRules>();
    std::string why;
    ASSERT_TRUE(rules->Add("node_modules", why));
    ASSERT_TRUE(rules->Add("keep/src/build", why));
    rules->SetCaches(true);
    rules->SetBase(t.root());
    options.excludes = rules;
    for (unsigned jobs : {1u, 3u}) {
        std::mutex mutex;
        std::vector<std::string> listed;
        Noting plain(mutex, listed);
        std::unique_ptr<IDirLister> ahead;
        if (jobs > 1)
            ahead = std::make_unique<ReadAheadLister>(
                jobs, [&] { return std::make_unique<Noting>(mutex, listed); },
                DescentTest(options));
        TestHost host;
        const WalkResult r = Walk(ahead ? *ahead : plain, options, t.root(), host);
        ahead.reset();                        // its workers are done
        EXPECT_EQ(r.total, 10 + 16) << jobs;  // main.c and the tag that is not one
        for (const std::string& path : listed)
            for (const char* gone : {"node_modules", "build", "tagged"})
                EXPECT_EQ(path.find(gone), std::string::npos) << jobs << ": " << path;
        EXPECT_EQ(listed.size(), 5u) << jobs;  // the base, keep, keep/src, fake, linked
    }
}

namespace {

// Listings from a shared script, in the order they were asked for (from any thread).
class ScriptOrder final : public IDirLister {
public:
    ScriptOrder(const ScriptedLister& script, std::mutex& mutex, std::vector<std::string>& listed)
        : m_script(script), m_mutex(mutex), m_listed(listed) {}
    void List(std::string_view path, Listing& out) override {
        {
            const std::lock_guard lock(m_mutex);
            m_listed.emplace_back(path);
        }
        out.Clear();
        for (const ScriptEntry& e : m_script.dirs.at(std::string(path)))
            out.Add(e.name, e.attr, e.size);
    }

private:
    const ScriptedLister& m_script;
    std::mutex& m_mutex;
    std::vector<std::string>& m_listed;
};

}  // namespace

// A worker takes the directory the walk will need soonest: one worker, left alone by the
// walk, lists the tree in the walk's own order. The tree is deeper than the part of a
// place that orders most of them, and one directory has more subdirectories than a
// place's one-byte code holds.
TEST(ReadAhead, AWorkerListsInTheWalksOrder) {
    ScriptedLister script;
    std::vector<std::string> order;  // depth first, as the walk goes
    const std::function<void(const std::string&, int)> make = [&](const std::string& dir,
                                                                  int depth) {
        order.push_back(dir);
        std::vector<ScriptEntry>& entries = script.dirs[dir];
        const int wide = depth == 3 ? 200 : 3;
        for (int i = 0; i < wide && depth < 12; ++i)
            entries.push_back({"d" + std::to_string(i), attr::Directory});
        entries.push_back({"f", attr::Archive, 10});
        for (int i = 0; i < wide && depth < 12; ++i)
            if (i == 0 || (i == wide - 1 && depth == 3)) {
                make(dir + "d" + std::to_string(i) + "/", depth + 1);
            } else {
                script.dirs[dir + "d" + std::to_string(i) + "/"] = {};
                order.push_back(dir + "d" + std::to_string(i) + "/");
            }
    };
    make("/r/", 0);
    ASSERT_LT(order.size(), ReadAheadLister::kMaxListingsAhead / 2);  // all listed ahead
    std::mutex mutex;
    std::vector<std::string> listed;
    TScanOptions options;
    ReadAheadLister ahead(
        1, [&] { return std::make_unique<ScriptOrder>(script, mutex, listed); },
        DescentTest(options));
    Listing root;
    ahead.List("/r/", root);
    for (int waited = 0; waited < 5000; waited += 10) {
        {
            const std::lock_guard lock(mutex);
            if (listed.size() >= order.size()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::lock_guard lock(mutex);
    EXPECT_EQ(listed, order);
}
