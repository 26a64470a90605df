#include "engine/copies.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/filestats.h"
#include "platform/dirhandles.h"
#include "platform/extents.h"
#include "platform/filecontent.h"
#include "platform/mounts.h"
#include "platform/readaheadlister.h"

namespace olvo {
namespace {

// A file of a size another has, as it goes through the steps.
// 48 bytes: there is one for nearly every file in a tree of copies.
struct Candidate {
    std::int64_t size = 0;
    std::uint64_t ino = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    NodeId row = kNoNode;
    NodeId dir = kNoNode;
    std::uint32_t nlink = 1;
    std::uint16_t device = 0;  // its file system: the devices' index
    std::uint8_t source = 0;   // the tree of row and dir: the sources' index
    bool out = false;          // left out (a trouble), or not looked at (stopped)
};
static_assert(sizeof(Candidate) == 48);

constexpr const char* kChangedSinceScan = "it changed since the scan";
constexpr const char* kChangedWhileRead = "it changed while it was read";

// The directories of the files a thread reads, each opened from its parent (the
// top-level row's from its path) and kept open for the next file: most often in the
// same directory or near it, but anywhere when files go in the order of their places
// on a disk. At most capacity are held; then all are let go, and opened again as
// needed.
class DirCursor {
public:
    explicit DirCursor(std::size_t capacity) : m_capacity(std::max<std::size_t>(capacity, 8)) {}
    ~DirCursor() { Clear(); }
    DirCursor(const DirCursor&) = delete;
    DirCursor& operator=(const DirCursor&) = delete;

    // The descriptor of directory row dir of tree; -1 with reason.
    int Enter(const ResultTree& tree, NodeId dir, std::string& reason) {
        if (m_tree != &tree) {
            Clear();
            m_tree = &tree;
        }
        if (const auto it = m_open.find(dir); it != m_open.end()) return it->second;
        // The way up to the nearest directory held, or to the top.
        m_chain.clear();
        int fd = -1;
        for (NodeId d = dir; d != kNoNode; d = tree.Parent(d)) {
            if (const auto it = m_open.find(d); it != m_open.end()) {
                fd = it->second;
                break;
            }
            m_chain.push_back(d);
        }
        if (m_open.size() + m_chain.size() > m_capacity) {
            Clear();
            m_tree = &tree;
            fd = -1;
            m_chain.clear();
            for (NodeId d = dir; d != kNoNode; d = tree.Parent(d)) m_chain.push_back(d);
        }
        for (auto d = m_chain.rbegin(); d != m_chain.rend(); ++d) {
            if (fd < 0) {
                // The top-level row's path, as the scan opened it.
                fd = OpenDirectory(tree.FullPath(*d), reason);
                if (fd < 0) reason = "its top directory cannot be opened: " + reason;
            } else {
                m_name.assign(tree.Name(*d));
                fd = OpenChildDirectory(fd, m_name.c_str(), reason);
                if (fd < 0) reason = "its directory cannot be opened: " + reason;
            }
            if (fd < 0) return -1;
            m_open.emplace(*d, fd);
        }
        return fd;
    }

private:
    void Clear() {
        for (const auto& [dir, fd] : m_open) CloseFile(fd);
        m_open.clear();
    }

    const std::size_t m_capacity;
    const ResultTree* m_tree = nullptr;
    std::unordered_map<NodeId, int> m_open;
    std::vector<NodeId> m_chain;
    std::string m_name;
};

// What the threads of one step share.
struct StepState {
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> files{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable finished;
    unsigned running = 0;
    std::vector<CopyTrouble> troubles;
    std::vector<std::ptrdiff_t> troubleRows;  // the candidates' indices
};

class Finder {
public:
    Finder(const CopyOptions& options, CopiesHost& host) : m_options(options), m_host(host) {
        m_threads = options.jobs != 0 ? options.jobs : kCachedJobs;
        // Descriptors for the readers' directories: what the process may open, but a
        // margin for everything else.
        const std::size_t allowed = DescriptorsAllowed();
        m_dirsHeld = allowed > 256 ? std::min<std::size_t>(allowed - 192, 16384) : 64;
    }

    CopiesFound Run(std::span<const CopySource> sources);

private:
    // Runs work(index, cursor, state) for each of items on the threads, those before
    // sequentialEnd on the first alone and in their order, and tells the host.
    template <class Work>
    void Step(const char* name, std::span<const std::uint32_t> items, std::size_t sequentialEnd,
              std::uint64_t bytesOf, Work&& work);
    void Trouble(StepState& s, const Candidate& c, std::string reason, bool changed) {
        std::lock_guard lock(s.mutex);
        s.troubleRows.push_back(&c - m_files.data());
        s.troubles.push_back(CopyTrouble{{}, std::move(reason), changed});
    }
    bool Stopped() const { return m_stopped; }
    [[nodiscard]] std::uint64_t Dev(const Candidate& c) const { return m_devices[c.device]; }
    // What c's stat said when it was looked at again.
    [[nodiscard]] FileFacts FactsOf(const Candidate& c) const {
        FileFacts f;
        f.dev = Dev(c);
        f.ino = c.ino;
        f.size = c.size;
        f.mtimeNs = c.mtimeNs;
        f.ctimeNs = c.ctimeNs;
        return f;
    }
    // The index of device dev among those met (taken in the first step alone). False
    // beyond 65,536 of them.
    bool DeviceIndex(std::uint64_t dev, std::uint16_t& index);

