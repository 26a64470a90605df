#include "dump/dumpstream.h"

#include <cstdint>
#include <deque>
#include <new>
#include <vector>

#include "dump/dumplister.h"
#include "dump/scandump.h"
#include "engine/excludes.h"
#include "engine/rowtext.h"

namespace olvo {
namespace {

constexpr char kSep = '/';

class StreamWalk final : public DumpEvents {
public:
    StreamWalk(const BaseOfRoot& baseOf, bool extended, WalkConsumer& consumer, ScanHost& host,
               const std::atomic<bool>& abort, const ExcludeRules* excludes)
        : m_baseOf(baseOf),
          m_extended(extended),
          m_consumer(consumer),
          m_host(host),
          m_abort(abort),
          m_excludes(excludes != nullptr && excludes->HasPatterns() ? excludes : nullptr) {}

    void Directory(const ScanDump& dump, ScanDump::Index dir) override {
        ++m_depth;
        if (m_depth == 1) {
            FindBase(dump.Name(dir));
        } else if (m_skipFrom == 0 && !Stopped()) {
            if (!m_frames.empty()) {
                Frame& parent = m_frames.back();
                const std::string_view name = dump.Name(dir);
                const std::uint32_t a = DumpLister::AttrOf(dump, dir);
                m_host.BeforeEntry();
                if (LeftOut(parent, dump, dir, a)) {
                    m_skipFrom = m_depth;  // its entries are read past
                    return;
                }
                if (m_consumer.Descends(a, name)) {
                    // The entry it is entered by waits in a listing of its own for its
                    // Enter alone: a parent keeps only what is told to the consumer, so a
                    // deep chain of directories costs a frame a level, not a listing.
                    m_entering.Clear();
                    Add(m_entering, dump, dir, a);
                    // One path buffer for every open directory, as the walk keeps it:
                    // a deep dump costs no copy of its path per level.
                    m_path.resize(parent.pathLen);
                    if (m_path.empty() || m_path.back() != kSep) m_path.push_back(kSep);
                    m_path.append(name);
                    Enter(a, dump, dir, &m_entering);
                    return;
                }
                Tell(parent, dump, dir, a);
                m_skipFrom = m_depth;  // not entered: its entries are read past
                return;
            }
            // Still looking for the base: a directory on its way, or one to read past.
            if (m_onPath == m_depth - 1 && m_onPath - 1 < m_want.size() &&
                dump.Name(dir) == m_want[m_onPath - 1])
                m_onPath = m_depth;
            else
                m_skipFrom = m_depth;
        }
        if (m_frames.empty() && !m_done && m_onPath == m_depth && m_onPath == m_want.size() + 1) {
            m_path = m_base;
            Enter(attr::Directory, dump, dir, nullptr);
        }
    }

    void File(const ScanDump& dump, ScanDump::Index entry) override {
        if (m_skipFrom != 0 || m_frames.empty() || Stopped()) return;
        const std::uint32_t a = DumpLister::AttrOf(dump, entry);
        m_host.BeforeEntry();
        if (LeftOut(m_frames.back(), dump, entry, a)) return;
        Tell(m_frames.back(), dump, entry, a);
    }

    [[nodiscard]] bool Skipping() const override { return m_skipFrom != 0; }

    void EndDirectory(const ScanDump&) override {
        if (m_skipFrom == m_depth) m_skipFrom = 0;
        // The frames are the innermost open directories of the dump, one a level.
        if (m_skipFrom == 0 && !m_frames.empty() && m_baseDepth + m_frames.size() - 1 == m_depth)
            Leave();
        if (m_onPath == m_depth) --m_onPath;
        --m_depth;
    }

