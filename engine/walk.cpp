#include "engine/walk.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "engine/excludes.h"

namespace olvo {
namespace {

#ifdef _WIN32
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

// One directory being walked: the state a recursive call would keep on the stack.
struct Frame {
    std::size_t pathLen;   // the path as received: path[0, pathLen)
    std::size_t next = 0;  // next entry of the listing
    std::uint32_t attr;
    std::uint32_t slot : 30;     // its listing: m_slots[slot], or kLetGo
    std::uint32_t sepAdded : 1;  // the path as walked adds a separator: dirLen is pathLen + 1
    std::uint32_t stopped : 1;
};

constexpr std::uint32_t kLetGo = (1u << 30) - 1;

class Walker {
public:
    Walker(IDirLister& lister, WalkConsumer& consumer, ScanHost& host,
           const std::atomic<bool>& abort, const ExcludeRules* excludes)
        : m_lister(lister),
          m_consumer(consumer),
          m_host(host),
          m_abort(abort),
          m_excludes(excludes != nullptr && excludes->HasPatterns() ? excludes : nullptr),
          m_runs(host.FileNamesFixed() && m_excludes == nullptr) {}

    void Run(std::string_view path, std::uint32_t attr) {
        m_path.assign(path);
        Enter(attr, 0);
        while (!m_frames.empty()) {
            Frame& f = m_frames.back();
            const Listing& listing = ListingOf(f);
            if (f.stopped || f.next >= listing.Count()) {
                Leave();
                if (!m_frames.empty()) AfterEntry(m_frames.back());
                continue;
            }
            const std::size_t i = f.next++;
            const DirEntry& e = listing.Entry(i);
            const bool dir = (e.attr & attr::Directory) != 0;
            if (m_runs && !dir) {
                // The entries up to the next directory go at once (a bounded run, so
                // that an abort is heard soon in a directory of millions).
                const std::size_t end = RunEnd(listing, i);
                m_host.BeforeEntries(end - i);
                m_consumer.Entries(listing, i, end);
                f.next = end;
                AfterEntry(f);
                continue;
            }
            m_host.BeforeEntry();
            if (dir || m_excludes != nullptr) {  // only then is the name looked at
                const std::string_view name = listing.Name(i);
                if (dir && (name == "." || name == "..")) {
                    AfterEntry(f);
                    continue;
                }
                if (m_excludes != nullptr &&
                    m_excludes->Excludes(std::string_view(m_path).substr(0, DirLen(f)), name,
                                         dir)) {
                    m_consumer.Excluded(listing, i);
                    AfterEntry(f);
                    continue;
                }
                if (dir && m_consumer.Descends(e.attr, name)) {
                    // The last entry, and nobody needs the listing at Leave: it goes as
                    // soon as the subdirectory is entered.
                    const bool letGo =
                        i + 1 == listing.Count() && !m_consumer.ListingNeededAtLeave();
                    m_path.resize(DirLen(f));
                    m_path.append(name);
                    if (const Step step = Enter(e.attr, i); step != Step::Entered) {
                        Frame& same = m_frames.back();
                        if (step == Step::LeftOut) m_consumer.Excluded(ListingOf(same), i);
                        if (step == Step::NotEntered) m_consumer.Entry(ListingOf(same), i);
                        AfterEntry(same);
                        continue;
                    }
                    if (letGo) LetGo(m_frames[m_frames.size() - 2]);
                    continue;  // AfterEntry runs when the child is left
                }
            }
            m_consumer.Entry(listing, i);
            AfterEntry(f);
        }
    }

private:
    void AfterEntry(Frame& f) {
        if (m_abort.load(std::memory_order_relaxed)) f.stopped = 1;
    }

    // Where the run of entries that are not directories from i (one) ends.
    [[nodiscard]] static std::size_t RunEnd(const Listing& listing, std::size_t i) {
        constexpr std::size_t kMaxRun = 4096;
        const std::size_t limit = std::min(listing.Count(), i + kMaxRun);
        std::size_t end = i + 1;
        while (end < limit && (listing.Entry(end).attr & attr::Directory) == 0) ++end;
        return end;
    }

    [[nodiscard]] static std::size_t DirLen(const Frame& f) {
        return f.pathLen + (f.sepAdded ? 1 : 0);
    }
    [[nodiscard]] const Listing& ListingOf(const Frame& f) const {
        static const Listing kEmpty;
        return f.slot == kLetGo ? kEmpty : m_slots[f.slot];
    }

