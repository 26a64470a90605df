#pragma once
// ReadAheadLister: lists the directories the walk will enter next on worker threads,
// while the walk consumes finished listings in its own order.
//
// The walk asks for directories in depth-first order. Each listing, once made, tells
// which of its subdirectories the walk will enter (the descent test is passed in);
// they are queued with a key that sorts in depth-first order, and the workers always
// take the smallest key: the directory the walk will need soonest. A listing the walk
// asks for is taken from the finished ones, waited for when a worker has it in hand,
// or made on the spot when no worker has started it. Each listing is made by the same
// plain lister as without read-ahead, so the walk sees exactly the same entries; a
// failure travels with its listing.
//
// Read-ahead is bounded: at most kMaxListingsAhead finished listings, holding at most
// kMaxBytesAhead of names and entries (less while the walk has taken few entries),
// wait for the walk; beyond that the workers pause. The bounds are small: a few
// hundred listings keep every worker busy, even sixteen waiting on a disk, and what
// waits beyond that is only memory. Destroying the lister stops the workers after
// their current directory and joins them: no thread outlives it.
//
// How many workers list at once can adapt: from the cached tree a few threads are
// fastest (more only contend in the kernel), while waiting on the disk rewards many.
// When many listings have to read the disk, all the threads work; when listings come
// from the cache again, only the first few.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/dirlister.h"

namespace olvo {

class ReadAheadLister final : public IDirLister {
public:
    static constexpr std::size_t kMaxListingsAhead = 1024;
    static constexpr std::size_t kMaxBytesAhead = std::size_t{4} << 20;
    // Until the walk has taken enough entries, fewer bytes wait: kBytesAheadPerEntry for
    // each entry taken so far, at least kMinBytesAhead. A small tree's read-ahead stays a
    // small part of what its scan keeps.
    static constexpr std::size_t kMinBytesAhead = std::size_t{256} << 10;
    static constexpr std::size_t kBytesAheadPerEntry = 8;
    // Keys and paths grow with depth: a directory whose path is longer than this is
    // listed by the walk itself, so that a tree thousands of levels deep costs no
    // more than the plain walk.
    static constexpr std::size_t kMaxPathAhead = 4096;
    // Listings kept for reuse: how many, and how big each may stay.
    static constexpr std::size_t kPoolListings = 32;
    static constexpr std::size_t kPoolBytesEach = 16 * 1024;

    using ListerFactory = std::function<std::unique_ptr<IDirLister>()>;
    // Whether the walk enters a subdirectory with this attribute word and name, met in
    // the directory at dirPath (which ends with a separator).
    using DescentTest =
        std::function<bool(std::uint32_t attr, std::string_view name, std::string_view dirPath)>;

    // workers: threads listing ahead (at least 1); with maxWorkers above it, up to that
    // many threads list while listings are slow. makeLister makes one plain lister per
    // thread, the walk's own included.
    ReadAheadLister(unsigned workers, ListerFactory makeLister, DescentTest descends,
                    unsigned maxWorkers = 0);
    ~ReadAheadLister() override;
    ReadAheadLister(const ReadAheadLister&) = delete;
    ReadAheadLister& operator=(const ReadAheadLister&) = delete;

    void List(std::string_view path, Listing& out) override;
    void ListChild(std::string_view path, const ChildRef& child, Listing& out) override;

private:
    enum class State { Pending, InFlight, Done };
    struct Item {
        State state = State::Pending;
        std::string key;  // depth-first position: each level's index, coded (ChildKey)
        std::unique_ptr<Listing> listing;
        std::size_t bytes = 0;
    };
    struct Queued {
        std::string key;
        std::string path;  // ends with its name and a separator
        // The subdirectory as its parent's listing saw it.
        std::shared_ptr<const DirToken> parent;
        std::uint32_t nameLen = 0;
        std::uint64_t id = 0;
        bool operator>(const Queued& o) const { return key > o.key; }
        [[nodiscard]] std::string_view Name() const {
            return std::string_view(path).substr(path.size() - 1 - nameLen, nameLen);
        }
    };
    // Paths are looked up as they come, without a copy.
    struct PathHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>()(s);
        }
    };

    void Work(unsigned index, IDirLister& lister);
    // Raises or lowers how many workers list at once. Called with the lock held.
    void Adapt(bool readDisk);
    // Wakes idle workers for `work` new directories. Called with the lock held.
    void WakeWorkers(std::size_t work);
    // The walk took a listing of this many entries (the lock held).
    void Took(std::size_t entries);
    // Queues the subdirectories of a fresh listing. Called with the lock held.
    void QueueChildren(std::string_view path, const std::string& key, const Listing& listing);
    std::unique_ptr<Listing> TakeListing();  // from the pool; lock held
    // The walk's request: the base (child nullptr) or a subdirectory.
    void Get(std::string_view path, const ChildRef* child, Listing& out);
    static std::size_t BytesOf(const Listing& listing);

    DescentTest m_descends;
    std::unique_ptr<IDirLister> m_own;  // the walk's lister
    std::vector<std::unique_ptr<IDirLister>> m_workerListers;
    std::vector<std::thread> m_threads;

    std::mutex m_mutex;
    std::condition_variable m_workReady;    // the first workers wait for work or room
    std::condition_variable m_extraReady;   // the others wait to be let in
    std::condition_variable m_listingDone;  // the walk waits for a listing in hand
    std::priority_queue<Queued, std::vector<Queued>, std::greater<>> m_queue;
    std::unordered_map<std::string, Item, PathHash, std::equal_to<>> m_items;
    std::vector<std::unique_ptr<Listing>> m_pool;
    std::size_t m_doneCount = 0;
    std::size_t m_doneBytes = 0;
    std::size_t m_walked = 0;  // entries the walk took
    std::size_t m_bytesAheadLimit = kMinBytesAhead;
    unsigned m_idleWorkers = 0;  // first workers waiting for work or room
    unsigned m_idleExtras = 0;   // other workers waiting
    unsigned m_active = 0;       // workers listing right now
    unsigned m_baseWorkers = 1;
    unsigned m_activeLimit = 1;  // how many may list at once
    double m_diskShare = 0;      // moving share of listings that read the disk
    bool m_walkWaiting = false;  // the walk waits for a listing a worker has in hand
    bool m_started = false;      // the walk has asked for its first directory
    bool m_stop = false;
};

// Threads listing ahead when none is asked for: 4 while directories list from the
// cache, up to 16 while they wait on the disk (measured on both; bench/RESULTS.md).
inline constexpr unsigned kAutoJobs = 0;
inline constexpr unsigned kCachedJobs = 4;
inline constexpr unsigned kDiskJobs = 16;

// The lister of one scan: the plain POSIX lister for jobs 1, read-ahead with jobs
// worker threads above that, and the adaptive read-ahead for kAutoJobs. All its
// POSIX listers share one set of open directories.
// extended: listings carry each entry's metadata (PosixLister::SetExtended);
// cacheTags: directories tagged as caches are not listed (PosixLister::SetCacheTags);
// crossMounts: mount points are listed as directories to enter (DirHandles::SetCrossMounts);
// extents: regular files carry their extents (PosixLister::SetExtents), read on the
// worker threads with the rest of the listing; with manyThreads (a base on a file system
// that shares extents, where reading them is the work) on more threads.
[[nodiscard]] std::unique_ptr<IDirLister> MakeScanLister(
    unsigned jobs, ReadAheadLister::DescentTest descends, bool extended = false,
    bool cacheTags = false, bool crossMounts = false, bool extents = false,
    bool manyThreads = false);

}  // namespace olvo
