#include "platform/outputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "platform/win32text.h"
#else
#include <poll.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <random>
#include <string_view>

#include "platform/errortext.h"

namespace olvo {
namespace {

// What the name itself holds now (a link is not followed): nothing (false), or an
// entry of mode.
bool StatName(const std::string& path, unsigned& mode) {
#ifdef _WIN32
    struct _stat64 st {};
    if (::_wstat64(win32::Widen(path).c_str(), &st) != 0) return false;
#else
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
#endif
    mode = static_cast<unsigned>(st.st_mode);
    return true;
}

bool IsLink([[maybe_unused]] unsigned mode) {
#ifdef _WIN32
    return false;
#else
    return S_ISLNK(mode);
#endif
}

bool IsFifo([[maybe_unused]] unsigned mode) {
#ifdef _WIN32
    return false;
#else
    return S_ISFIFO(mode);
#endif
}

#ifndef _WIN32
// The descriptor that "/dev/stdin", "/dev/stdout", "/dev/stderr" or "/dev/fd/N" names
// (the names a shell's redirection takes as descriptors), or -1.
int OwnDescriptor(std::string_view path) {
    if (path == "/dev/stdin") return 0;
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    constexpr std::string_view kFd = "/dev/fd/";
    if (!path.starts_with(kFd) || path.size() == kFd.size() || path.size() > kFd.size() + 6)
        return -1;
    int n = 0;
    for (const char c : path.substr(kFd.size())) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}
#endif

#ifdef _WIN32
int OpenNew(const std::string& path) {
    return ::_wopen(win32::Widen(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                    _S_IREAD | _S_IWRITE);
}
int OpenExisting(const std::string& path) {
    return ::_wopen(win32::Widen(path).c_str(), _O_WRONLY | _O_BINARY);
}
bool Writable(const std::string& path) {
    return ::_waccess(win32::Widen(path).c_str(), 2) == 0;
}
bool Replace(const std::string& from, const std::string& to) {
    if (MoveFileExW(win32::Widen(from).c_str(), win32::Widen(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    errno = EACCES;
    return false;
}
void Remove(const std::string& path) {
    ::_wunlink(win32::Widen(path).c_str());
}
int Close(int fd) {
    return ::_close(fd);
}
bool Sync(int fd) {
    return ::_commit(fd) == 0;
}
long WriteSome(int fd, const char* data, std::size_t size) {
    return ::_write(fd, data, static_cast<unsigned>(size > (1u << 30) ? (1u << 30) : size));
}
#else
int OpenNew(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}
// Without blocking: a FIFO without a reader says ENXIO at once, and a full one EAGAIN,
// so that an abort is heard meanwhile. Never through a link.
int OpenExisting(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
}
bool Writable(const std::string& path) {
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}
bool Replace(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}
void Remove(const std::string& path) {
    ::unlink(path.c_str());
}
int Close(int fd) {
    return ::close(fd);
}
bool Sync(int fd) {
    return ::fsync(fd) == 0 || errno == EINVAL;  // a file system that cannot sync
}
long WriteSome(int fd, const char* data, std::size_t size) {
    return static_cast<long>(::write(fd, data, size));
}
#endif

bool IsSeparator(char c) {
#ifdef _WIN32
    return c == '\\' || c == '/' || c == ':';
#else
    return c == '/';
#endif
}

}  // namespace

OutputFile::~OutputFile() {
    Discard();
}

bool OutputFile::Open(const std::string& path, std::string& error, std::function<bool()> stop) {
    m_path = path;
    m_stop = std::move(stop);
    m_cancelled = false;
    if (path == "-") {
        m_fd = 1;
        return true;
    }
#ifndef _WIN32
    if (const int own = OwnDescriptor(path); own >= 0) {
        // The user's own descriptor, opened by the shell: written as it is.
        const int flags = ::fcntl(own, F_GETFL);
        const bool writable = flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
        m_fd = writable ? ::fcntl(own, F_DUPFD_CLOEXEC, 3) : -1;
        if (m_fd < 0) {
            error = path + ": " + ErrorText(writable ? errno : EBADF);
            return false;
        }
        m_own = true;
        return true;
    }
#endif
    unsigned mode = 0;
    const bool exists = StatName(path, mode);
    // A symbolic link is a name like any other: replaced, what it points to untouched.
    const bool replaced = exists && !IsLink(mode);
    if (replaced && !S_ISREG(mode)) return OpenInPlace(mode, error);
    if (replaced && !Writable(path)) {
        error = path + ": " + ErrorText(EACCES);
        return false;
    }
    if (replaced) {
        m_keepMode = mode & 07777;
        m_hasMode = true;
    }
    // The temporary file: hidden, beside the name, with a random part.
    std::size_t slash = path.size();
    while (slash > 0 && !IsSeparator(path[slash - 1])) --slash;
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tag[32];
        std::snprintf(tag, sizeof tag, ".olvo-%08x.tmp", static_cast<unsigned>(random()));
        m_temp = path.substr(0, slash) + "." + path.substr(slash) + tag;
        m_fd = OpenNew(m_temp);
        if (m_fd >= 0 || errno != EEXIST) break;
    }
    if (m_fd < 0) {
        error = path + ": " + ErrorText(errno);
        m_temp.clear();
        return false;
    }
    m_own = true;
#ifndef _WIN32
    if (m_hasMode) (void)::fchmod(m_fd, m_keepMode);
#endif
    return true;
}

// A FIFO, a terminal, a device: written where it is. A FIFO waits for its reader.
// What was opened is checked to be what the name was (its type): a file renamed over
// the name in between is refused, never written over.
bool OutputFile::OpenInPlace(unsigned mode, std::string& error) {
    const bool fifo = IsFifo(mode);
    for (;;) {
        m_fd = OpenExisting(m_path);
        if (m_fd >= 0) break;
        if (errno == EINTR) continue;
        if (!fifo || errno != ENXIO) {
            error = m_path + ": " + ErrorText(errno);
            return false;
        }
        if (m_stop && m_stop()) {
            m_cancelled = true;
            error = m_path + ": " + ErrorText(ECANCELED);
            return false;
        }
#ifndef _WIN32
        ::poll(nullptr, 0, 50);  // no reader yet
#endif
    }
    m_own = true;
#ifndef _WIN32
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || (st.st_mode & S_IFMT) != (mode & S_IFMT)) {
        Close(m_fd);
        m_fd = -1;
        m_own = false;
        error = m_path + ": replaced while it was being opened; nothing was written";
        return false;
    }
#endif
    return true;
}

// Waits until the descriptor (non-blocking) takes more, asking stop meanwhile.
bool OutputFile::WaitWritable() {
#ifdef _WIN32
    return false;
#else
    pollfd p{m_fd, POLLOUT, 0};
    for (;;) {
        if (m_stop && m_stop()) {
            m_cancelled = true;
            errno = ECANCELED;
            return false;
        }
        const int ready = ::poll(&p, 1, 100);
        if (ready > 0) return true;  // room, or an error the write will tell
        if (ready < 0 && errno != EINTR) return false;
    }
#endif
}

bool OutputFile::Write(const char* data, std::size_t size) {
    while (size > 0) {
        const long n = WriteSome(m_fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitWritable()) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool OutputFile::Commit(std::string& error) {
    if (!m_own) return true;  // standard output: the caller flushes what it wrote
    bool ok = true;
    int err = 0;
    if (!m_temp.empty() && !Sync(m_fd)) {
        ok = false;
        err = errno;
    }
    if (Close(m_fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    m_fd = -1;
    m_own = false;
    if (ok && !m_temp.empty() && !Replace(m_temp, m_path)) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        error = m_path + ": " + ErrorText(err);
        if (!m_temp.empty()) Remove(m_temp);
    }
    m_temp.clear();
    return ok;
}

void OutputFile::Discard() {
    if (m_own) Close(m_fd);
    m_fd = -1;
    m_own = false;
    if (!m_temp.empty()) Remove(m_temp);
    m_temp.clear();
}

}  // namespace olvo
