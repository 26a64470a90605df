// The Trash: which one an entry goes to, what it is made of, and when nothing moves.
// File systems of their own are tmpfs mounts the test makes (skipped where mounting is
// not permitted).
#include "platform/trash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/support/temptree.h"

using namespace olvo;
using olvo::testing::TempTree;
namespace fs = std::filesystem;

namespace {

// Reads raw bytes through stream buffer iterators, which skip no whitespace, so an info file can
// be compared newline for newline. A file that cannot be opened gives an empty string, which then
// fails the comparison that uses it.
std::string Read(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A tmpfs of its own at path; false where mounting is not permitted.
bool MountTmpfs(const std::string& path) {
    // The mount point has to exist before mount can cover it. The size option keeps each tmpfs to
    // 8 MB, far more than the few bytes these trees hold.
    fs::create_directories(path);
    return ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=8m") == 0;
}

// Holds the mount points a case has made and unmounts them newest first, so that
// mnt/holder/deep/inner goes before the mnt it lies in. MNT_DETACH takes a mount out of the tree
// even while something still has it in use. The loop declares it after its TempTree, so the
// unmounting comes before the tree is destroyed.
struct Mounts {
    std::vector<std::string> points;
    ~Mounts() {
        for (auto it = points.rbegin(); it != points.rend(); ++it)
            ::umount2(it->c_str(), MNT_DETACH);
    }
};

struct Case {
    const char* what;
    // Only a case with this set may return an empty entry from make, which means it could not be
    // set up here. For the others an empty entry fails the test instead of skipping it.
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
        p.home = t.path("home");
        if (!MountTmpfs(t.path("mnt"))) return false;
        // Noted only once the mount has succeeded, so that Mounts never unmounts a point the test
        // did not mount.
        m.points.push_back(t.path("mnt"));
        return true;
    };
    // The entry is a directory with a file in it. The loop looks for that file afterwards, either
    // under the Trash or at the old place, to see that the directory went whole or stayed whole.
    const auto entryIn = [](const TempTree& t, const std::string& rel) {
        t.dir(rel);
        t.file(rel + "/inside", 5);
        return rel;
    };
    // The home Trash a link to a folder on the tmpfs; the entry to move at rel.
    const auto HomeTrashLinkedAway = [&](const std::string& rel) {
        // rel is captured by copy because the returned function runs later, in the loop, when the
        // argument it came from is gone. The other captures are locals of the test and outlive the
        // cases.
        return [&, rel](const TempTree& t, TrashPlaces& p, Mounts& m) {
            if (!OtherFileSystem(t, p, m)) return std::string();
            t.dir("mnt/elsewhere");
            t.dir("home/.local/share");
            fs::create_directory_symlink(t.path("mnt/elsewhere"),
                                         t.path("home/.local/share/Trash"));
            return entryIn(t, rel);
        };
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
             // The slash at the end must not show in the result: the loop expects xdg/Trash/files/
             // with single slashes.
             p.dataHome = t.path("xdg") + "/";
             // Shows how Path is escaped byte by byte: the space becomes %20 and the byte 0xff
             // becomes %FF, while the slashes stay as they are.
             return entryIn(t, "data/keep me\xff");
         },
         "xdg/Trash", "ABS:data/keep%20me%FF", ""},
        {"a relative XDG_DATA_HOME is ignored", false,
         [&](const TempTree& t, TrashPlaces& p, Mounts&) {
             p.home = t.path("home");
             // Were this value used, the folder rel would be made in the current directory. The
             // loop runs each move from the empty folder cwd and checks that it is still empty, so
             // that would be seen.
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
             return entryIn(t, "mnt/data/keepme");
         },
         "mnt/.Trash-" + id, "data/keepme", ""},
        {"a sticky .Trash there: .Trash/UID", true,
         [&](const TempTree& t, TrashPlaces& p, Mounts& m) {
             if (!OtherFileSystem(t, p, m)) return std::string();
             // The mode is set by chmod after the directory exists, because the umask does not
             // apply to chmod. The sticky bit lets only an owner rename or delete what lies in a
             // directory open to everyone.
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
             // The target is relative to the link's own directory, so it is mnt/elsewhere, on the
             // same file system as the entry. A rename through the link could therefore succeed,
             // and only a check for the link itself can refuse it.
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
             // Giving a directory to another user needs privilege, so a failure here counts as a
             // case that cannot be set up. Only the .Trash-UID directory changes hands, not the
             // files folder in it.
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
             // The entry has to be made before the remount below, since nothing can be written
             // afterwards. The home has no .local/share yet, so the Trash would have to be made on
             // the read-only file system.
             const std::string rel = entryIn(t, "ro/keepme");
             if (::mount(nullptr, t.path("ro").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) !=
                 0)
                 return std::string();
             return rel;
         },
         "", "", "Read-only file system"},
        {"a directory with a file system mounted inside it is refused", true,
         [&](const TempTree& t, TrashPlaces& p, Mounts& m) {
             if (!OtherFileSystem(t, p, m)) return std::string();
             entryIn(t, "mnt/holder");
             // Mounted two levels below the entry, so looking only at the entry's direct children
             // would miss it. MountTmpfs makes deep/inner on the outer tmpfs first.
             if (!MountTmpfs(t.path("mnt/holder/deep/inner"))) return std::string();
             m.points.push_back(t.path("mnt/holder/deep/inner"));
             return std::string("mnt/holder");
         },
         "", "", "a file system is mounted inside it"},
        {"reached through a link: the Trash and the Path of where it really is", true,
         [&](const TempTree& t, TrashPlaces& p, Mounts& m) {
             if (!OtherFileSystem(t, p, m)) return std::string();
             entryIn(t, "mnt/deep/dir/keepme");
             // The entry is named as link/keepme, outside mnt, but its real place is
             // mnt/deep/dir/keepme. The Path expected is therefore deep/dir/keepme, counted from
             // the top of the tmpfs, with no trace of the link.
             fs::create_directory_symlink(t.path("mnt/deep/dir"), t.path("link"));
             return std::string("link/keepme");
         },
         "mnt/.Trash-" + id, "deep/dir/keepme", ""},
        {"the home Trash a link to another file system: refused, for an entry at home", true,
         HomeTrashLinkedAway("data/keepme"), "", "", "home/.local/share/Trash is a link"},
        {"the home Trash a link to another file system: refused, for an entry there", true,
         HomeTrashLinkedAway("mnt/keepme"), "", "", "home/.local/share/Trash is a link"},
    };

    // Kept so that the process can go back before each TempTree is destroyed. Otherwise it would
    // be left standing in a directory of that tree.
    const fs::path cwd = fs::current_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree t;
        t.dir("cwd");
        fs::current_path(t.path("cwd"));  // nothing may land here
        TrashPlaces places;
        places.uid = uid;
        Mounts mounts;
        const std::string rel = c.make(t, places, mounts);
        if (rel.empty()) {
            ASSERT_TRUE(c.needsMount);
            fs::current_path(cwd);
            std::printf("skipped (mounting not permitted: %s): %s\n", std::strerror(errno), c.what);
            continue;
        }
        const std::string entry = t.path(rel);
        const TrashOutcome out = MoveToTrash(entry, places, {});
        fs::current_path(cwd);
        EXPECT_TRUE(fs::is_empty(t.path("cwd")));
        const std::string name = fs::path(entry).filename().string();
        if (c.trash.empty()) {
            EXPECT_FALSE(out.moved);
            EXPECT_NE(out.error.find(c.error), std::string::npos) << out.error;
            EXPECT_TRUE(fs::exists(entry + "/inside"));
            continue;
        }
        ASSERT_TRUE(out.moved) << out.error;
        const std::string trash = t.path(c.trash);
        EXPECT_EQ(out.where, trash + "/files/" + name);
        // symlink_status looks at the name itself, so even a dangling link left at the old place
        // would count as still there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
        EXPECT_TRUE(fs::exists(trash + "/files/" + name + "/inside"));
        // The mask compares the nine permission bits, which must be exactly 0700: the owner may do
        // everything, group and others nothing.
        EXPECT_EQ(fs::status(trash).permissions() & fs::perms::all, fs::perms::owner_all);
        std::string path = c.infoPath;
        // Cuts the four characters of the mark and puts the tree's root in front:
        // "ABS:data/keepme" becomes the root followed by /data/keepme. A Path without the mark is
        // compared as it stands.
        if (path.starts_with("ABS:")) path = t.root() + "/" + path.substr(4);
        const std::string info = Read(trash + "/info/" + name + ".trashinfo");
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
    EXPECT_EQ(second.where, t.path("home/.local/share/Trash/files/same.2"));
    EXPECT_NE(Read(t.path("home/.local/share/Trash/info/same.2.trashinfo")).find(t.path("b/same")),
              std::string::npos);

    t.file("kept", 3);
    // What the check returns decides the move: a text refuses it and comes back as the error, an
    // empty string lets it go on.
    const TrashOutcome refused = MoveToTrash(
        t.path("kept"), places, [](const struct stat&) { return std::string("changed"); });
    EXPECT_FALSE(refused.moved);
    EXPECT_EQ(refused.error, "changed");
    EXPECT_TRUE(fs::exists(t.path("kept")));
    EXPECT_FALSE(MoveToTrash(t.path("missing"), places, {}).moved);
    // Trashing the directory that holds the Trash itself.
    const TrashOutcome inside = MoveToTrash(t.path("home"), places, {});
    EXPECT_FALSE(inside.moved);
    EXPECT_TRUE(fs::exists(t.path("home/.local/share/Trash/files/same")));
}