    void Collect(std::span<const CopySource> sources);
    const ResultTree& TreeOf(const Candidate& c) const { return *m_trees[c.source]; }
    // The descriptor of c's directory, in cursor.
    int EnterDir(DirCursor& cursor, const Candidate& c, std::string& reason) const {
        return cursor.Enter(TreeOf(c), c.dir, reason);
    }
    std::string NameOf(const Candidate& c) const { return std::string(TreeOf(c).Name(c.row)); }
    // c opened for reading, in its directory from cursor; -1 with reason (and errno).
    int OpenCandidate(DirCursor& cursor, const Candidate& c, FileFacts& facts,
                      std::string& reason) const {
        const int dirFd = EnterDir(cursor, c, reason);
        return dirFd < 0 ? -1 : OpenRegularFile(dirFd, NameOf(c).c_str(), facts, reason);
    }
    void LookAgain();
    // Finds the files seen through two mounts: each is given the device it shows.
    void MatchViews();
    // The file system whose inode c is: its own, or the one it shows.
    [[nodiscard]] std::uint16_t Holder(std::uint32_t i) const {
        return m_shownFrom.empty() ? m_files[i].device : m_shownFrom[i];
    }
    [[nodiscard]] bool SameInode(std::uint32_t a, std::uint32_t b) const {
        return Holder(a) == Holder(b) && m_files[a].ino == m_files[b].ino;
    }
    // Items of m_files (their indices) in runs of one size and one key, each run of
    // two or more inodes; the others dropped.
    std::vector<std::uint32_t> Keep(std::vector<std::uint32_t> items,
                                    const std::vector<ContentHash>* keys);
    void HashEndsOf(std::vector<std::uint32_t>& items);
    void HashWholeOf(std::vector<std::uint32_t>& items);
    // The extents of each file on a file system that shares them, when every one is
    // shared: those of two copies are then compared.
    void ReadSharedExtents(const std::vector<std::uint32_t>& items);
    [[nodiscard]] bool SameData(std::uint32_t a, std::uint32_t b) const;
    // Only the records of items stay, numbered anew (items become 0, 1, ...).
    void KeepOnly(std::vector<std::uint32_t>& items);
    void MakeGroups(const std::vector<std::uint32_t>& items);
    std::vector<std::uint32_t> ReadOrder(std::vector<std::uint32_t> items,
                                         std::size_t& sequentialEnd);
    bool Rotating(std::uint64_t dev);
    // Whether files of items (in the order of their rows) are to be read from the disk:
    // not in memory already.
    bool OnDiskStill(std::span<const std::uint32_t> items);

