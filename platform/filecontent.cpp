#include "platform/filecontent.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/errortext.h"
#include "platform/extents.h"

// XXH3 inline: the hashing loop is compiled here, and nothing is loaded at run time.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace olvo {
namespace {

// Bytes read at once from a file hashed whole, and compared.
constexpr std::size_t kChunk = 256 * 1024;
// The blocks a file's content is hashed in: those of zeros are left out.
constexpr std::int64_t kBlock = 4096;

std::int64_t Nanoseconds(const struct timespec& t) {
    // One second short of the largest whole number that fits, so that adding tv_nsec cannot
    // overflow: 9223372035 s and 999999999 ns still lie below LLONG_MAX.
    constexpr std::int64_t kMaxSeconds = LLONG_MAX / 1000000000 - 1;
    if (t.tv_sec > kMaxSeconds) return LLONG_MAX;
    if (t.tv_sec < -kMaxSeconds) return LLONG_MIN;
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

FileFacts FactsOf(const struct stat& st) {
    FileFacts f;
    f.dev = static_cast<std::uint64_t>(st.st_dev);
    f.ino = static_cast<std::uint64_t>(st.st_ino);
    f.nlink = static_cast<std::uint64_t>(st.st_nlink);
    f.size = static_cast<std::int64_t>(st.st_size);
    f.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    f.mtimeNs = Nanoseconds(st.st_mtim);
    f.ctimeNs = Nanoseconds(st.st_ctim);
    f.occupied =
        st.st_blocks > INT64_MAX / 512 ? INT64_MAX : static_cast<std::int64_t>(st.st_blocks) * 512;
    f.regular = S_ISREG(st.st_mode);
    return f;
}

// Reads up to n bytes into buffer, to the end of the file or n: at offset, or from the
// file's position when offset is -1. -1 on error.
ssize_t ReadUpTo(int fd, char* buffer, std::size_t n, std::int64_t offset = -1) {
    // A short read is continued, so a result below n means the end of the file; the length checks
    // of the callers rest on this.
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = offset < 0
                              ? ::read(fd, buffer + got, n - got)
                              : ::pread(fd, buffer + got, n - got,
                                        static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

// A buffer of kChunk bytes for each thread that reads, kept for its next file.
char* ThreadBuffer(int which) {
    // Two buffers, because CompareContents holds a chunk of each file at once. The next read on
    // the same thread overwrites them.
    thread_local std::unique_ptr<char[]> buffers[2];
    // One byte beyond kChunk: a whole file's read asks for one byte more than it holds.
    if (!buffers[which]) buffers[which] = std::make_unique<char[]>(kChunk + 1);
    return buffers[which].get();
}

// The first byte at or after pos that may hold data (SEEK_DATA): size when none does;
// pos when the file system cannot tell (every byte may then be data).
std::int64_t NextData(int fd, std::int64_t pos, std::int64_t size) {
    const off_t at = ::lseek(fd, static_cast<off_t>(pos), SEEK_DATA);
    if (at >= 0) return std::clamp<std::int64_t>(at, pos, size);
    return errno == ENXIO ? size : pos;
}

// The first byte at or after pos in a hole (SEEK_HOLE; the end of the file is one):
// size when it cannot be told.
std::int64_t NextHole(int fd, std::int64_t pos, std::int64_t size) {
    const off_t at = ::lseek(fd, static_cast<off_t>(pos), SEEK_HOLE);
    return at >= 0 ? std::clamp<std::int64_t>(at, pos, size) : size;
}

ContentHash Digest(XXH3_state_t& state) {
    const XXH128_hash_t h = XXH3_128bits_digest(&state);
    return ContentHash{h.low64, h.high64};
}

// Takes errno as it stands, so it must come straight after the call that failed.
ReadEnd Failed(std::string& reason) {
    reason = ErrorText(errno);
    return ReadEnd::Failed;
}

// reason is the text of errno, which stays as it was for the caller to look at.
void SayError(std::string& reason) {
    const int error = errno;
    reason = ErrorText(error);
    errno = error;
}

}  // namespace

bool StatEntry(int dirFd, const char* name, FileFacts& facts, std::string& reason) {
    struct stat st {};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        SayError(reason);
        return false;
    }
    facts = FactsOf(st);
    return true;
}

int OpenDirectory(const std::string& path, std::string& reason) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) SayError(reason);
    return fd;
}

void CloseFile(int fd) {
    // A negative fd is passed over, so the result of a failed open may be given here.
    if (fd >= 0) ::close(fd);
}

bool StatFile(int fd, FileFacts& facts) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    facts = FactsOf(st);
    return true;
}

