#include "platform/readaheadlister.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#ifdef _WIN32
#include "platform/win32lister.h"
#else
#include <sched.h>
#include <sys/resource.h>

#include "platform/posixlister.h"
#endif

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>
#include <utility>

#include "platform/errortext.h"

namespace olvo {
namespace {

// A listing quicker than this read nothing from the disk.
constexpr auto kQuickListing = std::chrono::microseconds(50);
// Above this share of recent listings reading the disk, every worker lists; below the
// other, only the first few.
constexpr double kDiskShareSlow = 0.3, kDiskShareFast = 0.05;
// From the cache: above this share of the directories the walk asked for waiting on a
// worker (or for one), more workers list.
constexpr double kBehindMany = 0.1;
// Blocks let go are kept for reuse, as many as this and not bigger than this.
constexpr std::size_t kSpareBlocks = 64;
constexpr std::size_t kSpareBlockBytes = 16 * 1024;

// Block reads this thread has made so far (where the system counts them per thread).
long BlockReads() {
#ifdef RUSAGE_THREAD
    rusage usage{};
    if (::getrusage(RUSAGE_THREAD, &usage) == 0) return usage.ru_inblock;
#endif
    return 0;
}

}  // namespace

unsigned AvailableCpus() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

ReadAheadLister::ReadAheadLister(unsigned workers, ListerFactory makeLister, DescentTest descends,
                                 unsigned maxWorkers)
    : m_descends(std::move(descends)), m_own(makeLister()) {
    m_paths = m_descends.readsPath || m_own->ListsChildrenByPath();
    m_units = !m_paths;
    m_toForget.reserve(kUnsettled);
    m_walkSpare.reserve(kUnsettled);
    m_walkDone.reserve(kUnsettled);
    if (workers == 0) workers = 1;
    m_baseWorkers = workers;
    m_activeLimit = workers;
    const unsigned threads = std::max(workers, maxWorkers);
    m_cachedLimit = std::clamp(AvailableCpus() * 3 / 4, workers, threads);
    // A listing in hand is usually done within microseconds, and a sleep and a wake-up
    // cost more: the walk watches it first, long where a processor is to spare for it.
    m_walkSpin = std::chrono::microseconds(AvailableCpus() > workers + 1 ? 200 : 20);
    // Where processors are few, the workers have no time to spare for it either.
    m_workersLetGoDone = AvailableCpus() > workers + 1;
    for (unsigned i = 0; i < threads; ++i) m_workerListers.push_back(makeLister());
    try {
        for (unsigned i = 0; i < threads; ++i)
            m_threads.emplace_back([this, i, l = m_workerListers[i].get()] { Run(i, *l); });
    } catch (const std::system_error&) {
        // The system gives no more threads (or no memory for their stacks): the walk
        // goes on with those it gave, or lists every directory itself.
    }
}

ReadAheadLister::~ReadAheadLister() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
        m_stopping.store(true, std::memory_order_relaxed);
    }
    m_workReady.notify_all();
    m_extraReady.notify_all();
    m_parked.notify_all();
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

void ReadAheadLister::PutListing(std::unique_ptr<Listing> listing) {
    LetGo(listing->TakeToken());
    listing->Clear();
    // A few small buffers are worth keeping; a big directory's are not kept waiting.
    if (m_pool.size() < kPoolListings && listing->CapacityBytes() <= kPoolBytesEach)
        m_pool.push_back(std::move(listing));
}

std::unique_ptr<ReadAheadLister::Block> ReadAheadLister::SpareBlock() {
    if (m_spareBlocks.empty()) return std::make_unique<Block>();
    auto b = std::move(m_spareBlocks.back());
    m_spareBlocks.pop_back();
    return b;
}

void ReadAheadLister::Collect(const Listing& listing, std::string_view path, std::string_view key,
                              Block& block, std::size_t from, std::size_t codeBase) const {
    block.children.clear();
    block.names.clear();
    block.path.clear();
    block.key.clear();
    block.token.reset();
    block.codeBase = codeBase;
    if (key.size() + 5 > kMaxPathAhead) return;  // the walk lists what is below
    const std::string_view dirPath = m_paths ? path : std::string_view();
    for (std::size_t i = NextDescended(listing, from, dirPath); i < listing.Count();
         i = NextDescended(listing, i + 1, dirPath)) {
        const DirEntry& e = listing.Entry(i);
        const std::string_view name = listing.Name(i);
        if (m_paths && path.size() + name.size() + 1 > kMaxPathAhead)
            continue;  // the walk lists it
        if (block.names.size() + name.size() > UINT32_MAX) break;
        if (block.children.empty()) block.token = listing.Child(i).parent;
        Child& c = block.children.emplace_back();
        c.id = e.id;
        c.statted = e.size != kStatWhenOpened;
        c.index = static_cast<std::uint32_t>(i);
        c.nameOffset = static_cast<std::uint32_t>(block.names.size());
        c.nameLen = static_cast<std::uint32_t>(name.size());
        block.names.append(name);
    }
    if (block.children.empty()) return;
    if (m_paths) block.path.assign(path);
    block.key.assign(key);
}

