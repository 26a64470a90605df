#include "platform/dirhandles.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/errortext.h"
#include "platform/mounts.h"

namespace olvo {

DirNode::DirNode(std::shared_ptr<DirHandles> handles, std::shared_ptr<const DirNode> parent,
                 std::string name, std::uint64_t dev, std::uint64_t ino, std::uint64_t mount)
    : name(std::move(name)),
      dev(dev),
      ino(ino),
      mount(mount),
      m_handles(std::move(handles)),
      m_parent(std::move(parent)) {}

DirNode::~DirNode() {
    m_handles->Forget(*this);
    // A chain of nodes thousands of levels deep must not end in as many nested
    // destructors: the ancestors this node alone holds go one after the other.
    std::shared_ptr<const DirNode> up = std::move(m_parent);
    while (up && up.use_count() == 1) {
        std::shared_ptr<const DirNode> next = std::move(up->m_parent);
        up.reset();
        up = std::move(next);
    }
}

int OpenChildDirectory(int parentFd, const char* name, std::string& reason) {
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A symbolic link (ELOOP) or a file (ENOTDIR) where the listing saw a directory.
        const int error = errno;
        reason = error == ELOOP || error == ENOTDIR ? kChangedDuringScan : ErrorText(error);
        errno = error;  // for the caller to tell a directory gone
    }
    return fd;
}

namespace {

// Opens a closed node again from its open parent: only while it is the same directory.
int Reopen(int parentFd, const DirNode& n, std::string& reason) {
    const int fd = OpenChildDirectory(parentFd, n.name.c_str(), reason);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        reason = ErrorText(errno);
    } else if (static_cast<std::uint64_t>(st.st_dev) == n.dev &&
               static_cast<std::uint64_t>(st.st_ino) == n.ino) {
        return fd;
    } else {
        reason = kChangedDuringScan;
    }
    ::close(fd);
    return -1;
}

}  // namespace

void DirHandles::Unlink(const DirNode& n) {
    if (!n.m_inLru) return;
    (n.m_newer ? n.m_newer->m_older : m_newest) = n.m_older;
    (n.m_older ? n.m_older->m_newer : m_oldest) = n.m_newer;
    n.m_newer = n.m_older = nullptr;
    n.m_inLru = false;
}

void DirHandles::Pin(const DirNode& n) {
    if (n.m_pins++ == 0) Unlink(n);
}

void DirHandles::Unpin(const DirNode& n) {
    if (--n.m_pins != 0 || n.m_base) return;
    n.m_older = m_newest;
    n.m_newer = nullptr;
    (m_newest ? m_newest->m_newer : m_oldest) = &n;
    m_newest = &n;
    n.m_inLru = true;
}

void DirHandles::CloseBeyondLimit() {
    while (m_open > kMaxOpen && m_oldest != nullptr) {
        const DirNode& n = *m_oldest;
        Unlink(n);
        ::close(n.m_fd);
        n.m_fd = -1;
        --m_open;
    }
}

int DirHandles::Acquire(const DirNode& node, std::string& reason) {
    const std::lock_guard lock(m_mutex);
    if (node.m_fd >= 0) {
        Pin(node);
        return node.m_fd;
    }
    // Open again from the nearest ancestor that is open (the base always is).
    std::vector<const DirNode*> closed;
    const DirNode* open = &node;
    for (; open != nullptr && open->m_fd < 0; open = open->Parent()) closed.push_back(open);
    if (open == nullptr) {
        reason = kChangedDuringScan;
        return -1;
    }
    Pin(*open);
    for (auto it = closed.rbegin(); it != closed.rend(); ++it) {
        const DirNode& n = **it;
        const int fd = Reopen(open->m_fd, n, reason);
        if (fd < 0) {
            Unpin(*open);
            CloseBeyondLimit();
            return -1;
        }
        n.m_fd = fd;
        n.m_held.store(true, std::memory_order_relaxed);
        ++m_open;
        Pin(n);
        Unpin(*open);
        open = &n;
    }
    CloseBeyondLimit();
    return node.m_fd;
}

void DirHandles::Release(const DirNode& node) {
    const std::lock_guard lock(m_mutex);
    Unpin(node);
    CloseBeyondLimit();
}

