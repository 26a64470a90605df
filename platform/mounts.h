#pragma once
// The process's mount table as the kernel keeps it (/proc/self/mountinfo): each mount's
// id, device, where it is mounted, its type and source. Paths come unescaped, as bytes. Linux only;
// elsewhere the table is empty.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace olvo {

struct MountEntry {
    std::uint64_t id = 0;
    std::uint64_t dev = 0;  // as stat's st_dev
    std::string point;      // where it is mounted
    std::string type;
    std::string source;
};

// The table, in the kernel's order; empty when it cannot be read.
[[nodiscard]] std::vector<MountEntry> ReadMountTable();

// The mount the open descriptor fd lies on (its mount id, from statx), or null when
// that cannot be told.
[[nodiscard]] const MountEntry* MountOf(int fd, const std::vector<MountEntry>& table);

// The mount points strictly below the directory at path (a real path, no link in it).
[[nodiscard]] std::vector<std::string> MountsBelow(std::string_view path,
                                                   const std::vector<MountEntry>& table);

// Whether files of a file system of this type may be views of files kept on another
// (a union over layers, a network file system that can export a local one, a file
// system in user space): the same file can then be met on two devices.
[[nodiscard]] bool ShowsFilesOfOthers(std::string_view type);

// Whether a file met on device a and one met on device b, with the same inode number,
// length and times, may be one file seen through two mounts: a and b differ, and
// either is of a type that shows files of others, or both are mounted from one source.
[[nodiscard]] bool MayShowOneFile(std::uint64_t a, std::uint64_t b,
                                  const std::vector<MountEntry>& table);

}  // namespace olvo
