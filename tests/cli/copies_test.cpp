// olvo-scan --duplicates on real trees: its groups against the test's own reading of
// every file, with the traps a search for copies falls into; against jdupes; reflinks
// on a btrfs image.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/copies.h"
#include "tests/support/bytes.h"
#include "tests/support/loopimage.h"
#include "tests/support/process.h"
#include "tests/support/shell.h"
#include "tests/support/temptree.h"

using namespace olvo::testing;
namespace fs = std::filesystem;

namespace {

// A group: its copies, each the set of paths of one file.
using Group = std::set<std::set<std::string>>;

// The groups of `--duplicates --tsv -0`: a line of size, copies and waste, then a line a
// path of copy number, links, shares and path, then an empty line.
std::set<Group> ParseGroups(const std::string& out) {
    std::vector<std::string> records;
    std::string record;
    for (const char c : out) {
        if (c == '\0') {
            records.push_back(record);
            record.clear();
        } else {
            record += c;
        }
    }
    std::set<Group> groups;
    std::map<std::string, std::set<std::string>> copies;
    bool header = true;
    for (const std::string& r : records) {
        if (r.empty()) {
            Group g;
            for (auto& [number, paths] : copies) g.insert(paths);
            groups.insert(g);
            copies.clear();
            header = true;
        } else if (header) {
            header = false;
        } else {
            std::istringstream fields(r);
            std::string number, links, shares, path;
            std::getline(fields, number, '\t');
            std::getline(fields, links, '\t');
            std::getline(fields, shares, '\t');
            std::getline(fields, path);
            copies[number].insert(path);
        }
    }
    return groups;
}

// What the files below root hold, read here: regular files that counts lets in, each
// inode once, grouped by their bytes.
std::set<Group> Reference(const std::string& root,
                          const std::function<bool(const std::string&, std::uintmax_t)>& counts) {
    std::map<std::string, std::map<std::pair<dev_t, ino_t>, std::set<std::string>>> byContent;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        struct stat st {};
        const std::string path = it->path().string();
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const std::string rel = path.substr(root.size() + 1);
        if (st.st_size == 0 || !counts(rel, static_cast<std::uintmax_t>(st.st_size))) continue;
        byContent[ReadFile(path)][{st.st_dev, st.st_ino}].insert(path);
    }
    std::set<Group> groups;
    for (auto& [bytes, inodes] : byContent) {
        if (inodes.size() < 2) continue;
        Group g;
        for (auto& [inode, paths] : inodes) g.insert(paths);
        groups.insert(g);
    }
    return groups;
}

std::string Show(const std::set<Group>& groups) {
    std::string s;
    for (const Group& g : groups) {
        s += "{";
        for (const auto& copy : g) {
            s += " [";
            for (const std::string& p : copy) s += " " + p.substr(p.rfind("/fx/") + 4);
            s += " ]";
        }
        s += " }\n";
    }
    return s;
}

// Runs olvo-scan as a user that root's permissions do not cover, so that a file of
// mode 000 cannot be read.
Result ScanAsUser(const TempTree& io, std::vector<std::string> args) {
    std::string command;
    if (::geteuid() == 0) command = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    command += Quoted(OLVO_SCAN_BIN);
    for (const std::string& a : args) command += " " + Quoted(a);
    Result r;
    r.status = Shell(command + " >" + Quoted(io.path("out")) + " 2>" + Quoted(io.path("err")));
    r.out = ReadFile(io.path("out"));
    r.err = ReadFile(io.path("err"));
    return r;
}

// The traps: copies in several directories and a hard link among them; near-copies
// that differ in their first, a middle or their last byte only (the same ends as the
// copies for the middle one); small copies read whole; empty files; a symbolic link to
// a copy; a file nobody may read; a hidden copy; an excluded copy.
void MakeTraps(const TempTree& t) {
    const std::string fx = t.path("fx");
    for (const char* d : {"fx/big", "fx/far/deep", "fx/near", "fx/small", "fx/locked", "fx/skip"})
        t.dir(d);
    ::chmod(t.root().c_str(), 0755);
    const std::string big = RandomBytes(100000, 1);
    for (const char* p : {"big/a", "big/b", "far/deep/d", "skip/x"}) WriteBytes(fx + "/" + p, big);
    ASSERT_EQ(::link((fx + "/big/a").c_str(), (fx + "/big/c").c_str()), 0);
    std::string first = big, middle = big, last = big;
    first[0] ^= 1;
    middle[50000] ^= 1;
    last[99999] ^= 1;
    WriteBytes(fx + "/near/first", first);
    WriteBytes(fx + "/near/first2", first);
    WriteBytes(fx + "/near/middle", middle);
    WriteBytes(fx + "/near/last", last);
    for (const char* p : {"small/s1", "small/s2", "locked/u", ".hidden"})
        WriteBytes(fx + "/" + p, "hello");
    WriteBytes(fx + "/small/s3", "hellp");
    WriteBytes(fx + "/small/e1", "");
    WriteBytes(fx + "/small/e2", "");
    fs::create_symlink(fx + "/big/a", fx + "/small/link");
    ::chmod((fx + "/locked/u").c_str(), 0);
}

}  // namespace

