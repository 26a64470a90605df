#include "engine/scandirectory.h"

#include <memory>
#include <string>
#include <vector>

#include "engine/rowtext.h"

namespace olvo {
namespace {

#ifdef _WIN32
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

// One directory being walked: the state a recursive call would keep on the stack.
struct Frame {
    NodeId node;
    std::uint32_t attr;
    std::size_t pathLen;   // the path as received: path[0, pathLen)
    std::size_t dirLen;    // path without its trailing separator, plus one separator
    std::size_t next = 0;  // next entry of the listing
    bool stopped = false;
    bool saturated = false;  // a sum here or below passed kMaxTotal
    std::int64_t count = 0;
    std::int64_t subTotal = 0;
    std::int64_t fileTotal = 0;
};

class Walker {
public:
    explicit Walker(ScanContext& ctx) : m_ctx(ctx) {}

    std::int64_t Run(std::string_view path, NodeId parent, std::uint32_t attr) {
        m_path.assign(path);
        Enter(parent, attr, nullptr);
        std::int64_t total = 0;
        while (!m_frames.empty()) {
            Frame& f = m_frames.back();
            const Listing& listing = *m_listings[m_frames.size() - 1];
            if (f.stopped || f.next >= listing.Count()) {
                total = Finish();
                if (m_frames.empty()) break;
                Frame& up = m_frames.back();
                up.subTotal = Add(up, up.subTotal, total);
                AfterEntry(up);
                continue;
            }
            const std::size_t i = f.next++;
            m_ctx.Host.PumpEvents();
            const DirEntry& e = listing.Entry(i);
            const std::string_view name = listing.Name(i);
            if (e.Attr & attr::Directory) {
                if (Descends(e.Attr, name)) {
                    m_path.resize(f.dirLen);
                    m_path.append(name);
                    const ChildRef child = listing.Child(i);
                    Enter(f.node, e.Attr, &child);  // f is stale from here on
                    continue;                       // AfterEntry runs when the child finishes
                }
            } else {
                CountFile(f, e, name);
            }
            AfterEntry(f);
        }
        return total;
    }

private:
    [[nodiscard]] bool Descends(std::uint32_t a, std::string_view name) const {
        return DescendsInto(m_ctx.Options, a, name);
    }

    void CountFile(Frame& f, const DirEntry& e, std::string_view name) {
        const TScanOptions& o = m_ctx.Options;
        if ((e.Attr & ~std::uint32_t{o.FileAttrMask}) != 0 || !m_ctx.Wild.Matches(name)) return;
        const std::int64_t size = RoundToCluster(e.Size, o);
        if (size == kMaxTotal && (e.Size != kMaxTotal || o.ClusterRounding)) f.saturated = true;
        f.fileTotal = Add(f, f.fileTotal, size);
        ++f.count;
        if (m_ctx.Host.FileNamesOn())
            m_ctx.Tree.AppendFile(f.node, name, TNodeData{e.Attr, size, 0});
    }

    // a + b, saturating at kMaxTotal; f remembers that it did.
    static std::int64_t Add(Frame& f, std::int64_t a, std::int64_t b) {
        std::int64_t sum = 0;
        if (!__builtin_add_overflow(a, b, &sum)) return sum;
        f.saturated = true;
        return kMaxTotal;
    }

    void AfterEntry(Frame& f) {
        if (m_ctx.Options.AbortRequested) f.stopped = true;
    }

    // Steps into the directory whose path m_path now holds: the base, or child of the
    // directory being walked.
    void Enter(NodeId parent, std::uint32_t attr, const ChildRef* child) {
        const std::size_t pathLen = m_path.size();
        m_ctx.Host.DirectoryEntered(m_path);
        const NodeId node = m_ctx.Tree.InsertDirectory(parent);
        // One trailing separator is dropped; listing and children use path + separator.
        if (!m_path.empty() && (m_path.back() == kSep || (kSep == '\\' && m_path.back() == '/')))
            m_path.pop_back();
        m_path.push_back(kSep);
        const std::size_t depth = m_frames.size();
        if (depth == m_listings.size()) m_listings.push_back(std::make_unique<Listing>());
        Listing& listing = *m_listings[depth];
        if (child != nullptr)
            m_ctx.Lister.ListChild(m_path, *child, listing);
        else
            m_ctx.Lister.List(m_path, listing);
        if (listing.Failed())
            m_ctx.Tree.MarkUnreadable(node, m_path.substr(0, pathLen), listing.Error());
        m_frames.push_back(Frame{node, attr, pathLen, m_path.size()});
    }

    // Completes the directory on top of the stack and returns its total.
    std::int64_t Finish() {
        Frame f = m_frames.back();
        m_frames.pop_back();
        // What the lister keeps of the directory (an open descriptor) can go now.
        m_listings[m_frames.size()]->SetToken(nullptr);
        if (f.subTotal != 0 && !m_ctx.Host.FileNamesOn())
            m_ctx.Tree.AppendSummary(f.node, f.count, f.fileTotal);
        const std::int64_t total = Add(f, f.subTotal, f.fileTotal);
        if (f.saturated) {
            m_ctx.Tree.MarkSaturated(f.node);
            if (!m_frames.empty()) m_frames.back().saturated = true;
        }
        // The path buffer still starts with the path as this directory received it: the
        // row keeps its name there (the top: the whole path).
        const std::size_t nameStart = m_frames.empty() ? 0 : m_frames.back().dirLen;
        m_ctx.Tree.FinishDirectory(
            f.node, std::string_view(m_path).substr(nameStart, f.pathLen - nameStart),
            TNodeData{f.attr, total, 0});
        return total;
    }

    ScanContext& m_ctx;
    std::string m_path;  // the directory being walked, then the child being entered
    std::vector<Frame> m_frames;
    std::vector<std::unique_ptr<Listing>> m_listings;  // one per depth, reused
};

}  // namespace

std::int64_t ScanDirectory(std::string_view Path, NodeId Parent, std::uint32_t Attr,
                           ScanContext& ctx) {
    ctx.Tree.SetDisplayUnits(ctx.Options.DisplayKb, ctx.Options.KbDivisor);
    if (Path.empty()) return 0;  // no directory to walk (an empty path is not the root)
    Walker walker(ctx);
    return walker.Run(Path, Parent, Attr);
}

}  // namespace olvo