namespace {

// A child's place among its block's in a code that keeps the order when keys are
// compared byte by byte (as unsigned) and that no code is the start of another: one
// byte below 2^7, two below 2^14, three below 2^21, five beyond. Returns its length.
std::size_t PlaceCode(std::size_t k, unsigned char (&code)[5]) {
    if (k < (1u << 7)) {
        code[0] = static_cast<unsigned char>(k);
        return 1;
    }
    if (k < (1u << 14)) {
        code[0] = static_cast<unsigned char>(0x80 | (k >> 8));
        code[1] = static_cast<unsigned char>(k);
        return 2;
    }
    if (k < (1u << 21)) {
        code[0] = static_cast<unsigned char>(0xC0 | (k >> 16));
        code[1] = static_cast<unsigned char>(k >> 8);
        code[2] = static_cast<unsigned char>(k);
        return 3;
    }
    code[0] = 0xE0;
    for (int i = 1; i < 5; ++i) code[i] = static_cast<unsigned char>(k >> (8 * (4 - i)));
    return 5;
}

}  // namespace

std::size_t ReadAheadLister::NextDescended(const Listing& listing, std::size_t from,
                                           std::string_view dirPath) const {
    // An index is kept in 32 bits: none beyond is known ahead (the walk lists those).
    const std::size_t end = std::min<std::size_t>(listing.Count(), std::size_t{UINT32_MAX} + 1);
    for (std::size_t i = from; i < end; ++i) {
        const DirEntry& e = listing.Entry(i);
        if ((e.attr & attr::Directory) != 0 &&
            m_descends.test(e.attr, listing.Name(i), dirPath))  // never "." nor ".."
            return i;
    }
    return listing.Count();
}

void ReadAheadLister::ChildKey(const Block& block, std::size_t k, std::string& key) {
    unsigned char code[5];
    const std::size_t n = PlaceCode(block.codeBase + k, code);
    key.assign(block.key);
    key.append(reinterpret_cast<const char*>(code), n);
}

std::uint64_t ReadAheadLister::KeyHead(const Block& block, std::size_t k) {
    unsigned char code[5];
    const std::size_t n = PlaceCode(block.codeBase + k, code);
    std::uint64_t head = 0;
    std::size_t i = 0;
    for (; i < 8 && i < block.key.size(); ++i)
        head = head << 8 | static_cast<unsigned char>(block.key[i]);
    for (std::size_t j = 0; i < 8 && j < n; ++i, ++j) head = head << 8 | code[j];
    return head << (8 * (8 - i));
}

bool ReadAheadLister::Later::operator()(const Work& a, const Work& b) const {
    // Most pairs differ in their first eight bytes, and the blocks need not be read.
    if (a.head != b.head) return a.head > b.head;
    if (a.slot == b.slot) return a.child > b.child;  // one block: it stays while both wait
    const Block& x = *self->m_blocks[a.slot];
    const Block& y = *self->m_blocks[b.slot];
    // The keys as unsigned bytes, each block's followed by its child's code.
    unsigned char codeA[5], codeB[5];
    const std::size_t na = x.key.size() + PlaceCode(x.codeBase + a.child, codeA);
    const std::size_t nb = y.key.size() + PlaceCode(y.codeBase + b.child, codeB);
    const std::size_t common = std::min(x.key.size(), y.key.size());
    if (const int c = std::memcmp(x.key.data(), y.key.data(), common); c != 0) return c > 0;
    const auto at = [](const std::string& key, const unsigned char* code, std::size_t i) {
        return i < key.size() ? static_cast<unsigned char>(key[i]) : code[i - key.size()];
    };
    for (std::size_t i = common; i < na && i < nb; ++i) {
        const unsigned char ca = at(x.key, codeA, i), cb = at(y.key, codeB, i);
        if (ca != cb) return ca > cb;
    }
    return na > nb;
}

