#pragma once
// ReadAheadLister: lists the directories the walk will enter next on worker threads,
// while the walk consumes finished listings in its own order.
//
// Work is known by its place, not its path. Each listing, once made, tells which of
// its subdirectories the walk will enter (the descent test is passed in); they become
// one block: the directory's descriptor, their names and entry indexes, and each one's
// state. The listing carries the block's number (Listing::Origin), so that the walk's
// request for a child (its parent's listing and the entry's index) finds it without a
// path, a key or a table lookup. No path is made unless the listers or the descent
// test read paths.
//
// The workers always take the directory the walk will need soonest: each block has a
// key that sorts in depth-first order (each level's index, coded), and its children
// wait in a heap by their block's key and their place in it (each entry carries its
// key's first eight bytes, which settle most comparisons). A listing the walk asks
// for is taken from the finished ones, waited for when a worker has it in hand, or
// made on the spot when no worker has started it (its heap entry is then passed
// over). Each listing is made by the same plain lister as without read-ahead, so the
// walk sees exactly the same entries; a failure travels with its listing.
// Subdirectories the walk passes without asking for them are dropped, with all that
// was listed below them, and so are those of a listing the walk refills.
//
// Units. Where no path is made and the walk lags behind (half the budget below waits
// for it), what it waits on is the hand-off itself: a lock taken for every directory,
// by it and by the workers that hand it listings. A worker that lists a directory from
// the cache then goes on below it, depth first, up to kUnitListings more listings and
// kUnitBytes, and hands the directory over with that run (a unit) at once; the walk,
// which asks for the directories in exactly that order, takes each of them without the
// lock, and what it did not ask for it drops. What is left below a unit is known as
// any listing's subdirectories are, and the other workers list it. A worker stops
// short when the walk waits for the directory it began with, and where listings read
// the disk no unit is made: many reads in flight are worth more there.
//
// Read-ahead is bounded by a budget of listings: at most kMaxListingsAhead finished
// listings, holding at most kMaxBytesAhead of names and entries (less while the walk
// has taken few entries, unless listings wait on the disk), wait for the walk; beyond
// that the workers pause, and they are woken together once a quarter of the budget is
// free again, not one a listing. The bounds are small: a few hundred listings keep
// every worker busy, even sixteen waiting on a disk, and what waits beyond that is only
// memory. A unit counts whole, and a worker may go beyond the budget by one unit.
// Destroying the lister stops the workers after their current directory and
// joins them: no thread outlives it.
//
// How many workers list at once can adapt: from the cached tree a few threads are
// fastest (more only contend in the kernel and on the lock), while waiting on the disk
// rewards many. When many listings have to read the disk, all the threads work; when
// listings come from the cache, the first few, and up to three quarters of the
// processors while the walk waits for the listings in their hands (a tenth of what it
// asks for, of late), until they have to wait for room again. A thread not let in
// waits apart, so that the wake-ups meant for those let in are never spent on it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/dirlister.h"
#include "platform/spinmutex.h"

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
    // Keys grow with depth, and so do paths where they are made: a directory whose key
    // or path is longer than this is listed by the walk itself, so that a tree thousands
    // of levels deep costs no more than the plain walk.
    static constexpr std::size_t kMaxPathAhead = 4096;
    // Listings kept for reuse: how many, and how big each may stay.
    static constexpr std::size_t kPoolListings = 32;
    static constexpr std::size_t kPoolBytesEach = 16 * 1024;
    // A worker that lists a directory from the cache goes on below it, depth first, up
    // to this many listings and bytes more, and hands the walk the whole run at once.
    static constexpr std::size_t kUnitListings = 32;
    static constexpr std::size_t kUnitBytes = std::size_t{64} << 10;

    using ListerFactory = std::function<std::unique_ptr<IDirLister>()>;
    // Whether the walk enters a subdirectory with this attribute word and name, met in
    // the directory at dirPath (which ends with a separator); never "." or "..". readsPath false:
    // the test never reads dirPath (no exclude rule matches paths), which is then empty unless the
    // listers need paths anyway.
    struct DescentTest {
        std::function<bool(std::uint32_t attr, std::string_view name, std::string_view dirPath)>
            test;
        bool readsPath = true;
        template <class F>
        requires std::is_invocable_r_v<bool, F&, std::uint32_t, std::string_view, std::string_view>
        DescentTest(F f, bool reads = true)  // NOLINT(google-explicit-constructor)
            : test(std::move(f)), readsPath(reads) {}
    };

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
    // A directory is let go by a worker, not by the walk, where processors are to spare:
    // its descriptor's close and its place among the open ones cost the walk nothing.
    void DoneWith(std::shared_ptr<const DirToken> token) override;
    // Units whenever listings come from the cache, not only while the walk lags behind
    // (for the tests, which show that a unit changes nothing the walk sees).
    void SetUnitsAlways(bool on) {
        const std::lock_guard lock(m_mutex);
        m_unitsAlways = on;
    }