TEST(Duplicates, GroupsAreTheFilesThatHoldTheSameBytes) {
    TempTree t, io;
    MakeTraps(t);
    const std::string fx = t.path("fx");
    const auto notHidden = [](const std::string& rel) {
        return rel.find("/.") == std::string::npos && rel[0] != '.';
    };
    const struct {
        std::vector<std::string> args;
        std::function<bool(const std::string&, std::uintmax_t)> counts;
    } cases[] = {
        {{}, [&](const std::string& rel, std::uintmax_t) { return notHidden(rel); }},
        {{"-H", "--exclude", "skip"},
         [](const std::string& rel, std::uintmax_t) { return !rel.starts_with("skip/"); }},
        {{"--min-size", "6"},
         [&](const std::string& rel, std::uintmax_t size) { return notHidden(rel) && size >= 6; }},
        {{"-m", "*.nothing"}, [](const std::string&, std::uintmax_t) { return false; }},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--no-config", "--duplicates", "--tsv", "-0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(fx);
        const Result r = ScanAsUser(io, args);
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        // The file nobody may read is the reference's too: it holds "hello".
        std::set<Group> expected = Reference(fx, [&](const std::string& rel, std::uintmax_t size) {
            return rel != "locked/u" && c.counts(rel, size);
        });
        EXPECT_EQ(Show(ParseGroups(r.out)), Show(expected)) << shown << r.err;
        const bool lockedCounts = c.counts("locked/u", 5);
        EXPECT_EQ(r.status, lockedCounts ? 1 : 0) << shown << r.err;
        EXPECT_EQ(
            r.err.find("cannot read '" + fx + "/locked/u': Permission denied") != std::string::npos,
            lockedCounts)
            << shown << r.err;
    }
}

// A person's output: the groups largest waste first, hard links as one copy, the sum.
TEST(Duplicates, TellsWhatCouldBeFreed) {
    TempTree t, io;
    t.dir("fx");
    const std::string big = RandomBytes(3000, 2);
    WriteBytes(t.path("fx/a"), big);
    WriteBytes(t.path("fx/b"), big);
    ASSERT_EQ(::link(t.path("fx/b").c_str(), t.path("fx/b2").c_str()), 0);
    WriteBytes(t.path("fx/c"), big);
    WriteBytes(t.path("fx/s1"), "12345");
    WriteBytes(t.path("fx/s2"), "12345");
    const Result r = RunScan({"--no-config", "--duplicates", "-b", t.path("fx")});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string fx = t.path("fx");
    EXPECT_EQ(r.out,
              "3 copies of 3 000 bytes each; 6 000 bytes could be freed\n"
              "  " +
                  fx +
                  "/a\n"
                  "  " +
                  fx +
                  "/b  (2 links)\n"
                  "  " +
                  fx +
                  "/b2  (2 links)\n"
                  "  " +
                  fx +
                  "/c\n\n"
                  "2 copies of 5 bytes each; 5 bytes could be freed\n"
                  "  " +
                  fx +
                  "/s1\n"
                  "  " +
                  fx +
                  "/s2\n\n"
                  "Copies: 2 groups, 3 files beyond the first of each; 6 005 bytes could be "
                  "freed. Read 9 010 bytes of 5 files (of 6 candidates) to find them.\n");
}