    std::vector<const ResultTree*> m_trees;
    const CopyOptions& m_options;
    CopiesHost& m_host;
    unsigned m_threads;
    std::size_t m_dirsHeld;  // by all threads of a step together
    bool m_stopped = false;
    std::vector<Candidate> m_files;
    std::vector<ContentHash> m_hash;      // by index of m_files, once hashed
    std::vector<std::uint8_t> m_whole;    // m_hash is of the whole file
    std::vector<std::uint32_t> m_linkOf;  // the first index of the same inode, or itself
    // By index of m_files, when some file is seen through two mounts: the device whose
    // file it shows (its own otherwise); empty when no file is.
    std::vector<std::uint16_t> m_shownFrom;
    std::vector<std::pair<std::ptrdiff_t, CopyTrouble>> m_troubles;  // by candidate
    struct SharedBytes {
        std::uint64_t space;
        std::vector<FileExtent> extents;
    };
    std::map<std::uint32_t, SharedBytes> m_extents;  // by index of m_files
    std::vector<std::int64_t> m_occupied;            // by index of m_files: on the device
    std::vector<std::uint64_t> m_devices;            // the file systems of the candidates
    std::mutex m_devicesMutex;
    std::vector<std::uint64_t> m_place;  // by index of m_files: where it starts on a disk
    std::mutex m_rotatingMutex;
    std::map<std::uint64_t, bool> m_rotating;
    CopiesFound m_found;
};

bool Finder::DeviceIndex(std::uint64_t dev, std::uint16_t& index) {
    std::lock_guard lock(m_devicesMutex);
    const auto it = std::find(m_devices.begin(), m_devices.end(), dev);
    if (it != m_devices.end()) {
        index = static_cast<std::uint16_t>(it - m_devices.begin());
        return true;
    }
    if (m_devices.size() > UINT16_MAX) return false;
    index = static_cast<std::uint16_t>(m_devices.size());
    m_devices.push_back(dev);
    return true;
}

bool Finder::Rotating(std::uint64_t dev) {
    std::lock_guard lock(m_rotatingMutex);
    const auto it = m_rotating.find(dev);
    if (it != m_rotating.end()) return it->second;
    return m_rotating[dev] = OnRotatingDisk(dev);
}

template <class Work>
void Finder::Step(const char* name, std::span<const std::uint32_t> items, std::size_t sequentialEnd,
                  std::uint64_t bytesOf, Work&& work) {
    if (items.empty() || m_stopped) return;
    StepState s;
    s.next = sequentialEnd;
    const unsigned threads = static_cast<unsigned>(
        std::min<std::size_t>(m_threads, std::max<std::size_t>(1, items.size() / 8)));
    const auto run = [&](bool first) {
        DirCursor cursor(m_dirsHeld / threads);
        if (first)
            for (std::size_t i = 0; i < sequentialEnd && !s.stop.load(std::memory_order_relaxed);
                 ++i) {
                work(items[i], cursor, s);
                s.files.fetch_add(1, std::memory_order_relaxed);
            }
        constexpr std::size_t kBatch = 16;
        for (;;) {
            if (s.stop.load(std::memory_order_relaxed)) break;
            const std::size_t from = s.next.fetch_add(kBatch, std::memory_order_relaxed);
            if (from >= items.size()) break;
            const std::size_t to = std::min(items.size(), from + kBatch);
            for (std::size_t i = from; i < to && !s.stop.load(std::memory_order_relaxed); ++i) {
                work(items[i], cursor, s);
                s.files.fetch_add(1, std::memory_order_relaxed);
            }
        }
        std::lock_guard lock(s.mutex);
        if (--s.running == 0) s.finished.notify_all();
    };
    const auto tell = [&] {
        m_host.Progress(CopiesProgress{name, s.files.load(std::memory_order_relaxed), items.size(),
                                       s.bytes.load(std::memory_order_relaxed), bytesOf});
        if (!s.stop.load(std::memory_order_relaxed) && m_host.StopRequested()) s.stop = true;
    };
    tell();  // before a file is read: the host sees each step begin
    s.running = threads;
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(run, t == 0);
    {
        std::unique_lock lock(s.mutex);
        while (s.running != 0) {
            if (s.finished.wait_for(lock, std::chrono::milliseconds(100),
                                    [&] { return s.running == 0; }))
                break;
            lock.unlock();
            tell();
            lock.lock();
        }
    }
    for (std::thread& t : pool) t.join();
    tell();
    m_found.bytesRead += s.bytes.load();
    if (s.stop) m_stopped = true;
    for (std::size_t i = 0; i < s.troubles.size(); ++i)
        m_troubles.emplace_back(s.troubleRows[i], std::move(s.troubles[i]));
}

void Finder::Collect(std::span<const CopySource> sources) {
    const std::int64_t least = std::max<std::int64_t>(1, m_options.minSize);
    for (const CopySource& from : sources) {
        const auto known = std::find(m_trees.begin(), m_trees.end(), from.tree);
        if (known == m_trees.end() && m_trees.size() <= UINT8_MAX) m_trees.push_back(from.tree);
    }
    // Calls file(tree, its index, row, dir) for each file row of the sources: a row
    // below another of them counts with it, a row given twice once.
    const auto each = [&](const auto& file) {
        for (std::size_t t = 0; t < m_trees.size(); ++t) {
            const ResultTree& tree = *m_trees[t];
            std::unordered_set<NodeId> asked, counted;
            for (const CopySource& from : sources)
                if (from.tree == &tree) asked.insert(from.row);
            for (const CopySource& from : sources) {
                if (from.tree != &tree) continue;
                bool below = false;
                for (NodeId p = tree.Parent(from.row); p != kNoNode && !below; p = tree.Parent(p))
                    below = asked.count(p) != 0;
                if (below || !counted.insert(from.row).second) continue;
                ForEachFileWithDir(tree, from.row, [&](NodeId row, NodeId dir) {
                    file(tree, static_cast<std::uint8_t>(t), row, dir);
                });
            }
        }
    };
    // The sizes two files have, from the rows when they are the files' lengths: then
    // only those files are candidates, and their records are made once, at their size.
    std::vector<std::int64_t> twice;
    if (m_options.rowSizesExact) {
        each([&](const ResultTree& tree, std::uint8_t, NodeId row, NodeId) {
            if (const std::int64_t size = tree.Size(row); size >= least) twice.push_back(size);
        });
        std::sort(twice.begin(), twice.end());
        std::size_t kept = 0, count = 0;
        for (std::size_t i = 0; i < twice.size();) {
            std::size_t j = i + 1;
            while (j < twice.size() && twice[j] == twice[i]) ++j;
            if (j - i > 1) {
                twice[kept++] = twice[i];
                count += j - i;
            }
            i = j;
        }
        twice.resize(kept);
        twice.shrink_to_fit();
        m_files.reserve(count);
    }
    each([&](const ResultTree& tree, std::uint8_t t, NodeId row, NodeId dir) {
        const std::int64_t size = tree.Size(row);
        if (m_options.rowSizesExact && !std::binary_search(twice.begin(), twice.end(), size))
            return;
        Candidate c;
        c.size = size;
        c.row = row;
        c.dir = dir;
        c.source = t;
        m_files.push_back(c);
    });
}

void Finder::LookAgain() {
    std::vector<std::uint32_t> items(m_files.size());
    for (std::uint32_t i = 0; i < items.size(); ++i) items[i] = i;
    const std::int64_t least = std::max<std::int64_t>(1, m_options.minSize);
    Step("looking at", items, 0, 0, [&](std::uint32_t i, DirCursor& cursor, StepState& s) {
        Candidate& c = m_files[i];
        c.out = true;
        std::string reason;
        const int dirFd = EnterDir(cursor, c, reason);
        if (dirFd < 0) return Trouble(s, c, reason, false);
        const std::string name = NameOf(c);
        FileFacts f;
        if (!StatEntry(dirFd, name.c_str(), f, reason)) {
            if (errno == ENOENT) return Trouble(s, c, "it is gone since the scan", true);
            return Trouble(s, c, reason, false);
        }
        const std::int64_t rowTime = TreeOf(c).Time(c.row);
        if (!f.regular || (m_options.rowSizesExact && f.size != c.size) ||
            (rowTime != kNoTime && rowTime != ResultTree::KeptTime(f.mtime)))
            return Trouble(s, c, kChangedSinceScan, true);
        c.size = f.size;
        if (!DeviceIndex(f.dev, c.device)) return Trouble(s, c, "too many file systems", false);
        c.ino = f.ino;
        c.nlink = static_cast<std::uint32_t>(std::min<std::uint64_t>(f.nlink, UINT32_MAX));
        c.mtimeNs = f.mtimeNs;
        c.ctimeNs = f.ctimeNs;
        if (f.size < least) return;  // rows in other units: now known too small
        c.out = false;
    });
}

void Finder::MatchViews() {
    // Files seen through two mounts are met only where devices differ.
    if (m_devices.size() < 2) return;
    const std::vector<MountEntry> mounts = ReadMountTable();
    std::map<std::pair<std::uint16_t, std::uint16_t>, bool> pairs;
    const auto mayShow = [&](std::uint16_t a, std::uint16_t b) {
        const auto [at, made] = pairs.emplace(std::pair(std::min(a, b), std::max(a, b)), false);
        if (made) at->second = MayShowOneFile(m_devices[a], m_devices[b], mounts);
        return at->second;
    };
    // A device of a kind that shows others' files is never the holder where another is.
    std::vector<std::uint8_t> shows(m_devices.size(), 0);
    for (std::size_t d = 0; d < m_devices.size(); ++d)
        for (const MountEntry& e : mounts)
            if (e.dev == m_devices[d]) {
                shows[d] = ShowsFilesOfOthers(e.type) ? 1 : 0;
                break;
            }
    bool any = m_devices.size() > 64;  // else told below, before any file is sorted
    for (std::uint16_t a = 0; !any && a < m_devices.size(); ++a)
        for (std::uint16_t b = a + 1; !any && b < m_devices.size(); ++b) any = mayShow(a, b);
    if (!any) return;
    // Files of one inode number, length and times, by device: each of a group is held
    // by the first device of the group that it may show (or by its own).
    std::vector<std::uint32_t> order;
    for (std::uint32_t i = 0; i < m_files.size(); ++i)
        if (!m_files[i].out) order.push_back(i);
    const auto file = [&](std::uint32_t i) {
        const Candidate& c = m_files[i];
        return std::tuple(c.ino, c.size, c.mtimeNs, c.ctimeNs);
    };
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return std::pair(file(a), m_files[a].device) < std::pair(file(b), m_files[b].device);
    });
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i + 1;
        while (j < order.size() && file(order[j]) == file(order[i])) ++j;
        for (std::size_t k = i; k < j; ++k) {
            const std::uint16_t own = m_files[order[k]].device;
            // Its holder: among itself and the devices it may show, one that holds files
            // of its own first, then the least (they are in order).
            std::uint16_t holder = own;
            for (std::size_t h = i; h < j; ++h) {
                const std::uint16_t other = m_files[order[h]].device;
                if (other == own || !mayShow(own, other)) continue;
                const auto rank = [&](std::uint16_t d) { return std::pair(shows[d], d); };
                if (rank(other) < rank(holder)) holder = other;
            }
            if (holder == own) continue;
            if (m_shownFrom.empty()) {
                m_shownFrom.resize(m_files.size());
                for (std::uint32_t c = 0; c < m_files.size(); ++c)
                    m_shownFrom[c] = m_files[c].device;
            }
            m_shownFrom[order[k]] = holder;
        }
        i = j;
    }
}