// Long names are shortened for the Trash at whole characters, or where they must be
// when they hold none; the info file keeps the whole name.
TEST(Trash, LongNamesAreShortenedAtWholeCharacters) {
    struct Name {
        const char* what;
        std::string name;
        std::size_t kept;  // bytes of the name the Trash's name keeps
    };
    std::string accents;
    while (accents.size() + 2 <= 255) accents += "\xc3\xa9";  // 127 two-byte characters
    // The names are cut to at most 200 bytes. In accents, characters start at even offsets, so a
    // cut at 200 falls between two. With the "a" in front they start at odd offsets, and the one
    // at 199 would be split by a cut at 200, so 199 bytes stay. The first name holds only
    // continuation bytes, with no character start to go back to, and is cut at 200 all the same.
    const std::vector<Name> names = {
        {"255 bytes that are no characters", std::string(255, '\x80'), 200},
        {"two-byte characters: cut between two", accents, 200},
        {"one ASCII byte, then two-byte characters", "a" + accents.substr(0, 252), 199},
        {"a short name stays whole", "short", 5},
    };
    for (const Name& n : names) {
        SCOPED_TRACE(n.what);
        TempTree t;
        TrashPlaces places;
        places.home = t.path("home");
        places.uid = ::geteuid();
        t.file(n.name, 3);
        const TrashOutcome out = MoveToTrash(t.path(n.name), places, {});
        ASSERT_TRUE(out.moved) << out.error;
        const std::string kept = n.name.substr(0, n.kept);
        EXPECT_EQ(out.where, t.path("home/.local/share/Trash/files/" + kept));
        EXPECT_EQ(Read(t.path("home/.local/share/Trash/files/" + kept)).size(), 3u);
        const std::string info =
            Read(t.path("home/.local/share/Trash/info/" + kept + ".trashinfo"));
        // The newline belongs to the search: it proves that Path ends with the whole name and not
        // with the shortened one.
        EXPECT_NE(info.find("Path=" + TrashInfoPath(t.path(n.name)) + "\n"), std::string::npos)
            << info;
    }
}