    // After the dump: every directory still open is left (an abort, a fault), and a
    // base never met in a dump whose root was read is told as a directory that cannot
    // be listed (without the root, there is no base to tell).
    void Finish() {
        while (!m_frames.empty()) Leave();
        if (m_done || !m_rootRead) return;
        Listing missing;
        missing.SetError("No such directory in the dump");
        const WalkDir base{m_base, m_base, attr::Directory, &missing, nullptr, 0};
        m_host.DirectoryEntered(m_base);
        m_consumer.Enter(base);
        m_consumer.Leave(base);
        m_done = true;
    }

private:
    struct Frame {
        std::size_t pathLen;  // its path: m_path[0, pathLen)
        std::uint32_t attr;
        std::uint32_t slot;  // its listing, m_slots[slot], once it has an entry; else kNoSlot
    };
    static constexpr std::uint32_t kNoSlot = UINT32_MAX;

    // The frame's listing, taken when its first entry comes.
    Listing& ListingOf(Frame& f) {
        if (f.slot == kNoSlot) {
            if (!m_free.empty()) {
                f.slot = m_free.back();
                m_free.pop_back();
            } else {
                if (m_slots.size() >= kNoSlot) throw std::bad_alloc();
                f.slot = static_cast<std::uint32_t>(m_slots.size());
                m_slots.emplace_back();
            }
            m_slots[f.slot].Clear();
        }
        return m_slots[f.slot];
    }

    // Tells the consumer of entry (attribute word a) of the directory f. The entries
    // told stay in f's listing only while the consumer needs them at Leave (a
    // consumer's answer, once yes, stays yes until the directory is left): a chain
    // of directories, each with a file before its subdirectory, holds no listing a
    // level. A listing that says the directory could not be read is kept.
    void Tell(Frame& f, const ScanDump& dump, ScanDump::Index entry, std::uint32_t a) {
        Listing& listing = ListingOf(f);
        const std::size_t i = Add(listing, dump, entry, a);
        m_consumer.Entry(listing, i);
        if (!listing.Failed() && !m_consumer.ListingNeededAtLeave()) Release(f);
    }

    void Release(Frame& f) {
        // A big directory's buffers are not kept for the next one.
        if (m_slots[f.slot].CapacityBytes() > kKeepListingBytes) m_slots[f.slot] = Listing();
        m_free.push_back(f.slot);
        f.slot = kNoSlot;
    }

    // Whether the exclude rules leave out entry (attribute word a) of the directory f;
    // if so, the consumer is told, and the directory keeps nothing of it.
    bool LeftOut(const Frame& f, const ScanDump& dump, ScanDump::Index entry, std::uint32_t a) {
        if (m_excludes == nullptr ||
            !m_excludes->Excludes(std::string_view(m_path).substr(0, f.pathLen), dump.Name(entry),
                                  (a & attr::Directory) != 0))
            return false;
        m_entering.Clear();
        Add(m_entering, dump, entry, a);
        m_consumer.Excluded(m_entering, 0);
        return true;
    }

    [[nodiscard]] bool Stopped() const { return m_abort.load(std::memory_order_relaxed); }

    // The base's components below the dump's root; a base outside it is never met.
    void FindBase(std::string_view root) {
        m_onPath = 1;
        m_rootRead = true;
        m_base = DumpLister::BaseIn(root, m_baseOf(root));  // the root itself, or below it
        std::string_view trimmed = root;
        while (trimmed.size() > 1 && IsPathSeparator(trimmed.back())) trimmed.remove_suffix(1);
        if (m_base.size() <= trimmed.size()) return;
        std::string_view rest = std::string_view(m_base).substr(trimmed.size());
        while (!rest.empty()) {
            std::size_t sep = 0;
            while (sep < rest.size() && !IsPathSeparator(rest[sep])) ++sep;
            if (sep == rest.size()) sep = std::string_view::npos;
            const std::string_view part = rest.substr(0, sep);
            if (!part.empty() && part != ".") m_want.emplace_back(part);
            if (sep == std::string_view::npos) break;
            rest.remove_prefix(sep + 1);
        }
    }

