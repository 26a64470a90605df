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
    // subvolume and snapshot counted (0: not known); with extentStart, how many reference
    // any part of that extent.
    std::uint32_t holders = 0;
    // The extent of the device it lies in, as the file system allocated it (0: not
    // known): where it starts and the bytes it takes. btrfs frees an extent whole, and
    // only once every reference to any part of it is gone.
    std::uint64_t extentStart = 0;
    std::uint64_t extentBytes = 0;
    // The file's extents could not be read (it could not be opened): length is the
    // space it takes, of which nothing is known to be its own or shared.
    bool unread = false;

    // A part of the device's data space that another file may reference too.
    [[nodiscard]] bool SharedPart() const { return shared && placed && !inlined && length != 0; }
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

// Makes the extents of the open file fd (inode ino, on btrfs) anew from the file
// system's own records of them (BTRFS_IOC_TREE_SEARCH_V2: root only), one for each
// reference of the file to an extent: where the part it references starts and its
// length (a compressed extent's whole place and the bytes it takes on the device, as
// `compsize` reads them), the extent it lies in (extentStart, extentBytes), and
// whether it is shared, as extents (FIEMAP's, of the same file) said. What FIEMAP
// told that is not on the device yet, or inline, is kept. False, with errno set, when
// the file system cannot be asked (EPERM: not root), or answers in a way that does not
// read (EPROTO); the extents then stay as they were.
bool IdentifyBtrfsExtents(int fd, std::uint64_t ino, std::vector<FileExtent>& extents);

// How many files reference the byte at place anywhere in the btrfs file system of fd
// (wholeExtent: any part of the extent that starts at place), every subvolume and
// snapshot counted (BTRFS_IOC_LOGICAL_INO_V2: root only), so that references outside a
// scan are known. 0, with errno set, when the file system cannot be asked (EPERM: not
// root).
[[nodiscard]] std::uint32_t ExtentHolders(int fd, std::uint64_t place, bool wholeExtent = false);

}  // namespace olvo
