// The freedesktop.org Trash, kept by hand rather than through a toolkit: a toolkit that
// cannot make the home Trash may fall back on a relative path and "trash" the entry
// into the current directory. Here every Trash directory is opened once, checked, and
// used only through its descriptor.
#include "platform/trash.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <vector>

#include "platform/errortext.h"
#include "platform/mounts.h"

namespace olvo {
namespace {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool ok() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

std::string Failed(const std::string& what, int error) {
    return what + ": " + ErrorText(error);
}

// Opens name below dir as a Trash directory: made with mode 0700 when missing (make),
// never through a link, and only when it is the user's and nobody else may write it.
Fd OpenTrashDir(int dir, const std::string& name, const std::string& shown, uid_t uid, bool make,
                std::string& error) {
    if (make && ::mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST) {
        error = Failed(shown, errno);
        return {};
    }
    Fd fd(::openat(dir, name.c_str(), kDirFlags | O_NOFOLLOW));
    if (!fd.ok()) {
        error = errno == ELOOP || errno == ENOTDIR ? shown + ": not a directory (a link?)"
                                                   : Failed(shown, errno);
        return {};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        error = Failed(shown, errno);
        return {};
    }
    if (st.st_uid != uid) {
        error = shown + ": belongs to another user";
        return {};
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = shown + ": others may write to it";
        return {};
    }
    return fd;
}

// Opens path as a directory, making it and its missing parents with mode 0700. The
// home's own path is the user's: links in it are followed, as everywhere in a home.
Fd OpenMadeDir(const std::string& path, std::string& error) {
    Fd fd(::open(path.c_str(), kDirFlags));
    if (fd.ok()) return fd;
    if (errno != ENOENT) {
        error = Failed(path, errno);
        return {};
    }
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) {
        error = Failed(path, ENOENT);
        return {};
    }
    Fd parent = OpenMadeDir(path.substr(0, slash), error);
    if (!parent.ok()) return {};
    const std::string name = path.substr(slash + 1);
    if (::mkdirat(parent.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
        error = Failed(path, errno);
        return {};
    }
    fd = Fd(::openat(parent.get(), name.c_str(), kDirFlags));
    if (!fd.ok()) error = Failed(path, errno);
    return fd;
}

// The device of path (absolute), or of its nearest existing parent.
bool DeviceOf(std::string path, dev_t& dev) {
    struct stat st {};
    while (::stat(path.c_str(), &st) != 0) {
        if (path.size() <= 1) return false;
        const std::size_t slash = path.find_last_of('/');
        path.resize(slash == 0 ? 1 : slash);
    }
    dev = st.st_dev;
    return true;
}

// Where the home Trash lives: $XDG_DATA_HOME (ignored unless absolute), else
// ~/.local/share; "" when neither can be told.
std::string HomeDataDir(const TrashPlaces& places) {
    std::string data = places.dataHome;
    if (data.empty() || data.front() != '/') {
        if (places.home.empty() || places.home.front() != '/') return {};
        data = places.home + (places.home.back() == '/' ? "" : "/") + ".local/share";
    }
    while (data.size() > 1 && data.back() == '/') data.pop_back();
    return data;
}

// The top directory of the file system holding the directory dirFd (at dir, a real
// path, on device dev): where its mount is, from the mount table; else its highest
// ancestor on the same device.
std::string TopDirectory(int dirFd, std::string dir, dev_t dev,
                         const std::vector<MountEntry>& mounts) {
    if (const MountEntry* m = MountOf(dirFd, mounts);
        m != nullptr &&
        (dir == m->point || dir.starts_with(m->point == "/" ? "/" : m->point + "/")))
        return m->point;
    while (dir.size() > 1) {
        std::size_t slash = dir.find_last_of('/');
        const std::string up = slash == 0 ? std::string("/") : dir.substr(0, slash);
        struct stat st {};
        if (::stat(up.c_str(), &st) != 0 || st.st_dev != dev) break;
        dir = up;
    }
    return dir;
}

// Where the open directory fd really is, every link resolved; "" when it cannot be told.
std::string RealPathOf(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(link, target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size() || target[0] != '/') return {};
    target.resize(static_cast<std::size_t>(n));
    return target;
}

struct Trash {
    Fd files;
    Fd info;
    std::string path;  // shown in messages and returned
    std::string top;   // the top directory a Path is relative to; empty: the home Trash
};

bool OpenFilesAndInfo(Trash& trash, int trashDir, uid_t uid, std::string& error) {
    trash.files = OpenTrashDir(trashDir, "files", trash.path + "/files", uid, true, error);
    if (!trash.files.ok()) return false;
    trash.info = OpenTrashDir(trashDir, "info", trash.path + "/info", uid, true, error);
    return trash.info.ok();
}

bool OpenHomeTrash(const std::string& data, uid_t uid, Trash& trash, std::string& error) {
    Fd parent = OpenMadeDir(data, error);
    if (!parent.ok()) return false;
    trash.path = data + "/Trash";
    Fd dir = OpenTrashDir(parent.get(), "Trash", trash.path, uid, true, error);
    return dir.ok() && OpenFilesAndInfo(trash, dir.get(), uid, error);
}

bool OpenTopTrash(const std::string& top, uid_t uid, Trash& trash, std::string& error) {
    Fd topFd(::open(top.c_str(), kDirFlags));
    if (!topFd.ok()) {
        error = Failed(top, errno);
        return false;
    }
    const std::string base = top == "/" ? std::string() : top;
    const std::string id = std::to_string(uid);
    trash.top = top;
    // TOP/.Trash, shared by every user: only a sticky directory that is no link.
    struct stat st {};
    if (::fstatat(topFd.get(), ".Trash", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        (st.st_mode & S_ISVTX) != 0) {
        Fd shared(::openat(topFd.get(), ".Trash", kDirFlags | O_NOFOLLOW));
        std::string ignored;
        trash.path = base + "/.Trash/" + id;
        if (shared.ok()) {
            Fd dir = OpenTrashDir(shared.get(), id, trash.path, uid, true, ignored);
            if (dir.ok() && OpenFilesAndInfo(trash, dir.get(), uid, ignored)) return true;
        }
    }
    trash.path = base + "/.Trash-" + id;
    Fd dir = OpenTrashDir(topFd.get(), ".Trash-" + id, trash.path, uid, true, error);
    return dir.ok() && OpenFilesAndInfo(trash, dir.get(), uid, error);
}

// A name for the entry in the Trash, cut so that NAME.N.trashinfo fits a file name:
// never inside a UTF-8 sequence, and never to nothing (a name of bytes that are no
// characters is cut where it must be). The info file keeps the whole name.
std::string TrashName(const std::string& name, unsigned n) {
    std::string cut = name;
    constexpr std::size_t kMax = 200;
    if (cut.size() > kMax) {
        std::size_t end = kMax;
        // Back to the first byte of the sequence the cut falls in: at most three bytes
        // of continuation, and only when a sequence's first byte is there.
        std::size_t back = end;
        while (back > 0 && end - back < 3 && (static_cast<unsigned char>(cut[back]) & 0xC0) == 0x80)
            --back;
        if ((static_cast<unsigned char>(cut[back]) & 0xC0) == 0xC0 && back > 0) end = back;
        cut.resize(end);
    }
    if (cut.empty()) cut = "entry";
    return n == 1 ? cut : cut + "." + std::to_string(n);
}

std::string InfoText(const std::string& path) {
    char date[32] = "";
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    if (::localtime_r(&now, &local) != nullptr)
        std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + TrashInfoPath(path) + "\nDeletionDate=" + date + "\n";
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

TrashPlaces TrashPlaces::FromEnvironment() {
    TrashPlaces places;
    if (const char* home = std::getenv("HOME")) places.home = home;
    if (const char* data = std::getenv("XDG_DATA_HOME")) places.dataHome = data;
    places.uid = ::geteuid();
    return places;
}

std::string TrashInfoPath(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        const auto b = static_cast<unsigned char>(c);
        const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                           (b >= '0' && b <= '9') ||
                           std::string_view("/-_.!~*'()").find(c) != std::string_view::npos;
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

// The Trash for an entry on device dev in the directory parent (at parentPath): the
// home Trash when it is on that file system, else that file system's own. False, with
// error, when none can be had.
bool ChooseTrash(int parent, const std::string& parentPath, dev_t dev, const TrashPlaces& places,
                 const std::vector<MountEntry>& mounts, Trash& trash, std::string& error) {
    std::string why;
    const std::string homeData = HomeDataDir(places);
    dev_t homeDev = 0;
    if (homeData.empty() || !DeviceOf(homeData + "/Trash", homeDev)) {
        // Which file system is the home's is unknown, so no Trash can be chosen.
        error = "no Trash could be had: no home directory to keep it in ($HOME is not set)";
        return false;
    }
    // The home Trash itself is never reached through a link: where it leads is not the
    // home's, and which file system it is on would be told of another folder.
    struct stat own {};
    if (::lstat((homeData + "/Trash").c_str(), &own) == 0 && !S_ISDIR(own.st_mode)) {
        error = "no Trash could be had: " + homeData + "/Trash" +
                (S_ISLNK(own.st_mode) ? " is a link" : " is not a directory");
        return false;
    }
    if (homeDev == dev) {
        if (!OpenHomeTrash(homeData, places.uid, trash, why)) {
            error = "no Trash could be had: " + why;
            return false;
        }
    } else {
        struct stat parentStat {};
        if (::fstat(parent, &parentStat) != 0) {
            error = Failed(parentPath, errno);
            return false;
        }
        const std::string top = TopDirectory(parent, parentPath, parentStat.st_dev, mounts);
        if (!OpenTopTrash(top, places.uid, trash, why)) {
            error = "no Trash on its file system (" + top + ") could be had: " + why;
            return false;
        }
    }
    return true;
}

// Reserves a name in trash for an entry called name by making its info file
// exclusively: the info file, open, and trashName; a closed one, with error, when no
// name could be had.
Fd ReserveName(const Trash& trash, const std::string& name, std::string& trashName,
               std::string& error) {
    Fd infoFile;
    for (unsigned n = 1; n < 10000 && !infoFile.ok(); ++n) {
        trashName = TrashName(name, n);
        const std::string infoName = trashName + ".trashinfo";
        infoFile = Fd(::openat(trash.info.get(), infoName.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!infoFile.ok() && errno != EEXIST) {
            error = Failed(trash.path + "/info/" + infoName, errno);
            return Fd();
        }
        struct stat taken {};
        if (infoFile.ok() &&
            ::fstatat(trash.files.get(), trashName.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
            // files/NAME is left from an earlier move: that name is taken too.
            ::unlinkat(trash.info.get(), infoName.c_str(), 0);
            infoFile = Fd();
        }
    }
    if (!infoFile.ok()) error = trash.path + ": no free name for " + name;
    return infoFile;
}

TrashOutcome MoveToTrash(const std::string& path, const TrashPlaces& places,
                         const std::function<std::string(const struct stat&)>& check) {
    TrashOutcome out;
    std::string clean = path;
    while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
    const std::size_t slash = clean.find_last_of('/');
    if (clean.empty() || clean.front() != '/' || slash == std::string::npos) {
        out.error = "not an absolute path";
        return out;
    }
    const std::string name = clean.substr(slash + 1);
    const std::string parentPath = slash == 0 ? std::string("/") : clean.substr(0, slash);
    if (name.empty() || name == "." || name == "..") {
        out.error = "not an entry that can be moved";
        return out;
    }
    Fd parent(::open(parentPath.c_str(), kDirFlags));
    if (!parent.ok()) {
        out.error = Failed(parentPath, errno);
        return out;
    }
    struct stat entry {};
    if (::fstatat(parent.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        out.error = ErrorText(errno);
        return out;
    }
    if (check) {
        out.error = check(entry);
        if (!out.error.empty()) return out;
    }
    // Where the entry really is, whatever links the path took: its file system's top
    // directory, the Path its info file gives and the mounts below it are told from
    // there.
    const std::string realParent = RealPathOf(parent.get());
    if (!realParent.empty()) clean = (realParent == "/" ? std::string() : realParent) + "/" + name;
    const std::vector<MountEntry> mounts = ReadMountTable();
    if (S_ISDIR(entry.st_mode)) {
        // A mount inside would go along, and emptying the Trash would delete another
        // file system's files.
        const std::vector<std::string> below = MountsBelow(clean, mounts);
        if (!below.empty()) {
            out.error = "a file system is mounted inside it (" + below.front() + ")";
            return out;
        }
        for (const MountEntry& m : mounts)
            if (m.point == clean) {
                out.error = "it is a mount point";
                return out;
            }
    }

    Trash trash;
    if (!ChooseTrash(parent.get(), realParent.empty() ? parentPath : realParent, entry.st_dev,
                     places, mounts, trash, out.error))
        return out;
    std::string trashName;
    Fd infoFile = ReserveName(trash, name, trashName, out.error);
    if (!infoFile.ok()) return out;
    const std::string infoName = trashName + ".trashinfo";
    const std::string shownPath =
        trash.top.empty() ? clean : clean.substr(trash.top == "/" ? 1 : trash.top.size() + 1);
    const bool written =
        WriteAll(infoFile.get(), InfoText(shownPath)) && ::fsync(infoFile.get()) == 0;
    const int writeError = errno;
    infoFile = Fd();
    if (!written) {
        ::unlinkat(trash.info.get(), infoName.c_str(), 0);
        out.error = Failed(trash.path + "/info/" + infoName, writeError);
        return out;
    }

    if (::renameat2(parent.get(), name.c_str(), trash.files.get(), trashName.c_str(),
                    RENAME_NOREPLACE) != 0) {
        int error = errno;
        if (error == EINVAL || error == ENOSYS) {  // a file system without RENAME_NOREPLACE
            struct stat taken {};
            if (::fstatat(trash.files.get(), trashName.c_str(), &taken, AT_SYMLINK_NOFOLLOW) != 0 &&
                ::renameat(parent.get(), name.c_str(), trash.files.get(), trashName.c_str()) == 0)
                error = 0;
            else if (error != 0)
                error = errno;
        }
        if (error != 0) {
            ::unlinkat(trash.info.get(), infoName.c_str(), 0);
            out.error = error == EXDEV ? trash.path + " is on another file system"
                        : error == EINVAL && S_ISDIR(entry.st_mode)
                            ? "the Trash (" + trash.path + ") is inside it"
                            : Failed(trash.path + "/files", error);
            return out;
        }
    }

    // Done only when the Trash holds that very entry and its old name does not.
    struct stat moved {};
    struct stat left {};
    const bool present =
        ::fstatat(trash.files.get(), trashName.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0;
    const bool there = present && moved.st_dev == entry.st_dev && moved.st_ino == entry.st_ino;
    const bool gone = ::fstatat(parent.get(), name.c_str(), &left, AT_SYMLINK_NOFOLLOW) != 0
                          ? errno == ENOENT
                          : !(left.st_dev == entry.st_dev && left.st_ino == entry.st_ino);
    out.where = trash.path + "/files/" + trashName;
    if (present && !there) {
        // Another entry took its name between the look and the move: that one goes
        // back where it was, and nothing is moved.
        if (::renameat2(trash.files.get(), trashName.c_str(), parent.get(), name.c_str(),
                        RENAME_NOREPLACE) == 0) {
            ::unlinkat(trash.info.get(), infoName.c_str(), 0);
            out.where.clear();
            out.error = "it was replaced by another entry as it was moved: nothing was moved";
        } else {
            out.error =
                "it was replaced by another entry as it was moved, and that entry is in "
                "the Trash now (" +
                out.where + "): its old name is taken again";
        }
        return out;
    }
    if (!there || !gone) {
        out.error = "the Trash does not hold it after the move (look in " + out.where + ")";
        return out;
    }
    out.moved = true;
    return out;
}

}  // namespace olvo