std::vector<std::uint32_t> Finder::Keep(std::vector<std::uint32_t> items,
                                        const std::vector<ContentHash>* keys) {
    std::erase_if(items, [&](std::uint32_t i) { return m_files[i].out; });
    const auto key = [&](std::uint32_t i) { return keys ? (*keys)[i] : ContentHash{}; };
    std::sort(items.begin(), items.end(), [&](std::uint32_t a, std::uint32_t b) {
        const Candidate& x = m_files[a];
        const Candidate& y = m_files[b];
        if (x.size != y.size) return x.size < y.size;
        const ContentHash kx = key(a), ky = key(b);
        if (kx.high != ky.high) return kx.high < ky.high;
        if (kx.low != ky.low) return kx.low < ky.low;
        return a < b;
    });
    std::vector<std::uint32_t> kept;
    for (std::size_t i = 0; i < items.size();) {
        std::size_t j = i + 1;
        while (j < items.size() && m_files[items[j]].size == m_files[items[i]].size &&
               key(items[j]) == key(items[i]))
            ++j;
        // Two inodes at least: a path of another than the first's.
        const std::uint32_t first = items[i];
        const bool copies = std::any_of(items.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                        items.begin() + static_cast<std::ptrdiff_t>(j),
                                        [&](std::uint32_t k) { return !SameInode(k, first); });
        if (copies)
            kept.insert(kept.end(), items.begin() + static_cast<std::ptrdiff_t>(i),
                        items.begin() + static_cast<std::ptrdiff_t>(j));
        i = j;
    }
    return kept;
}

