#include "platform/readaheadlister.h"

#include "platform/posixlister.h"

namespace olvo {
namespace {

constexpr std::uint32_t kDirectoryBit = 0x10;
constexpr int kSpins = 64;

std::string ChildKey(const std::string& parent, std::uint32_t index) {
    std::string key = parent;
    key.push_back(static_cast<char>(index >> 24));
    key.push_back(static_cast<char>(index >> 16));
    key.push_back(static_cast<char>(index >> 8));
    key.push_back(static_cast<char>(index));
    return key;
}

}  // namespace

ReadAheadLister::ReadAheadLister(unsigned workers, ListerFactory makeLister, DescentTest descends)
    : m_descends(std::move(descends)), m_own(makeLister()) {
    if (workers == 0) workers = 1;
    for (unsigned i = 0; i < workers; ++i) m_workerListers.push_back(makeLister());
    for (auto& lister : m_workerListers)
        m_threads.emplace_back([this, l = lister.get()] { Work(*l); });
}

ReadAheadLister::~ReadAheadLister() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_workReady.notify_all();
    for (std::thread& t : m_threads) t.join();
}

std::size_t ReadAheadLister::BytesOf(const Listing& listing) {
    std::size_t bytes = listing.Error().size();
    for (std::size_t i = 0; i < listing.Count(); ++i)
        bytes += listing.Name(i).size() + sizeof(DirEntry);
    return bytes;
}

std::unique_ptr<Listing> ReadAheadLister::TakeListing() {
    if (m_pool.empty()) return std::make_unique<Listing>();
    auto l = std::move(m_pool.back());
    m_pool.pop_back();
    return l;
}

void ReadAheadLister::QueueChildren(const std::string& path, const std::string& key,
                                    const Listing& listing) {
    std::uint32_t index = 0;
    for (std::size_t i = 0; i < listing.Count(); ++i) {
        const DirEntry& e = listing.Entry(i);
        if ((e.Attr & kDirectoryBit) == 0) continue;
        const std::string_view name = listing.Name(i);
        if (!m_descends(e.Attr, name)) continue;
        std::string child;
        child.reserve(path.size() + name.size() + 1);
        child.append(path).append(name).push_back(path.empty() ? '/' : path.back());
        auto [it, fresh] = m_items.try_emplace(child);
        if (!fresh) continue;
        it->second.key = ChildKey(key, index++);
        m_queue.push(Queued{it->second.key, std::move(child)});
    }
    // Wake only as many idle workers as there is new work: every wake-up is a context
    // switch, and they cost more than a directory's listing.
    for (std::uint32_t i = 0; i < index && i < m_idleWorkers; ++i) m_workReady.notify_one();
}

void ReadAheadLister::Work(IDirLister& lister) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // As the walk does, yield a little before sleeping when there is nothing to do.
        for (int spin = 0; spin < kSpins && !m_stop && m_queue.empty(); ++spin) {
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
        }
        ++m_idleWorkers;
        m_workReady.wait(lock, [this] {
            return m_stop || (!m_queue.empty() && m_doneCount < kMaxListingsAhead &&
                              m_doneBytes < kMaxBytesAhead);
        });
        --m_idleWorkers;
        if (m_stop) return;
        Queued next = m_queue.top();
        m_queue.pop();
        const auto it = m_items.find(next.path);
        if (it == m_items.end() || it->second.state != State::Pending)
            continue;  // the walk took it
        it->second.state = State::InFlight;
        std::unique_ptr<Listing> listing = TakeListing();
        lock.unlock();
        lister.List(next.path, *listing);
        const std::size_t bytes = BytesOf(*listing);
        lock.lock();
        Item& item = m_items[next.path];
        QueueChildren(next.path, item.key, *listing);
        item.listing = std::move(listing);
        item.bytes = bytes;
        item.state = State::Done;
        ++m_doneCount;
        m_doneBytes += bytes;
        if (m_walkWaiting) m_listingDone.notify_one();
    }
}

void ReadAheadLister::List(std::string_view path, Listing& out) {
    const std::string key(path);
    std::unique_lock lock(m_mutex);
    auto it = m_items.find(key);
    if (it == m_items.end() && !m_started) {
        // The walk's first directory: the root of the depth-first keys.
        it = m_items.try_emplace(key).first;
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
        m_pool.push_back(std::move(item.listing));
        --m_doneCount;
        m_doneBytes -= item.bytes;
        m_items.erase(it);
        // Room for more: a worker may be waiting for it.
        const bool wake = m_idleWorkers > 0 && !m_queue.empty();
        lock.unlock();
        if (wake) m_workReady.notify_one();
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
    m_own->List(path, out);
    lock.lock();
    if (known) {
        m_items.erase(key);
        QueueChildren(key, itemKey, out);
    }
}

std::unique_ptr<IDirLister> MakeScanLister(unsigned jobs, ReadAheadLister::DescentTest descends) {
    if (jobs <= 1) return std::make_unique<PosixLister>();
    return std::make_unique<ReadAheadLister>(
        jobs, [] { return std::make_unique<PosixLister>(); }, std::move(descends));
}

}  // namespace olvo
