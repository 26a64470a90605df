// The Trash: which one an entry goes to, what it is made of, and when nothing moves.
// File systems of their own are tmpfs mounts the test makes (skipped where mounting is
// not permitted).
#include "platform/trash.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/support/temptree.h"

using namespace olvo;
using olvo::testing::TempTree;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, so a
// missing info file shows up as a failed comparison.
std::string Read(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A tmpfs of its own at path; false where mounting is not permitted.
bool MountTmpfs(const std::string& path) {
    // mount() needs an existing directory to mount on, so the path is made first.
    fs::create_directories(path);
    return ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=8m") == 0;
}

// Takes down the mounts a case made. The loop declares it after the TempTree, so its destructor
// runs first and the mounts are gone before the tree's own destructor starts. Reverse order lets a
// mount made inside an earlier one go before it, and MNT_DETACH detaches even one that is still
// busy.
struct Mounts {
    std::vector<std::string> points;
    ~Mounts() {
        for (auto it = points.rbegin(); it != points.rend(); ++it)
            ::umount2(it->c_str(), MNT_DETACH);
    }
};

// One row of the table. An empty string from make means the setup could not be done, which only a
// row with needsMount may report. An empty trash selects the refusal checks, where error is looked
// for and infoPath is not used.
struct Case {
    const char* what;
    bool needsMount;
    // Makes the tree; returns the entry to move (below the tree) and sets the places.
    std::function<std::string(const TempTree&, TrashPlaces&, Mounts&)> make;
    std::string trash;     // where files/ and info/ are, below the tree; empty: refused
    std::string infoPath;  // the info file's Path; "ABS:" + below the tree for absolute
    std::string error;     // a part of the refusal
};

}  // namespace

