#include "engine/scandirectory.h"

#include <memory>
#include <unordered_set>
#include <vector>

#include "engine/rowtext.h"

namespace olvo {
namespace {

// The result tree's side of the walk: one frame per open directory.
class TreeScan final : public WalkConsumer {
public:
    TreeScan(ScanContext& ctx, NodeId parent) : m_ctx(ctx), m_parent(parent) {}

    [[nodiscard]] std::int64_t Total() const { return m_total; }

    bool Descends(std::uint32_t attr, std::string_view name) const override {
        return DescendsInto(m_ctx.options, attr, name);
    }

    void Enter(const WalkDir& dir) override {
        const NodeId parent = m_frames.empty() ? m_parent : m_frames.back().node;
        const NodeId node = m_ctx.tree.InsertDirectory(parent);
        if (dir.parent != nullptr) m_ctx.tree.SetEntryId(node, dir.parent->Entry(dir.index).id);
        if (dir.listing->Failed())
            m_ctx.tree.MarkUnreadable(node, std::string(dir.path), dir.listing->Error());
        m_frames.push_back(Frame{node});
    }

    void Entry(const Listing& listing, std::size_t i) override {
        const DirEntry& e = listing.Entry(i);
        if (e.attr & attr::Directory) return;  // a directory not entered counts nothing
        const TScanOptions& o = m_ctx.options;
        if ((e.attr & ~std::uint32_t{o.fileAttrMask}) != 0 || !m_ctx.wild.Matches(listing.Name(i)))
            return;
        const EntryMeta* meta = listing.HasMeta() ? &listing.Meta(i) : nullptr;
        // A file with more links than one counts at the first path the walk meets.
        if (o.linksOnce && meta != nullptr && meta->nlink > 1 &&
            !m_seenLinks.insert(LinkKey{meta->dev, e.id}).second)
            return;
        Frame& f = m_frames.back();
        // Space on disk: the blocks it occupies (unknown: its length).
        const std::int64_t length =
            o.diskUsage && meta != nullptr && meta->blocks >= 0
                ? (meta->blocks > kMaxTotal / 512 ? kMaxTotal : meta->blocks * 512)
                : e.size;
        const std::int64_t size = RoundToCluster(length, o);
        if (size == kMaxTotal && (length != kMaxTotal || o.clusterRounding)) f.saturated = true;
        f.fileTotal = Add(f, f.fileTotal, size);
        ++f.count;
        if (m_ctx.host.FileNamesOn())
            m_ctx.tree.AppendFile(f.node, listing.Name(i), TNodeData{e.attr, size}, e.id);
    }

    void Leave(const WalkDir& dir) override {
        Frame f = m_frames.back();
        m_frames.pop_back();
        if (f.subTotal != 0 && !m_ctx.host.FileNamesOn())
            m_ctx.tree.AppendSummary(f.node, f.count, f.fileTotal);
        const std::int64_t total = Add(f, f.subTotal, f.fileTotal);
        if (f.saturated) m_ctx.tree.MarkSaturated(f.node);
        // The row keeps the entry's name (the top: the whole path).
        m_ctx.tree.FinishDirectory(f.node, dir.name, TNodeData{dir.attr, total});
        if (m_frames.empty()) {
            m_total = total;
            return;
        }
        Frame& up = m_frames.back();
        up.subTotal = Add(up, up.subTotal, total);
        if (f.saturated) up.saturated = true;
    }

private:
    struct Frame {
        NodeId node;
        bool saturated = false;  // a sum here or below passed kMaxTotal
        std::int64_t count = 0;
        std::int64_t subTotal = 0;
        std::int64_t fileTotal = 0;
    };

    // a + b, saturating at kMaxTotal; f remembers that it did.
    static std::int64_t Add(Frame& f, std::int64_t a, std::int64_t b) {
        std::int64_t sum = 0;
        if (!__builtin_add_overflow(a, b, &sum)) return sum;
        f.saturated = true;
        return kMaxTotal;
    }

    // A file's identity: its device and inode.
    struct LinkKey {
        std::uint64_t dev, ino;
        bool operator==(const LinkKey&) const = default;
    };
    struct LinkHash {
        std::size_t operator()(const LinkKey& k) const noexcept {
            return std::hash<std::uint64_t>()(k.ino * 0x9E3779B97F4A7C15ull ^ k.dev);
        }
    };

    ScanContext& m_ctx;
    NodeId m_parent;
    std::unordered_set<LinkKey, LinkHash> m_seenLinks;
    std::vector<Frame> m_frames;
    std::int64_t m_total = 0;
};

}  // namespace

std::unique_ptr<WalkConsumer> MakeTreeScan(ScanContext& ctx, NodeId parent) {
    ctx.tree.SetDisplayUnits(ctx.options.displayKb, ctx.options.kbDivisor);
    return std::make_unique<TreeScan>(ctx, parent);
}

std::int64_t ScanDirectory(std::string_view path, NodeId parent, std::uint32_t attr,
                           ScanContext& ctx) {
    ctx.tree.SetDisplayUnits(ctx.options.displayKb, ctx.options.kbDivisor);
    TreeScan scan(ctx, parent);
    Walk(path, attr, ctx.lister, scan, ctx.host, ctx.abort);
    return scan.Total();
}

}  // namespace olvo
