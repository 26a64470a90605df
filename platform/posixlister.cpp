#include "platform/posixlister.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/errortext.h"
#include "platform/filecontent.h"

#if defined(__GNUC__)
#define OLVO_ALWAYS_INLINE __attribute__((always_inline))
#else
#define OLVO_ALWAYS_INLINE
#endif

namespace olvo {

// What the walk needs of an entry's stat: statx where the system has it (it tells
// mount roots), fstatat elsewhere.
struct EntryStat {
    EntryMeta meta;  // size, mode, device, and the rest a dump keeps
    std::uint64_t ino = 0;
    std::uint64_t mount = 0;  // mount id, or the device where the system has none
    bool mountRoot = false;   // known to be the root of a mount
};

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
// A directory this big (its own size, which grows with its names on every file system
// here) is stat'ed by several threads, in runs of kStatRun names; at most kMaxHelpers
// threads help at once, in all listers together.
constexpr std::int64_t kManyNamesBytes = 64 * 1024;
constexpr std::size_t kStatRun = 256;
constexpr std::size_t kWindowNames = 2048;
constexpr unsigned kMaxHelpers = 16;
std::atomic<unsigned> g_helpers{0};
constexpr const char* kNulInPath = "the path holds a NUL byte, which no directory name can";

// Layout of a linux_dirent64 record: inode (8), offset (8), record length (2),
// type (1), then the NUL-terminated name.
constexpr std::size_t kDirentReclen = 16;
constexpr std::size_t kDirentType = 18;
constexpr std::size_t kDirentName = 19;

class FdGuard {
public:
    explicit FdGuard(int fd) : m_fd(fd) {}
    ~FdGuard() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    [[nodiscard]] int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

bool IsDotOrDotDot(const char* n) {
    return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0));
}

// How many names a getdents batch of n bytes holds.
std::size_t NamesIn(const char* buffer, long n) {
    std::size_t count = 0;
    for (long off = 0; off < n; ++count) {
        unsigned short reclen;
        std::memcpy(&reclen, buffer + off + kDirentReclen, sizeof reclen);
        off += reclen;
    }
    return count;
}

// The length of the name of a record of reclen bytes, which holds it from kDirentName
// on with a NUL after it, padded to 8 bytes with bytes of any value: the NUL is among the
// last eight before the padding.
inline std::size_t NameLength(const char* z, unsigned short reclen) {
    const std::size_t room = reclen > kDirentName ? reclen - kDirentName : 0;
    std::size_t len = room > 8 ? room - 8 : 0;
    while (len < room && z[len] != 0) ++len;
    return len;
}

// Reads the open directory fd a getdents batch at a time into buffer (kBufferSize), in
// the file system's order: entry(name, type, inode) for each name (NUL-terminated in the
// buffer), then afterBatch(). afterNames, when set, runs once the first batch is read and
// before any of it is handed on; out, when given, gets room for each batch's entries
// first (one allocation a batch, not one each time a vector doubles). Returns the
// reason a read failed (what was read before it stays handed on), or nothing.
template <class Entry, class AfterBatch>
std::string ReadNames(int fd, char* buffer, const std::function<void()>& afterNames, Entry&& entry,
                      AfterBatch&& afterBatch, Listing* out = nullptr) {
    for (bool first = true;; first = false) {
        const long n = ::syscall(SYS_getdents64, fd, buffer, kBufferSize);
        if (n == 0) return {};
        if (n < 0) return ErrorText(errno);
        if (first && afterNames) afterNames();
        if (out != nullptr) out->ReserveMore(NamesIn(buffer, n));
        for (long off = 0; off < n;) {
            const char* d = buffer + off;
            unsigned short reclen;
            std::memcpy(&reclen, d + kDirentReclen, sizeof reclen);
            off += reclen;
            std::uint64_t ino;
            std::memcpy(&ino, d, sizeof ino);
            const char* z = d + kDirentName;
            entry(std::string_view(z, NameLength(z, reclen)),
                  static_cast<unsigned char>(d[kDirentType]), ino);
        }
        afterBatch();
    }
}