int OpenRegularAt(int dirFd, const char* name, struct stat& st) {
    const int place = ::openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (place < 0) return -1;
    if (::fstat(place, &st) != 0) {
        const int error = errno;
        ::close(place);
        errno = error;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(place);
        errno = S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
        return -1;
    }
    // The inode the place holds, opened again for reading through it: that very inode.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", place);
    int fd = ::open(link, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    const bool byName = fd < 0 && errno == ENOENT;
    // No /proc: by its name again, and kept only when it is still that inode.
    if (byName)
        fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const int error = errno;
    ::close(place);
    if (fd < 0) {
        errno = error;
        return -1;
    }
    if (byName) {
        struct stat now {};
        if (::fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino ||
            !S_ISREG(now.st_mode)) {
            ::close(fd);
            errno = EINVAL;
            return -1;
        }
        st = now;
    }
    return fd;
}

int OpenRegularFile(int dirFd, const char* name, FileFacts& facts, std::string& reason) {
    struct stat st {};
    const int fd = OpenRegularAt(dirFd, name, st);
    if (fd < 0) {
        if (errno == ELOOP)
            reason = "it is a symbolic link now";
        else if (errno == EINVAL)
            reason = "it is not a regular file now";
        else
            SayError(reason);
        return -1;
    }
    facts = FactsOf(st);
    return fd;
}

int OpenRegularPath(const std::string& path, FileFacts& facts, std::string& reason) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) {
        reason = "not a path to a file";
        return -1;
    }
    // "/a/b" splits into "/a" and "b". For "/b" the part before the slash is empty, so the root is
    // named outright. Links in the directory part are followed, unlike one in the last name.
    const int dirFd = OpenDirectory(slash == 0 ? std::string("/") : path.substr(0, slash), reason);
    if (dirFd < 0) return -1;
    const int fd = OpenRegularFile(dirFd, path.c_str() + slash + 1, facts, reason);
    ::close(dirFd);
    return fd;
}

ReadEnd HashEnds(int fd, std::int64_t size, std::size_t block, ContentHash& out,
                 std::uint64_t& read, std::string& reason) {
    XXH3_state_t state;
    XXH3_128bits_reset(&state);
    char* buffer = ThreadBuffer(0);
    // Two blocks must fit the buffer: at the cap they fill kChunk, and the extra byte takes the
    // one place beyond it.
    block = std::min(block, kChunk / 2);
    // With blocks of 4096, a file of 8192 bytes is read whole and gets the same hash as from
    // HashWhole; one of 8193 is read at 0 and at 4097, leaving out one byte.
    const auto whole = static_cast<std::uint64_t>(size) <= 2 * block;
    const std::size_t first = whole ? static_cast<std::size_t>(size) : block;
    // One byte more than the whole file is asked for, to see it did not grow.
    const ssize_t got = ReadUpTo(fd, buffer, whole ? first + 1 : first, 0);
    if (got < 0) return Failed(reason);
    read += static_cast<std::uint64_t>(got);
    if (static_cast<std::size_t>(got) != first) return ReadEnd::Changed;
    XXH3_128bits_update(&state, buffer, first);
    if (!whole) {
        // Asks for a byte past the expected end: block + 1 bytes back mean the file grew, fewer
        // than block that it shrank.
        const ssize_t last =
            ReadUpTo(fd, buffer, block + 1, size - static_cast<std::int64_t>(block));
        if (last < 0) return Failed(reason);
        read += static_cast<std::uint64_t>(last);
        if (static_cast<std::size_t>(last) != block) return ReadEnd::Changed;
        XXH3_128bits_update(&state, buffer, block);
    }
    out = Digest(state);
    return ReadEnd::Done;
}

