#include "platform/extents.h"

#include <linux/btrfs.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace olvo {
namespace {

// The file systems whose files can share extents. Their magic numbers, where the
// system's headers lack them.
#ifndef XFS_SUPER_MAGIC
constexpr unsigned long XFS_SUPER_MAGIC = 0x58465342;
#endif
constexpr unsigned long kOcfs2Magic = 0x7461636f;
constexpr unsigned long kBcachefsMagic = 0xca451a4e;

// Extents asked for at once: most files have one or a few; a fragmented one is read in
// rounds of this many.
constexpr unsigned kBatch = 64;

}  // namespace

bool CanShareExtents(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    const auto type = static_cast<unsigned long>(fs.f_type);
    return type == BTRFS_SUPER_MAGIC || type == XFS_SUPER_MAGIC || type == kOcfs2Magic ||
           type == kBcachefsMagic;
}

std::uint64_t ExtentSpace(int fd, std::uint64_t dev) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0 || static_cast<unsigned long>(fs.f_type) != BTRFS_SUPER_MAGIC)
        return dev;
    btrfs_ioctl_fs_info_args info{};
    if (::ioctl(fd, BTRFS_IOC_FS_INFO, &info) != 0) return dev;
    std::uint64_t a = 0, b = 0;
    std::memcpy(&a, info.fsid, sizeof a);
    std::memcpy(&b, info.fsid + sizeof a, sizeof b);
    // Set apart from device numbers, which are small, and within what a dump's numbers
    // hold (below 2^63).
    constexpr std::uint64_t kMark = std::uint64_t{1} << 62;
    return ((a ^ b) & (kMark - 1)) | kMark;
}

bool ReadExtents(int fd, std::vector<FileExtent>& out) {
    const std::size_t bytes = sizeof(fiemap) + kBatch * sizeof(fiemap_extent);
    const std::unique_ptr<char[]> buf(new char[bytes]);
    auto* map = reinterpret_cast<fiemap*>(buf.get());
    std::uint64_t from = 0;
    for (;;) {
        std::memset(buf.get(), 0, bytes);
        map->fm_start = from;
        map->fm_length = FIEMAP_MAX_OFFSET - from;
        map->fm_flags = 0;  // as the extents are now: no writeback forced
        map->fm_extent_count = kBatch;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) return false;
        if (map->fm_mapped_extents == 0) return true;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& e = map->fm_extents[i];
            FileExtent x;
            x.physical = e.fe_physical;
            x.length = e.fe_length;
            x.shared = (e.fe_flags & FIEMAP_EXTENT_SHARED) != 0;
            x.placed = (e.fe_flags & (FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC |
                                      FIEMAP_EXTENT_DATA_INLINE)) == 0;
            x.encoded = (e.fe_flags & FIEMAP_EXTENT_ENCODED) != 0;
            x.inlined = (e.fe_flags & FIEMAP_EXTENT_DATA_INLINE) != 0;
            out.push_back(x);
            if (e.fe_flags & FIEMAP_EXTENT_LAST) return true;
        }
        const fiemap_extent& last = map->fm_extents[map->fm_mapped_extents - 1];
        const std::uint64_t next = last.fe_logical + last.fe_length;
        if (next <= from) return true;  // no progress: nothing more to tell
        from = next;
    }
}

}  // namespace olvo