// Whether the directory open as dirFd holds a CACHEDIR.TAG that begins with the
// signature. The tag must be a regular file: a link is not followed, and a FIFO is
// opened without waiting for a writer (and then refused).
bool HoldsCacheTag(int dirFd) {
    const std::string name(kCacheTagName);
    struct stat st {};
    const int fd = OpenRegularAt(dirFd, name.c_str(), st);
    if (fd < 0) return false;
    FdGuard tag(fd);
    char head[kCacheTagSignature.size()];
    std::size_t got = 0;
    while (got < sizeof head) {
        const ssize_t n = ::read(fd, head + got, sizeof head - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return std::string_view(head, sizeof head) == kCacheTagSignature;
}

// Opens a long path by walking it in pieces that each fit PATH_MAX.
int OpenLongPath(const std::string& path) {
    int dirFd = AT_FDCWD;
    std::size_t pos = 0;
    if (!path.empty() && path[0] == '/') {
        dirFd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) return -1;
        pos = 1;
    }
    constexpr std::size_t kPiece = PATH_MAX / 2;
    while (true) {
        while (pos < path.size() && path[pos] == '/') ++pos;
        if (pos >= path.size()) {
            // The whole path was consumed by intermediate opens: reopen for reading.
            const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const int saved = errno;
            if (dirFd != AT_FDCWD) ::close(dirFd);
            errno = saved;
            return fd;
        }
        std::size_t end = path.size();
        bool last = true;
        if (end - pos > kPiece) {
            // Cut after the last separator that keeps the piece short enough.
            const std::size_t cut = path.rfind('/', pos + kPiece);
            if (cut == std::string::npos || cut <= pos) {
                errno = ENAMETOOLONG;
                if (dirFd != AT_FDCWD) ::close(dirFd);
                return -1;
            }
            end = cut;
            last = false;
        }
        const std::string piece = path.substr(pos, end - pos);
        const int flags =
            last ? (O_RDONLY | O_DIRECTORY | O_CLOEXEC) : (O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int fd = ::openat(dirFd, piece.c_str(), flags);
        const int saved = errno;
        if (dirFd != AT_FDCWD) ::close(dirFd);
        errno = saved;
        if (fd < 0 || last) return fd;
        dirFd = fd;
        pos = end;
    }
}

std::atomic<bool> g_noStatx{false};       // the kernel said ENOSYS once
std::atomic<bool> g_noTreeSearch{false};  // btrfs refused to search its trees once (not root)
std::atomic<bool> g_noHolders{false};     // btrfs refused to tell an extent's holders once
// How many files hold each shared extent asked of btrfs, by its space and place, for all
// the listers of a walk; forgotten as the next walk starts (ForgetExtentHolders), and
// when it grows past kMaxHolders.
std::mutex g_holdersMutex;
std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint32_t> g_holders;
constexpr std::size_t kMaxHolders = 1 << 20;

void FromStat(const struct stat& st, EntryStat& out);

#ifdef STATX_MNT_ID
constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_MNT_ID;

void FromStatx(const struct statx& sx, EntryStat& out) {
    const std::uint64_t dev = ::makedev(sx.stx_dev_major, sx.stx_dev_minor);
    out.meta = EntryMeta{static_cast<std::int64_t>(sx.stx_size),
                         static_cast<std::int64_t>(sx.stx_blocks),
                         dev,
                         sx.stx_nlink,
                         sx.stx_mtime.tv_sec,
                         sx.stx_uid,
                         sx.stx_gid,
                         sx.stx_mode};
    out.ino = sx.stx_ino;
    out.mount = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : dev;
    out.mountRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                    (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

// A statx of name in dirFd, as every one the lister makes: 0, or the errno of its
// failure; ENOSYS once the system has said it has none (fstatat is the way then).
OLVO_ALWAYS_INLINE inline int StatxAt(int dirFd, const char* name, int flags, struct statx& sx) {
    if (g_noStatx.load(std::memory_order_relaxed)) return ENOSYS;
    if (::statx(dirFd, name, flags | AT_NO_AUTOMOUNT, kStatxMask, &sx) == 0) return 0;
    const int error = errno;
    if (error == ENOSYS) g_noStatx.store(true, std::memory_order_relaxed);
    return error;
}
#endif

bool StatEntry(int dirFd, const char* name, int flags, EntryStat& out) {
#ifdef STATX_MNT_ID
    struct statx sx;
    if (const int error = StatxAt(dirFd, name, flags, sx); error != ENOSYS) {
        if (error == 0) FromStatx(sx, out);
        errno = error;
        return error == 0;
    }
#endif
    struct stat st;
    if (::fstatat(dirFd, name, &st, flags) != 0) return false;
    FromStat(st, out);
    return true;
}

void FromStat(const struct stat& st, EntryStat& out) {
    out.meta = EntryMeta{static_cast<std::int64_t>(st.st_size),
                         static_cast<std::int64_t>(st.st_blocks),
                         static_cast<std::uint64_t>(st.st_dev),
                         static_cast<std::uint64_t>(st.st_nlink),
                         static_cast<std::int64_t>(st.st_mtime),
                         st.st_uid,
                         st.st_gid,
                         st.st_mode};
    out.ino = st.st_ino;
    out.mount = st.st_dev;
}

// A directory entry that lies on another mount than its parent: a mount point.
bool IsMountPoint(const EntryStat& e, const EntryStat& parent) {
    return e.mountRoot || e.mount != parent.mount || e.meta.dev != parent.meta.dev;
}

// The attribute word of an entry that is not a directory, from its mode.
std::uint32_t AttrFromMode(std::uint32_t mode) {
    std::uint32_t a;
    if (S_ISREG(mode))
        a = attr::Archive;
    else if (S_ISLNK(mode))
        a = attr::ReparsePoint;
    else
        a = attr::System;
    if ((mode & S_IWUSR) == 0 && !S_ISLNK(mode)) a |= attr::ReadOnly;
    return a;
}

std::uint32_t AttrFromStat(const EntryStat& st, const EntryStat& dir) {
    if (!S_ISDIR(st.meta.mode)) return AttrFromMode(st.meta.mode);
    const std::uint32_t a =
        IsMountPoint(st, dir) ? (attr::Directory | attr::ReparsePoint) : attr::Directory;
    return (st.meta.mode & S_IWUSR) == 0 ? a | attr::ReadOnly : a;
}

// Whether entry z of type `type` is a subdirectory whose stat is left for its opening
// (PosixLister::SetStatDirsWhenOpened): one the walk may enter, not a dot name.
bool LeftForOpening(bool statWhenOpened, const char* z, unsigned char type) {
    return statWhenOpened && type == DT_DIR && z[0] != '.';
}

// Whether the directory is the system's root directory.
bool IsRootDirectory(const EntryStat& dir) {
    struct stat root {};
    return ::stat("/", &root) == 0 && static_cast<std::uint64_t>(root.st_dev) == dir.meta.dev &&
           static_cast<std::uint64_t>(root.st_ino) == dir.ino;
}

// The kernel's and the running system's file systems, mounted in the root directory.
bool IsSystemMount(std::string_view name) {
    return name == "proc" || name == "sys" || name == "dev" || name == "run";
}

}  // namespace

bool PosixLister::TrustsNameInodes(int dirFd, std::uint64_t dev) {
    if (dev != m_namesDev) {
        m_namesDev = dev;
        // ext2-4, XFS and tmpfs give a directory's entries the inodes their stats give.
        // Not btrfs (a subvolume's entry names the subvolume, not its root directory),
        // nor unions, network or user-space file systems, which may give others.
#ifdef __linux__
        struct statfs fs {};
        m_namesTrusted = ::fstatfs(dirFd, &fs) == 0 &&
                         (fs.f_type == EXT4_SUPER_MAGIC || fs.f_type == XFS_SUPER_MAGIC ||
                          fs.f_type == TMPFS_MAGIC);
#else
        m_namesTrusted = false;
#endif
    }
    return m_namesTrusted;
}

bool PosixLister::SharesExtents(int dirFd, std::uint64_t dev) {
    if (dev != m_sharingDev) {
        m_sharingDev = dev;
        m_sharing = CanShareExtents(dirFd);
        m_space = m_sharing ? ExtentSpace(dirFd, dev) : dev;
        m_btrfs = m_space != dev;  // only btrfs has a space of its own
    }
    return m_sharing;
}

bool PosixLister::ListOpenedFile(int dirFd, const char* z, std::string_view entry,
                                 std::uint32_t hidden, Listing& out) {
    // A regular file only, never a link, and nothing else opened on the way (a file
    // swapped for a FIFO since it was listed).
    struct stat raw {};
    const int fd = OpenRegularAt(dirFd, z, raw);
    if (fd < 0) return false;  // stat'ed by name instead (a file this user cannot read)
    EntryStat st;
    FromStat(raw, st);
    out.Add(entry, AttrFromMode(st.meta.mode) | hidden, st.meta.size, st.ino, st.meta.mtime,
            st.meta.uid, st.meta.gid);
    if (m_extended)
        out.AddMeta(st.meta);
    else if (Noteworthy(st.meta.size, st.meta.blocks, st.meta.nlink)) [[unlikely]]
        out.NoteLast(st.meta.dev, st.ino, st.meta.nlink, st.meta.blocks);
    AddFileExtents(fd, st.meta.blocks, st.ino, out);
    ::close(fd);
    return true;
}

void PosixLister::AddFileExtents(int fd, std::int64_t blocks, std::uint64_t ino, Listing& out) {
    m_fileExtents.clear();
    // No blocks: all holes, or empty: nothing on the device to share or free.
    if (blocks != 0 && !ReadExtents(fd, m_fileExtents)) {
        // EOPNOTSUPP: the file system keeps no extents, and the file shares nothing.
        if (errno != EOPNOTSUPP) AddUnreadExtents(blocks, out);
        return;
    }
    AddRootFacts(fd, ino);
    out.SetExtentSpace(m_space);
    out.AddExtents(m_fileExtents);
}

void PosixLister::AddRootFacts(int fd, std::uint64_t ino) {
    // btrfs tells root alone (asked until it says no once) which extent each part of
    // the file lies in, and what a compressed one takes on the device: an extent is
    // freed whole once every reference to any part of it goes.
    const bool placed = std::any_of(m_fileExtents.begin(), m_fileExtents.end(),
                                    [](const FileExtent& e) { return e.placed && !e.inlined; });
    if (placed && m_btrfs && !g_noTreeSearch.load(std::memory_order_relaxed) &&
        !IdentifyBtrfsExtents(fd, ino, m_fileExtents) && (errno == EPERM || errno == EACCES))
        g_noTreeSearch.store(true, std::memory_order_relaxed);
    // Who else holds the shared bytes, in or out of the scan: root alone may ask, once
    // for each extent whichever of its files the walk meets first.
    if (!m_btrfs) return;
    for (FileExtent& e : m_fileExtents) {
        if (!e.shared || !e.placed || e.inlined) continue;
        if (g_noHolders.load(std::memory_order_relaxed)) return;
        // By the extent where it is known: files referencing any part of it.
        const bool whole = e.extentStart != 0;
        const std::uint64_t place = whole ? e.extentStart : e.physical;
        const std::pair<std::uint64_t, std::uint64_t> key{m_space,
                                                          place | (whole ? 1ULL << 63 : 0)};
        {
            const std::lock_guard lock(g_holdersMutex);
            if (const auto it = g_holders.find(key); it != g_holders.end()) {
                e.holders = it->second;
                continue;
            }
        }
        e.holders = ExtentHolders(fd, place, whole);
        if (e.holders == 0) {
            if (errno == EPERM || errno == EACCES)
                g_noHolders.store(true, std::memory_order_relaxed);
            continue;
        }
        const std::lock_guard lock(g_holdersMutex);
        if (g_holders.size() == kMaxHolders) g_holders.clear();
        g_holders.emplace(key, e.holders);
    }
}

void PosixLister::AddUnreadExtents(std::int64_t blocks, Listing& out) {
    m_fileExtents.clear();
    FileExtent e;
    e.unread = true;
    e.placed = false;
    e.length = blocks > 0 ? static_cast<std::uint64_t>(blocks) * 512 : 0;
    m_fileExtents.push_back(e);
    out.SetExtentSpace(m_space);
    out.AddExtents(m_fileExtents);
}

void ForgetExtentHolders() {
    const std::lock_guard lock(g_holdersMutex);
    g_holders.clear();
}

void PosixLister::ReadFileExtents(int dirFd, const char* name, const EntryMeta& meta,
                                  std::uint64_t ino, Listing& out) {
    if (meta.blocks == 0) {
        AddFileExtents(-1, 0, ino, out);  // nothing to open the file for
        return;
    }
    // A regular file only, nothing else opened on the way (a file swapped for a FIFO
    // since it was listed), and read only when it is still the file the listing saw.
    struct stat now {};
    const int fd = OpenRegularAt(dirFd, name, now);
    if (fd >= 0 && now.st_ino == ino && static_cast<std::uint64_t>(now.st_dev) == meta.dev)
        AddFileExtents(fd, meta.blocks, ino, out);
    else
        AddUnreadExtents(meta.blocks, out);  // this user may not open it, or it is another now
    if (fd >= 0) ::close(fd);
}

int OpenDirectory(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != ENAMETOOLONG) return fd;
    return OpenLongPath(path);
}

PosixLister::PosixLister(std::shared_ptr<DirHandles> handles)
    : m_handles(handles ? std::move(handles) : std::make_shared<DirHandles>()) {}
PosixLister::~PosixLister() = default;

void PosixLister::List(std::string_view path, Listing& out) {
    out.Clear();
    if (path.find('\0') != std::string_view::npos) {
        // No directory has such a path; opening it would open only the part before.
        out.SetError(kNulInPath);
        return;
    }
    m_pathZ.assign(path);
    const int fd = OpenDirectory(m_pathZ);
    if (fd < 0) {
        out.SetError(ErrorText(errno));
        return;
    }
    ListOpen(fd, nullptr, path, out, 0);
}

void PosixLister::ListChild(std::string_view path, const ChildRef& child, Listing& out) {
    auto parent = std::dynamic_pointer_cast<const DirNode>(child.parent);
    if (!parent) {
        List(path, out);
        return;
    }
    out.Clear();
    if (child.name.find('\0') != std::string_view::npos) {
        out.SetError(kNulInPath);
        return;
    }
    std::string reason;
    DirHandles& handles = *parent->Handles();  // the parent may come from another lister
    const int parentFd = handles.Acquire(*parent, reason);
    if (parentFd < 0) {
        out.SetError(std::move(reason));
        return;
    }
    if (m_beforeOpen) m_beforeOpen(child.name);
    m_pathZ.assign(child.name);
    // Checked against the listing's identity by ListOpen's own stat of the directory.
    const int fd = OpenChildDirectory(parentFd, m_pathZ.c_str(), reason);
    const int openError = errno;
    handles.Release(*parent);
    if (fd < 0) {
        // An entry not stat'ed that is gone now is passed by, as a stat would have found.
        if (!child.statted && openError == ENOENT)
            out.SetVanished();
        else
            out.SetError(std::move(reason));
        return;
    }
    ListOpen(fd, std::move(parent), child.name, out, child.id, child.statted);
}

// Inlined into both loops: it runs once an entry.
OLVO_ALWAYS_INLINE inline void PosixLister::AddStatted(int fd, const char* z,
                                                       std::string_view entry, std::uint32_t hidden,
                                                       const EntryStat& st, const EntryStat& dirSt,
                                                       DirHandles& handles, Listing& out,
                                                       std::size_t& subdirs) {
    std::uint32_t a = AttrFromStat(st, dirSt) | hidden;
    // A mount point, when mounts are crossed; the system's own file systems stay
    // out: /proc, /sys, /dev and /run are entered only as the base or inside it.
    if ((a & attr::ReparsePoint) && (a & attr::Directory) && handles.CrossMounts() &&
        !(IsSystemMount(entry) && IsRootDirectory(dirSt)) && handles.CrossInto(st.meta.dev, st.ino))
        a &= ~attr::ReparsePoint;
    if (a & attr::Directory && !(a & attr::ReparsePoint)) ++subdirs;
    out.Add(entry, a, S_ISREG(st.meta.mode) ? st.meta.size : 0, st.ino, st.meta.mtime, st.meta.uid,
            st.meta.gid);
    if (m_extended)
        out.AddMeta(st.meta);
    else if (S_ISREG(st.meta.mode) && Noteworthy(st.meta.size, st.meta.blocks, st.meta.nlink))
        [[unlikely]]
        out.NoteLast(st.meta.dev, st.ino, st.meta.nlink, st.meta.blocks);
    if (m_extents && S_ISREG(st.meta.mode) && SharesExtents(fd, dirSt.meta.dev))
        ReadFileExtents(fd, z, st.meta, st.ino, out);
}

void PosixLister::ListInBatches(int fd, const EntryStat& dirSt, DirHandles& handles, Listing& out,
                                std::size_t& subdirs, bool statWhenOpened) {
    // Each batch of names, in the filesystem's order, is stat'ed relative to the
    // directory as it is read: nothing is copied on the way. Symbolic links need no
    // stat: they are reparse points whatever they point to, and never counted.
    // Made on first use: a read-ahead starts listers for threads that may never list.
    if (!m_buffer) m_buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    const auto entryOf = [&](std::string_view entry, unsigned char type, std::uint64_t ino) {
        const char* z = entry.data();
        if (IsDotOrDotDot(z)) {
            out.Add(entry, attr::Directory, 0);
            if (m_extended) out.AddMeta(entry.size() == 1 ? dirSt.meta : EntryMeta{});
            return;
        }
        const std::uint32_t hidden = entry[0] == '.' ? attr::Hidden : 0;
        if (type == DT_LNK && !m_extended) {
            out.Add(entry, attr::ReparsePoint | hidden, 0);  // no stat needed to pass it by
            return;
        }
        if (LeftForOpening(statWhenOpened, z, type)) {
            out.Add(entry, attr::Directory, kStatWhenOpened, ino);  // stat'ed when opened
            ++subdirs;
            return;
        }
        // A regular file whose extents are read: opened first and stat'ed through what
        // was opened, one call fewer than a stat by name and an open after it.
        if (m_extents && type == DT_REG && SharesExtents(fd, dirSt.meta.dev) &&
            ListOpenedFile(fd, z, entry, hidden, out))
            return;
        int error = -1;  // -1: not stat'ed yet
#ifdef STATX_MNT_ID
        // A regular file of a plain count, the most common entry by far, is added
        // straight from its statx: what AddStatted does with it, without the copy.
        struct statx sx;
        if (!m_extended && !m_extents) error = StatxAt(fd, z, AT_SYMLINK_NOFOLLOW, sx);
        if (error == 0 && S_ISREG(sx.stx_mode)) {
            const auto size = static_cast<std::int64_t>(sx.stx_size);
            const auto blocks = static_cast<std::int64_t>(sx.stx_blocks);
            out.Add(entry, AttrFromMode(sx.stx_mode) | hidden, size, sx.stx_ino,
                    sx.stx_mtime.tv_sec, sx.stx_uid, sx.stx_gid);
            if (Noteworthy(size, blocks, sx.stx_nlink)) [[unlikely]]
                out.NoteLast(::makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino,
                             sx.stx_nlink, blocks);
            return;
        }
        if (error == ENOSYS) error = -1;
#endif
        EntryStat st;
#ifdef STATX_MNT_ID
        if (error == 0) FromStatx(sx, st);
#endif
        if (error == -1) error = StatEntry(fd, z, AT_SYMLINK_NOFOLLOW, st) ? 0 : errno;
        if (error != 0) {
            // Gone since it was listed: skip it. Anything else means the directory can
            // be read but not searched; say so, and count what could be stat'ed.
            if (error != ENOENT && !out.Failed()) out.SetError(ErrorText(error));
            return;
        }
        AddStatted(fd, z, entry, hidden, st, dirSt, handles, out, subdirs);
    };
    // What was read so far stays; the reason travels with the listing.
    std::string error = ReadNames(
        fd, m_buffer.get(), m_afterNames, entryOf, [] {}, &out);
    if (!error.empty()) out.SetError(std::move(error));
}

void PosixLister::ListMany(int fd, const EntryStat& dirSt, DirHandles& handles, Listing& out,
                           std::size_t& subdirs, bool statWhenOpened) {
    // Names are read into a window of about kWindowNames, each with its NUL and type, in
    // the file system's order; the window's stats are shared out in runs among this
    // thread and its helpers, then its entries added in order. While the helpers stat
    // one window this thread reads the next: the reading is the part no other thread
    // can take. What the two windows hold stays small beside the listing.
    struct Name {
        std::size_t offset;
        std::uint32_t len;
        unsigned char type;
        std::uint64_t ino;
    };
    struct Stat {
        EntryStat st;
        int error = 0;  // errno of a stat that failed; -1: none was needed (a link), -2: left
                        // for its opening (a subdirectory)
    };
    struct Window {
        std::string names;
        std::vector<Name> found;
        std::vector<Stat> stats;
        std::atomic<std::size_t> nextRun{0};
        unsigned users = 0;  // helpers at work on it; guarded by the mutex below
    };
    Window windows[2];
    std::mutex mutex;
    std::condition_variable published;  // a window to stat, or the end
    std::condition_variable released;   // a helper let a window go
    Window* current = nullptr;          // the window open to the helpers
    std::uint64_t generation = 0;       // of windows published
    bool finished = false;
    if (!m_buffer) m_buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    const auto statRuns = [&](Window& w, int dirFd) {
        for (;;) {
            const std::size_t begin = w.nextRun.fetch_add(kStatRun, std::memory_order_relaxed);
            if (begin >= w.found.size()) return;
            const std::size_t end = std::min(w.found.size(), begin + kStatRun);
            for (std::size_t i = begin; i < end; ++i) {
                const char* z = w.names.data() + w.found[i].offset;
                if (IsDotOrDotDot(z) || (w.found[i].type == DT_LNK && !m_extended)) {
                    w.stats[i].error = -1;
                } else if (LeftForOpening(statWhenOpened, z, w.found[i].type)) {
                    w.stats[i].error = -2;
                } else if (!StatEntry(dirFd, z, AT_SYMLINK_NOFOLLOW, w.stats[i].st)) {
                    w.stats[i].error = errno;
                }
            }
        }
    };
    // Each helper stats through a descriptor of its own of the same directory ("."
    // names the directory itself, whatever is renamed meanwhile): threads that share
    // one open file all count their uses of it on one counter, and wait on each other.
    const auto help = [&] {
        const int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::uint64_t seen = 0;
        for (;;) {
            Window* w = nullptr;
            {
                std::unique_lock lock(mutex);
                published.wait(lock, [&] { return finished || (current && generation != seen); });
                if (!current || generation == seen) break;  // finished
                seen = generation;
                w = current;
                ++w->users;
            }
            statRuns(*w, own >= 0 ? own : fd);
            {
                const std::lock_guard lock(mutex);
                --w->users;
            }
            released.notify_one();
        }
        if (own >= 0) ::close(own);
    };
    std::vector<std::thread> helpers;
    // The helpers go when the listing is done, or given up: none outlives the windows.
    struct Joiner {
        std::mutex& mutex;
        std::condition_variable& published;
        bool& finished;
        std::vector<std::thread>& helpers;
        ~Joiner() {
            {
                const std::lock_guard lock(mutex);
                finished = true;
            }
            published.notify_all();
            for (std::thread& t : helpers) t.join();
            g_helpers.fetch_sub(helpers.size());
        }
    } joiner{mutex, published, finished, helpers};
    const auto publish = [&](Window& w) {
        w.stats.assign(w.found.size(), Stat{});
        w.nextRun.store(0, std::memory_order_relaxed);
        if (helpers.empty()) {
            const unsigned wanted =
                std::min<std::size_t>(m_helpers, w.found.size() / (2 * kStatRun));
            for (unsigned h = 0; h < wanted; ++h) {
                if (g_helpers.fetch_add(1) >= kMaxHelpers) {
                    g_helpers.fetch_sub(1);
                    break;  // others' helpers are at work: no more threads than that
                }
                try {
                    helpers.emplace_back(help);
                } catch (const std::system_error&) {
                    g_helpers.fetch_sub(1);
                    break;  // the system gives no more: the others do it
                }
            }
        }
        {
            const std::lock_guard lock(mutex);
            current = &w;
            ++generation;
        }
        published.notify_all();
    };
    // The window's stats done (this thread takes the runs left), its entries are added.
    const auto finish = [&](Window& w) {
        statRuns(w, fd);
        {
            std::unique_lock lock(mutex);
            if (current == &w) current = nullptr;  // no helper takes it up again
            released.wait(lock, [&] { return w.users == 0; });
        }
        // Added in the file system's order, exactly as a batch at a time would add them.
        for (std::size_t i = 0; i < w.found.size(); ++i) {
            const char* z = w.names.data() + w.found[i].offset;
            const std::string_view entry(z, w.found[i].len);
            if (IsDotOrDotDot(z)) {
                out.Add(entry, attr::Directory, 0);
                if (m_extended) out.AddMeta(entry.size() == 1 ? dirSt.meta : EntryMeta{});
                continue;
            }
            const std::uint32_t hidden = entry[0] == '.' ? attr::Hidden : 0;
            const Stat& st = w.stats[i];
            if (st.error == -1) {
                out.Add(entry, attr::ReparsePoint | hidden, 0);  // a link: no stat needed
                continue;
            }
            if (st.error == -2) {
                out.Add(entry, attr::Directory, kStatWhenOpened, w.found[i].ino);
                ++subdirs;
                continue;
            }
            if (st.error != 0) {
                // Gone since it was listed: skipped; anything else is said.
                if (st.error != ENOENT && !out.Failed()) out.SetError(ErrorText(st.error));
                continue;
            }
            AddStatted(fd, z, entry, hidden, st.st, dirSt, handles, out, subdirs);
        }
        w.names.clear();
        w.found.clear();
    };
    Window* reading = &windows[0];
    Window* stating = nullptr;  // published, its entries not yet added
    std::string readError = ReadNames(
        fd, m_buffer.get(), m_afterNames,
        [&](std::string_view entry, unsigned char type, std::uint64_t ino) {
            reading->found.push_back(
                Name{reading->names.size(), static_cast<std::uint32_t>(entry.size()), type, ino});
            reading->names.append(entry).push_back('\0');
        },
        [&] {
            if (reading->found.size() < kWindowNames) return;
            if (stating != nullptr) finish(*stating);
            publish(*reading);
            stating = reading;
            reading = reading == &windows[0] ? &windows[1] : &windows[0];
        });
    // What was read so far stays.
    if (stating != nullptr) finish(*stating);
    publish(*reading);
    finish(*reading);
    if (!readError.empty()) out.SetError(std::move(readError));
}

void PosixLister::ListOpen(int rawFd, std::shared_ptr<const DirNode> parent, std::string_view name,
                           Listing& out, std::uint64_t ino, bool statted) {
    FdGuard fd(rawFd);
    EntryStat dirSt;
    if (!StatEntry(fd.get(), "", AT_EMPTY_PATH, dirSt)) {
        out.SetError(ErrorText(errno));
        return;
    }
    std::shared_ptr<DirHandles> handles = parent ? parent->Handles() : m_handles;
    // A subdirectory must be the very one its parent's listing saw, on the parent's
    // mount (or the root of a mount the walk crosses into): replaced, or mounted over
    // since, it is not listed.
    if (parent) {
        const bool sameMount =
            dirSt.meta.dev == parent->dev && !dirSt.mountRoot && dirSt.mount == parent->mount;
        if (!statted) {
            // Its entry was not stat'ed: this stat tells what a stat by name would have.
            // A mount's root is a mount point, not listed; the inode is the one the
            // parent's names gave (a file system where they agree: TrustsNameInodes).
            EntryStat parentSt;
            parentSt.meta.dev = parent->dev;
            parentSt.mount = parent->mount;
            OwnEntry own;
            own.attr = AttrFromStat(dirSt, parentSt);
            own.id = dirSt.ino;
            own.mtime = dirSt.meta.mtime;
            own.uid = dirSt.meta.uid;
            own.gid = dirSt.meta.gid;
            own.mountPoint = !sameMount;
            if (sameMount && dirSt.ino != ino) {
                out.SetError(kChangedDuringScan);
                return;
            }
            out.SetOwnEntry(own);
            if (own.mountPoint) return;
        } else if (dirSt.ino != ino ||
                   (!sameMount && !handles->Crossed(dirSt.meta.dev, dirSt.ino))) {
            out.SetError(kChangedDuringScan);
            return;
        }
    } else if (handles->CrossMounts()) {
        handles->NoteFileSystem(dirSt.meta.dev);
    }
    if (parent && m_cacheTags && HoldsCacheTag(fd.get())) {
        out.SetCacheTagged();
        return;
    }
    // Subdirectories are stat'ed when they are opened (one stat by name fewer each) where
    // nothing else needs their stat now: no mount point was here as the walk began, and
    // the file system's names give the inodes its stats give.
    const bool statWhenOpened = m_statDirsWhenOpened && !m_extended && !m_extents &&
                                !handles->CrossMounts() &&
                                !handles->MayHoldMountPoint(dirSt.meta.dev, dirSt.ino) &&
                                TrustsNameInodes(fd.get(), dirSt.meta.dev);
    std::size_t subdirs = 0;
    if (m_helpers > 0 && !m_extents && dirSt.meta.size >= kManyNamesBytes)
        ListMany(fd.get(), dirSt, *handles, out, subdirs, statWhenOpened);
    else
        ListInBatches(fd.get(), dirSt, *handles, out, subdirs, statWhenOpened);

    // The directory's node: its descriptor stays while subdirectories may be entered.
    auto node = std::make_shared<const DirNode>(handles, std::move(parent), std::string(name),
                                                dirSt.meta.dev, dirSt.ino, dirSt.mount);
    handles->Adopt(*node, fd.release(), subdirs != 0, node->Parent() == nullptr);
    out.SetToken(std::move(node));
}

}  // namespace olvo