private:
    enum class State : std::uint8_t {
        Pending,   // on the stack, not started
        InFlight,  // a worker lists it
        Done,      // listed, waiting for the walk
        Dropped,   // a worker lists it, and nobody will ask for it
        Gone,      // taken by the walk, listed by it, or dropped
    };
    // A listing a worker made below the one it was asked for (a unit's part): the walk
    // asks for them in this order, each by its parent's token and its entry's index.
    struct UnitPart {
        std::unique_ptr<Listing> listing;
        const DirToken* parent = nullptr;  // held by the part's own node while it is kept
        std::size_t index = 0;
        std::uint64_t id = 0;
    };
    // A subdirectory the walk will enter.
    struct Child {
        std::uint64_t id = 0;
        std::uint32_t index = 0;  // of its entry in the parent's listing
        std::uint32_t nameOffset = 0;
        std::uint32_t nameLen = 0;
        std::atomic<State> state{State::Pending};
        std::atomic<bool> wanted{false};   // the walk waits for it: its worker goes no deeper
        bool statted = true;               // its entry was stat'ed (not kStatWhenOpened)
        std::size_t bytes = 0;             // its listing's and its unit's
        std::unique_ptr<Listing> listing;  // when Done
        std::vector<UnitPart> unit;        // when Done: what was listed below it

        Child() = default;
        Child(Child&& o) noexcept
            : id(o.id),
              index(o.index),
              nameOffset(o.nameOffset),
              nameLen(o.nameLen),
              state(o.state.load(std::memory_order_relaxed)),
              wanted(o.wanted.load(std::memory_order_relaxed)),
              statted(o.statted),
              bytes(o.bytes),
              listing(std::move(o.listing)),
              unit(std::move(o.unit)) {}
    };
    // The subdirectories of one listed directory that the walk will enter.
    struct Block {
        std::shared_ptr<const DirToken> token;  // the directory, to open them from
        std::string names;                      // theirs, one after another
        std::string path;                       // the directory's, where paths are made
        std::string key;                        // the directory's place, in depth-first order
        std::vector<Child> children;            // in the listing's order
        std::size_t codeBase = 0;               // the first child's place among the directory's
        std::size_t next = 0;                   // the walk asked for none before it
        std::size_t open = 0;                   // children not Gone
        std::size_t queued = 0;                 // heap entries of its children
        std::uint32_t slot = 0;
        std::uint32_t generation = 0;
        [[nodiscard]] std::string_view Name(const Child& c) const {
            return std::string_view(names).substr(c.nameOffset, c.nameLen);
        }
    };
    // A heap entry: child (its place among the block's children) of the block in slot.
    // The block stays while entries of it are in the heap, so that their order holds.
    struct Work {
        std::uint64_t head;  // the first eight bytes of its key (zeros past its end)
        std::uint32_t slot, child;
    };
    // Orders the heap: "comes later in the walk", so that the standard max-heap has the
    // child the walk needs soonest on top.
    struct Later {
        const ReadAheadLister* self;
        bool operator()(const Work& a, const Work& b) const;
    };

    void Run(unsigned index, IDirLister& lister);
    // Fills block with the subdirectories of listing, which lists the directory at path
    // whose key is key, that the walk will enter: those from entry `from` on, the first
    // of them the codeBase-th the walk enters there. Without the lock: only the block is
    // touched.
    void Collect(const Listing& listing, std::string_view path, std::string_view key, Block& block,
                 std::size_t from = 0, std::size_t codeBase = 0) const;
    // The next subdirectory of listing from entry `from` on that the walk enters (the
    // descent test asked with dirPath), or its Count().
    [[nodiscard]] std::size_t NextDescended(const Listing& listing, std::size_t from,
                                            std::string_view dirPath = {}) const;
    // Lists below root (the listing of work's child, whose key is key) as a unit:
    // fills m's parts and the blocks of what is left below it. Without the lock.
    struct Expansion;
    void Expand(IDirLister& lister, Listing& root, const std::string& key, Child& child,
                Expansion& m);
    // The walk's side of units: what it took without the lock is told (the lock held).
    void Settle();
    // The walk passes the rest of the unit it holds (the lock held).
    void DropUnit();
    // Makes block (filled by Collect) known, puts its children in the heap and sets
    // listing's origin; false when it has no children (it is then left as it is, for
    // reuse). Lock held.
    bool Publish(std::unique_ptr<Block>& block, Listing& listing);
    // The key of the k-th child of block, into key.
    static void ChildKey(const Block& block, std::size_t k, std::string& key);
    // The first eight bytes of that key, in their order as a number.
    static std::uint64_t KeyHead(const Block& block, std::size_t k);
    // Takes the child the walk needs soonest that no one has started. Lock held.
    bool TakeWork(Work& work);
    // A block to fill, from those let go or new. Lock held.
    std::unique_ptr<Block> SpareBlock();
    Block* Find(std::uint64_t origin);  // lock held
    // The walk no longer asks for this child: drops it and what was listed below it.
    void Drop(Block& block, Child& child);          // lock held
    void Release(Block& block);                     // a child became Gone; lock held
    void FreeIfDone(std::unique_ptr<Block>& slot);  // lock held
    // Raises or lowers how many workers list at once. Called with the lock held.
    void Adapt(bool readDisk);
    // The walk found the directory it asked for not yet listed (behind), or listed.
    void NoteWalkFound(bool behind);  // lock held
    void SetCachedLimit();            // lock held
    // Wakes idle workers for `work` new directories. Called with the lock held.
    void WakeWorkers(std::size_t work);
    // Lets go the directories let go, with the lock let go meanwhile: the close of a
    // descriptor made while holding it would hold up every thread.
    void Deliver(std::unique_lock<SpinMutex>& lock);
    // Lets go of the lock, then of the directories let go.
    void UnlockAndLetGo(std::unique_lock<SpinMutex>& lock);
    // A directory the read-ahead is done with: its descriptor may close once the lock is
    // let go.
    void LetGo(std::shared_ptr<const DirToken> token) {
        try {
            if (token) m_letGo.push_back(std::move(token));
        } catch (const std::bad_alloc&) {
            // It closes here and now.
        }
    }
    // Whether workers may list another directory now, and whether paused ones are
    // woken: the lock held.
    [[nodiscard]] bool Room() const;
    [[nodiscard]] bool Plenty() const;
    // The walk took a listing of this many entries (the lock held).
    void Took(std::size_t entries);
    std::unique_ptr<Listing> TakeListing();             // from the pool; lock held
    void PutListing(std::unique_ptr<Listing> listing);  // lock held
    // The walk's own listing of a directory: its subdirectories are made known.
    void ListedHere(std::string_view path, std::string_view key, Listing& out);
    // The walk refills listing: it asks for no more of the subdirectories it holds.
    void Forget(Listing& listing);            // lock held
    void ForgetOrigin(std::uint64_t origin);  // lock held
    static std::size_t BytesOf(const Listing& listing);

    DescentTest m_descends;
    bool m_paths = false;  // paths are made: the listers or the descent test read them
    bool m_units = false;  // workers list units (only where no path is made)
    bool m_unitsAlways = false;
    bool m_workersLetGoDone =
        false;  // DoneWith hands directories to the workers  // not only while the walk lags behind
    std::atomic<bool> m_stopping{false};
    std::unique_ptr<IDirLister> m_own;  // the walk's lister
    std::vector<std::unique_ptr<IDirLister>> m_workerListers;
    std::vector<std::thread> m_threads;

    SpinMutex m_mutex;
    std::condition_variable_any m_workReady;    // the first workers wait for work or room
    std::condition_variable_any m_extraReady;   // the others let in wait for work or room
    std::condition_variable_any m_parked;       // those not let in wait to be
    std::condition_variable_any m_listingDone;  // the walk waits for a listing in hand
    std::vector<Work> m_heap;
    std::vector<std::unique_ptr<Block>> m_blocks;  // by slot; null: the slot is free
    std::vector<std::uint32_t> m_freeSlots;
    std::vector<std::uint32_t> m_generations;  // of each slot, counting its blocks
    std::string m_walkKey;                     // of the directory the walk lists itself
    std::vector<std::unique_ptr<Block>> m_spareBlocks;
    std::unique_ptr<Block> m_walkBlock;  // the walk's, for the listings it makes itself
    std::vector<std::unique_ptr<Listing>> m_pool;
    std::size_t m_doneCount = 0;
    std::size_t m_doneBytes = 0;
    std::size_t m_walked = 0;  // entries the walk took
    std::size_t m_bytesAheadLimit = kMinBytesAhead;
    unsigned m_idleWorkers = 0;  // first workers waiting for work or room
    unsigned m_idleExtras = 0;   // other workers waiting
    unsigned m_active = 0;       // workers listing right now
    unsigned m_baseWorkers = 1;
    unsigned m_activeLimit = 1;                // how many may list at once
    double m_diskShare = 0;                    // moving share of listings that read the disk
    double m_behindShare = 0;                  // moving share of the walk's requests it waited for
    unsigned m_cachedLimit = 1;                // how many may list at once from the cache, at most
    std::chrono::microseconds m_walkSpin{20};  // how long the walk watches a listing in hand
    // What is let go when the lock is next let go.
    std::vector<std::shared_ptr<const DirToken>> m_letGo;
    std::vector<std::shared_ptr<const DirToken>> m_workersLetGo;  // for a worker to let go
    // The walk's alone, used without the lock: the unit it takes its listings from, and
    // what Settle tells when it next holds the lock.
    std::vector<UnitPart> m_unit;
    std::size_t m_unitPos = 0;
    std::vector<std::uint64_t> m_toForget;                    // origins of listings it refilled
    std::vector<std::unique_ptr<Listing>> m_walkSpare;        // buffers for the pool
    std::vector<std::shared_ptr<const DirToken>> m_walkDone;  // directories it is done with
    std::size_t m_walkedUnsettled = 0;                        // entries taken
    static constexpr std::size_t kUnsettled = 32;             // told at the latest when this many
    bool m_walkWaiting = false;  // the walk waits for a listing a worker has in hand
    bool m_paused = false;       // workers wait for room, not for work
    bool m_stop = false;
};