bool ReadAheadLister::Publish(std::unique_ptr<Block>& block, Listing& listing) {
    Block& b = *block;
    const std::size_t n = b.children.size();
    if (n == 0) return false;
    // Everything that can fail first: nothing is known of the block until it all holds.
    m_heap.reserve(m_heap.size() + n);
    m_blocks.reserve(m_blocks.size() + 1);
    m_generations.reserve(m_generations.size() + 1);
    m_freeSlots.reserve(m_freeSlots.size() + 1);
    std::uint32_t slot;
    if (!m_freeSlots.empty()) {
        slot = m_freeSlots.back();
        m_freeSlots.pop_back();
    } else {
        if (m_blocks.size() >= UINT32_MAX - 1) return false;
        slot = static_cast<std::uint32_t>(m_blocks.size());
        m_blocks.emplace_back();
        m_generations.push_back(0);
    }
    const std::uint32_t generation = ++m_generations[slot];
    b.slot = slot;
    b.generation = generation;
    b.next = 0;
    b.open = n;
    b.queued = n;
    listing.SetOrigin((std::uint64_t{generation} << 32) | (std::uint64_t{slot} + 1));
    m_blocks[slot] = std::move(block);
    for (std::size_t k = 0; k < n; ++k) {
        m_heap.push_back(Work{KeyHead(b, k), slot, static_cast<std::uint32_t>(k)});
        std::push_heap(m_heap.begin(), m_heap.end(), Later{this});
    }
    return true;
}

bool ReadAheadLister::TakeWork(Work& work) {
    while (!m_heap.empty()) {
        std::pop_heap(m_heap.begin(), m_heap.end(), Later{this});
        const Work w = m_heap.back();
        m_heap.pop_back();
        std::unique_ptr<Block>& slot = m_blocks[w.slot];
        --slot->queued;
        if (slot->children[w.child].state.load(std::memory_order_relaxed) == State::Pending) {
            work = w;
            return true;
        }
        FreeIfDone(slot);  // the walk took it, or passed it
    }
    return false;
}

ReadAheadLister::Block* ReadAheadLister::Find(std::uint64_t origin) {
    if (origin == 0) return nullptr;
    const std::uint64_t slot = (origin & 0xFFFFFFFFu) - 1;
    if (slot >= m_blocks.size() || !m_blocks[slot]) return nullptr;
    Block* b = m_blocks[slot].get();
    // A block none of whose children is left is as good as gone: nothing is asked of it.
    return b->generation == (origin >> 32) && b->open > 0 ? b : nullptr;
}

void ReadAheadLister::Release(Block& block) {
    --block.open;
    FreeIfDone(m_blocks[block.slot]);
}

void ReadAheadLister::FreeIfDone(std::unique_ptr<Block>& slot) {
    if (slot->open > 0 || slot->queued > 0) return;
    std::unique_ptr<Block> b = std::move(slot);
    m_freeSlots.push_back(b->slot);
    LetGo(std::move(b->token));  // the directory's descriptor may close now
    b->children.clear();
    const bool small = b->names.capacity() <= kSpareBlockBytes &&
                       b->path.capacity() <= kSpareBlockBytes &&
                       b->key.capacity() <= kSpareBlockBytes &&
                       b->children.capacity() * sizeof(Child) <= kSpareBlockBytes;
    if (small && m_spareBlocks.size() < kSpareBlocks) m_spareBlocks.push_back(std::move(b));
}

void ReadAheadLister::Drop(Block& block, Child& child) {
    std::vector<std::pair<Block*, Child*>> todo{{&block, &child}};
    while (!todo.empty()) {
        auto [b, c] = todo.back();
        todo.pop_back();
        switch (c->state.load(std::memory_order_relaxed)) {
            case State::Pending:
                c->state.store(State::Gone, std::memory_order_relaxed);
                Release(*b);
                break;
            case State::InFlight:
                c->state.store(State::Dropped, std::memory_order_relaxed);  // its worker lets it go
                break;
            case State::Done: {
                // What waits below it: in its listing's block and in its unit's.
                const auto below = [&](const Listing& listing) {
                    if (Block* d = Find(listing.Origin())) {
                        for (Child& g : d->children) {
                            const State s = g.state.load(std::memory_order_relaxed);
                            if (s != State::Gone && s != State::Dropped) todo.emplace_back(d, &g);
                        }
                    }
                };
                below(*c->listing);
                for (UnitPart& part : c->unit) {
                    below(*part.listing);
                    PutListing(std::move(part.listing));
                }
                m_doneCount -= 1 + c->unit.size();
                c->unit.clear();
                m_doneBytes -= c->bytes;
                PutListing(std::move(c->listing));
                c->state.store(State::Gone, std::memory_order_relaxed);
                Release(*b);
                break;
            }
            case State::Dropped:
            case State::Gone:
                break;
        }
    }
}

