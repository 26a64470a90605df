#include "platform/readaheadlister.h"

#include <cerrno>
#include <new>
#include <system_error>

#ifdef _WIN32
#include "platform/win32lister.h"
#else
#include <sys/resource.h>

#include "platform/posixlister.h"
#endif

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/errortext.h"

namespace olvo {
namespace {

constexpr int kSpins = 64;
constexpr auto kQuickListing = std::chrono::microseconds(50);

// Block reads this thread has made so far (where the system counts them per thread).
long BlockReads() {
#ifdef RUSAGE_THREAD
    rusage usage{};
    if (::getrusage(RUSAGE_THREAD, &usage) == 0) return usage.ru_inblock;
#endif
    return 0;
}

// The key of a directory's index-th child: its parent's key and the index, in a code
// that keeps the order when keys are compared byte by byte (as unsigned) and that no
// code is the start of another: one byte below 2^7, two below 2^14, three below 2^21,
// five beyond. A short key needs no allocation.
std::string ChildKey(const std::string& parent, std::uint32_t index) {
    std::string key = parent;
    const auto put = [&key](std::uint32_t byte) { key.push_back(static_cast<char>(byte & 0xFF)); };
    if (index < (1u << 7)) {
        put(index);
    } else if (index < (1u << 14)) {
        put(0x80 | (index >> 8));
        put(index);
    } else if (index < (1u << 21)) {
        put(0xC0 | (index >> 16));
        put(index >> 8);
        put(index);
    } else {
        put(0xE0);
        put(index >> 24);
        put(index >> 16);
        put(index >> 8);
        put(index);
    }
    return key;
}

}  // namespace

ReadAheadLister::ReadAheadLister(unsigned workers, ListerFactory makeLister, DescentTest descends,
                                 unsigned maxWorkers)
    : m_descends(std::move(descends)), m_own(makeLister()) {
    if (workers == 0) workers = 1;
    m_baseWorkers = workers;
    m_activeLimit = workers;
    const unsigned threads = std::max(workers, maxWorkers);
    for (unsigned i = 0; i < threads; ++i) m_workerListers.push_back(makeLister());
    try {
        for (unsigned i = 0; i < threads; ++i)
            m_threads.emplace_back([this, i, l = m_workerListers[i].get()] { Work(i, *l); });
    } catch (const std::system_error&) {
        // The system gives no more threads (or no memory for their stacks): the walk
        // goes on with those it gave, or lists every directory itself.
    }
}

ReadAheadLister::~ReadAheadLister() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_workReady.notify_all();
    m_extraReady.notify_all();
    for (std::thread& t : m_threads) t.join();
}

std::size_t ReadAheadLister::BytesOf(const Listing& listing) {
    std::size_t bytes = listing.Error().size();
    for (std::size_t i = 0; i < listing.Count(); ++i)
        bytes +=
            listing.Name(i).size() + sizeof(DirEntry) + (listing.HasMeta() ? sizeof(EntryMeta) : 0);
    return bytes;
}

std::unique_ptr<Listing> ReadAheadLister::TakeListing() {
    if (m_pool.empty()) return std::make_unique<Listing>();
    auto l = std::move(m_pool.back());
    m_pool.pop_back();
    return l;
}

void ReadAheadLister::QueueChildren(std::string_view path, const std::string& key,
                                    const Listing& listing) {
    std::uint32_t index = 0;
    for (std::size_t i = 0; i < listing.Count(); ++i) {
        const DirEntry& e = listing.Entry(i);
        if ((e.attr & attr::Directory) == 0) continue;
        const std::string_view name = listing.Name(i);
        if (!m_descends(e.attr, name, path)) continue;
        if (path.size() + name.size() + 1 > kMaxPathAhead) continue;  // the walk lists it
        std::string child;
        child.reserve(path.size() + name.size() + 1);
        child.append(path).append(name).push_back(path.empty() ? '/' : path.back());
        auto [it, fresh] = m_items.try_emplace(child);
        if (!fresh) continue;
        it->second.key = ChildKey(key, index++);
        const ChildRef ref = listing.Child(i);
        m_queue.push(Queued{it->second.key, std::move(child), ref.parent,
                            static_cast<std::uint32_t>(name.size()), ref.id});
    }
    WakeWorkers(index);
}

