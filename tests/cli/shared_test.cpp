// --shared on real file systems: a btrfs and an XFS image the test makes, mounts on a
// loop device and removes, against what `btrfs filesystem du` says of the same paths;
// and the ordinary test file system, where nothing is shared.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopimage.h"
#include "tests/support/process.h"
#include "tests/support/shell.h"
#include "tests/support/temptree.h"

using namespace olvo::testing;

namespace {

// exclusive, shared, frees of a row.
struct Figures {
    long long exclusive = -1, shared = -1, frees = -1;
    bool operator==(const Figures&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Figures& f) {
    return os << "{" << f.exclusive << ", " << f.shared << ", " << f.frees << "}";
}

// A figure of the rows; one that is at most what it says ("<=") reads as its number.
long long Number(std::string text) {
    std::erase(text, ' ');
    if (text.starts_with("<=")) text.erase(0, 2);
    return text.empty() ? -1 : std::stoll(text);
}

// The rows of `olvo-scan -b -f --columns exclusive,shared,frees` by their path below the
// base ("" the base), from the layout: two spaces of indent a level, then four fields.
std::map<std::string, Figures> Rows(const std::string& out) {
    std::map<std::string, Figures> rows;
    std::vector<std::string> path;
    std::istringstream in(out);
    static const std::regex field("  +");
    for (std::string line; std::getline(in, line);) {
        const std::size_t indent = line.find_first_not_of(' ');
        const std::size_t depth = indent / 2;
        std::vector<std::string> parts;
        std::sregex_token_iterator it(line.begin() + indent, line.end(), field, -1), end;
        for (; it != end; ++it) parts.push_back(*it);
        if (parts.size() != 5) continue;
        path.resize(depth);
        path.push_back(parts[0]);
        std::string key;
        for (std::size_t i = 1; i < path.size(); ++i) key += (key.empty() ? "" : "/") + path[i];
        rows[key] = Figures{Number(parts[2]), Number(parts[3]), Number(parts[4])};
    }
    return rows;
}

// What `btrfs filesystem du --raw` says of path: exclusive, and for a directory its set
// shared (a file: its total less its exclusive).
Figures BtrfsDu(const std::string& path, const TempTree& io) {
    if (Shell("btrfs filesystem du --raw -s " + Quoted(path) + " > " + Quoted(io.path("du")) +
              " 2>&1") != 0)
        return {};
    std::istringstream in(ReadFile(io.path("du")));
    std::string header, line;
    std::getline(in, header);
    std::getline(in, line);
    std::istringstream fields(line);
    std::string total, exclusive, shared;
    fields >> total >> exclusive >> shared;
    const long long set =
        shared == "-" ? std::stoll(total) - std::stoll(exclusive) : std::stoll(shared);
    return Figures{std::stoll(exclusive), set, -1};
}

std::string SkipReason() {
    if (::geteuid() != 0) return "loop mounts need root";  // and compressed sizes do
    if (!Have("mkfs.btrfs") || !Have("btrfs")) return "btrfs-progs is not installed";
    return {};
}

}  // namespace

// Reflinks, a file grown after its copy, compressed zeros, a sparse file, a snapshot
// inside the scan and one outside, hard links inside a directory and across two.
TEST(Shared, BtrfsAgreesWithBtrfsFilesystemDu) {
    if (const std::string why = SkipReason(); !why.empty()) GTEST_SKIP() << why;
    TempTree t;
    Image image(t, "mkfs.btrfs -q", ",compress=zstd");
    if (!image.Ok()) GTEST_SKIP() << "a btrfs image could not be mounted on a loop device here";
    const std::string m = Quoted(image.Path());
    ASSERT_EQ(Shell("cd " + m +
                    " && mkdir tree && cd tree && head -c 1048576 /dev/urandom > a"
                    " && cp --reflink=always a b && mkdir d && cp --reflink=always a d/c"
                    " && head -c 262144 /dev/urandom >> d/c && head -c 1048576 /dev/zero > z"
                    " && truncate -s 1M h && truncate -s 1M s && dd if=/dev/urandom of=s bs=4096 "
                    "seek=128 count=1"
                    " conv=notrunc status=none"
                    " && mkdir links one two && head -c 65536 /dev/urandom > links/x"
                    " && ln links/x links/y && head -c 65536 /dev/urandom > one/p && ln one/p two/q"
                    " && btrfs -q subvolume create vol && head -c 262144 /dev/urandom > vol/v"
                    " && btrfs -q subvolume snapshot vol snapin"
                    " && btrfs -q subvolume snapshot vol ../snapout && sync"),
              0);
    const std::string tree = image.Path() + "/tree";
    const Result r = RunScan({"--no-config", "-b", "-f", "--cross-mounts", "--columns",
                              "exclusive,shared,frees", "--sort", "name", tree});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = Rows(r.out);

    // Where no hard link is and nothing is compressed: exclusive and shared as btrfs
    // counts them. btrfs counts compressed bytes as the file holds them; we, as the
    // device does (compsize, below).
    for (const char* path : {"a", "b", "D/c", "D", "s", "VOL/v", "VOL", "SNAPIN/v", "SNAPIN"}) {
        std::string disk = path;
        for (char& ch : disk)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        const Figures want = BtrfsDu(tree + "/" + disk, t);
        ASSERT_TRUE(rows.contains(path)) << path << "\n" << r.out;
        const Figures got = rows.at(path);
        EXPECT_EQ(got.exclusive, want.exclusive) << path << "\n" << r.out;
        EXPECT_EQ(got.shared, want.shared) << path << "\n" << r.out;
    }
    constexpr long long kMiB = 1048576, kKiB = 1024;
    // What deleting a row frees.
    const std::pair<const char*, long long> frees[] = {
        {"a", 0},              // b and d/c keep its bytes
        {"D", 256 * kKiB},     // what was added after the copy
        {"z", -1},             // compressed: what compsize says it takes, below
        {"h", 0},              // holes only
        {"s", 4 * kKiB},       // only what is written of a sparse file
        {"LINKS", 64 * kKiB},  // both links of x
        {"LINKS/x", 0},        // y keeps it
        {"ONE", 0},            // two/q keeps p
        {"VOL", 0},            // snapin and snapout keep v
    };
    for (const auto& [path, bytes] : frees) {
        ASSERT_TRUE(rows.contains(path)) << path << "\n" << r.out;
        if (bytes < 0) continue;  // below
        EXPECT_EQ(rows.at(path).frees, bytes) << path << "\n" << r.out;
    }
    // vol, snapin and snapout (outside) share v: neither frees it.
    EXPECT_EQ(rows.at("SNAPIN").frees, 0) << r.out;
    // As root, btrfs tells who else holds each shared extent: snapout, outside, keeps v,
    // so not even the whole tree frees it; the rest is held below it.
    EXPECT_EQ(rows.at("").frees, rows.at("").exclusive + rows.at("").shared - 256 * kKiB);
    EXPECT_EQ(rows.at("ONE").shared, 64 * kKiB);

    // The compressed zeros take what compsize says they take on the device (root reads it;
    // the tests run as root); the rest is not compressed.
    if (Have("compsize")) {
        ASSERT_EQ(Shell("compsize -b " + Quoted(tree + "/z") + " > " + Quoted(t.path("cs"))), 0);
        std::istringstream in(ReadFile(t.path("cs")));
        long long disk = -1;
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("TOTAL")) {
                std::istringstream fields(line);
                std::string total, perc;
                fields >> total >> perc >> disk;
            }
        EXPECT_EQ(rows.at("z").frees, disk) << r.out;
        EXPECT_LT(disk, kMiB / 4);
        EXPECT_EQ(rows.at("z").exclusive, disk);
        EXPECT_EQ(rows.at("").exclusive, BtrfsDu(tree, t).exclusive - kMiB + disk);
    }
    // A dump written with the extents tells the same, and ncdu reads it.
    ASSERT_EQ(
        RunScan({"--no-config", "--shared", "--cross-mounts", "--export", t.path("t.json"), tree})
            .status,
        0);
    const Result imported =
        RunScan({"--no-config", "-b", "-f", "--columns", "exclusive,shared,frees", "--sort", "name",
                 "--import", t.path("t.json")});
    EXPECT_EQ(imported.out, r.out);
    EXPECT_EQ(imported.err, "");
    if (Have("ncdu")) {
        EXPECT_EQ(Shell("ncdu -f " + Quoted(t.path("t.json")) + " -o /dev/null"), 0);
    }
}