TEST(Trash, GoesToTheTrashOfItsFileSystemOrNowhere) {
    const uid_t uid = ::geteuid();
    const std::string id = std::to_string(uid);
    // A home in the tree, and a tmpfs of its own at mnt.
    const auto OtherFileSystem = [](const TempTree& t, TrashPlaces& p, Mounts& m) {
        // The home stays on the file system of the tree while the entry will lie on the tmpfs, so
        // the two differ in device and the home Trash is not the one for the entry.
        p.home = t.path("home");
        if (!MountTmpfs(t.path("mnt"))) return false;
        // Recorded only once the mount has succeeded, so the destructor unmounts nothing that was
        // never mounted.
        m.points.push_back(t.path("mnt"));
        return true;
    };
    // The entry is a directory with a file in it. The checks look for that file afterwards, to see
    // that the contents moved, or stayed, along with the directory.
    const auto entryIn = [](const TempTree& t, const std::string& rel) {
        t.dir(rel);
        t.file(rel + "/inside", 5);
        return rel;
    };
    const std::vector<Case> cases = {
        {"no ~/.local/share: the home Trash is made", false,
         [&](const TempTree& t, TrashPlaces& p, Mounts&) {
             t.dir("home");
             p.home = t.path("home");
             return entryIn(t, "data/keepme");
         },
         "home/.local/share/Trash", "ABS:data/keepme", ""},
        {"XDG_DATA_HOME set, a name with a space and a byte that is not UTF-8", false,
         [&](const TempTree& t, TrashPlaces& p, Mounts&) {
             p.home = t.path("home");
             // Neither xdg nor the home exists yet. The slash at the end must not be doubled:
             // where is compared exactly with xdg/Trash/files/ and the name.
             p.dataHome = t.path("xdg") + "/";
             return entryIn(t, "data/keep me\xff");
         },
         "xdg/Trash", "ABS:data/keep%20me%FF", ""},
        {"a relative XDG_DATA_HOME is ignored", false,
         [&](const TempTree& t, TrashPlaces& p, Mounts&) {
             p.home = t.path("home");
             // Taken as it stands, "rel" would resolve against the working directory, which the
             // loop checks is still empty after the move.
             p.dataHome = "rel";
             return entryIn(t, "data/keepme");
         },
         "home/.local/share/Trash", "ABS:data/keepme", ""},
        {"no HOME at all", false,
         [&](const TempTree& t, TrashPlaces&, Mounts&) { return entryIn(t, "data/keepme"); }, "",
         "", "no home directory"},
        {"another file system: its own .Trash-UID, the path relative to its top", true,
         [&](const TempTree& t, TrashPlaces& p, Mounts& m) {
             if (!OtherFileSystem(t, p, m)) return std::string();
             // The top of this file system is mnt, so mnt/data/keepme is recorded as data/keepme.
             return entryIn(t, "mnt/data/keepme");
         },
         "mnt/.Trash-" + id, "data/keepme", ""},
        {"a sticky .Trash there: .Trash/UID", true,
         [&](const TempTree& t, TrashPlaces& p, Mounts& m) {
             if (!OtherFileSystem(t, p, m)) return std::string();
             // The mode is set with chmod because, unlike the mode given when a directory is made,
             // it is not cut down by the umask. The leading 1 in 01777 is the sticky bit, the one
             // difference from the next case.
             t.dir("mnt/.Trash");
             ::chmod(t.path("mnt/.Trash").c_str(), 01777);
             return entryIn(t, "mnt/keepme");
         },
         "mnt/.Trash/" + id, "keepme", ""},
        {"a .Trash that is not sticky is passed by", true,
         [&](const TempTree& t, TrashPlaces& p, Mounts& m) {
             if (!OtherFileSystem(t, p, m)) return std::string();
             t.dir("mnt/.Trash");
             ::chmod(t.path("mnt/.Trash").c_str(), 0777);
             return entryIn(t, "mnt/keepme");
         },
         "mnt/.Trash-" + id, "keepme", ""},
        {".Trash-UID planted as a link is never followed", true,
         [&](const TempTree& t, TrashPlaces& p, Mounts& m) {
             if (!OtherFileSystem(t, p, m)) return std::string();
             t.dir("mnt/elsewhere");
             // The link leads to a real directory on the same file system, so a move through it
             // could succeed. The refusal therefore has to come from noticing the link itself.
             fs::create_directory_symlink("elsewhere",
                                          t.path("mnt/.Trash-" + std::to_string(::geteuid())));
             return entryIn(t, "mnt/keepme");
         },
         "", "", "not a directory (a link?)"},
        {".Trash-UID of another owner", true,
         [&](const TempTree& t, TrashPlaces& p, Mounts& m) {
             if (!OtherFileSystem(t, p, m)) return std::string();
             const std::string planted = t.path("mnt/.Trash-" + std::to_string(::geteuid()));
             t.dir("mnt/.Trash-" + std::to_string(::geteuid()) + "/files");
             // Giving a directory to another user takes privilege. Where that fails, the case is
             // skipped like one that could not mount.
             if (::chown(planted.c_str(), ::geteuid() + 1, 0) != 0) return std::string();
             return entryIn(t, "mnt/keepme");
         },
         "", "", "belongs to another user"},
        {"a read-only home on the entry's file system", true,
         [&](const TempTree& t, TrashPlaces& p, Mounts& m) {
             if (!MountTmpfs(t.path("ro"))) return std::string();
             m.points.push_back(t.path("ro"));
             t.dir("ro/home");
             p.home = t.path("ro/home");
             // The entry has to be made before the remount below, as nothing can be created
             // afterwards. The mount is already recorded by then, so it is taken down even if the
             // remount fails.
             const std::string rel = entryIn(t, "ro/keepme");
             if (::mount(nullptr, t.path("ro").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) !=
                 0)
                 return std::string();
             return rel;
         },
         "", "", "Read-only file system"},
    };

    const fs::path cwd = fs::current_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree t;
        t.dir("cwd");
        // Any relative path that slipped through would create its files in this empty directory,
        // where the check after the move finds them.
        fs::current_path(t.path("cwd"));  // nothing may land here
        TrashPlaces places;
        places.uid = uid;
        Mounts mounts;
        const std::string rel = c.make(t, places, mounts);
        if (rel.empty()) {
            // A case that needs no mount has no excuse to be skipped, so an empty entry there is a
            // failure.
            ASSERT_TRUE(c.needsMount);
            fs::current_path(cwd);
            std::printf("skipped (mounting not permitted: %s): %s\n", std::strerror(errno), c.what);
            continue;
        }
        const std::string entry = t.path(rel);
        const TrashOutcome out = MoveToTrash(entry, places, {});
        // Restored before the checks, because a failed ASSERT below leaves the test at once and
        // the working directory belongs to the whole process.
        fs::current_path(cwd);
        EXPECT_TRUE(fs::is_empty(t.path("cwd")));
        const std::string name = fs::path(entry).filename().string();
        if (c.trash.empty()) {
            EXPECT_FALSE(out.moved);
            EXPECT_NE(out.error.find(c.error), std::string::npos) << out.error;
            // A refusal must leave the entry with its contents in place, not only report an error.
            EXPECT_TRUE(fs::exists(entry + "/inside"));
            continue;
        }
        ASSERT_TRUE(out.moved) << out.error;
        const std::string trash = t.path(c.trash);
        EXPECT_EQ(out.where, trash + "/files/" + name);
        // symlink_status does not follow links, so even a dangling link left at the old place
        // would count as still there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
        EXPECT_TRUE(fs::exists(trash + "/files/" + name + "/inside"));
        // The Trash must be 0700, closed to group and others. The mask keeps only the 0777 bits,
        // so a sticky or set-group-ID bit does not matter.
        EXPECT_EQ(fs::status(trash).permissions() & fs::perms::all, fs::perms::owner_all);
        std::string path = c.infoPath;
        // For example, "ABS:data/keepme" loses its first four characters and becomes the tree's
        // root, a slash and data/keepme. The root is not percent-encoded here, so it must hold no
        // character that needs it.
        if (path.starts_with("ABS:")) path = t.root() + "/" + path.substr(4);
        const std::string info = Read(trash + "/info/" + name + ".trashinfo");
        // The time of the move is not known in advance, so only the first two digits of the year
        // are compared.
        EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + path + "\nDeletionDate=20")) << info;
    }
}

