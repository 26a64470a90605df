#include "platform/posixlister.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/errortext.h"

namespace olvo {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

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

private:
    int m_fd;
};

bool IsDotOrDotDot(const char* n) {
    return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0));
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

std::uint32_t AttrFromStat(const struct stat& st, dev_t parentDev) {
    std::uint32_t a;
    if (S_ISDIR(st.st_mode))
        a = st.st_dev == parentDev ? attr::Directory : (attr::Directory | attr::ReparsePoint);
    else if (S_ISREG(st.st_mode))
        a = attr::Archive;
    else if (S_ISLNK(st.st_mode))
        a = attr::ReparsePoint;
    else
        a = attr::System;
    if ((st.st_mode & S_IWUSR) == 0 && !S_ISLNK(st.st_mode)) a |= attr::ReadOnly;
    return a;
}

}  // namespace

int OpenDirectory(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != ENAMETOOLONG) return fd;
    return OpenLongPath(path);
}

PosixLister::PosixLister() : m_buffer(std::make_unique_for_overwrite<char[]>(kBufferSize)) {}
PosixLister::~PosixLister() = default;

void PosixLister::List(std::string_view path, Listing& out) {
    out.Clear();
    m_pathZ.assign(path);
    const FdGuard fd(OpenDirectory(m_pathZ));
    if (fd.get() < 0) {
        out.SetError(ErrorText(errno));
        return;
    }
    struct stat dirSt;
    if (::fstat(fd.get(), &dirSt) != 0) {
        out.SetError(ErrorText(errno));
        return;
    }

    // Pass 1: every name and its type, in the filesystem's order.
    m_names.clear();
    m_raw.clear();
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd.get(), m_buffer.get(), kBufferSize);
        if (n == 0) break;
        if (n < 0) {
            // What was read so far stays; the reason travels with the listing.
            out.SetError(ErrorText(errno));
            break;
        }
        for (long off = 0; off < n;) {
            const char* d = m_buffer.get() + off;
            unsigned short reclen;
            std::memcpy(&reclen, d + kDirentReclen, sizeof reclen);
            off += reclen;
            const char* name = d + kDirentName;
            m_raw.push_back({static_cast<std::uint32_t>(m_names.size()),
                             static_cast<unsigned char>(d[kDirentType])});
            m_names.append(name, std::strlen(name) + 1);  // keep the NUL for fstatat
        }
    }

    if (m_afterNames) m_afterNames();

    // Pass 2: stat relative to the directory. Symbolic links need no stat: they are
    // reparse points whatever they point to, and never counted.
    for (const RawEntry& raw : m_raw) {
        const char* z = m_names.data() + raw.nameOffset;
        const std::string_view name(z);
        if (IsDotOrDotDot(z)) {
            out.Add(name, attr::Directory, 0);
            continue;
        }
        const std::uint32_t hidden = name[0] == '.' ? attr::Hidden : 0;
        if (raw.type == DT_LNK) {
            out.Add(name, attr::ReparsePoint | hidden, 0);
            continue;
        }
        struct stat st;
        if (::fstatat(fd.get(), z, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since it was listed: skip it. Anything else means the directory
            // can be read but not searched; say so, and count what could be stat'ed.
            if (errno != ENOENT && !out.Failed()) out.SetError(ErrorText(errno));
            continue;
        }
        out.Add(name, AttrFromStat(st, dirSt.st_dev) | hidden,
                S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0);
    }
}

}  // namespace olvo
