#include "platform/extents.h"

#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>

#include <endian.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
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

namespace {

bool Shares(const struct statfs& fs) {
    const auto type = static_cast<unsigned long>(fs.f_type);
    return type == BTRFS_SUPER_MAGIC || type == XFS_SUPER_MAGIC || type == kOcfs2Magic ||
           type == kBcachefsMagic;
}

}  // namespace

bool CanShareExtents(int fd) {
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 && Shares(fs);
}

bool PathCanShareExtents(const std::string& path) {
    struct statfs fs {};
    return ::statfs(path.c_str(), &fs) == 0 && Shares(fs);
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

bool IdentifyBtrfsExtents(int fd, std::uint64_t ino, std::vector<FileExtent>& extents) {
    // The file's extent items, read at byte offsets from the start of the answer's
    // buffer: the headers of one kernel give the buffer's elements one type, another's
    // another, and an element other than a byte would walk it in steps of that size.
    // One buffer a thread, for every file it asks of.
    constexpr std::size_t kBuf = 64 * 1024;
    constexpr std::size_t kAt = offsetof(btrfs_ioctl_search_args_v2, buf);
    thread_local const std::unique_ptr<std::uint64_t[]> storage(
        new std::uint64_t[(kAt + kBuf) / 8 + 1]);
    auto* args = reinterpret_cast<btrfs_ioctl_search_args_v2*>(storage.get());
    const unsigned char* const answer = reinterpret_cast<const unsigned char*>(storage.get()) + kAt;
    thread_local std::vector<FileExtent> made;
    made.clear();
    std::uint64_t from = 0;
    for (;;) {
        std::memset(args, 0, kAt);
        btrfs_ioctl_search_key& key = args->key;
        key.tree_id = 0;  // the subvolume of fd
        key.min_objectid = key.max_objectid = ino;
        key.min_type = key.max_type = BTRFS_EXTENT_DATA_KEY;
        key.min_offset = from;
        key.max_offset = UINT64_MAX;
        key.max_transid = UINT64_MAX;
        key.nr_items = 4096;
        args->buf_size = kBuf;
        if (::ioctl(fd, BTRFS_IOC_TREE_SEARCH_V2, args) != 0) return false;
        if (key.nr_items == 0) break;
        std::size_t at = 0;
        std::uint32_t read = 0;
        std::uint64_t last = 0;
        for (std::uint32_t i = 0; i < key.nr_items; ++i) {
            btrfs_ioctl_search_header head{};
            if (at + sizeof head > kBuf) break;
            std::memcpy(&head, answer + at, sizeof head);
            at += sizeof head;
            // An item of another file or kind, or one before where this round began:
            // not an answer to the question asked.
            if (at + head.len > kBuf || head.objectid != ino ||
                head.type != BTRFS_EXTENT_DATA_KEY || head.offset < from ||
                (read != 0 && head.offset <= last))
                break;
            ++read;
            last = head.offset;
            btrfs_file_extent_item item{};
            if (head.len >= sizeof item) {
                std::memcpy(&item, answer + at, sizeof item);
                const std::uint64_t start = le64toh(item.disk_bytenr);
                // Inline data and holes take no extent of their own.
                if (item.type != BTRFS_FILE_EXTENT_INLINE && start != 0) {
                    FileExtent e;
                    e.extentStart = start;
                    e.extentBytes = le64toh(item.disk_num_bytes);
                    if (item.compression != 0) {
                        e.physical = start;
                        e.length = e.extentBytes;
                        e.encoded = true;
                        e.diskSized = true;
                    } else {
                        e.physical = start + le64toh(item.offset);
                        e.length = le64toh(item.num_bytes);
                    }
                    made.push_back(e);
                }
            }
            at += head.len;
        }
        // Every round must move past what the last one read: an answer that cannot be
        // read, or that reads as standing still, ends the search, never repeats it.
        if (read == 0) {
            errno = EPROTO;
            return false;
        }
        if (last == UINT64_MAX) break;
        from = last + 1;
    }
    // Shared as FIEMAP said of the place each part starts at (a compressed one: where
    // its extent starts), found among FIEMAP's placed extents by their start; what it
    // told that has no place on the device (not written yet, inline) stays as it told it.
    thread_local std::vector<const FileExtent*> placed;
    placed.clear();
    for (const FileExtent& f : extents)
        if (f.placed && !f.inlined) placed.push_back(&f);
    std::sort(placed.begin(), placed.end(),
              [](const FileExtent* a, const FileExtent* b) { return a->physical < b->physical; });
    for (FileExtent& e : made) {
        const std::uint64_t at = e.encoded ? e.extentStart : e.physical;
        const auto after =
            std::upper_bound(placed.begin(), placed.end(), at,
                             [](std::uint64_t p, const FileExtent* f) { return p < f->physical; });
        if (after == placed.begin()) continue;
        const FileExtent& f = **(after - 1);
        if (e.encoded ? f.physical == at : at < f.physical + f.length) e.shared = f.shared;
    }
    for (const FileExtent& f : extents)
        if (!f.placed || f.inlined) made.push_back(f);
    extents.swap(made);
    return true;
}

std::uint32_t ExtentHolders(int fd, std::uint64_t place, bool wholeExtent) {
    // Each reference is three numbers (inode, offset, subvolume); one of a file's
    // several references to the same bytes counts once.
    constexpr std::size_t kBuf = 64 * 1024;
    thread_local std::unique_ptr<std::uint64_t[]> storage(new std::uint64_t[kBuf / 8]);
    auto* refs = reinterpret_cast<btrfs_data_container*>(storage.get());
    btrfs_ioctl_logical_ino_args args{};
    args.logical = place;
    args.size = kBuf;
    args.inodes = reinterpret_cast<std::uintptr_t>(refs);
    if (wholeExtent) args.flags = BTRFS_LOGICAL_INO_ARGS_IGNORE_OFFSET;
    std::memset(refs, 0, sizeof *refs);
    if (::ioctl(fd, BTRFS_IOC_LOGICAL_INO_V2, &args) != 0) return 0;
    thread_local std::vector<std::pair<std::uint64_t, std::uint64_t>> files;
    files.clear();
    // The numbers are read at byte offsets, whatever element type the headers give them,
    // and never past the buffer, whatever count the answer claims.
    const unsigned char* const vals =
        reinterpret_cast<const unsigned char*>(storage.get()) + offsetof(btrfs_data_container, val);
    const std::size_t room = (kBuf - offsetof(btrfs_data_container, val)) / 8;
    const auto val = [vals](std::size_t k) {
        std::uint64_t v = 0;
        std::memcpy(&v, vals + k * 8, sizeof v);
        return v;
    };
    const std::size_t count = std::min<std::size_t>(refs->elem_cnt, room);
    for (std::size_t k = 0; k + 2 < count; k += 3)
        files.emplace_back(val(k + 2), val(k));  // subvolume, inode
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    // More than the buffer holds: at least as many as it holds, and more.
    const std::size_t n = files.size() + (refs->elem_missed != 0 ? 1 : 0);
    return static_cast<std::uint32_t>(std::clamp<std::size_t>(n, 1, UINT32_MAX));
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
        // The extents are read at byte offsets from the end of the header, never past
        // the room given, whatever count the answer claims.
        const unsigned char* const at =
            reinterpret_cast<const unsigned char*>(buf.get()) + offsetof(fiemap, fm_extents);
        const unsigned mapped = std::min(map->fm_mapped_extents, kBatch);
        fiemap_extent e{};
        for (unsigned i = 0; i < mapped; ++i) {
            std::memcpy(&e, at + i * sizeof e, sizeof e);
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
        const std::uint64_t next = e.fe_logical + e.fe_length;
        if (next <= from) return true;  // no progress: nothing more to tell
        from = next;
    }
}

}  // namespace olvo