// The processors this process may run on (its affinity, where the system tells it).
[[nodiscard]] unsigned AvailableCpus();

// Threads listing ahead when none is asked for: while directories list from the cache
// 4, one more for each two processors beyond six, up to 8 (up to three quarters of the
// processors while the walk waits for them); up to 16 while they wait on the disk, and
// no more than 4 a processor (measured on both; bench/RESULTS.md).
inline constexpr unsigned kAutoJobs = 0;
inline constexpr unsigned kCachedJobs = 4;
inline constexpr unsigned kDiskJobs = 16;
inline constexpr unsigned kDiskJobsPerCpu = 4;

// The lister of one scan: the plain POSIX lister for jobs 1, read-ahead with jobs
// worker threads above that, and the adaptive read-ahead for kAutoJobs. All its
// POSIX listers share one set of open directories.
// extended: listings carry each entry's metadata (PosixLister::SetExtended);
// cacheTags: directories tagged as caches are not listed (PosixLister::SetCacheTags);
// crossMounts: mount points are listed as directories to enter (DirHandles::SetCrossMounts);
// extents: regular files carry their extents (PosixLister::SetExtents), read on the
// worker threads with the rest of the listing; with manyThreads (a base on a file system
// that shares extents, where reading them is the work) on more threads;
// base: the walk's base directory, whose mount points are looked up so that its
// subdirectories may be stat'ed where they are opened (PosixLister::SetStatDirsWhenOpened);
// empty: every subdirectory is stat'ed where it is listed.
[[nodiscard]] std::unique_ptr<IDirLister> MakeScanLister(
    unsigned jobs, ReadAheadLister::DescentTest descends, bool extended = false,
    bool cacheTags = false, bool crossMounts = false, bool extents = false,
    bool manyThreads = false, std::string_view base = {});

}  // namespace olvo