// Another process swaps the entry with a decoy again and again while it is moved: a
// move either takes the very entry it looked at, or changes nothing at all.
TEST(Trash, AnEntrySwappedAsItIsMovedChangesNothing) {
    TempTree t;
    TrashPlaces places;
    places.home = t.path("home");
    places.uid = ::geteuid();
    t.dir("d");
    t.file("d/f", 3);
    t.file("d/decoy", 5);
    struct stat entry {};
    ASSERT_EQ(::lstat(t.path("d/f").c_str(), &entry), 0);
    // The Trash is made first, so that every round meets it as it is.
    t.file("d/first", 1);
    ASSERT_TRUE(MoveToTrash(t.path("d/first"), places, {}).moved);
    const std::string files = t.path("home/.local/share/Trash/files");
    const std::string info = t.path("home/.local/share/Trash/info");
    const int dir = ::open(t.path("d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    const pid_t swapper = ::fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        // RENAME_EXCHANGE swaps both names in one step, so neither is missing in between. While f
        // is in the Trash the call just fails and the loop goes on. The count is bounded so that
        // the child ends by itself if a failed assertion leaves the test before the kill, and
        // _exit keeps it from running the parent's destructors on the tree.
        for (long i = 0; i < 50000000; ++i) ::renameat2(dir, "f", dir, "decoy", RENAME_EXCHANGE);
        ::_exit(0);
    }
    // The two lookups are not one step, so a swap between them can give the same inode twice. Only
    // the number found is used: two means that both names exist.
    const auto inodes = [&] {
        std::vector<ino_t> found;
        for (const char* name : {"f", "decoy"}) {
            struct stat st {};
            if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) found.push_back(st.st_ino);
        }
        return found;
    };
    // Refuses the decoy when it is under the name f at the moment of the look. The rounds that
    // matter are those where the check accepts the entry and the swap comes after it.
    const auto isEntry = [&](const struct stat& st) {
        return st.st_ino == entry.st_ino ? std::string() : std::string("not the entry");
    };
    int moved = 0, refusedAfterTheLook = 0;
    for (int round = 0; round < 400; ++round) {
        const TrashOutcome out = MoveToTrash(t.path("d/f"), places, isEntry);
        struct stat inTrash {};
        if (out.moved) {
            ++moved;
            ASSERT_EQ(::lstat(out.where.c_str(), &inTrash), 0);
            ASSERT_EQ(inTrash.st_ino, entry.st_ino) << "the decoy went to the Trash";
            // Back for the next round, under the name the swapper cannot take from it.
            ASSERT_EQ(::renameat2(AT_FDCWD, out.where.c_str(), dir, "f", RENAME_NOREPLACE), 0);
            // Without this the info file would still hold the name f, and the next round could not
            // count on meeting the Trash as this one did.
            fs::remove(info + "/f.trashinfo");
        } else if (out.error != "not the entry") {
            ++refusedAfterTheLook;
            EXPECT_NE(out.error.find("nothing was moved"), std::string::npos) << out.error;
        }
        // Nothing else is ever in the Trash, and both entries are where they were.
        ASSERT_EQ(std::distance(fs::directory_iterator(files), fs::directory_iterator()), 1)
            << out.error;
        ASSERT_EQ(inodes().size(), 2u) << out.error;
    }
    ::kill(swapper, SIGKILL);
    ::waitpid(swapper, nullptr, 0);
    ::close(dir);
    // The counts are printed and not checked, because how often a swap falls between look and move
    // depends on timing.
    std::printf("%d of 400 moved, %d refused after the look\n", moved, refusedAfterTheLook);
}