bool Finder::OnDiskStill(std::span<const std::uint32_t> items) {
    // A sample across them: are their first bytes in memory already?
    constexpr std::size_t kSample = 64;
    const std::size_t step = std::max<std::size_t>(1, items.size() / kSample);
    std::size_t asked = 0, cached = 0;
    DirCursor cursor(8);
    for (std::size_t k = 0; k < items.size(); k += step) {
        const Candidate& c = m_files[items[k]];
        std::string reason;
        FileFacts f;
        const int fd = OpenCandidate(cursor, c, f, reason);
        if (fd < 0) continue;
        ++asked;
        cached += InMemory(fd) ? 1 : 0;
        CloseFile(fd);
    }
    return cached * 8 < asked * 7;
}

std::vector<std::uint32_t> Finder::ReadOrder(std::vector<std::uint32_t> items,
                                             std::size_t& sequentialEnd) {
    // Files on a rotating disk first, by their places on it, when they must be read
    // from it; the rest (and those in memory already) as the rows go.
    const auto rotating = [&](std::uint32_t i) { return Rotating(Dev(m_files[i])); };
    std::stable_partition(items.begin(), items.end(), rotating);
    sequentialEnd = static_cast<std::size_t>(std::count_if(items.begin(), items.end(), rotating));
    const auto byDir = [&](std::uint32_t a, std::uint32_t b) {
        return m_files[a].dir != m_files[b].dir ? m_files[a].dir < m_files[b].dir : a < b;
    };
    std::span<std::uint32_t> onDisk(items.data(), sequentialEnd);
    std::sort(onDisk.begin(), onDisk.end(), byDir);
    if (sequentialEnd != 0 && !m_stopped && OnDiskStill(onDisk)) {
        m_place.assign(m_files.size(), UINT64_MAX);
        Step("placing", onDisk, 0, 0, [&](std::uint32_t i, DirCursor& cursor, StepState&) {
            Candidate& c = m_files[i];
            std::string reason;
            FileFacts f;
            const int fd = OpenCandidate(cursor, c, f, reason);
            m_place[i] = fd < 0 ? UINT64_MAX : FirstPlace(fd);
            CloseFile(fd);
        });
        std::stable_sort(onDisk.begin(), onDisk.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return m_place[a] < m_place[b]; });
        m_place = {};
    } else {
        sequentialEnd = 0;
    }
    std::sort(items.begin() + static_cast<std::ptrdiff_t>(sequentialEnd), items.end(), byDir);
    return items;
}

void Finder::HashEndsOf(std::vector<std::uint32_t>& items) {
    // One inode is read once: its other paths take its hash.
    std::sort(items.begin(), items.end(), [&](std::uint32_t a, std::uint32_t b) {
        const Candidate& x = m_files[a];
        const Candidate& y = m_files[b];
        return Holder(a) != Holder(b) ? Holder(a) < Holder(b)
               : x.ino != y.ino       ? x.ino < y.ino
                                      : a < b;
    });
    m_linkOf.assign(m_files.size(), 0);
    std::vector<std::uint32_t> read;
    std::uint64_t bytesOf = 0;
    for (std::size_t k = 0; k < items.size(); ++k) {
        const std::uint32_t i = items[k];
        if (k > 0 && SameInode(items[k - 1], i)) {
            m_linkOf[i] = m_linkOf[items[k - 1]];
            continue;
        }
        m_linkOf[i] = i;
        read.push_back(i);
        bytesOf += static_cast<std::uint64_t>(std::min<std::int64_t>(
            m_files[i].size, 2 * static_cast<std::int64_t>(m_options.endBlock)));
    }
    std::size_t sequentialEnd = 0;
    read = ReadOrder(std::move(read), sequentialEnd);
    m_hash.assign(m_files.size(), ContentHash{});
    m_whole.assign(m_files.size(), 0);
    std::vector<std::uint8_t> done(m_files.size(), 0);
    Step("hashing", read, sequentialEnd, bytesOf,
         [&](std::uint32_t i, DirCursor& cursor, StepState& s) {
             Candidate& c = m_files[i];
             std::string reason;
             FileFacts before, after;
             const int fd = OpenCandidate(cursor, c, before, reason);
             if (fd < 0) {
                 c.out = true;
                 return Trouble(s, c, errno == ENOENT ? "it is gone since the scan" : reason,
                                errno == ENOENT);
             }
             std::uint64_t got = 0;
             const ReadEnd end = HashEnds(fd, c.size, m_options.endBlock, m_hash[i], got, reason);
             s.bytes.fetch_add(got, std::memory_order_relaxed);
             const bool whole = c.size <= 2 * static_cast<std::int64_t>(m_options.endBlock);
             const bool stable = !whole || (StatFile(fd, after) && after.Unchanged(before));
             CloseFile(fd);
             c.out = true;
             if (!before.Unchanged(FactsOf(c))) return Trouble(s, c, kChangedWhileRead, true);
             if (end == ReadEnd::Failed) return Trouble(s, c, reason, false);
             if (end != ReadEnd::Done || !stable) return Trouble(s, c, kChangedWhileRead, true);
             c.out = false;
             m_whole[i] = whole ? 1 : 0;
             done[i] = 1;
         });
    m_found.hashed += read.size();
    // Links take their inode's outcome; what was not reached (stopped) is left out.
    for (const std::uint32_t i : items) {
        const std::uint32_t first = m_linkOf[i];
        m_files[i].out = !done[first];
        m_hash[i] = m_hash[first];
        m_whole[i] = m_whole[first];
    }
}

