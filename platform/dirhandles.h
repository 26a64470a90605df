#pragma once
// DirHandles: the open directories of a walk, so that each subdirectory is opened
// relative to its parent and never through its path.
//
// Every directory the POSIX lister lists becomes a DirNode: its parent's node, its
// name there, its device, inode and mount, and an open descriptor while one is held.
// Descriptors are scarce (a walk thousands of levels deep must not run out of them):
// at most kMaxOpen are held at once, and beyond that the least recently used is
// closed (the base's never). A node whose descriptor was closed is opened again from
// its parent exactly as it was opened the first time: relative to the parent, never
// through a symbolic link, and only when it is still the same directory (device and
// inode); its parent is opened again first when needed.
//
// A node lives as long as a listing or a child's node holds it; when it goes, its
// descriptor is closed. One instance is shared by all the listers of a walk (the
// walk's own and the read-ahead workers'); it is thread-safe.
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/dirlister.h"
#include "platform/spinmutex.h"

namespace olvo {

class DirHandles;

class DirNode final : public DirToken {
public:
    DirNode(std::shared_ptr<DirHandles> handles, std::shared_ptr<const DirNode> parent,
            std::string name, std::uint64_t dev, std::uint64_t ino, std::uint64_t mount);
    ~DirNode() override;
    DirNode(const DirNode&) = delete;
    DirNode& operator=(const DirNode&) = delete;

    [[nodiscard]] const DirNode* Parent() const { return m_parent.get(); }
    // The set this node's descriptor belongs to.
    [[nodiscard]] const std::shared_ptr<DirHandles>& Handles() const { return m_handles; }
    const std::string name;  // in the parent; the base: its path
    const std::uint64_t dev;
    const std::uint64_t ino;
    const std::uint64_t mount;  // mount id, or the device where the system has none

private:
    friend class DirHandles;
    std::shared_ptr<DirHandles> m_handles;
    mutable std::shared_ptr<const DirNode> m_parent;  // moved out only when the node goes
    // Guarded by the handles' mutex.
    mutable int m_fd = -1;
    mutable int m_pins = 0;        // users of m_fd right now; pinned nodes are never closed
    mutable bool m_base = false;   // held open for the whole walk
    mutable bool m_inLru = false;  // open and unpinned: may be closed when room is needed
    // Whether it ever held a descriptor: one that never did goes without the mutex.
    mutable std::atomic<bool> m_held{false};
    mutable const DirNode* m_newer = nullptr;
    mutable const DirNode* m_older = nullptr;
};

class DirHandles {
public:
    static constexpr std::size_t kMaxOpen = 256;

    // The descriptor of node, opened again when it was closed; it stays open until
    // Release. -1 when the directory cannot be reached again: reason says why.
    int Acquire(const DirNode& node, std::string& reason);
    void Release(const DirNode& node);
    // Gives node its descriptor, fresh from the lister. keep false closes it at once
    // (a directory with no subdirectory to enter needs none); base holds it open for
    // the whole walk.
    void Adopt(const DirNode& node, int fd, bool keep, bool base);
    // Descriptors held right now.
    [[nodiscard]] std::size_t OpenCount();

    // Mount points. Off (the default), a walk never leaves the base's mount: a mount
    // point is listed as a directory not to enter. On, the listers list one as a
    // directory to enter when CrossInto lets it in: a file system the walk has not met
    // yet (so a bind mount of a directory already walked, or a second mount of a file
    // system, is not walked twice). Set before the walk starts.
    void SetCrossMounts(bool on) { m_crossMounts = on; }
    [[nodiscard]] bool CrossMounts() const { return m_crossMounts; }
    // The file system of a directory the walk lists (the base's, noted first).
    void NoteFileSystem(std::uint64_t dev);
    // Whether the mount point whose root is (dev, ino) is entered; remembers it.
    bool CrossInto(std::uint64_t dev, std::uint64_t ino);
    // Whether a directory found on another mount than its parent is a root CrossInto
    // let in (anything else there was mounted or replaced since it was listed).
    [[nodiscard]] bool Crossed(std::uint64_t dev, std::uint64_t ino);

    // The directories below base that hold a mount point as the walk starts (device and
    // inode, each parent of a mount point in the mount table, stat'ed): a lister stats
    // their subdirectories by name, without opening them, so that a mount point there
    // (an automount trap among them) is known as one without being entered. Only the
    // mount points on base's own mount are looked at (the walk enters no other), so no
    // path is looked up that the walk would not list. False, and nothing known, when base,
    // the table or a parent cannot be read. Before the walk starts.
    bool NoteMountParents(std::string_view base);
    // Whether the directory (dev, ino) held a mount point: true when that is not known.
    [[nodiscard]] bool MayHoldMountPoint(std::uint64_t dev, std::uint64_t ino) const {
        return !m_mountParentsKnown || m_mountParents.count({dev, ino}) != 0;
    }

private:
    friend class DirNode;
    void Forget(const DirNode& node);
    void Pin(const DirNode& node);
    void Unpin(const DirNode& node);
    void Unlink(const DirNode& node);
    void CloseBeyondLimit();

    SpinMutex m_mutex;
    bool m_crossMounts = false;
    std::set<std::uint64_t> m_fileSystems;                        // met by the walk
    std::set<std::pair<std::uint64_t, std::uint64_t>> m_crossed;  // roots let in
    bool m_mountParentsKnown = false;
    std::set<std::pair<std::uint64_t, std::uint64_t>> m_mountParents;  // fixed once known
    const DirNode* m_newest = nullptr;  // the unpinned open nodes, newest first
    const DirNode* m_oldest = nullptr;
    std::size_t m_open = 0;
};

// Grows this process's table of descriptors, once, to hold the kMaxOpen directories of a
// walk and what its threads open beside them. A table that grows while threads run
// makes every thread's next open wait until all of them have let the old table go
// (milliseconds each time, for all the threads at once); grown before the threads
// start, it never grows during the walk. Within the process's limit of descriptors.
void GrowDescriptorTable();

// The text a directory gets when it was replaced during the scan.
inline constexpr const char* kChangedDuringScan = "changed during the scan";

// Opens name in the directory parentFd as a directory, never through a symbolic link;
// a name that is no longer a directory sets reason to kChangedDuringScan. Whether it
// is the directory expected is for the caller to check with its own stat. Returns the
// descriptor, or -1 with errno as the open left it.
int OpenChildDirectory(int parentFd, const char* name, std::string& reason);

}  // namespace olvo
