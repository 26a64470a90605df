#include "engine/walk.h"

#include <memory>
#include <string>
#include <vector>

namespace olvo {
namespace {

#ifdef _WIN32
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

// One directory being walked: the state a recursive call would keep on the stack.
struct Frame {
    std::uint32_t attr;
    std::size_t pathLen;   // the path as received: path[0, pathLen)
    std::size_t dirLen;    // path without its trailing separator, plus one separator
    std::size_t index;     // of its entry in the parent's listing
    std::size_t next = 0;  // next entry of the listing
    bool stopped = false;
};

class Walker {
public:
    Walker(IDirLister& lister, WalkConsumer& consumer, ScanHost& host,
           const std::atomic<bool>& abort)
        : m_lister(lister), m_consumer(consumer), m_host(host), m_abort(abort) {}

    void Run(std::string_view path, std::uint32_t attr) {
        m_path.assign(path);
        Enter(attr, 0);
        while (!m_frames.empty()) {
            Frame& f = m_frames.back();
            const Listing& listing = *m_listings[m_frames.size() - 1];
            if (f.stopped || f.next >= listing.Count()) {
                Leave();
                if (!m_frames.empty()) AfterEntry(m_frames.back());
                continue;
            }
            const std::size_t i = f.next++;
            m_host.BeforeEntry();
            const DirEntry& e = listing.Entry(i);
            if (e.attr & attr::Directory) {  // only directories need their name looked at
                const std::string_view name = listing.Name(i);
                if (name == "." || name == "..") {
                    AfterEntry(f);
                    continue;
                }
                if (m_consumer.Descends(e.attr, name)) {
                    m_path.resize(f.dirLen);
                    m_path.append(name);
                    Enter(e.attr, i);  // f is stale from here on
                    continue;          // AfterEntry runs when the child is left
                }
            }
            m_consumer.Entry(listing, i);
            AfterEntry(f);
        }
    }

private:
    void AfterEntry(Frame& f) {
        if (m_abort.load(std::memory_order_relaxed)) f.stopped = true;
    }

    // The directory being left, or entered: what the consumer is told of it.
    WalkDir Dir(const Frame& f, std::size_t depth) const {
        const std::size_t nameStart = depth == 0 ? 0 : m_frames[depth - 1].dirLen;
        return WalkDir{std::string_view(m_path).substr(0, f.pathLen),
                       std::string_view(m_path).substr(nameStart, f.pathLen - nameStart),
                       f.attr,
                       m_listings[depth].get(),
                       depth == 0 ? nullptr : m_listings[depth - 1].get(),
                       f.index};
    }

    // Steps into the directory whose path m_path now holds: the base, or entry index of
    // the directory being walked.
    void Enter(std::uint32_t attr, std::size_t index) {
        const std::size_t pathLen = m_path.size();
        m_host.DirectoryEntered(m_path);
        // One trailing separator is dropped; listing and children use path + separator.
        if (!m_path.empty() && (m_path.back() == kSep || (kSep == '\\' && m_path.back() == '/')))
            m_path.pop_back();
        m_path.push_back(kSep);
        const std::size_t depth = m_frames.size();
        if (depth == m_listings.size()) m_listings.push_back(std::make_unique<Listing>());
        Listing& listing = *m_listings[depth];
        if (depth == 0) {
            m_lister.List(m_path, listing);
        } else {
            const ChildRef child = m_listings[depth - 1]->Child(index);
            m_lister.ListChild(m_path, child, listing);
        }
        m_frames.push_back(Frame{attr, pathLen, m_path.size(), index});
        m_consumer.Enter(Dir(m_frames.back(), depth));
    }

    void Leave() {
        const std::size_t depth = m_frames.size() - 1;
        // What the lister keeps of the directory (an open descriptor) can go now.
        m_listings[depth]->SetToken(nullptr);
        // The path buffer still starts with the path as this directory received it.
        m_consumer.Leave(Dir(m_frames.back(), depth));
        m_frames.pop_back();
        // A big directory's buffers are not kept for the next directory at this depth.
        if (m_listings[depth]->CapacityBytes() > kKeepListingBytes)
            m_listings[depth] = std::make_unique<Listing>();
    }

    IDirLister& m_lister;
    WalkConsumer& m_consumer;
    ScanHost& m_host;
    const std::atomic<bool>& m_abort;
    std::string m_path;  // the directory being walked, then the child being entered
    std::vector<Frame> m_frames;
    std::vector<std::unique_ptr<Listing>> m_listings;  // one per depth, reused
};

}  // namespace

void Walk(std::string_view path, std::uint32_t attr, IDirLister& lister, WalkConsumer& consumer,
          ScanHost& host, const std::atomic<bool>& abort) {
    if (path.empty()) return;  // no directory to walk (an empty path is not the root)
    Walker(lister, consumer, host, abort).Run(path, attr);
}

}  // namespace olvo