    // Adds entry, whose attribute word is a, to listing as DumpLister lists it; its
    // position.
    std::size_t Add(Listing& listing, const ScanDump& dump, ScanDump::Index entry,
                    std::uint32_t a) {
        const ScanDump::Link* link = m_extended ? dump.LinkOf(entry) : nullptr;
        const ScanDump::Entry& e = dump.At(entry);
        const ScanDump::Owner owner = dump.OwnerOf(entry);
        listing.Add(dump.Name(entry), a, (a & attr::Archive) ? e.asize : 0,
                    link != nullptr ? link->ino : entry, e.mtime, owner.uid, owner.gid);
        if (m_extended)
            listing.AddMeta(DumpLister::MetaOf(dump, entry));
        else if (a & attr::Archive)
            DumpLister::NoteIfWorth(dump, entry, listing);
        return listing.Count() - 1;
    }

    // Enters the directory whose path m_path holds; its entry is entry 0 of parent (null:
    // the base).
    void Enter(std::uint32_t a, const ScanDump& dump, ScanDump::Index dir, const Listing* parent) {
        if (m_frames.empty()) m_baseDepth = m_depth;
        m_frames.push_back(Frame{m_path.size(), a, kNoSlot});
        // A directory that could not be read says so in its listing from the start.
        if (dump.Flags(dir) & ScanDump::ReadError)
            ListingOf(m_frames.back()).SetError(kDumpReadError);
        m_host.DirectoryEntered(m_path);
        m_consumer.Enter(Dir(m_frames.back(), parent));
    }

    void Leave() {
        Frame& f = m_frames.back();
        m_path.resize(f.pathLen);
        const Listing* parent = m_frames.size() > 1 ? &kEmpty : nullptr;  // base or not
        m_consumer.Leave(Dir(f, parent));
        if (f.slot != kNoSlot) Release(f);
        m_frames.pop_back();
        if (m_frames.empty()) m_done = true;
    }

    [[nodiscard]] WalkDir Dir(const Frame& f, const Listing* parent) const {
        const std::string_view path = std::string_view(m_path).substr(0, f.pathLen);
        // The base's name is its path, as given; below it, the last component.
        const std::string_view name = parent == nullptr ? path : path.substr(path.rfind(kSep) + 1);
        const Listing* listing = f.slot == kNoSlot ? &kEmpty : &m_slots[f.slot];
        return WalkDir{path, name, f.attr, listing, parent, 0};
    }

    static inline const Listing kEmpty;
    const BaseOfRoot& m_baseOf;
    std::string m_base;  // known once the root is read
    const bool m_extended;
    WalkConsumer& m_consumer;
    ScanHost& m_host;
    const std::atomic<bool>& m_abort;
    const ExcludeRules* m_excludes;     // null: no pattern to match
    std::vector<std::string> m_want;    // the base's components below the root
    std::size_t m_depth = 0;            // open directories of the dump
    std::size_t m_onPath = 0;           // of those, how many lead to the base
    std::size_t m_skipFrom = 0;         // a directory read past, or 0
    std::size_t m_baseDepth = 0;        // the base's depth in the dump
    std::vector<Frame> m_frames;        // the walk's open directories
    std::deque<Listing> m_slots;        // listings, each of one open directory at a time
    std::vector<std::uint32_t> m_free;  // slots not in use
    Listing m_entering;                 // the entry of the directory being entered
    std::string m_path;                 // the open directories' paths: each frame's is a prefix
    bool m_done = false;
    bool m_rootRead = false;
};

}  // namespace

bool WalkDumpStream(DumpInput& input, const BaseOfRoot& baseOf, bool extended,
                    WalkConsumer& consumer, ScanHost& host, const std::atomic<bool>& abort,
                    std::string& error, const ExcludeRules* excludes) {
    StreamWalk walk(baseOf, extended, consumer, host, abort, excludes);
    ScanDump dump;
    const bool read = dump.Stream(input, walk, error, [&abort, &host] {
        host.Waiting();
        return abort.load(std::memory_order_relaxed);
    });
    walk.Finish();
    return read;
}

}  // namespace olvo