// jdupes -r finds the same groups on a tree without links.
TEST(Duplicates, AgreesWithJdupes) {
    if (!Have("jdupes")) GTEST_SKIP() << "jdupes is not installed";
    TempTree t, io;
    for (const char* d : {"fx/one", "fx/two/three"}) t.dir(d);
    for (unsigned i = 0; i < 40; ++i) {
        const std::string bytes = RandomBytes(1000 + 4000 * (i % 5), i % 7);
        WriteBytes(t.path("fx/" + std::string(i % 2 ? "one/" : "two/three/") + std::to_string(i)),
                   bytes);
    }
    WriteBytes(t.path("fx/one/e"), "");
    WriteBytes(t.path("fx/two/e"), "");
    ASSERT_EQ(Shell("jdupes -r -q " + Quoted(t.path("fx")) + " >" + Quoted(io.path("j"))), 0);
    std::set<Group> theirs;
    Group g;
    std::istringstream in(ReadFile(io.path("j")));
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) {
            if (!g.empty()) theirs.insert(g);
            g.clear();
        } else {
            g.insert({line});
        }
    }
    if (!g.empty()) theirs.insert(g);
    const Result r = RunScan({"--no-config", "--duplicates", "--tsv", "-0", t.path("fx")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(theirs.empty());
    EXPECT_EQ(Show(ParseGroups(r.out)), Show(theirs));
}

// Reflinked copies share their data: they free nothing, and only the copy that does
// not is waste.
TEST(Duplicates, ReflinksFreeNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "loop mounts need root";
    if (!Have("mkfs.btrfs")) GTEST_SKIP() << "btrfs-progs is not installed";
    TempTree t;
    Image image(t, "mkfs.btrfs -q", "");
    if (!image.Ok()) GTEST_SKIP() << "a btrfs image could not be mounted on a loop device here";
    const std::string m = image.Path();
    WriteBytes(m + "/a", RandomBytes(200000, 3));
    ASSERT_EQ(
        Shell("cp --reflink=always " + Quoted(m + "/a") + " " + Quoted(m + "/b") +
              " && cp --reflink=never " + Quoted(m + "/a") + " " + Quoted(m + "/c") + " && sync"),
        0);
    const Result r = RunScan({"--no-config", "--duplicates", "-b", m});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(
        r.out.find("3 copies of 200 000 bytes each; 200 000 bytes could be freed\n"
                   "  " +
                   m + "/a\n  " + m + "/b  (shares its data: frees nothing)\n  " + m + "/c\n"),
        std::string::npos)
        << r.out;
    const Result scripts = RunScan({"--no-config", "--duplicates", "--tsv", m});
    EXPECT_NE(
        scripts.out.find("200000\t3\t200000\n1\t1\t-\t" + m + "/a\n2\t1\tshares\t" + m + "/b\n"),
        std::string::npos)
        << scripts.out;
}

// What the mount table and the file's holes say: one file seen through an overlay and
// its lower layer is one copy, and moving one of them is refused; sparse files are
// compared where their data is and free only the space they take.
TEST(Duplicates, ViewsOfOneFileAndSparseFiles) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounts need root";
    TempTree t;
    t.dir("r/low");
    t.dir("r/up");
    t.dir("r/work");
    t.dir("r/m");
    t.dir("s");
    WriteBytes(t.path("r/low/f"), "data\n");
    WriteBytes(t.path("r/low/g"), "data\n");
    const std::string r = t.path("r"), s = t.path("s");
    if (Shell("mount -t overlay o -o lowerdir=" + Quoted(r + "/low") + ",upperdir=" +
              Quoted(r + "/up") + ",workdir=" + Quoted(r + "/work") + " " + Quoted(r + "/m")) != 0)
        GTEST_SKIP() << "an overlay could not be mounted here";
    struct Unmount {
        std::string path;
        ~Unmount() { Shell("umount " + Quoted(path) + " 2>/dev/null"); }
    } overlay{r + "/m"}, tmpfs{s};
    // Two files of exabytes of holes, and two of a gigabyte with one byte in them.
    const std::string q = Quoted(s);
    ASSERT_EQ(Shell("mount -t tmpfs -o size=4m s " + q + " && cd " + q +
                    " && mkdir huge some && truncate -s 4E huge/a huge/b"
                    " && truncate -s 1G some/c some/d"
                    " && printf x | dd of=some/c bs=1 seek=600000000 conv=notrunc status=none"
                    " && printf x | dd of=some/d bs=1 seek=600000000 conv=notrunc status=none"),
              0);

    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string out;  // a part of the output
    } cases[] = {
        {"an overlay's file and its lower one are one copy",
         {"--cross-mounts", r},
         "2 copies of 5 bytes each; 5 bytes could be freed\n"
         "  " +
             r +
             "/low/f  (one file, seen through more than one mount)\n"
             "  " +
             r +
             "/m/f  (one file, seen through more than one mount)\n"
             "  " +
             r +
             "/low/g  (one file, seen through more than one mount)\n"
             "  " +
             r + "/m/g  (one file, seen through more than one mount)\n"},
        {"exabytes of holes are not read, and free nothing",
         {s + "/huge"},
         "2 copies of 4 611 686 018 427 387 904 bytes each; nothing could be freed\n"},
        {"holes with data in them: the blocks they take",
         {"--disk-usage", s + "/some"},
         "2 copies of 1 073 741 824 bytes each; 4 096 bytes could be freed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--no-config", "-b", "--duplicates"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        TempTree io;
        const Result got = Finish(Start(args, io), io, std::chrono::seconds(60));
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_NE(got.out.find(c.out), std::string::npos) << got.out << got.err;
    }

    // The check right before a move: the overlay's file stays, its lower one may not go.
    const auto fileOf = [](const std::string& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        olvo::CopyFile f;
        f.paths = {path};
        f.dev = st.st_dev;
        f.ino = st.st_ino;
        return f;
    };
    EXPECT_EQ(olvo::WhyCopyMustStay(r + "/low/f", fileOf(r + "/low/f"), fileOf(r + "/m/f"), 5),
              "it and the copy that stays are one file, seen through two mounts");
    EXPECT_EQ(olvo::WhyCopyMustStay(r + "/low/f", fileOf(r + "/low/f"), fileOf(r + "/low/g"), 5),
              "");
}