void DirHandles::Adopt(const DirNode& node, int fd, bool keep, bool base) {
    if (!keep && !base) {
        ::close(fd);
        return;
    }
    const std::lock_guard lock(m_mutex);
    node.m_fd = fd;
    node.m_held.store(true, std::memory_order_relaxed);
    ++m_open;
    node.m_base = base;
    node.m_pins = 1;
    Unpin(node);  // a base stays pinned
    CloseBeyondLimit();
}

void DirHandles::Forget(const DirNode& node) {
    // The last owner lets the node go: whatever another thread did to it before is seen
    // here (the owners' count orders it), and no one can give it a descriptor now.
    if (!node.m_held.load(std::memory_order_relaxed)) return;
    int fd = -1;
    {
        const std::lock_guard lock(m_mutex);
        if (node.m_fd < 0) return;
        Unlink(node);
        fd = std::exchange(node.m_fd, -1);
        --m_open;
    }
    ::close(fd);  // the node is gone: nobody else can reach the descriptor, and the
                  // others need not wait for the call
}

bool DirHandles::NoteMountParents(std::string_view base) {
    m_mountParents.clear();
    m_mountParentsKnown = false;
    if (base.empty() || base.find('\0') != std::string_view::npos) return false;
    // The mount table names mount points by their real paths.
    char* real = ::realpath(std::string(base).c_str(), nullptr);
    if (real == nullptr) return false;
    const std::string root = real;
    std::free(real);
    const std::vector<MountEntry> table = ReadMountTable();
    if (table.empty()) return false;
    const std::vector<std::string> below = MountsBelow(root, table);
    const std::set<std::string_view> points(below.begin(), below.end());
    const auto parentOf = [](std::string_view path) {
        return path.substr(0, std::max<std::size_t>(path.rfind('/'), 1));
    };
    for (const std::string& point : below) {
        // One below another mount point lies on another mount: the walk never gets there.
        bool nested = false;
        for (std::string_view up = parentOf(point); up.size() > root.size(); up = parentOf(up))
            if (points.count(up) != 0) nested = true;
        if (nested) continue;
        const std::string parent(parentOf(point));
        struct stat st {};
        if (::stat(parent.c_str(), &st) != 0) {
            // A parent no longer there holds nothing the walk can meet; one that cannot be
            // looked at leaves the whole table unknown.
            if (errno == ENOENT || errno == ENOTDIR) continue;
            m_mountParents.clear();
            return false;
        }
        m_mountParents.emplace(static_cast<std::uint64_t>(st.st_dev),
                               static_cast<std::uint64_t>(st.st_ino));
    }
    m_mountParentsKnown = true;
    return true;
}

void GrowDescriptorTable() {
    static std::once_flag once;
    std::call_once(once, [] {
        constexpr long kWanted = 2 * DirHandles::kMaxOpen + 256;
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
        const long highest =
            limit.rlim_cur == RLIM_INFINITY ? kWanted : std::min<long>(kWanted, limit.rlim_cur - 1);
        const int probe = ::open("/", O_PATH | O_CLOEXEC);
        if (probe < 0) return;
        // The table holds the lowest free descriptor at or above highest now: it stays
        // that big when it is closed.
        const int high = ::fcntl(probe, F_DUPFD_CLOEXEC, static_cast<int>(highest));
        if (high >= 0) ::close(high);
        ::close(probe);
    });
}

std::size_t DirHandles::OpenCount() {
    const std::lock_guard lock(m_mutex);
    return m_open;
}

void DirHandles::NoteFileSystem(std::uint64_t dev) {
    std::lock_guard lock(m_mutex);
    m_fileSystems.insert(dev);
}

bool DirHandles::CrossInto(std::uint64_t dev, std::uint64_t ino) {
    std::lock_guard lock(m_mutex);
    if (!m_crossMounts || !m_fileSystems.insert(dev).second) return false;
    m_crossed.emplace(dev, ino);
    return true;
}

bool DirHandles::Crossed(std::uint64_t dev, std::uint64_t ino) {
    std::lock_guard lock(m_mutex);
    return m_crossed.contains({dev, ino});
}

}  // namespace olvo