void Finder::HashWholeOf(std::vector<std::uint32_t>& items) {
    std::vector<std::uint32_t> read;
    std::uint64_t bytesOf = 0;
    for (const std::uint32_t i : items)
        if (m_linkOf[i] == i && !m_whole[i]) {
            read.push_back(i);
            bytesOf += static_cast<std::uint64_t>(m_files[i].size);
        }
    std::size_t sequentialEnd = 0;
    read = ReadOrder(std::move(read), sequentialEnd);
    // 1: read in this step, 2: read whole.
    std::vector<std::uint8_t> done(m_files.size(), 0);
    for (const std::uint32_t i : read) done[i] = 1;
    Step("reading", read, sequentialEnd, bytesOf,
         [&](std::uint32_t i, DirCursor& cursor, StepState& s) {
             Candidate& c = m_files[i];
             c.out = true;
             std::string reason;
             FileFacts before, after;
             const int fd = OpenCandidate(cursor, c, before, reason);
             if (fd < 0) return Trouble(s, c, reason, false);
             ContentHash hash;
             const ReadEnd end = HashWhole(fd, c.size, hash, s.bytes, &s.stop, reason);
             const bool stable = StatFile(fd, after) && after.Unchanged(before);
             CloseFile(fd);
             if (end == ReadEnd::Stopped) return;
             if (!before.Unchanged(FactsOf(c))) return Trouble(s, c, kChangedWhileRead, true);
             if (end == ReadEnd::Failed) return Trouble(s, c, reason, false);
             if (end != ReadEnd::Done || !stable) return Trouble(s, c, kChangedWhileRead, true);
             c.out = false;
             m_hash[i] = hash;
             done[i] = 2;
         });
    // Links take their inode's outcome; a small file was read whole before.
    for (const std::uint32_t i : items) {
        const std::uint32_t first = m_linkOf[i];
        if (done[first] == 0) continue;
        m_files[i].out = done[first] != 2;
        m_hash[i] = m_hash[first];
    }
}

void Finder::MakeGroups(const std::vector<std::uint32_t>& items) {
    // items come in runs of one size and hash, links of one inode among them; each
    // list is made at its size, for there may be many.
    const auto runEnd = [&](std::size_t i) {
        std::size_t j = i + 1;
        while (j < items.size() && m_files[items[j]].size == m_files[items[i]].size &&
               m_hash[items[j]] == m_hash[items[i]])
            ++j;
        return j;
    };
    std::size_t runs = 0;
    for (std::size_t i = 0; i < items.size(); i = runEnd(i)) ++runs;
    m_found.groups.reserve(runs);
    for (std::size_t i = 0; i < items.size();) {
        const std::size_t j = runEnd(i);
        CopyGroup group;
        group.size = m_files[items[i]].size;
        group.spaceOnDisk = m_options.spaceOnDisk;
        group.copies.reserve(static_cast<std::size_t>(
            std::count_if(items.begin() + static_cast<std::ptrdiff_t>(i),
                          items.begin() + static_cast<std::ptrdiff_t>(j),
                          [&](std::uint32_t k) { return m_linkOf[k] == k; })));
        std::map<std::uint32_t, std::size_t> copyOf;  // an inode's first index: its copy
        std::vector<std::uint32_t> inodeOf;           // each copy's: its first index
        for (std::size_t r = i; r < j; ++r) {
            const std::uint32_t k = items[r];
            const Candidate& c = m_files[k];
            const auto [at, made] = copyOf.emplace(m_linkOf[k], group.copies.size());
            if (made) {
                CopyFile file;
                inodeOf.push_back(m_linkOf[k]);
                file.dev = m_devices[Holder(m_linkOf[k])];  // where the file is kept
                file.ino = c.ino;
                file.nlink = c.nlink;
                file.occupied = m_occupied.empty() ? -1 : m_occupied[m_linkOf[k]];
                file.mtime = c.mtimeNs >= 0 ? c.mtimeNs / 1000000000
                                            : -((-c.mtimeNs + 999999999) / 1000000000);
                group.copies.push_back(std::move(file));
            }
            CopyFile& file = group.copies[at->second];
            file.paths.push_back(TreeOf(c).FullPath(c.row));
            if (Dev(c) != file.dev) file.views = true;
        }
        // Paths in the order of their bytes, and copies by their first path.
        for (CopyFile& copy : group.copies) std::sort(copy.paths.begin(), copy.paths.end());
        std::vector<std::size_t> order(group.copies.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return group.copies[a].paths.front() < group.copies[b].paths.front();
        });
        std::vector<CopyFile> sorted;
        sorted.reserve(order.size());
        for (std::size_t k = 0; k < order.size(); ++k) {
            sorted.push_back(std::move(group.copies[order[k]]));
            // Its bytes are the very extents of a copy before it: one set of bytes.
            for (std::size_t before = 0; before < k && !sorted.back().sharesData; ++before)
                sorted.back().sharesData = SameData(inodeOf[order[before]], inodeOf[order[k]]);
        }
        group.copies = std::move(sorted);
        m_found.groups.push_back(std::move(group));
        i = j;
    }
}

