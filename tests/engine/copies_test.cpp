// FindCopies over a scan of a real tree that changes after the scan and while it is
// read, and a search stopped half-way.
#include "engine/copies.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <string>

#include "platform/filecontent.h"
#include "session/scansession.h"
#include "tests/support/bytes.h"
#include "tests/support/scriptedlister.h"
#include "tests/support/temptree.h"

using namespace olvo;
using olvo::testing::RandomBytes;
using olvo::testing::TempTree;
using olvo::testing::WriteBytes;

namespace {

// Calls step(name) as each step of the search begins, and stops the search on request.
class StepHost final : public CopiesHost {
public:
    std::function<void(const std::string&)> atStep;
    bool stop = false;
    void Progress(const CopiesProgress& p) override {
        if (p.files == 0 && p.bytes == 0 && atStep && p.step != m_last) atStep(p.step);
        m_last = p.step;
    }
    bool StopRequested() override { return stop; }

private:
    std::string m_last;
};

struct Scanned {
    TempTree t;
    ScanSession session;
    olvo::testing::TestHost host;

    // Two groups: three copies of 20,000 bytes (read whole after their ends) and two of
    // five (read whole at once).
    Scanned() {
        t.dir("fx");
        const std::string big(20000, 'x');
        for (const char* n : {"a", "b", "c"}) WriteBytes(t.path("fx/") + n, big);
        for (const char* n : {"s1", "s2"}) WriteBytes(t.path("fx/") + n, "hello");
        host.fileNames = true;
        session.UseDisk(1);
        ScanSwitches s;
        s.displayKb = false;
        session.Scan(t.path("fx"), s, "*.*", host);
    }
    CopiesFound Find(CopiesHost& copiesHost) {
        const NodeId top = session.Tree().TopLevel(0);
        return FindCopies(session.Tree(), std::span(&top, 1), CopyOptions{}, copiesHost);
    }
};

std::string Paths(const CopiesFound& found, const std::string& root) {
    std::string s;
    for (const CopyGroup& g : found.groups) {
        for (const CopyFile& c : g.copies) s += c.paths.front().substr(root.size() + 1) + " ";
        s += "| ";
    }
    for (const CopyTrouble& t : found.troubles)
        s += t.path.substr(root.size() + 1) + ": " + t.reason + (t.changed ? " (changed)" : "") +
             "; ";
    return s;
}

}  // namespace

TEST(Copies, WhatChangedIsLeftOutAndTold) {
    const struct {
        const char* when;  // the step at whose start the tree changes; "" before the search
        std::function<void(const TempTree&)> change;
        const char* expected;
    } cases[] = {
        {"", [](const TempTree& t) { WriteBytes(t.path("fx/b"), std::string(20001, 'x')); },
         "fx/a fx/c | fx/s1 fx/s2 | fx/b: it changed since the scan (changed); "},
        {"", [](const TempTree& t) { ::unlink(t.path("fx/s1").c_str()); },
         "fx/a fx/b fx/c | fx/s1: it is gone since the scan (changed); "},
        {"",
         [](const TempTree& t) {
             ::unlink(t.path("fx/s1").c_str());
             EXPECT_EQ(::symlink("s2", t.path("fx/s1").c_str()), 0);
         },
         "fx/a fx/b fx/c | fx/s1: it changed since the scan (changed); "},
        // The same size, other bytes, a new time: between the first look and the read.
        {"hashing",
         [](const TempTree& t) {
             WriteBytes(t.path("fx/s2"), "jello");
             const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000, 0}};
             ::utimensat(AT_FDCWD, t.path("fx/s2").c_str(), times, 0);
         },
         "fx/a fx/b fx/c | fx/s2: it changed while it was read (changed); "},
        {"reading",
         [](const TempTree& t) {
             WriteBytes(t.path("fx/c"), std::string(20000, 'y'));
             const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000, 0}};
             ::utimensat(AT_FDCWD, t.path("fx/c").c_str(), times, 0);
         },
         "fx/a fx/b | fx/s1 fx/s2 | fx/c: it changed while it was read (changed); "},
    };
    for (const auto& c : cases) {
        Scanned s;
        StepHost host;
        if (*c.when == '\0') c.change(s.t);
        host.atStep = [&](const std::string& step) {
            if (step == c.when) c.change(s.t);
        };
        const CopiesFound found = s.Find(host);
        EXPECT_EQ(Paths(found, s.t.root()), c.expected) << c.when;
        EXPECT_FALSE(found.stopped);
    }
}