// XFS shares extents by reflink too.
TEST(Shared, XfsReflinks) {
    if (::geteuid() != 0) GTEST_SKIP() << "loop mounts need root";
    if (!Have("mkfs.xfs")) GTEST_SKIP() << "xfsprogs is not installed";
    TempTree t;
    Image image(t, "mkfs.xfs -q -m reflink=1", "");
    if (!image.Ok()) GTEST_SKIP() << "an XFS image could not be mounted on a loop device here";
    ASSERT_EQ(Shell("cd " + Quoted(image.Path()) +
                    " && mkdir d && head -c 1048576 /dev/urandom > a && cp --reflink=always a d/b"
                    " && head -c 65536 /dev/urandom >> d/b && sync"),
              0);
    const Result r =
        RunScan({"--no-config", "-b", "-f", "--shared", "--sort", "name", image.Path()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = Rows(r.out);
    ASSERT_TRUE(rows.contains("D/b") && rows.contains("a")) << r.out;
    EXPECT_EQ(rows.at("a"), (Figures{0, 1048576, 0})) << r.out;
    EXPECT_EQ(rows.at("D"), (Figures{65536, 1048576, 65536})) << r.out;
    EXPECT_EQ(rows.at("").shared, 1048576) << r.out;
    EXPECT_EQ(rows.at("").frees, rows.at("").exclusive + 1048576) << r.out;
}

// Where nothing can be shared, the three equal the row's size; hard links still follow
// the rule: a file with a link outside the row frees nothing.
TEST(Shared, NothingSharedOnAnOrdinaryFileSystem) {
    TempTree t;
    t.dir("d/sub");
    t.dir("d/other");
    t.file("d/sub/f", 5000);
    t.file("d/g", 300);
    t.file("d/sub/linked", 700);
    ASSERT_EQ(::link(t.path("d/sub/linked").c_str(), t.path("d/other/again").c_str()), 0);
    const Result r =
        RunScan({"--no-config", "-b", "-f", "--shared", "--sort", "name", t.path("d")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = Rows(r.out);
    ASSERT_EQ(rows.size(), 7u) << r.out;
    EXPECT_EQ(rows.at("SUB/f"), (Figures{5000, 0, 5000})) << r.out;
    EXPECT_EQ(rows.at("g"), (Figures{300, 0, 300})) << r.out;
    EXPECT_EQ(rows.at("SUB/linked"), (Figures{0, 700, 0})) << r.out;
    EXPECT_EQ(rows.at("SUB"), (Figures{5000, 700, 5000})) << r.out;
    EXPECT_EQ(rows.at(""), (Figures{6000, 0, 6000})) << r.out;
    // Without the hard link, the row's own size; from a dump, blank and said so.
    ASSERT_EQ(RunScan({"--no-config", "--export", t.path("d.json"), t.path("d")}).status, 0);
    const Result dump = RunScan({"--no-config", "-b", "--shared", "--import", t.path("d.json")});
    EXPECT_EQ(dump.status, 0);
    EXPECT_NE(dump.err.find("a dump tells no extents"), std::string::npos) << dump.err;
    EXPECT_TRUE(Rows(dump.out).empty()) << dump.out;  // the columns are blank
}

// What the scan says deleting a directory frees, against what the file system really
// gets back when it is deleted: each case on an image of its own, the data used read
// before and after. As root the figure is exact; as a user it is never below the truth,
// and a file the user cannot open leaves the rows above it saying "at most".
TEST(Shared, FreesWhatDeletingReallyFrees) {
    if (const std::string why = SkipReason(); !why.empty()) GTEST_SKIP() << why;
    if (!Have("xfs_io") || !Have("setpriv")) GTEST_SKIP() << "xfs_io or setpriv is missing";
    const std::string btrfs = "mkfs.btrfs -q", xfs = "mkfs.xfs -q -m reflink=1";
    const std::string random = "head -c 1300000 /dev/urandom > ";
    const struct {
        const char* what;
        std::string mkfs, options, make;
        const char* dir;
        bool unreadable;  // a file in it that the user cannot open
        // XFS gives back blocks of its own records with the data: a tree of the same
        // shape of plain files, and the bytes of their data, tell how many.
        std::string control = {};
        long long controlData = 0;
    } cases[] = {
        {"btrfs: part of an extent reflinked", btrfs, "",
         "mkdir -p s/X s/Y && " + random +
             "s/X/a && xfs_io -f -c \"reflink $PWD/s/X/a 0 0 "
             "831488\" s/Y/b >/dev/null",
         "s", true},
        {"btrfs: a block of a reflinked copy rewritten", btrfs, "",
         "mkdir D && " + random +
             "D/a && cp --reflink=always D/a D/b && dd if=/dev/urandom "
             "of=D/b bs=4096 seek=100 count=1 conv=notrunc status=none",
         "D", false},
        {"btrfs: a reflinked copy grown", btrfs, "",
         "mkdir D && " + random +
             "D/a && cp --reflink=always D/a D/b && head -c 5000 "
             "/dev/urandom >> D/b",
         "D", false},
        {"btrfs: a compressed extent, every other block rewritten", btrfs, ",compress-force=zstd",
         "mkdir C && head -c 131072 /dev/zero | tr '\\0' a > C/f && sync && for i in $(seq 0 2 "
         "31); do dd if=/dev/zero of=C/f bs=4096 seek=$i count=1 conv=notrunc status=none; done",
         "C", false},
        {"XFS: part of an extent reflinked", xfs, "",
         "mkdir -p s/X s/Y && " + random +
             "s/X/a && xfs_io -f -c \"reflink $PWD/s/X/a 40960 0 "
             "798720\" s/Y/b >/dev/null",
         "s", true,
         "mkdir -p c/X c/Y && " + random + "c/X/a && head -c 798720 /dev/urandom > c/Y/b",
         1302528 + 798720},
    };
    // Data the file system holds: btrfs's data used, else the blocks in use.
    const auto usedNow = [](const std::string& m, const TempTree& io) -> long long {
        const std::string out = Quoted(io.path("used"));
        if (Shell("btrfs filesystem sync " + Quoted(m) +
                  " >/dev/null 2>&1; sync; btrfs "
                  "filesystem usage -b " +
                  Quoted(m) +
                  " 2>/dev/null | sed -n "
                  "'s/^Data,[^:]*:.*Used:\\([0-9]*\\).*/\\1/p' > " +
                  out + " && test -s " + out) != 0 &&
            Shell("sync; { fsfreeze -f " + Quoted(m) + " && fsfreeze -u " + Quoted(m) +
                  "; } >/dev/null 2>&1; stat -f -c '$(( (%b - %f) * %S ))' " + Quoted(m) +
                  " | sed 's/^/echo /' "
                  "| sh > " +
                  out) != 0)
            return -1;
        const std::string text = ReadFile(io.path("used"));
        return text.empty() ? -1 : std::stoll(text);
    };
    // The same once it holds still: XFS gives back a deleted file's blocks in the
    // background, and a sync does not always wait for that (one run read them as still
    // in use after the delete); a freeze and thaw of the file system does, and the
    // reading is taken again until it stays the same.
    const auto used = [&usedNow](const std::string& m, const TempTree& io) -> long long {
        long long last = usedNow(m, io);
        for (int i = 0; i < 40 && last >= 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            const long long now = usedNow(m, io);
            if (now == last) return now;
            last = now;
        }
        return last;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree t, io;
        Image image(t, c.mkfs, c.options);
        if (!image.Ok()) GTEST_SKIP() << "an image could not be mounted on a loop device here";
        const std::string m = image.Path();
        long long slack = 0;
        if (!c.control.empty()) {
            ASSERT_EQ(Shell("cd " + Quoted(m) + " && " + c.control + " && sync"), 0);
            const long long withControl = used(m, io);
            ASSERT_EQ(Shell("rm -rf " + Quoted(m + "/c")), 0);
            slack = withControl - used(m, io) - c.controlData;
            ASSERT_GE(slack, 0);
        }
        ASSERT_EQ(Shell("cd " + Quoted(m) + " && " + c.make + " && sync"), 0);
        // The user may walk the tree; xfs_io made b for root alone (0600).
        ASSERT_EQ(Shell("chmod 755 " + Quoted(t.root()) + " && chmod -R a+rX " + Quoted(m) +
                        (c.unreadable ? " && chmod 600 " + Quoted(m + "/s/Y/b") : "")),
                  0);
        const std::string dir = m + "/" + c.dir;
        const std::vector<std::string> args = {
            "--no-config", "-b", "-f", "--columns", "exclusive,shared,frees", dir};
        const Result root = RunScan(args);
        ASSERT_EQ(root.status, 0) << root.err;
        std::string command =
            "setpriv --reuid=65534 --regid=65534 --clear-groups " + Quoted(OLVO_SCAN_BIN);
        for (const std::string& a : args) command += " " + Quoted(a);
        Shell(command + " >" + Quoted(io.path("out")) + " 2>" + Quoted(io.path("err")));
        const std::string user = ReadFile(io.path("out")), userErr = ReadFile(io.path("err"));

        const long long before = used(m, io);
        ASSERT_EQ(Shell("rm -rf " + Quoted(dir)), 0);
        const long long after = used(m, io);
        ASSERT_GE(before, 0);
        const long long freed = before - after - slack;
        ASSERT_GT(freed, 0);
        const auto rootRows = Rows(root.out), userRows = Rows(user);
        ASSERT_TRUE(rootRows.contains("") && userRows.contains("")) << root.out << user;
        std::printf("%s: deleting it freed %lld; the scan said %lld as root, %lld as a user\n",
                    c.what, freed, rootRows.at("").frees, userRows.at("").frees);
        EXPECT_EQ(rootRows.at("").frees, freed) << root.out;
        EXPECT_GE(userRows.at("").frees, freed) << user;
        // The base holds every file below it: it frees no more than it holds.
        EXPECT_LE(rootRows.at("").frees, rootRows.at("").exclusive + rootRows.at("").shared)
            << root.out;
        if (c.unreadable) {
            EXPECT_NE(userErr.find("1 file's extents could not be read"), std::string::npos)
                << userErr;
            EXPECT_NE(user.find("<="), std::string::npos) << user;
            EXPECT_EQ(userRows.at("Y/b").exclusive, 0) << user;
            // X frees bytes it shares with b, which the user could not read: at most.
            const std::size_t x = user.find("\n  X ");
            ASSERT_NE(x, std::string::npos) << user;
            EXPECT_NE(user.substr(x, user.find('\n', x + 1) - x).find("<="), std::string::npos)
                << user;
        }
    }
}