    // The directory being left, or entered (its entry: index in the parent's listing):
    // what the consumer is told of it.
    WalkDir Dir(const Frame& f, std::size_t depth, std::size_t index = 0) const {
        const std::size_t nameStart = depth == 0 ? 0 : DirLen(m_frames[depth - 1]);
        return WalkDir{std::string_view(m_path).substr(0, f.pathLen),
                       std::string_view(m_path).substr(nameStart, f.pathLen - nameStart),
                       f.attr,
                       &ListingOf(f),
                       depth == 0 ? nullptr : &ListingOf(m_frames[depth - 1]),
                       index};
    }

    // A listing to fill: one let go or left before, or a new one.
    std::uint32_t TakeSlot() {
        if (!m_free.empty()) {
            const std::uint32_t slot = m_free.back();
            m_free.pop_back();
            return slot;
        }
        if (m_slots.size() >= kLetGo) throw std::bad_alloc();  // a billion open listings
        m_slots.emplace_back();
        return static_cast<std::uint32_t>(m_slots.size() - 1);
    }

    // The frame's listing goes back for reuse (what the lister kept of the directory,
    // an open descriptor, goes now; a big directory's buffers are not kept).
    void LetGo(Frame& f) {
        Listing& listing = m_slots[f.slot];
        m_lister.DoneWith(listing.TakeToken());
        if (listing.CapacityBytes() > kKeepListingBytes) listing = Listing();
        m_free.push_back(f.slot);
        f.slot = kLetGo;
    }

    // What came of stepping into a directory.
    enum class Step {
        Entered,
        LeftOut,     // a cache, left out
        NotEntered,  // a mount point after all (its entry was stat'ed only when opened)
        Gone,        // gone before it could be opened (nor was its entry stat'ed)
    };

    // Steps into the directory whose path m_path now holds: the base, or entry index of
    // the directory being walked. Unless Entered, nothing was entered.
    Step Enter(std::uint32_t attr, std::size_t index) {
        const std::size_t pathLen = m_path.size();
        m_host.DirectoryEntered(m_path);
        // One trailing separator is dropped; listing and children use path + separator.
        if (!m_path.empty() && (m_path.back() == kSep || (kSep == '\\' && m_path.back() == '/')))
            m_path.pop_back();
        m_path.push_back(kSep);
        const std::size_t depth = m_frames.size();
        const std::uint32_t slot = TakeSlot();
        Listing& listing = m_slots[slot];
        if (depth == 0) {
            m_lister.List(m_path, listing);
        } else {
            Listing& parentListing = m_slots[m_frames[depth - 1].slot];
            const ChildRef child = parentListing.Child(index);
            m_lister.ListChild(m_path, child, listing);
            // An entry the lister did not stat is told as its opening found it.
            Step step = Step::Entered;
            if (const OwnEntry* own = listing.Own()) {
                parentListing.PutOwnEntry(index, *own);
                attr = parentListing.Entry(index).attr;
                if (own->mountPoint) step = Step::NotEntered;
            }
            if (listing.Vanished()) step = Step::Gone;
            if (listing.CacheTagged()) step = Step::LeftOut;
            if (step != Step::Entered) {
                listing.Clear();
                m_free.push_back(slot);
                m_path.resize(pathLen);
                return step;
            }
        }
        m_frames.push_back(Frame{pathLen, 0, attr, slot, m_path.size() > pathLen, false});
        m_consumer.Enter(Dir(m_frames.back(), depth, index));
        return Step::Entered;
    }

    void Leave() {
        const std::size_t depth = m_frames.size() - 1;
        Frame& f = m_frames.back();
        // What the lister keeps of the directory (an open descriptor) can go now.
        if (f.slot != kLetGo) m_lister.DoneWith(m_slots[f.slot].TakeToken());
        // The path buffer still starts with the path as this directory received it.
        m_consumer.Leave(Dir(f, depth));
        if (f.slot != kLetGo) LetGo(f);
        m_frames.pop_back();
    }

    IDirLister& m_lister;
    WalkConsumer& m_consumer;
    ScanHost& m_host;
    const std::atomic<bool>& m_abort;
    const ExcludeRules* m_excludes;  // null: no pattern to match
    const bool m_runs;               // entries that are not directories are told in runs
    std::string m_path;              // the directory being walked, then the child being entered
    std::vector<Frame> m_frames;
    std::deque<Listing> m_slots;        // listings, each of one open directory at a time
    std::vector<std::uint32_t> m_free;  // slots not in use
};

}  // namespace

void Walk(std::string_view path, std::uint32_t attr, IDirLister& lister, WalkConsumer& consumer,
          ScanHost& host, const std::atomic<bool>& abort, const ExcludeRules* excludes) {
    if (path.empty()) return;  // no directory to walk (an empty path is not the root)
    Walker(lister, consumer, host, abort, excludes).Run(path, attr);
}

}  // namespace olvo