// Stopped while the large files are read: the small copies, read whole, are found; the
// large ones are not, and nothing is told of them.
TEST(Copies, StoppedKeepsWhatWasFoundWhole) {
    Scanned s;
    StepHost host;
    host.atStep = [&](const std::string& step) { host.stop = step == "reading"; };
    const CopiesFound found = s.Find(host);
    EXPECT_TRUE(found.stopped);
    EXPECT_EQ(Paths(found, s.t.root()), "fx/s1 fx/s2 | ");
}

// What deleting all but one copy frees, when copies share their data or have links
// elsewhere.
TEST(Copies, GroupWasteCountsOnlyWhatDeletingFrees) {
    const auto copy = [](bool shares, std::uint64_t nlink, std::int64_t occupied = -1) {
        CopyFile f;
        f.paths = {"p"};
        f.sharesData = shares;
        f.nlink = nlink;
        f.occupied = occupied;
        return f;
    };
    const struct {
        std::vector<CopyFile> copies;
        std::int64_t waste;
        bool spaceOnDisk = false;
    } cases[] = {
        // Sparse copies take less than their length: never more than that is freed, and
        // the one that stays is the one that takes least.
        {{copy(false, 1, 0), copy(false, 1, 0)}, 0},
        {{copy(false, 1, 4096), copy(false, 1, 0), copy(false, 1, 40)}, 140},
        {{copy(false, 1, 4096), copy(false, 1, 4096)}, 4096, true},  // the blocks taken
        {{copy(false, 1, 4096), copy(false, 1, 8192)}, 8192, true},
        {{copy(false, 1), copy(false, 1), copy(false, 1)}, 200},
        {{copy(false, 1), copy(true, 1), copy(false, 1)}, 100},  // a reflink frees nothing
        {{copy(false, 1), copy(true, 1)}, 0},
        {{copy(false, 2), copy(false, 1)}, 100},  // keep the one linked elsewhere
        {{copy(false, 2), copy(false, 2)}, 0},
    };
    for (const auto& c : cases) {
        CopyGroup g;
        g.size = 100;
        g.spaceOnDisk = c.spaceOnDisk;
        g.copies = c.copies;
        EXPECT_EQ(GroupWaste(g), c.waste);
    }
}

// A file that is no longer a regular one is never opened for reading: a FIFO swapped in
// for it does not wake the writer waiting on it, nor does a link lead anywhere.
TEST(Copies, OnlyRegularFilesAreOpened) {
    TempTree t;
    ASSERT_EQ(::mkfifo(t.path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("fifo", t.path("link").c_str()), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int fd = ::open(t.path("fifo").c_str(), O_WRONLY);  // waits for a reader
        ::_exit(fd >= 0 ? 3 : 4);
    }
    ::usleep(100000);
    const int dir = ::open(t.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    for (const char* name : {"fifo", "link"}) {
        FileFacts facts;
        std::string reason;
        EXPECT_LT(OpenRegularFile(dir, name, facts, reason), 0) << name;
        EXPECT_EQ(reason, name == std::string("fifo") ? "it is not a regular file now"
                                                      : "it is a symbolic link now");
    }
    ::close(dir);
    ::usleep(100000);
    int status = 0;
    EXPECT_EQ(::waitpid(writer, &status, WNOHANG), 0) << "the writer was woken";
    ::kill(writer, SIGKILL);
    ::waitpid(writer, &status, 0);
}
