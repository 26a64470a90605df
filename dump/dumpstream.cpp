#include "dump/dumpstream.h"

#include <memory>
#include <vector>

#include "dump/dumplister.h"
#include "dump/scandump.h"
#include "engine/rowtext.h"

namespace olvo {
namespace {

constexpr char kSep = '/';

class StreamWalk final : public DumpEvents {
public:
    StreamWalk(const std::string& base, bool extended, WalkConsumer& consumer, ScanHost& host,
               const std::atomic<bool>& abort)
        : m_base(base), m_extended(extended), m_consumer(consumer), m_host(host), m_abort(abort) {}

    void Directory(const ScanDump& dump, ScanDump::Index dir) override {
        ++m_depth;
        if (m_depth == 1) {
            FindBase(dump.Name(dir));
        } else if (m_skipFrom == 0 && !Stopped()) {
            if (!m_frames.empty()) {
                Frame& parent = m_frames.back();
                const std::size_t i = Add(parent, dump, dir);
                const std::string_view name = parent.listing->Name(i);
                const std::uint32_t a = parent.listing->Entry(i).attr;
                m_host.BeforeEntry();
                if (m_consumer.Descends(a, name)) {
                    // One path buffer for every open directory, as the walk keeps it:
                    // a deep dump costs no copy of its path per level.
                    m_path.resize(parent.pathLen);
                    if (m_path.empty() || m_path.back() != kSep) m_path.push_back(kSep);
                    m_path.append(name);
                    Enter(a, dump, dir, &parent, i);
                    return;
                }
                m_consumer.Entry(*parent.listing, i);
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
            Enter(attr::Directory, dump, dir, nullptr, 0);
        }
    }

    void File(const ScanDump& dump, ScanDump::Index entry) override {
        if (m_skipFrom != 0 || m_frames.empty() || Stopped()) return;
        Frame& f = m_frames.back();
        const std::size_t i = Add(f, dump, entry);
        m_host.BeforeEntry();
        m_consumer.Entry(*f.listing, i);
    }

    void EndDirectory(const ScanDump&, ScanDump::Index) override {
        if (m_skipFrom == m_depth) m_skipFrom = 0;
        if (m_skipFrom == 0 && !m_frames.empty() && m_frames.back().depth == m_depth) Leave();
        if (m_onPath == m_depth) --m_onPath;
        --m_depth;
    }

    // After the dump: every directory still open is left (an abort, a fault), and a
    // base never met is told as a directory that cannot be listed.
    void Finish() {
        while (!m_frames.empty()) Leave();
        if (m_done) return;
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
        Listing* listing;     // m_listings[its place among the frames]
        std::uint32_t attr;
        std::size_t depth;  // in the dump
        std::size_t index;  // of its entry in the parent's listing
        const Listing* parent;
    };

    [[nodiscard]] bool Stopped() const { return m_abort.load(std::memory_order_relaxed); }

    // The base's components below the dump's root; a base outside it is never met.
    void FindBase(std::string_view root) {
        m_onPath = 1;
        m_base = DumpLister::BaseIn(root, m_base);  // the root itself, or below it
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

    // Adds entry to the frame's listing, as DumpLister lists it; its position.
    std::size_t Add(Frame& f, const ScanDump& dump, ScanDump::Index entry) {
        const std::uint32_t a = DumpLister::AttrOf(dump, entry);
        const ScanDump::Link* link = m_extended ? dump.LinkOf(entry) : nullptr;
        f.listing->Add(dump.Name(entry), a, (a & attr::Archive) ? dump.At(entry).asize : 0,
                       link != nullptr ? link->ino : entry);
        if (m_extended) f.listing->AddMeta(DumpLister::MetaOf(dump, entry));
        return f.listing->Count() - 1;
    }

    // Enters the directory whose path m_path holds.
    void Enter(std::uint32_t a, const ScanDump& dump, ScanDump::Index dir, const Frame* parent,
               std::size_t index) {
        const std::size_t at = m_frames.size();
        if (at == m_listings.size()) m_listings.push_back(std::make_unique<Listing>());
        Listing& listing = *m_listings[at];  // kept from an earlier directory at this depth
        listing.Clear();
        if (dump.Flags(dir) & ScanDump::ReadError) listing.SetError(kDumpReadError);
        m_frames.push_back(Frame{m_path.size(), &listing, a, m_depth, index,
                                 parent != nullptr ? parent->listing : nullptr});
        m_host.DirectoryEntered(m_path);
        m_consumer.Enter(Dir(m_frames.back()));
    }

    void Leave() {
        m_path.resize(m_frames.back().pathLen);
        m_consumer.Leave(Dir(m_frames.back()));
        m_frames.pop_back();
        if (m_frames.empty()) m_done = true;
    }

    [[nodiscard]] WalkDir Dir(const Frame& f) const {
        const std::string_view path = std::string_view(m_path).substr(0, f.pathLen);
        // The base's name is its path, as given; below it, the last component.
        const std::string_view name =
            f.parent == nullptr ? path : path.substr(path.rfind(kSep) + 1);
        return WalkDir{path, name, f.attr, f.listing, f.parent, f.index};
    }

    std::string m_base;
    const bool m_extended;
    WalkConsumer& m_consumer;
    ScanHost& m_host;
    const std::atomic<bool>& m_abort;
    std::vector<std::string> m_want;                   // the base's components below the root
    std::size_t m_depth = 0;                           // open directories of the dump
    std::size_t m_onPath = 0;                          // of those, how many lead to the base
    std::size_t m_skipFrom = 0;                        // a directory read past, or 0
    std::vector<Frame> m_frames;                       // the walk's open directories
    std::vector<std::unique_ptr<Listing>> m_listings;  // one per depth of the walk, reused
    std::string m_path;  // the open directories' paths: each frame's is a prefix
    bool m_done = false;
};

}  // namespace

bool WalkDumpStream(const std::string& dumpPath, const std::string& base, bool extended,
                    WalkConsumer& consumer, ScanHost& host, const std::atomic<bool>& abort,
                    std::string& error) {
    StreamWalk walk(base, extended, consumer, host, abort);
    ScanDump dump;
    const bool read = dump.Stream(dumpPath, walk, error,
                                  [&abort] { return abort.load(std::memory_order_relaxed); });
    walk.Finish();
    return read;
}

}  // namespace olvo
