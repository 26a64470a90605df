#pragma once
// The mounted file systems with their size, what is used and what is free (statvfs),
// as olvo-scan --devices and the directory picker show them. A file system that does
// not answer within the wait (a hung network mount) is told as not answering; the
// question it was asked is left to finish on its own thread, so nothing here hangs.
// Linux only; elsewhere the list is empty.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace olvo {

struct FileSystemSpace {
    std::string point;  // where it is mounted, as bytes
    std::string type;
    std::string source;
    bool answered = false;  // statvfs answered in time (false: size, used, free unknown)
    std::uint64_t size = 0;
    std::uint64_t used = 0;  // size less what is free (for everyone, root too)
    std::uint64_t free = 0;  // free for users that are not root, as df's "Avail"
};

// The file systems of the mount table, in its order. Without all, only those that hold
// data: a kernel file system (proc, sysfs, cgroup, ...) or one of size 0 is left out,
// and a device mounted at more than one place is listed at its first. A mount hidden by
// a later one at the same place is never listed. wait: how long
// all of them together may take to answer.
[[nodiscard]] std::vector<FileSystemSpace> ListFileSystems(
    bool all, std::chrono::milliseconds wait = std::chrono::milliseconds(2000));

// The space of one mount point, asked as ListFileSystems asks it.
[[nodiscard]] FileSystemSpace SpaceOf(const std::string& point, std::chrono::milliseconds wait);

// Whether a file system of this type is the kernel's own, holding no files of a user.
[[nodiscard]] bool IsKernelFileSystem(std::string_view type);

}  // namespace olvo