void Finder::ReadSharedExtents(const std::vector<std::uint32_t>& items) {
    std::vector<std::uint32_t> read;
    for (const std::uint32_t i : items)
        if (m_linkOf[i] == i) read.push_back(i);
    std::mutex mutex;
    std::map<std::uint64_t, std::pair<bool, std::uint64_t>> fileSystems;  // shares, space
    m_occupied.assign(m_files.size(), -1);
    Step("looking at", read, 0, 0, [&](std::uint32_t i, DirCursor& cursor, StepState&) {
        const Candidate& c = m_files[i];
        std::string reason;
        FileFacts f;
        const int fd = OpenCandidate(cursor, c, f, reason);
        if (fd < 0) return;
        if (f.Unchanged(FactsOf(c))) m_occupied[i] = f.occupied;
        std::pair<bool, std::uint64_t> fs;
        {
            std::lock_guard lock(mutex);
            auto it = fileSystems.find(f.dev);
            if (it == fileSystems.end()) {
                const bool shares = CanShareExtents(fd);
                it = fileSystems
                         .emplace(f.dev, std::pair(shares, shares ? ExtentSpace(fd, f.dev) : 0))
                         .first;
            }
            fs = it->second;
        }
        SharedBytes bytes{fs.second, {}};
        const bool ok = fs.first && f.Unchanged(FactsOf(c)) && ReadExtents(fd, bytes.extents);
        CloseFile(fd);
        if (!ok || bytes.extents.empty() ||
            !std::all_of(bytes.extents.begin(), bytes.extents.end(),
                         [](const FileExtent& e) { return e.shared && e.placed; }))
            return;
        std::lock_guard lock(mutex);
        m_extents.emplace(i, std::move(bytes));
    });
}

bool Finder::SameData(std::uint32_t a, std::uint32_t b) const {
    const auto x = m_extents.find(a);
    const auto y = m_extents.find(b);
    if (x == m_extents.end() || y == m_extents.end() || x->second.space != y->second.space)
        return false;
    return std::equal(x->second.extents.begin(), x->second.extents.end(), y->second.extents.begin(),
                      y->second.extents.end(), [](const FileExtent& e, const FileExtent& f) {
                          return e.physical == f.physical && e.length == f.length;
                      });
}

void Finder::KeepOnly(std::vector<std::uint32_t>& items) {
    std::vector<std::uint32_t> at(m_files.size(), UINT32_MAX);  // old index: new
    std::vector<Candidate> files;
    std::vector<ContentHash> hash;
    files.reserve(items.size());
    hash.reserve(items.size());
    for (std::uint32_t k = 0; k < items.size(); ++k) {
        at[items[k]] = k;
        files.push_back(m_files[items[k]]);
        hash.push_back(m_hash[items[k]]);
    }
    // An inode's first index is among them whenever one of its paths is: its paths
    // share its hash.
    std::vector<std::uint32_t> linkOf(items.size());
    for (std::uint32_t k = 0; k < items.size(); ++k) linkOf[k] = at[m_linkOf[items[k]]];
    m_files = std::move(files);
    m_hash = std::move(hash);
    m_linkOf = std::move(linkOf);
    m_whole = {};
    if (!m_shownFrom.empty()) {
        std::vector<std::uint16_t> shownFrom(items.size());
        for (std::uint32_t k = 0; k < items.size(); ++k) shownFrom[k] = m_shownFrom[items[k]];
        m_shownFrom = std::move(shownFrom);
    }
    for (std::uint32_t k = 0; k < items.size(); ++k) items[k] = k;
}