ReadEnd HashWhole(int fd, std::int64_t size, ContentHash& out, std::atomic<std::uint64_t>& read,
                  const std::atomic<bool>* stop, std::string& reason) {
#ifdef POSIX_FADV_SEQUENTIAL
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    // What is hashed is the content alone, however it lies on the disk: each block of
    // kBlock bytes that is not all zeros, with the place where each run of such blocks
    // starts, then the length. Holes are zeros that are not read: a file of exabytes of
    // holes is hashed in a few calls, and the same bytes written out hash the same.
    XXH3_state_t state;
    XXH3_128bits_reset(&state);
    char* buffer = ThreadBuffer(0);
    static const char kZeros[kBlock] = {};
    std::int64_t pos = 0;
    bool inRun = false;
    while (pos < size) {
        if (stop && stop->load(std::memory_order_relaxed)) return ReadEnd::Stopped;
        const std::int64_t found = NextData(fd, pos, size);
        if (found >= size) break;
        if (const std::int64_t data = found / kBlock * kBlock; data > pos) {
            inRun = false;
            pos = data;
        }
        const std::int64_t hole = NextHole(fd, found, size);
        const std::int64_t end = std::min(size, (hole + kBlock - 1) / kBlock * kBlock);
        while (pos < end) {
            if (stop && stop->load(std::memory_order_relaxed)) return ReadEnd::Stopped;
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kChunk, end - pos));
            const ssize_t got = ReadUpTo(fd, buffer, want, pos);
            if (got < 0) return Failed(reason);
            read.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
            if (got == 0) return ReadEnd::Changed;  // it shrank; growth is read for below
            for (std::int64_t at = 0; at < got; at += kBlock) {
                const auto n = static_cast<std::size_t>(std::min<std::int64_t>(kBlock, got - at));
                const char* block = buffer + at;
                if (std::memcmp(block, kZeros, n) == 0) {
                    inRun = false;
                    continue;
                }
                if (!inRun) {
                    const std::int64_t place = pos + at;
                    XXH3_128bits_update(&state, &place, sizeof place);
                    inRun = true;
                }
                XXH3_128bits_update(&state, block, n);
            }
            pos += got;
        }
    }
    // Not a byte beyond its length.
    char beyond = 0;
    const ssize_t more = ReadUpTo(fd, &beyond, 1, size);
    if (more < 0) return Failed(reason);
    if (more != 0) return ReadEnd::Changed;
    XXH3_128bits_update(&state, &size, sizeof size);
    out = Digest(state);
    return ReadEnd::Done;
}

ReadEnd CompareContents(int a, int b, std::string& reason) {
    struct stat sa {};
    struct stat sb {};
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return Failed(reason);
    if (sa.st_size != sb.st_size) return ReadEnd::Changed;
    const std::int64_t size = sa.st_size;
    char* left = ThreadBuffer(0);
    char* right = ThreadBuffer(1);
    // Read only where either holds data: where both have holes, both hold zeros.
    std::int64_t pos = 0;
    for (;;) {
        const std::int64_t data =
            std::min(NextData(a, pos, size), NextData(b, pos, size)) / kBlock * kBlock;
        pos = std::max(pos, data);
        const auto want = static_cast<std::size_t>(
            std::clamp<std::int64_t>(size - pos, 0, static_cast<std::int64_t>(kChunk)));
        // At the end, one byte beyond: neither may hold more than the other.
        const std::size_t ask = want == 0 ? 1 : want;
        const ssize_t l = ReadUpTo(a, left, ask, pos);
        const ssize_t r = l < 0 ? 0 : ReadUpTo(b, right, ask, pos);
        if (l < 0 || r < 0) return Failed(reason);
        if (l != r || std::memcmp(left, right, static_cast<std::size_t>(l)) != 0)
            return ReadEnd::Changed;
        if (l == 0) return ReadEnd::Done;
        if (want == 0) return ReadEnd::Changed;  // grown beyond the length both had
        pos += l;
    }
}

bool OnRotatingDisk(std::uint64_t dev) {
    // /sys/dev/block/MAJOR:MINOR is the disk or a partition of it, whose queue is its
    // disk's.
    const std::string base = "/sys/dev/block/" + std::to_string(major(static_cast<dev_t>(dev))) +
                             ":" + std::to_string(minor(static_cast<dev_t>(dev)));
    // A partition has no queue of its own, so the first path fails to open. In the second, ".." is
    // taken after the link is resolved and leads to the directory of its disk.
    for (const char* queue : {"/queue/rotational", "/../queue/rotational"}) {
        const int fd = ::open((base + queue).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char flag = 0;
        const ssize_t got = ::read(fd, &flag, 1);
        ::close(fd);
        if (got == 1) return flag == '1';
    }
    return false;
}

bool InMemory(int fd) {
#ifdef RWF_NOWAIT
    char byte;
    // An empty file gives 0 and counts as in memory; an error of whatever kind gives false.
    struct iovec one = {&byte, 1};
    // Refused (EAGAIN) when the byte would come from the disk.
    return ::preadv2(fd, &one, 1, 0, RWF_NOWAIT) >= 0;
#else
    (void)fd;
    return false;
#endif
}

std::size_t DescriptorsAllowed() {
    struct rlimit limit {};
    // No limit is also answered with 1024, so that the caller gets a number it can budget with.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
    return static_cast<std::size_t>(limit.rlim_cur);
}

std::uint64_t FirstPlace(int fd) {
    std::vector<FileExtent> extents;
    if (!ReadExtents(fd, extents)) return UINT64_MAX;
    // Delayed and inline extents have no place and are passed over, so the answer may be that of a
    // later extent. An empty file has none and gives UINT64_MAX, which sorts last.
    for (const FileExtent& e : extents)
        if (e.placed) return e.physical;
    return UINT64_MAX;
}

}  // namespace olvo
