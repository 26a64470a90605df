// lister_floor: the scan's own lister (PosixLister, every directory opened relative to
// its parent and checked) under the floor loop's plain scheduling: threads share one
// stack of directories to list, each lists one at a time and pushes the subdirectories
// it would enter; no walk, no order, no tree. What it takes beside `floor DIR N` is the
// lister's own cost; what olvo-scan takes beside it is the walk's and the read-ahead's.
//
//   lister_floor DIR [THREADS]
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dirhandles.h"
#include "platform/posixlister.h"

using namespace olvo;

namespace {

struct Work {
    std::string name;
    ChildRef ref;  // its name points into name
};

class Stack {
public:
    void Push(std::unique_ptr<Work> w) {
        {
            const std::lock_guard lock(m_mutex);
            m_items.push_back(std::move(w));
        }
        m_ready.notify_one();
    }
    // The next directory, or null once none is left and no thread lists one. held: the
    // caller is done with the one it took last.
    std::unique_ptr<Work> Pop(bool held) {
        std::unique_lock lock(m_mutex);
        if (held) --m_busy;
        m_ready.wait(lock, [this] { return !m_items.empty() || m_busy == 0; });
        if (m_items.empty()) {
            m_ready.notify_all();
            return nullptr;
        }
        auto w = std::move(m_items.back());
        m_items.pop_back();
        ++m_busy;
        return w;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::vector<std::unique_ptr<Work>> m_items;
    int m_busy = 0;
};

void Take(const Listing& l, Stack& stack, long long& bytes, long long& entries) {
    for (std::size_t i = 0; i < l.Count(); ++i) {
        const DirEntry& e = l.Entry(i);
        const std::string_view name = l.Name(i);
        ++entries;
        if ((e.attr & attr::Directory) == 0) {
            if (e.attr & attr::Archive) bytes += e.size;
            continue;
        }
        if (name == "." || name == ".." || (e.attr & attr::ReparsePoint)) continue;
        auto w = std::make_unique<Work>();
        w->name.assign(name);
        w->ref = l.Child(i);
        w->ref.name = w->name;
        stack.Push(std::move(w));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: lister_floor DIR [THREADS]\n");
        return 2;
    }
    const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
    GrowDescriptorTable();
    auto handles = std::make_shared<DirHandles>();
    const bool whenOpened = handles->NoteMountParents(argv[1]);
    Stack stack;
    long long bytes = 0, entries = 0;
    std::mutex total;
    {
        PosixLister first(handles);
        first.SetStatDirsWhenOpened(whenOpened);
        Listing l;
        std::string base = argv[1];
        if (base.back() != '/') base += '/';
        first.List(base, l);
        Take(l, stack, bytes, entries);
    }
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            PosixLister lister(handles);
            lister.SetStatDirsWhenOpened(whenOpened);
            Listing l;
            long long b = 0, n = 0;
            for (bool held = false; auto w = stack.Pop(held); held = true) {
                lister.ListChild({}, w->ref, l);
                Take(l, stack, b, n);
            }
            const std::lock_guard lock(total);
            bytes += b;
            entries += n;
        });
    }
    for (std::thread& t : pool) t.join();
    std::printf("%lld bytes %lld entries\n", bytes, entries);
    return 0;
}
