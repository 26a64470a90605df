#pragma once
// A regular file's bytes, read to find files that hold the same ones. POSIX only.
//
// A file is opened relative to its directory's descriptor, never through a symbolic
// link, without waiting (a FIFO put in its place never blocks) and without becoming
// the controlling terminal; not a byte is read before fstat says it is a regular file.
// Contents are hashed with XXH3's 128 bits (libxxhash), and compared byte for byte
// where a hash is not enough (before anything is deleted).
#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace olvo {

// What a file's stat says of it, for telling whether it changed.
struct FileFacts {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::uint64_t nlink = 0;
    std::int64_t size = 0;
    std::int64_t mtime = 0;    // seconds since 1970
    std::int64_t mtimeNs = 0;  // mtime in nanoseconds since 1970 (saturated)
    std::int64_t ctimeNs = 0;
    std::int64_t occupied = 0;  // bytes it takes on the device (its blocks)
    bool regular = false;

    // The same inode with the same size and times: its bytes were not written between.
    [[nodiscard]] bool Unchanged(const FileFacts& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtimeNs == o.mtimeNs &&
               ctimeNs == o.ctimeNs;
    }
};

struct ContentHash {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    friend bool operator==(const ContentHash&, const ContentHash&) = default;
};

// How a read ended.
enum class ReadEnd {
    Done,
    Failed,   // an error of the system: reason says which
    Changed,  // the file's length or times moved while it was read
    Stopped,  // stop was set
};

// The stat of name in the directory dirFd, a link's own. False, with reason.
bool StatEntry(int dirFd, const char* name, FileFacts& facts, std::string& reason);
// Opens the directory at path (an absolute one, as the user named it). -1, with reason.
int OpenDirectory(const std::string& path, std::string& reason);
void CloseFile(int fd);
// The stat of the open file fd.
bool StatFile(int fd, FileFacts& facts);
// Opens name in dirFd for reading only when it is a regular file, never a link, and
// without opening anything else on the way: it is first opened as a place only (which
// wakes no FIFO's writer and reads no device), looked at, and only then opened for
// reading, as that very inode. st is its stat. -1, with errno (ELOOP: a link; EINVAL:
// not a regular file).
int OpenRegularAt(int dirFd, const char* name, struct stat& st);
// Opens name in dirFd for reading: a regular file only (as OpenRegularAt). -1, with
// reason.
int OpenRegularFile(int dirFd, const char* name, FileFacts& facts, std::string& reason);
// The same of an absolute path: its directory opened by its path, the file in it as
// above.
int OpenRegularPath(const std::string& path, FileFacts& facts, std::string& reason);

// The hash of the first and the last block bytes of the open file of size bytes (the
// whole file when it is no longer than two blocks); bytes read are added to read.
ReadEnd HashEnds(int fd, std::int64_t size, std::size_t block, ContentHash& out,
                 std::uint64_t& read, std::string& reason);
// The hash of the whole open file, which must hold exactly size bytes to its end;
// stop, when set, ends the read between chunks; read grows as it goes.
ReadEnd HashWhole(int fd, std::int64_t size, ContentHash& out, std::atomic<std::uint64_t>& read,
                  const std::atomic<bool>* stop, std::string& reason);
// Whether the open files a and b hold the same bytes, from their start to their end.
// Done when they do; Changed when they differ (or their lengths do); Failed, with
// reason.
ReadEnd CompareContents(int a, int b, std::string& reason);

// Whether the block device that holds file system dev says it rotates (the kernel's
// queue/rotational); false when it cannot be told (no block device: btrfs, tmpfs).
[[nodiscard]] bool OnRotatingDisk(std::uint64_t dev);
// Whether the open file's first bytes are in memory (the page cache): a read of them
// would not wait for the disk. False when it cannot be told.
[[nodiscard]] bool InMemory(int fd);
// How many descriptors the process may hold open (its soft limit).
[[nodiscard]] std::size_t DescriptorsAllowed();
// Where the open file's first byte lies on its device (FIEMAP), to read files in the
// order of their places; UINT64_MAX when not known.
[[nodiscard]] std::uint64_t FirstPlace(int fd);

}  // namespace olvo
