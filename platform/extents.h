#pragma once
// Where a file's bytes lie on its device, as the file system tells it (FIEMAP, no root
// needed): its extents in file order, each flagged when the file system shares it with
// another file or a snapshot (reflinks of `cp --reflink`, snapshots, deduplication). Two
// files that share bytes report the same physical ranges for them.
//
// Only some file systems share extents (btrfs, XFS with reflinks, OCFS2, bcachefs): on
// the others no extent is ever shared, and CanShareExtents says so from one statfs, so
// that their files need not be asked at all. Linux only; elsewhere nothing is shared.
#include <cstdint>
#include <string>
#include <vector>

namespace olvo {

struct FileExtent {
    std::uint64_t physical = 0;  // where its bytes start on the device
    std::uint64_t length = 0;    // bytes of the file it holds
    bool shared = false;         // another file or a snapshot references these bytes too
    bool placed = true;          // false: not on the device yet (delayed) or inline: no place
    bool encoded = false;        // compressed or otherwise encoded on the device
    bool inlined = false;        // kept in the file system's own records, not in data space
    bool diskSized = false;      // encoded, and length is what it takes on the device
    // Shared: how many files in the whole file system reference its first byte, every
    // subvolume and snapshot counted (0: not known).
    std::uint32_t holders = 0;
};

// Whether the file system of the open fd can share extents between files.
[[nodiscard]] bool CanShareExtents(int fd);
// The same of the file system path lies on (false when it cannot be told).
[[nodiscard]] bool PathCanShareExtents(const std::string& path);

// What physical places of files on the file system of fd (device dev) are places in:
// on btrfs one space for the file system and every subvolume and snapshot in it
// (whose files each have a device of their own), from its id; elsewhere the device.
[[nodiscard]] std::uint64_t ExtentSpace(int fd, std::uint64_t dev);

// Appends the extents of the open regular file fd to out, in file order. False, with
// errno set, when the file system cannot tell (EOPNOTSUPP: it keeps no extents; the
// file then shares nothing).
bool ReadExtents(int fd, std::vector<FileExtent>& out);

// Gives each compressed extent of the open file fd (inode ino, on btrfs) the bytes it
// takes on the device, as `compsize` reads them (BTRFS_IOC_TREE_SEARCH_V2: root only).
// False, with errno set, when the file system cannot be asked (EPERM: not root); the
// extents stay as they were.
bool SizeCompressedExtents(int fd, std::uint64_t ino, std::vector<FileExtent>& extents);

// How many files reference the byte at place anywhere in the btrfs file system of fd,
// every subvolume and snapshot counted (BTRFS_IOC_LOGICAL_INO_V2: root only), so that
// references outside a scan are known. 0, with errno set, when the file system cannot
// be asked (EPERM: not root).
[[nodiscard]] std::uint32_t ExtentHolders(int fd, std::uint64_t place);

}  // namespace olvo
