#pragma once
// PosixLister: lists a directory with getdents64 and statx.
//
// The base is opened by its path (also when it is longer than PATH_MAX); every
// subdirectory is opened relative to its parent's descriptor, never through a
// symbolic link, and must be the directory the parent's listing saw (same device and
// inode): otherwise the listing fails with "changed during the scan". Descriptors are
// kept for the directories the walk may still enter below, within the bound that
// DirHandles sets.
//
// All names are read before any is stat'ed, and the stats are relative to the
// directory's descriptor. Attribute words follow docs/DESIGN.md: symbolic links are
// reparse points (never followed), a directory that is the root of another mount
// than its parent's (bind mounts included) is a mount point (directory + reparse
// point), FIFOs, sockets and devices are system entries, dot names are hidden, and a
// clear owner-write bit is read-only. A path holding a NUL names no directory.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dirhandles.h"
#include "platform/dirlister.h"

namespace olvo {

struct EntryStat;

class PosixLister final : public IDirLister {
public:
    // handles: shared by the listers of one walk; a new set when none is given.
    explicit PosixLister(std::shared_ptr<DirHandles> handles = nullptr);
    ~PosixLister() override;
    PosixLister(const PosixLister&) = delete;
    PosixLister& operator=(const PosixLister&) = delete;

    void List(std::string_view path, Listing& out) override;
    void ListChild(std::string_view path, const ChildRef& child, Listing& out) override;
    // A child of its own listings is opened from its parent's descriptor.
    [[nodiscard]] bool ListsChildrenByPath() const override { return false; }

    // Runs between reading the first batch of names and stat'ing them (tests use it to
    // make an entry vanish in that window).
    void SetAfterNamesHook(std::function<void()> hook) { m_afterNames = std::move(hook); }
    // Runs just before a subdirectory is opened from its parent, with its name (tests
    // use it to replace the directory in that window).
    void SetBeforeOpenHook(std::function<void(std::string_view)> hook) {
        m_beforeOpen = std::move(hook);
    }
    // Listings carry each entry's metadata (EntryMeta), for a dump of the tree.
    void SetExtended(bool on) { m_extended = on; }
    // A subdirectory holding a CACHEDIR.TAG that starts with the signature of a cache
    // is not listed: its listing is only marked (Listing::CacheTagged). The tag is
    // opened relative to the directory's descriptor, never through a link.
    void SetCacheTags(bool on) { m_cacheTags = on; }
    // A directory of many names is stat'ed by up to this many threads besides the
    // lister's own, started for it (0, the default: by the lister alone). The entries
    // come in the same order either way.
    void SetHelpers(unsigned n) { m_helpers = n; }
    // Listings carry the extents of each regular file on a file system that can share
    // them (platform/extents.h), read from the file opened relative to the directory,
    // never through a link, and checked to be the file the listing saw.
    void SetExtents(bool on) { m_extents = on; }
    // A subdirectory's entry is not stat'ed where the directory is listed but where it is
    // opened, where that tells the same (see ListOpen): only with the mount points known
    // (DirHandles::NoteMountParents), and not for a dump's listing, extents, or mounts
    // crossed.
    void SetStatDirsWhenOpened(bool on) { m_statDirsWhenOpened = on; }

private:
    // Lists the open directory fd, whose node is made from parent, name and its own
    // stat; takes the descriptor over. A subdirectory must have the inode ino.
    void ListOpen(int fd, std::shared_ptr<const DirNode> parent, std::string_view name,
                  Listing& out, std::uint64_t ino, bool statted = true);
    // Whether the file system of dirFd (on device dev) gives its names' inodes as its
    // stats give them: asked once a file system.
    bool TrustsNameInodes(int dirFd, std::uint64_t dev);

    // The entries of the open directory fd (whose stat is dirSt), a batch of names at a
    // time; or all names first, then their stats shared out among helper threads.
    // statWhenOpened: subdirectories are left for their opening (kStatWhenOpened).
    void ListInBatches(int fd, const EntryStat& dirSt, DirHandles& handles, Listing& out,
                       std::size_t& subdirs, bool statWhenOpened);
    void ListMany(int fd, const EntryStat& dirSt, DirHandles& handles, Listing& out,
                  std::size_t& subdirs, bool statWhenOpened);
    // Adds entry z, stat'ed as st; counts it in subdirs when the walk may enter it.
    void AddStatted(int fd, const char* z, std::string_view entry, std::uint32_t hidden,
                    const EntryStat& st, const EntryStat& dirSt, DirHandles& handles, Listing& out,
                    std::size_t& subdirs);

    // Whether the file system of the directory dirFd (on device dev) shares extents.
    bool SharesExtents(int dirFd, std::uint64_t dev);
    // Adds the extents of the regular file name in dirFd, when it is still the file
    // (meta.dev, ino) the listing saw.
    void ReadFileExtents(int dirFd, const char* name, const EntryMeta& meta, std::uint64_t ino,
                         Listing& out);
    // Adds the extents of the open file fd (inode ino, of blocks 512-byte blocks) to the
    // entry added last, with what btrfs tells root of them.
    // Tells the file as one whose extents could not be read: blocks of 512 bytes it takes.
    void AddUnreadExtents(std::int64_t blocks, Listing& out);
    void AddFileExtents(int fd, std::int64_t blocks, std::uint64_t ino, Listing& out);

    // Lists the regular file z of dirFd from the file opened (its stat and its extents):
    // false when it cannot be opened or is no regular file now (stat'ed by name then).
    bool ListOpenedFile(int dirFd, const char* z, std::string_view entry, std::uint32_t hidden,
                        Listing& out);
    // What btrfs tells root alone of m_fileExtents: the bytes each compressed extent takes
    // on the device, and how many files hold each shared one.
    void AddRootFacts(int fd, std::uint64_t ino);

    std::shared_ptr<DirHandles> m_handles;
    std::unique_ptr<char[]> m_buffer;  // getdents64 buffer, once it is needed
    std::string m_pathZ;               // a path or name with its terminating NUL
    std::function<void()> m_afterNames;
    std::function<void(std::string_view)> m_beforeOpen;
    bool m_extended = false;
    bool m_cacheTags = false;
    bool m_extents = false;
    bool m_statDirsWhenOpened = false;
    unsigned m_helpers = 0;
    std::uint64_t m_namesDev = ~std::uint64_t{0};  // TrustsNameInodes' last answer
    bool m_namesTrusted = false;
    // Whether the file system of the directory being listed shares extents: asked once
    // a file system.
    std::uint64_t m_sharingDev = ~std::uint64_t{0};
    bool m_sharing = false;
    std::uint64_t m_space = 0;
    bool m_btrfs = false;
    std::vector<FileExtent> m_fileExtents;
};

// Forgets what btrfs told of shared extents' holders (a new walk asks again: files may
// have changed since).
void ForgetExtentHolders();

// Opens a directory for reading, also when its path is longer than PATH_MAX.
// Returns a descriptor, or -1 with errno set.
int OpenDirectory(const std::string& path);

}  // namespace olvo
