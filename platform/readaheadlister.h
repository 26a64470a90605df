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
// kMaxBytesAhead of names and entries, wait for the walk; beyond that the workers
// pause. Destroying the lister stops the workers after their current directory and
// joins them: no thread outlives it.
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
    static constexpr std::size_t kMaxListingsAhead = 4096;
    static constexpr std::size_t kMaxBytesAhead = std::size_t{64} << 20;

    using ListerFactory = std::function<std::unique_ptr<IDirLister>()>;
    // Whether the walk enters a subdirectory with this attribute word and name.
    using DescentTest = std::function<bool(std::uint32_t attr, std::string_view name)>;

    // workers: threads listing ahead (at least 1). makeLister makes one plain lister
    // per thread, the walk's own included.
    ReadAheadLister(unsigned workers, ListerFactory makeLister, DescentTest descends);
    ~ReadAheadLister() override;
    ReadAheadLister(const ReadAheadLister&) = delete;
    ReadAheadLister& operator=(const ReadAheadLister&) = delete;

    void List(std::string_view path, Listing& out) override;

private:
    enum class State { Pending, InFlight, Done };
    struct Item {
        State state = State::Pending;
        std::string key;  // depth-first position: 4 bytes per level, big-endian
        std::unique_ptr<Listing> listing;
        std::size_t bytes = 0;
    };
    struct Queued {
        std::string key;
        std::string path;
        bool operator>(const Queued& o) const { return key > o.key; }
    };

    void Work(IDirLister& lister);
    // Queues the subdirectories of a fresh listing. Called with the lock held.
    void QueueChildren(const std::string& path, const std::string& key, const Listing& listing);
    std::unique_ptr<Listing> TakeListing();  // from the pool; lock held
    static std::size_t BytesOf(const Listing& listing);

    DescentTest m_descends;
    std::unique_ptr<IDirLister> m_own;  // the walk's lister
    std::vector<std::unique_ptr<IDirLister>> m_workerListers;
    std::vector<std::thread> m_threads;

    std::mutex m_mutex;
    std::condition_variable m_workReady;    // workers wait for work or room
    std::condition_variable m_listingDone;  // the walk waits for a listing in hand
    std::priority_queue<Queued, std::vector<Queued>, std::greater<>> m_queue;
    std::unordered_map<std::string, Item> m_items;
    std::vector<std::unique_ptr<Listing>> m_pool;
    std::size_t m_doneCount = 0;
    std::size_t m_doneBytes = 0;
    unsigned m_idleWorkers = 0;  // workers waiting for work or room
    bool m_walkWaiting = false;  // the walk waits for a listing a worker has in hand
    bool m_started = false;      // the walk has asked for its first directory
    bool m_stop = false;
};

// Threads listing ahead when none is asked for (measured on warm and cold caches).
inline constexpr unsigned kDefaultJobs = 4;

// The lister of one scan: the plain POSIX lister for jobs <= 1, else read-ahead with
// jobs worker threads.
[[nodiscard]] std::unique_ptr<IDirLister> MakeScanLister(unsigned jobs,
                                                         ReadAheadLister::DescentTest descends);

}  // namespace olvo