CopiesFound Finder::Run(std::span<const CopySource> sources) {
    Collect(sources);
    m_found.candidates = m_files.size();
    LookAgain();
    MatchViews();
    std::vector<std::uint32_t> items(m_files.size());
    for (std::uint32_t i = 0; i < items.size(); ++i) items[i] = i;
    items = Keep(std::move(items), nullptr);
    HashEndsOf(items);
    items = Keep(std::move(items), &m_hash);
    HashWholeOf(items);
    items = Keep(std::move(items), &m_hash);
    // What was left out is told by its path; then only the copies' records stay.
    std::sort(m_troubles.begin(), m_troubles.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [index, trouble] : m_troubles) {
        const Candidate& c = m_files[static_cast<std::size_t>(index)];
        trouble.path = TreeOf(c).FullPath(c.row);
        m_found.troubles.push_back(std::move(trouble));
    }
    m_troubles = {};
    KeepOnly(items);
    ReadSharedExtents(items);
    MakeGroups(items);
    for (CopyGroup& g : m_found.groups) g.waste = GroupWaste(g);
    std::sort(m_found.groups.begin(), m_found.groups.end(),
              [](const CopyGroup& a, const CopyGroup& b) {
                  if (a.waste != b.waste) return a.waste > b.waste;
                  if (a.size != b.size) return a.size > b.size;
                  return a.copies.front().paths.front() < b.copies.front().paths.front();
              });
    m_found.stopped = m_stopped;
    return std::move(m_found);
}

}  // namespace

std::int64_t GroupWaste(const CopyGroup& group) {
    // Each copy that does not share its data is one set of bytes; a set frees its
    // bytes when every path of each of its copies goes.
    const auto bytes = [&group](const CopyFile& copy) {
        if (copy.occupied < 0) return group.size;
        return group.spaceOnDisk ? copy.occupied : std::min(group.size, copy.occupied);
    };
    struct Set {
        std::int64_t bytes;
        bool frees;
    };
    std::vector<Set> sets;
    for (const CopyFile& copy : group.copies) {
        if (!copy.sharesData)
            sets.push_back(Set{bytes(copy), !copy.LinksElsewhere()});
        else if (copy.LinksElsewhere() && !sets.empty())
            sets.back().frees = false;  // shares a set before it; which one matters little
    }
    // Keep a set that frees nothing anyway when there is one, else the one that takes
    // least.
    std::int64_t sum = 0, least = INT64_MAX;
    bool keptAnyway = false;
    for (const Set& s : sets) {
        if (!s.frees) {
            keptAnyway = true;
            continue;
        }
        sum = s.bytes > INT64_MAX - sum ? INT64_MAX : sum + s.bytes;
        least = std::min(least, s.bytes);
    }
    if (keptAnyway || sets.empty() || sum == INT64_MAX) return sum;
    return sum - least;
}

std::string WhyCopyMustStay(const std::string& path, const CopyFile& copy, const CopyFile& kept,
                            std::int64_t size) {
    std::string reason;
    FileFacts f;
    const int fd = OpenRegularPath(path, f, reason);
    if (fd < 0) return reason;
    const auto same = [size](const FileFacts& facts, const CopyFile& c) {
        return facts.size == size && facts.ino == c.ino &&
               (facts.dev == c.dev || (c.views && facts.dev != 0));
    };
    if (!same(f, copy)) {
        CloseFile(fd);
        return "it changed since the copies were found";
    }
    // The copy that stays, by any of its paths that is still it.
    int keptFd = -1;
    for (const std::string& p : kept.paths) {
        FileFacts k;
        std::string ignored;
        keptFd = OpenRegularPath(p, k, ignored);
        if (keptFd >= 0 && same(k, kept)) break;
        CloseFile(keptFd);
        keptFd = -1;
    }
    if (keptFd < 0) {
        CloseFile(fd);
        return "the copy that stays changed since the copies were found";
    }
    // Two paths of one file: moving one takes the other along.
    FileFacts k;
    if (StatFile(keptFd, k) &&
        ((k.dev == f.dev && k.ino == f.ino) ||
         (k.ino == f.ino && k.size == f.size && k.mtimeNs == f.mtimeNs && k.ctimeNs == f.ctimeNs &&
          MayShowOneFile(k.dev, f.dev, ReadMountTable())))) {
        CloseFile(fd);
        CloseFile(keptFd);
        return "it and the copy that stays are one file, seen through two mounts";
    }
    const ReadEnd end = CompareContents(fd, keptFd, reason);
    CloseFile(fd);
    CloseFile(keptFd);
    if (end == ReadEnd::Done) return {};
    if (end == ReadEnd::Failed) return reason;
    return "it no longer holds the same bytes as the copy that stays";
}

std::int64_t CopiesFound::Waste() const {
    std::int64_t sum = 0;
    for (const CopyGroup& g : groups) sum = g.waste > INT64_MAX - sum ? INT64_MAX : sum + g.waste;
    return sum;
}

std::uint64_t CopiesFound::ExtraCopies() const {
    std::uint64_t n = 0;
    for (const CopyGroup& g : groups) n += g.copies.size() - 1;
    return n;
}

CopiesFound FindCopies(const ResultTree& tree, std::span<const NodeId> rows,
                       const CopyOptions& options, CopiesHost& host) {
    std::vector<CopySource> sources;
    for (const NodeId r : rows) sources.push_back(CopySource{&tree, r});
    return FindCopies(sources, options, host);
}

CopiesFound FindCopies(std::span<const CopySource> sources, const CopyOptions& options,
                       CopiesHost& host) {
    Finder finder(options, host);
    return finder.Run(sources);
}

}  // namespace olvo