bool ReadAheadLister::Room() const {
    return m_doneCount < kMaxListingsAhead && m_doneBytes < m_bytesAheadLimit;
}

bool ReadAheadLister::Plenty() const {
    return m_doneCount <= kMaxListingsAhead / 4 * 3 && m_doneBytes <= m_bytesAheadLimit / 4 * 3;
}

void ReadAheadLister::WakeWorkers(std::size_t work) {
    if (!Room()) {  // woken, they would only find that out
        m_paused = m_paused || !m_heap.empty();
        return;
    }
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

void ReadAheadLister::Deliver(std::unique_lock<SpinMutex>& lock) {
    if (m_letGo.empty()) return;
    UnlockAndLetGo(lock);
    lock.lock();
}

void ReadAheadLister::UnlockAndLetGo(std::unique_lock<SpinMutex>& lock) {
    std::vector<std::shared_ptr<const DirToken>> letGo;
    letGo.swap(m_letGo);
    lock.unlock();
    letGo.clear();  // a descriptor closed here holds no one up
}

void ReadAheadLister::Adapt(bool readDisk) {
    // The share of recent listings that had to read the disk. Time is no measure:
    // with more threads than cores, a cached listing also takes long on the clock.
    m_diskShare += ((readDisk ? 1.0 : 0.0) - m_diskShare) / 16;
    const unsigned all =
        static_cast<unsigned>(m_workerListers.size());  // fixed before any thread starts
    if (m_diskShare > kDiskShareSlow) {
        // Listings wait on the disk: the whole budget of bytes at once, not the share
        // that grows with what the walk took, which would keep few reads in flight
        // while the walk is slow (bench/RESULTS.md).
        m_bytesAheadLimit = kMaxBytesAhead;
        if (m_activeLimit < all) {
            m_activeLimit = all;
            m_parked.notify_all();
        }
    } else if (m_diskShare < kDiskShareFast) {
        SetCachedLimit();
    }
}

void ReadAheadLister::NoteWalkFound(bool behind) {
    m_behindShare += ((behind ? 1.0 : 0.0) - m_behindShare) / 32;
}

void ReadAheadLister::SetCachedLimit() {
    // From the cache, more threads than the first few pay only while the walk waits for
    // the listings in their hands; once it lags behind (they wait for room), they only
    // contend.
    unsigned limit = std::min(m_activeLimit, m_cachedLimit);
    if (m_behindShare > kBehindMany) limit = m_cachedLimit;
    if (m_paused) limit = m_baseWorkers;
    limit = std::max(limit, m_baseWorkers);
    if (limit > m_activeLimit) m_parked.notify_all();
    m_activeLimit = limit;
}

struct ReadAheadLister::Expansion {
    struct Open {
        Listing* listing;
        std::size_t next;    // the entry to look at next
        std::size_t pos;     // the subdirectories entered before it
        std::size_t keyLen;  // its key: key[0, keyLen)
    };
    std::vector<UnitPart> parts;
    std::vector<Open> open;
    std::string key;
    std::size_t bytes = 0;  // the parts'
    // The blocks of the listings whose subdirectories are not all in the unit.
    std::vector<std::pair<Listing*, std::unique_ptr<Block>>> rest;
    std::vector<std::unique_ptr<Block>> spareBlocks;
    std::vector<std::unique_ptr<Listing>> spareListings;
};

void ReadAheadLister::Run(unsigned index, IDirLister& lister) {
    long blockReads = BlockReads();
    std::unique_ptr<Block> fresh;  // filled with the next listing's subdirectories
    Expansion ex;                  // this worker's units
    std::string path;              // of the directory in hand, where paths are made
    std::string key;               // of the directory in hand
    try {
        // Room for every block a unit can leave in this worker's hands: a block given
        // back never needs memory.
        ex.spareBlocks.reserve(kUnitListings + 8);
    } catch (const std::bad_alloc&) {
        return;  // the others and the walk list it all
    }
    std::unique_lock lock(m_mutex);
    for (;;) {
        Work next{};
        for (;;) {
            if (m_stop) return;
            if (index < m_activeLimit) {
                if (!Room()) {
                    m_paused = m_paused || !m_heap.empty();
                } else if (TakeWork(next)) {
                    break;
                }
            }
            if (!m_letGo.empty()) {  // before sleeping; then look again
                Deliver(lock);
                continue;
            }
            if (index >= m_activeLimit) {
                // Not let in: out of the way of the wake-ups meant for those that are.
                m_parked.wait(lock);
                continue;
            }
            const bool extra = index >= m_baseWorkers;
            ++(extra ? m_idleExtras : m_idleWorkers);
            (extra ? m_extraReady : m_workReady).wait(lock);
            --(extra ? m_idleExtras : m_idleWorkers);
        }
        // The block stays while one of its children is in flight: neither it nor the
        // names it holds go until this one is let go.
        Block& block = *m_blocks[next.slot];
        Child& child = block.children[next.child];
        child.state.store(State::InFlight, std::memory_order_relaxed);
        std::unique_ptr<Listing> listing = TakeListing();
        if (!fresh) fresh = SpareBlock();
        // A unit only while listings come from the cache (one that waits on the disk is
        // left to as many threads as there are) and the walk lags behind, half the
        // budget waiting for it: then the hand-offs are what it waits on. While it waits
        // for listings, a unit would keep the one it needs longer in a worker's hands.
        const bool unit = m_units && m_diskShare < kDiskShareFast &&
                          (m_unitsAlways || m_doneBytes * 2 >= m_bytesAheadLimit ||
                           m_doneCount * 2 >= kMaxListingsAhead);
        if (unit) {
            while (ex.spareListings.size() < 2 && !m_pool.empty()) {
                ex.spareListings.push_back(std::move(m_pool.back()));
                m_pool.pop_back();
            }
            while (ex.spareBlocks.size() < 2 && !m_spareBlocks.empty()) {
                ex.spareBlocks.push_back(std::move(m_spareBlocks.back()));
                m_spareBlocks.pop_back();
            }
        }
        const ChildRef ref{block.token, block.Name(child), child.id, 0, 0, child.statted};
        ChildKey(block, next.child, key);
        if (m_paths) {
            path.assign(block.path).append(ref.name);
            path.push_back(block.path.empty() ? '/' : block.path.back());
        }
        ++m_active;
        std::vector<std::shared_ptr<const DirToken>> walkDone;
        walkDone.swap(m_workersLetGo);  // what the walk let go goes here, not in its way
        UnlockAndLetGo(lock);
        walkDone.clear();
        const auto start = std::chrono::steady_clock::now();
        try {
            lister.ListChild(path, ref, *listing);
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
        std::vector<UnitPart> parts;
        if (unit && !readDisk) {
            Expand(lister, *listing, key, child, ex);
            parts = std::move(ex.parts);
            ex.parts.clear();
        } else {
            try {
                Collect(*listing, path, key, *fresh);
            } catch (const std::bad_alloc&) {
                fresh->children.clear();  // the walk lists them when it gets there
            }
            ex.rest.clear();
            try {
                if (!fresh->children.empty()) ex.rest.emplace_back(listing.get(), std::move(fresh));
            } catch (const std::bad_alloc&) {
                fresh->children.clear();  // the walk lists them when it gets there
            }
        }
        lock.lock();
        --m_active;
        Adapt(readDisk);
        if (child.state.load(std::memory_order_relaxed) == State::Dropped) {
            // Nobody will ask for it, nor for anything below it.
            PutListing(std::move(listing));
            for (UnitPart& part : parts) PutListing(std::move(part.listing));
            for (auto& [l, b] : ex.rest) ex.spareBlocks.push_back(std::move(b));
            ex.rest.clear();
            child.state.store(State::Gone, std::memory_order_relaxed);
            Release(block);
            continue;
        }
        child.bytes = bytes + (parts.empty() ? 0 : ex.bytes);
        m_doneCount += 1 + parts.size();
        m_doneBytes += child.bytes;
        std::size_t work = 0;
        for (auto& [l, b] : ex.rest) {
            const std::size_t children = b->children.size();
            try {
                if (Publish(b, *l)) work += children;
            } catch (const std::bad_alloc&) {
                // Those subdirectories are listed by the walk when it gets there.
            }
            if (b) ex.spareBlocks.push_back(std::move(b));
        }
        ex.rest.clear();
        if (!fresh) {
            if (!ex.spareBlocks.empty()) {
                fresh = std::move(ex.spareBlocks.back());
                ex.spareBlocks.pop_back();
            }
        }
        child.listing = std::move(listing);
        child.unit = std::move(parts);
        child.state.store(State::Done, std::memory_order_release);
        if (m_walkWaiting) m_listingDone.notify_one();
        // This worker takes one of them next itself.
        if (work > 1) WakeWorkers(work - 1);
    }
}

void ReadAheadLister::Expand(IDirLister& lister, Listing& root, const std::string& key,
                             Child& child, Expansion& m) {
    m.parts.clear();
    m.open.clear();
    m.rest.clear();
    m.bytes = 0;
    try {
        m.parts.reserve(kUnitListings);
        m.open.reserve(kUnitListings + 1);  // no Open moves while it is looked at
        m.key.assign(key);
        m.open.push_back(Expansion::Open{&root, 0, 0, key.size()});
        while (!m.open.empty()) {
            Expansion::Open& o = m.open.back();
            const std::size_t i = NextDescended(*o.listing, o.next);
            if (i == o.listing->Count()) {  // all of it in the unit
                m.open.pop_back();
                continue;
            }
            o.next = i;
            if (m.parts.size() >= kUnitListings || m.bytes >= kUnitBytes ||
                o.keyLen + 5 > kMaxPathAhead || child.wanted.load(std::memory_order_relaxed) ||
                m_stopping.load(std::memory_order_relaxed))
                break;
            std::unique_ptr<Listing> l;
            if (!m.spareListings.empty()) {
                l = std::move(m.spareListings.back());
                m.spareListings.pop_back();
            } else {
                l = std::make_unique<Listing>();
            }
            const ChildRef ref = o.listing->Child(i);
            const auto start = std::chrono::steady_clock::now();
            lister.ListChild({}, ref, *l);
            const bool slow = std::chrono::steady_clock::now() - start > kQuickListing;
            const std::size_t pos = o.pos++;
            o.next = i + 1;
            m.key.resize(o.keyLen);
            unsigned char code[5];
            m.key.append(reinterpret_cast<const char*>(code), PlaceCode(pos, code));
            m.bytes += BytesOf(*l);
            Listing* made = l.get();
            m.parts.push_back(UnitPart{std::move(l), ref.parent.get(), i, ref.id});
            m.open.push_back(Expansion::Open{made, 0, 0, m.key.size()});
            if (slow) break;  // it read the disk: the rest is for other workers
        }
    } catch (const std::bad_alloc&) {
        // What was listed stays in the unit; the rest is left to others.
    }
    // What is left below the open listings, each a prefix of the last one's key.
    for (const Expansion::Open& o : m.open) {
        std::unique_ptr<Block> b;
        try {
            if (!m.spareBlocks.empty()) {
                b = std::move(m.spareBlocks.back());
                m.spareBlocks.pop_back();
            } else {
                b = std::make_unique<Block>();
            }
            Collect(*o.listing, {}, std::string_view(m.key).substr(0, o.keyLen), *b, o.next, o.pos);
            if (b->children.empty()) {
                m.spareBlocks.push_back(std::move(b));
                continue;
            }
            m.rest.emplace_back(o.listing, std::move(b));
        } catch (const std::bad_alloc&) {
            // The walk lists those when it gets there.
        }
    }
}

void ReadAheadLister::Took(std::size_t entries) {
    m_walked += entries;
    m_bytesAheadLimit =
        std::max(m_bytesAheadLimit, std::min(kMaxBytesAhead, m_walked * kBytesAheadPerEntry));
}

void ReadAheadLister::ListedHere(std::string_view path, std::string_view key, Listing& out) {
    if (!m_walkBlock) m_walkBlock = std::make_unique<Block>();
    try {
        Collect(out, path, key, *m_walkBlock);
    } catch (const std::bad_alloc&) {
        m_walkBlock->children.clear();  // listed here when the walk gets there
    }
    std::unique_lock lock(m_mutex);
    Took(out.Count());
    const std::size_t children = m_walkBlock->children.size();
    try {
        if (Publish(m_walkBlock, out)) WakeWorkers(children);
    } catch (const std::bad_alloc&) {
        // Its subdirectories are listed here when the walk gets there.
    }
    UnlockAndLetGo(lock);
}

void ReadAheadLister::Forget(Listing& listing) {
    ForgetOrigin(listing.Origin());
    listing.SetOrigin(0);
}

void ReadAheadLister::ForgetOrigin(std::uint64_t origin) {
    // The walk is done with the listing: it asks for none of its subdirectories now.
    for (Block* b = Find(origin); b != nullptr && b->next < b->children.size(); b = Find(origin))
        Drop(*b, b->children[b->next++]);
}

void ReadAheadLister::DoneWith(std::shared_ptr<const DirToken> token) {
    if (!token || !m_workersLetGoDone) return;  // here and now
    if (m_walkDone.size() >= kUnsettled) {
        std::unique_lock lock(m_mutex);
        Settle();
        Deliver(lock);
    }
    m_walkDone.push_back(std::move(token));  // room was kept for it
}

void ReadAheadLister::Settle() {
    if (m_walkedUnsettled != 0) Took(std::exchange(m_walkedUnsettled, 0));
    for (const std::uint64_t origin : m_toForget) ForgetOrigin(origin);
    m_toForget.clear();
    for (std::unique_ptr<Listing>& l : m_walkSpare) PutListing(std::move(l));
    m_walkSpare.clear();
    if (!m_walkDone.empty()) {
        try {
            m_workersLetGo.insert(m_workersLetGo.end(), std::make_move_iterator(m_walkDone.begin()),
                                  std::make_move_iterator(m_walkDone.end()));
        } catch (const std::bad_alloc&) {
            // They go here, then.
        }
        m_walkDone.clear();
    }
}

void ReadAheadLister::DropUnit() {
    for (; m_unitPos < m_unit.size(); ++m_unitPos) {
        Forget(*m_unit[m_unitPos].listing);
        PutListing(std::move(m_unit[m_unitPos].listing));
    }
    m_unit.clear();
    m_unitPos = 0;
}

void ReadAheadLister::List(std::string_view path, Listing& out) {
    {
        std::unique_lock lock(m_mutex);
        Settle();
        DropUnit();
        Forget(out);
        Deliver(lock);
    }
    m_own->List(path, out);
    ListedHere(path, {}, out);
}

void ReadAheadLister::ListChild(std::string_view path, const ChildRef& ref, Listing& out) {
    // The next listing of the unit the walk holds is taken without the lock: what that
    // tells is told when the walk next takes it.
    if (m_unitPos < m_unit.size()) {
        UnitPart& part = m_unit[m_unitPos];
        if (part.parent != nullptr && part.parent == ref.parent.get() && part.index == ref.index &&
            part.id == ref.id) {
            ++m_unitPos;
            if (out.Origin() != 0) m_toForget.push_back(out.Origin());
            std::swap(out, *part.listing);
            part.listing->SetOrigin(0);
            m_walkSpare.push_back(std::move(part.listing));
            m_walkedUnsettled += out.Count();
            if (m_unitPos == m_unit.size()) {
                m_unit.clear();
                m_unitPos = 0;
            }
            if (m_toForget.size() >= kUnsettled || m_walkSpare.size() >= kUnsettled) {
                std::unique_lock lock(m_mutex);
                Settle();
                Deliver(lock);
            }
            return;
        }
    }
    std::unique_lock lock(m_mutex);
    Settle();
    DropUnit();  // the walk asks for something else: it will not ask for the rest
    Forget(out);
    Child* child = nullptr;
    Block* block = Find(ref.origin);
    if (block != nullptr) {
        // The walk asks in its listing's order: what it passed, it will not ask for.
        while (block != nullptr && block->next < block->children.size() &&
               block->children[block->next].index < ref.index) {
            Drop(*block, block->children[block->next++]);
            block = Find(ref.origin);  // null once all of it is dropped
        }
        if (block != nullptr && block->next < block->children.size() &&
            block->children[block->next].index == ref.index) {
            ChildKey(*block, block->next, m_walkKey);
            child = &block->children[block->next++];
        }
    }
    if (child == nullptr) m_walkKey.clear();  // a directory not known ahead: first of all
    if (child != nullptr)
        NoteWalkFound(child->state.load(std::memory_order_relaxed) != State::Done);
    if (child != nullptr && child->state.load(std::memory_order_relaxed) == State::InFlight) {
        child->wanted.store(true, std::memory_order_relaxed);  // its worker goes no deeper
        UnlockAndLetGo(lock);
        const auto until = std::chrono::steady_clock::now() + m_walkSpin;
        for (int spin = 0; child->state.load(std::memory_order_acquire) == State::InFlight;
             ++spin) {
            CpuRelax();
            if (spin % 64 == 63 && std::chrono::steady_clock::now() > until) break;
        }
        lock.lock();
        Deliver(lock);
        m_walkWaiting = true;
        m_listingDone.wait(lock, [child] {
            return child->state.load(std::memory_order_relaxed) != State::InFlight;
        });
        m_walkWaiting = false;
    }
    if (child != nullptr && child->state.load(std::memory_order_relaxed) == State::Done) {
        std::swap(out, *child->listing);  // the walk's old buffers go back to the pool
        PutListing(std::move(child->listing));
        m_doneCount -= 1 + child->unit.size();
        m_doneBytes -= child->bytes;
        Took(out.Count());
        m_unit = std::move(child->unit);  // what the worker listed below it, in the walk's order
        child->unit.clear();
        child->state.store(State::Gone, std::memory_order_relaxed);
        Release(*block);
        // Room again: the paused workers go on together.
        if (m_paused && Plenty()) {
            m_paused = false;
            WakeWorkers(m_heap.size());
        }
        UnlockAndLetGo(lock);
        return;
    }
    if (child != nullptr) {  // not started: the walk lists it here and now
        child->state.store(State::Gone, std::memory_order_relaxed);
        Release(*block);
    }
    UnlockAndLetGo(lock);
    m_own->ListChild(path, ref, out);
    ListedHere(path, m_walkKey, out);
}

std::unique_ptr<IDirLister> MakeScanLister(unsigned jobs, ReadAheadLister::DescentTest descends,
                                           bool extended, bool cacheTags, bool crossMounts,
                                           bool extents, bool manyThreads, std::string_view base) {
    const unsigned cpus = AvailableCpus();
#ifdef _WIN32
    static_cast<void>(crossMounts);  // a Windows volume mounted in a folder is not entered
    static_cast<void>(extents);      // nor are extents shared there
    static_cast<void>(manyThreads);
    static_cast<void>(base);
    const auto make = [extended, cacheTags] {
        auto lister = std::make_unique<Win32Lister>();
        lister->SetExtended(extended);
        lister->SetCacheTags(cacheTags);
        return lister;
    };
#else
    if (jobs != 1) GrowDescriptorTable();
    auto handles = std::make_shared<DirHandles>();
    handles->SetCrossMounts(crossMounts);
    // A subdirectory's stat is made where it is opened, once the mount points are known
    // (a plain count: a dump's listing, extents and mounts crossed need it where listed).
    const bool statWhenOpened =
        !extended && !extents && !crossMounts && handles->NoteMountParents(base);
    if (extents) ForgetExtentHolders();
    // A directory of many names is the walk's wait: with processors to spare, its
    // names are stat'ed by several threads (with one or two, they would only take
    // turns with the read-ahead's).
    const unsigned helpers = jobs == 1 || cpus < 4 ? 0 : std::min(cpus - 1, 7u);
    const auto make = [handles, extended, cacheTags, extents, helpers, statWhenOpened] {
        auto lister = std::make_unique<PosixLister>(handles);
        lister->SetStatDirsWhenOpened(statWhenOpened);
        lister->SetExtended(extended);
        lister->SetCacheTags(cacheTags);
        lister->SetExtents(extents);
        lister->SetHelpers(helpers);
        return lister;
    };
#endif
    if (jobs == 1) return make();
    const bool automatic = jobs == kAutoJobs;
    // Reading extents is the file system's work, a call a file on every core it gets:
    // from the cache, as many threads as cores up to twice the usual.
    // From the cache, more threads than kCachedJobs pay only with more processors: one
    // more for each two, up to twice as many.
    unsigned cached = std::clamp(cpus / 2 + 1, kCachedJobs, 2 * kCachedJobs);
    if (extents && manyThreads) cached = std::clamp(cpus, kCachedJobs, 2 * kCachedJobs);
    // While listings wait on the disk, up to kDiskJobs threads, but no more than four a
    // processor: on two, sixteen took turns with the walk, and a cold /usr took 0.73 s
    // to 1.2 s where eight took 0.74-0.75 s every time (bench/RESULTS.md).
    const unsigned disk = std::min(kDiskJobs, kDiskJobsPerCpu * cpus);
    return std::make_unique<ReadAheadLister>(automatic ? cached : jobs, make, std::move(descends),
                                             automatic ? std::max(cached, disk) : jobs);
}

}  // namespace olvo