void ReadAheadLister::WakeWorkers(std::size_t work) {
    // Wake only as many idle workers as there is new work, and the extra workers only
    // while they may list: every wake-up is a context switch, and they cost more than
    // a directory's listing.
    std::size_t n = std::min<std::size_t>(work, m_idleWorkers);
    for (std::size_t i = 0; i < n; ++i) m_workReady.notify_one();
    if (m_activeLimit > m_baseWorkers) {
        n = std::min<std::size_t>(work - n, m_idleExtras);
        for (std::size_t i = 0; i < n; ++i) m_extraReady.notify_one();
    }
}

void ReadAheadLister::Adapt(bool readDisk) {
    // The share of recent listings that had to read the disk. Time is no measure:
    // with more threads than cores, a cached listing also takes long on the clock.
    constexpr double kSlow = 0.3, kFast = 0.05;
    m_diskShare += ((readDisk ? 1.0 : 0.0) - m_diskShare) / 16;
    const unsigned all =
        static_cast<unsigned>(m_workerListers.size());  // fixed before any thread starts
    if (m_diskShare > kSlow && m_activeLimit < all) {
        m_activeLimit = all;
        m_extraReady.notify_all();
    } else if (m_diskShare < kFast) {
        m_activeLimit = m_baseWorkers;
    }
}

void ReadAheadLister::Work(unsigned index, IDirLister& lister) {
    long blockReads = BlockReads();
    std::unique_lock lock(m_mutex);
    for (;;) {
        // As the walk does, yield a little before sleeping when there is nothing to do;
        // only the workers that may list now.
        for (int spin = 0; spin < kSpins && index < m_activeLimit && !m_stop && m_queue.empty();
             ++spin) {
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
        }
        const bool extra = index >= m_baseWorkers;
        ++(extra ? m_idleExtras : m_idleWorkers);
        (extra ? m_extraReady : m_workReady).wait(lock, [this, index] {
            return m_stop || (index < m_activeLimit && !m_queue.empty() &&
                              m_doneCount < kMaxListingsAhead && m_doneBytes < m_bytesAheadLimit);
        });
        --(extra ? m_idleExtras : m_idleWorkers);
        if (m_stop) return;
        // Moved out, not copied: pop() only drops what is left of it.
        Queued next = std::move(const_cast<Queued&>(m_queue.top()));
        m_queue.pop();
        const auto it = m_items.find(next.path);
        if (it == m_items.end() || it->second.state != State::Pending)
            continue;  // the walk took it
        // The walk leaves an item in flight where it is, and a table that grows keeps
        // its elements where they are: the reference holds until the listing is done.
        Item& item = it->second;
        item.state = State::InFlight;
        std::unique_ptr<Listing> listing = TakeListing();
        ++m_active;
        lock.unlock();
        const auto start = std::chrono::steady_clock::now();
        try {
            lister.ListChild(next.path, ChildRef{std::move(next.parent), next.Name(), next.id},
                             *listing);
        } catch (const std::bad_alloc&) {
            // Out of memory: the directory could not be listed, and the walk says so.
            listing->Clear();
            try {
                listing->SetError(ErrorText(ENOMEM));
            } catch (const std::bad_alloc&) {
            }
        }
        // Only a slow listing can have waited for the disk; ask the system about those
        // alone (the count since the last question is this listing's or close to it).
        bool readDisk = false;
        if (std::chrono::steady_clock::now() - start > kQuickListing) {
            const long reads = BlockReads();
            readDisk = reads > blockReads;
            blockReads = reads;
        }
        const std::size_t bytes = BytesOf(*listing);
        lock.lock();
        --m_active;
        Adapt(readDisk);
        try {
            QueueChildren(next.path, item.key, *listing);
        } catch (const std::bad_alloc&) {
            // Children not queued are listed by the walk when it gets there.
        }
        item.listing = std::move(listing);
        item.bytes = bytes;
        item.state = State::Done;
        ++m_doneCount;
        m_doneBytes += bytes;
        if (m_walkWaiting) m_listingDone.notify_one();
    }
}

void ReadAheadLister::Took(std::size_t entries) {
    m_walked += entries;
    m_bytesAheadLimit =
        std::max(m_bytesAheadLimit, std::min(kMaxBytesAhead, m_walked * kBytesAheadPerEntry));
}