// A second entry of the same name takes the next free name; an entry that the check
// refuses, or that is gone, stays as it was.
TEST(Trash, NamesAreNeverReusedAndAChecksRefusalChangesNothing) {
    TempTree t;
    TrashPlaces places;
    places.home = t.path("home");
    places.uid = ::geteuid();
    t.dir("a/same");
    t.dir("b/same");
    ASSERT_TRUE(MoveToTrash(t.path("a/same"), places, {}).moved);
    const TrashOutcome second = MoveToTrash(t.path("b/same"), places, {});
    ASSERT_TRUE(second.moved) << second.error;
    // Both entries are called "same". The first keeps its name in files/, the second becomes
    // same.2, and its info file takes the same new name while still recording the path in b.
    EXPECT_EQ(second.where, t.path("home/.local/share/Trash/files/same.2"));
    EXPECT_NE(Read(t.path("home/.local/share/Trash/info/same.2.trashinfo")).find(t.path("b/same")),
              std::string::npos);

    t.file("kept", 3);
    // The check refuses by returning a text that is not empty, and that text must come back
    // unaltered as the error.
    const TrashOutcome refused = MoveToTrash(
        t.path("kept"), places, [](const struct stat&) { return std::string("changed"); });
    EXPECT_FALSE(refused.moved);
    EXPECT_EQ(refused.error, "changed");
    EXPECT_TRUE(fs::exists(t.path("kept")));
    EXPECT_FALSE(MoveToTrash(t.path("missing"), places, {}).moved);
    // Trashing the directory that holds the Trash itself.
    const TrashOutcome inside = MoveToTrash(t.path("home"), places, {});
    EXPECT_FALSE(inside.moved);
    // The entry trashed first must still be in place, which shows that the refused move did not
    // disturb the Trash inside the home.
    EXPECT_TRUE(fs::exists(t.path("home/.local/share/Trash/files/same")));
}