void ReadAheadLister::List(std::string_view path, Listing& out) {
    Get(path, nullptr, out);
}

void ReadAheadLister::ListChild(std::string_view path, const ChildRef& child, Listing& out) {
    Get(path, &child, out);
}

void ReadAheadLister::Get(std::string_view path, const ChildRef* child, Listing& out) {
    if (child != nullptr && path.size() > kMaxPathAhead) {  // never queued: list it here
        m_own->ListChild(path, *child, out);
        return;
    }
    const std::string_view key = path;
    std::unique_lock lock(m_mutex);
    auto it = m_items.find(key);
    if (it == m_items.end() && !m_started) {
        // The walk's first directory: the root of the depth-first keys.
        it = m_items.try_emplace(std::string(key)).first;
    }
    m_started = true;
    if (it != m_items.end() && it->second.state == State::InFlight) {
        // A listing in hand is usually done within microseconds: yield a few times
        // before sleeping, since a sleep and a wake-up cost more than the wait.
        for (int spin = 0; spin < kSpins; ++spin) {
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
            it = m_items.find(key);  // the table may have grown meanwhile
            if (it->second.state == State::Done) break;
        }
        m_walkWaiting = true;
        m_listingDone.wait(lock, [&] {
            it = m_items.find(key);
            return it->second.state == State::Done;
        });
        m_walkWaiting = false;
    }
    if (it != m_items.end() && it->second.state == State::Done) {
        Item& item = it->second;
        std::swap(out, *item.listing);  // the walk's old buffers go back to the pool
        item.listing->Clear();
        // A few small buffers are worth keeping; a big directory's are not kept waiting.
        if (m_pool.size() < kPoolListings && item.listing->CapacityBytes() <= kPoolBytesEach)
            m_pool.push_back(std::move(item.listing));
        --m_doneCount;
        m_doneBytes -= item.bytes;
        Took(out.Count());
        m_items.erase(it);
        // Room for more: a worker may be waiting for it.
        if (!m_queue.empty()) WakeWorkers(1);
        return;
    }
    // Pending or unknown: list it here and now.
    const bool known = it != m_items.end();
    std::string itemKey;
    if (known) {
        it->second.state = State::InFlight;
        itemKey = it->second.key;
    }
    lock.unlock();
    if (child != nullptr)
        m_own->ListChild(path, *child, out);
    else
        m_own->List(path, out);
    lock.lock();
    Took(out.Count());
    if (known) {
        m_items.erase(m_items.find(key));
        QueueChildren(key, itemKey, out);
    }
}

std::unique_ptr<IDirLister> MakeScanLister(unsigned jobs, ReadAheadLister::DescentTest descends,
                                           bool extended, bool cacheTags, bool crossMounts,
                                           bool extents, bool manyThreads) {
#ifdef _WIN32
    static_cast<void>(crossMounts);  // a Windows volume mounted in a folder is not entered
    static_cast<void>(extents);      // nor are extents shared there
    static_cast<void>(manyThreads);
    const auto make = [extended, cacheTags] {
        auto lister = std::make_unique<Win32Lister>();
        lister->SetExtended(extended);
        lister->SetCacheTags(cacheTags);
        return lister;
    };
#else
    auto handles = std::make_shared<DirHandles>();
    handles->SetCrossMounts(crossMounts);
    if (extents) ForgetExtentHolders();
    const auto make = [handles, extended, cacheTags, extents] {
        auto lister = std::make_unique<PosixLister>(handles);
        lister->SetExtended(extended);
        lister->SetCacheTags(cacheTags);
        lister->SetExtents(extents);
        return lister;
    };
#endif
    if (jobs == 1) return make();
    const bool automatic = jobs == kAutoJobs;
    // Reading extents is the file system's work, a call a file on every core it gets:
    // from the cache, as many threads as cores up to twice the usual.
    unsigned cached = kCachedJobs;
    if (extents && manyThreads)
        cached = std::clamp(std::thread::hardware_concurrency(), kCachedJobs, 2 * kCachedJobs);
    return std::make_unique<ReadAheadLister>(automatic ? cached : jobs, make, std::move(descends),
                                             automatic ? std::max(cached, kDiskJobs) : jobs);
}

}  // namespace olvo
