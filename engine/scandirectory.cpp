#include "engine/scandirectory.h"

#include <algorithm>
#include <memory>
#include <unordered_set>
#include <vector>

#include "engine/chunkedvector.h"
#include "engine/fileidentity.h"
#include "engine/rowtext.h"

namespace olvo {
namespace {

#ifdef _WIN32
constexpr bool kMountRows = false;
#else
constexpr bool kMountRows = true;
#endif

// The result tree's side of the walk: one frame per open directory.
class TreeScan final : public WalkConsumer, public ScanProgress {
public:
    TreeScan(ScanContext& ctx, NodeId parent)
        : m_ctx(ctx),
          m_parent(parent),
          m_shared(ctx.shared),
          m_everything(ctx.options),
          m_matchAll(ctx.wild.MatchesAll()) {
        if (m_ctx.progress == nullptr) m_ctx.progress = this;
        m_everything.dotDirs = true;
        m_everything.dirAttrMask |= kHiddenAndSystem;
    }
    ~TreeScan() override {
        if (m_ctx.progress == this) m_ctx.progress = nullptr;
        TellLinked();
    }
    TreeScan(const TreeScan&) = delete;
    TreeScan& operator=(const TreeScan&) = delete;

    // Every counted byte is in an open directory's totals, or in the total at the end.
    [[nodiscard]] std::int64_t CountedSoFar() const override {
        if (m_frames.size() == 0) return m_total;
        std::int64_t sum = 0;
        for (std::size_t i = 0; i < m_frames.size(); ++i)
            for (const std::int64_t part : {m_frames[i].subTotal, m_frames[i].fileTotal})
                if (__builtin_add_overflow(sum, part, &sum)) return kMaxTotal;
        return sum;
    }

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
        m_frames.push_back(Frame{node, false, false, m_fileRows.size()});
    }

    void Excluded(const Listing&, std::size_t) override { ++m_ctx.leftOut; }

    // Only a directory with file rows to make reads its listing at Leave.
    bool ListingNeededAtLeave() const override { return m_frames.back().hasFileRows; }

    void Entry(const Listing& listing, std::size_t i) override {
        const DirEntry& e = listing.Entry(i);
        if (e.attr & attr::Directory) {
            // A directory not entered counts nothing. A mount point the walk would have
            // entered were it on the same file system keeps a row at 0, its attribute
            // word telling what it is (ResultTree::IsOtherFileSystem). On Windows a
            // directory that is a reparse point is a link or junction: no row, as ever.
            if (kMountRows && (e.attr & attr::ReparsePoint) &&
                DescendsInto(m_ctx.options, e.attr & ~attr::ReparsePoint, listing.Name(i))) {
                const NodeId node = m_ctx.tree.InsertDirectory(m_frames.back().node);
                m_ctx.tree.SetEntryId(node, e.id);
                m_ctx.tree.SetDirFacts(node, 0, kNoTime, kNoTime);
                m_ctx.tree.FinishDirectory(node, listing.Name(i), TNodeData{e.attr, 0});
                ++m_ctx.mountsNotEntered;
            } else if (!(e.attr & attr::ReparsePoint) &&
                       DescendsInto(m_everything, e.attr, listing.Name(i)) &&
                       !DescendsInto(m_ctx.options, e.attr, listing.Name(i))) [[unlikely]] {
                ++m_ctx.uncounted.dirsNotEntered;
            }
            return;
        }
        CountFile(listing, i, m_ctx.host.FileNamesOn());
    }

    // As Entry of each: "Filenames" cannot change during the run.
    void Entries(const Listing& listing, std::size_t from, std::size_t to) override {
        const bool fileNames = m_ctx.host.FileNamesOn();
        for (std::size_t i = from; i < to; ++i) CountFile(listing, i, fileNames);
    }

    void Leave(const WalkDir& dir) override {
        // The listing still holds every entry told: the file rows are made from it.
        const std::size_t start = m_frames.back().rowsStart;
        for (std::size_t i = 0; start + i < m_fileRows.size(); ++i) {
            if (!m_fileRows[start + i]) continue;
            const DirEntry& e = dir.listing->Entry(i);
            const std::int64_t size = RoundToCluster(Length(*dir.listing, i), m_ctx.options);
            const NodeId row = m_ctx.tree.AppendFile(m_frames.back().node, dir.listing->Name(i),
                                                     TNodeData{e.attr, size});
            m_ctx.tree.SetEntryId(row, e.id);
            m_ctx.tree.SetFileTime(row, e.mtime);
            m_ctx.tree.SetOwner(row, m_ctx.tree.InternOwner(e.uid, e.gid));
            if (m_shared != nullptr) [[unlikely]]
                TellShared(row, *dir.listing, i);
        }
        Frame f = m_frames.back();
        m_frames.pop_back();
        m_fileRows.resize(f.rowsStart);
        if (f.subTotal != 0 && !m_ctx.host.FileNamesOn())
            m_ctx.tree.AppendSummary(f.node, f.count, f.fileTotal);
        const std::int64_t total = Add(f, f.subTotal, f.fileTotal);
        if (f.saturated) m_ctx.tree.MarkSaturated(f.node);
        const std::uint64_t files = static_cast<std::uint64_t>(f.count) + f.filesBelow;
        const std::int64_t newest = f.newest;
        m_ctx.tree.SetDirFacts(f.node, files, f.unrowedNewest, newest);
        m_ctx.tree.SetUnrowedOwner(f.node, f.unrowedOwner);
        m_ctx.tree.SetOwner(f.node, f.owner);
        // The row keeps the entry's name (the top: the whole path).
        m_ctx.tree.FinishDirectory(f.node, dir.name, TNodeData{dir.attr, total});
        if (m_frames.empty()) {
            m_total = total;
            return;
        }
        Frame& up = m_frames.back();
        up.subTotal = Add(up, up.subTotal, total);
        up.filesBelow += files;
        up.newest = Newer(up.newest, newest);
        up.owner = ResultTree::MergeOwners(up.owner, f.owner);
        if (f.saturated) up.saturated = true;
    }

private:
    // A file of the directory being walked, with "Filenames" as it is now.
    [[gnu::always_inline]] inline void CountFile(const Listing& listing, std::size_t i,
                                                 bool fileNames) {
        const DirEntry& e = listing.Entry(i);
        const TScanOptions& o = m_ctx.options;
        if ((e.attr & ~std::uint32_t{o.fileAttrMask}) != 0) [[unlikely]] {
            // Hidden and not counted for that alone: said after the scan.
            if ((e.attr & attr::Hidden) &&
                (e.attr & ~(std::uint32_t{o.fileAttrMask} | kHiddenAndSystem)) == 0 &&
                m_ctx.wild.Matches(listing.Name(i)) && PassesAge(o, e.mtime)) {
                Uncounted& u = m_ctx.uncounted;
                ++u.hiddenFiles;
                u.hiddenBytes = SaturatingAdd(u.hiddenBytes, RoundToCluster(Length(listing, i), o));
            }
            return;
        }
        if (!m_matchAll && !m_ctx.wild.Matches(listing.Name(i))) return;
        if (e.mtime == kNoTime) ++m_ctx.untimed;
        if (!PassesAge(o, e.mtime)) return;
        const EntryMeta* meta = listing.HasMeta() ? &listing.Meta(i) : nullptr;
        // A file with more links than one counts at the first path the walk meets.
        if (o.linksOnce && meta != nullptr && meta->nlink > 1 &&
            !m_seenLinks.insert(FileIdentity{meta->dev, e.id}).second) {
            // Not counted again, but one more of its paths: what it frees depends on it.
            if (m_shared != nullptr) [[unlikely]]
                TellShared(m_frames.back().node, listing, i, false);
            return;
        }
        Frame& f = m_frames.back();
        const std::int64_t length = Length(listing, i);
        const std::int64_t size = RoundToCluster(length, o);
        if (meta != nullptr || listing.Notes() != nullptr) [[unlikely]]
            NoteCounted(listing, i, f, meta, length, size);
        if (size == kMaxTotal && (length != kMaxTotal || o.clusterRounding)) f.saturated = true;
        f.fileTotal = Add(f, f.fileTotal, size);
        ++f.count;
        f.newest = Newer(f.newest, e.mtime);
        const std::uint32_t owner = m_ctx.tree.InternOwner(e.uid, e.gid);
        if (owner == ResultTree::kNoOwner) ++m_ctx.unowned;
        f.owner = ResultTree::MergeOwners(f.owner, owner);
        // Its row is made when the directory is left, beside its other files' rows.
        if (!fileNames) {
            f.unrowedNewest = Newer(f.unrowedNewest, e.mtime);
            f.unrowedOwner = ResultTree::MergeOwners(f.unrowedOwner, owner);
            if (m_shared != nullptr) [[unlikely]]
                TellShared(f.node, listing, i);
        } else {
            if (m_fileRows.size() <= f.rowsStart + i) m_fileRows.resize(f.rowsStart + i + 1);
            m_fileRows[f.rowsStart + i] = true;
            f.hasFileRows = true;
        }
    }

    struct Frame {
        NodeId node;
        bool saturated = false;    // a sum here or below passed kMaxTotal
        bool hasFileRows = false;  // one of those bits is set
        std::size_t rowsStart;     // its entries' bits in m_fileRows start here
        std::int64_t count = 0;
        std::int64_t subTotal = 0;
        std::int64_t fileTotal = 0;
        std::uint64_t filesBelow = 0;                // counted in its subdirectories
        std::int64_t newest = kNoTime;               // of the counted files here and below
        std::int64_t unrowedNewest = kNoTime;        // of those here without a row
        std::size_t nextNote = 0;                    // the first of its listing's notes not passed
        std::uint32_t owner = ResultTree::kNoOwner;  // of the counted files here and below
        std::uint32_t unrowedOwner = ResultTree::kNoOwner;  // of those here without a row
    };
    struct Linked {
        FileIdentity file;
        std::int64_t size;  // as counted at each of its paths
    };

    static std::int64_t Newer(std::int64_t a, std::int64_t b) {
        if (a == kNoTime) return b;
        if (b == kNoTime) return a;
        return std::max(a, b);
    }

    // The bytes a file counts before rounding. Space on disk: the blocks it occupies
    // (unknown: its length).
    [[nodiscard]] std::int64_t Length(const Listing& listing, std::size_t i) const {
        const EntryMeta* meta = listing.HasMeta() ? &listing.Meta(i) : nullptr;
        if (m_ctx.options.diskUsage && meta != nullptr && meta->blocks >= 0)
            return meta->blocks > kMaxTotal / 512 ? kMaxTotal : meta->blocks * 512;
        return listing.Entry(i).size;
    }

    // Tells the shared space of the counted file i at row.
    // counted: it adds to the row's size (not a path a --links-once scan counted already).
    // Out of the entry's way: a plain scan only tests m_shared, and keeps nothing of it.
    [[gnu::noinline]] void TellShared(NodeId row, const Listing& listing, std::size_t i,
                                      bool counted = true) {
        const std::int64_t size = counted ? RoundToCluster(Length(listing, i), m_ctx.options) : 0;
        const EntryMeta* meta = listing.HasMeta() ? &listing.Meta(i) : nullptr;
        const FileExtent* first = nullptr;
        std::size_t count = 0;
        std::optional<std::span<const FileExtent>> extents;
        if (listing.Extents(i, first, count)) extents = std::span<const FileExtent>(first, count);
        m_shared->AddFile(row, size, extents, listing.ExtentSpace(),
                          meta != nullptr ? meta->dev : 0, listing.Entry(i).id,
                          meta != nullptr ? meta->nlink : 1);
    }

    // A counted file that du would count otherwise: at one path only, or at the space it
    // occupies. Its metadata, or its lister's note on it.
    [[gnu::noinline]] void NoteCounted(const Listing& listing, std::size_t i, Frame& f,
                                       const EntryMeta* meta, std::int64_t length,
                                       std::int64_t size) {
        EntryNote note;
        if (meta != nullptr) {
            note = EntryNote{i, meta->dev, listing.Entry(i).id, meta->nlink, meta->blocks};
        } else {
            const std::vector<EntryNote>& notes = *listing.Notes();
            while (f.nextNote < notes.size() && notes[f.nextNote].index < i) ++f.nextNote;
            if (f.nextNote == notes.size() || notes[f.nextNote].index != i) return;
            note = notes[f.nextNote++];
        }
        const TScanOptions& o = m_ctx.options;
        if (note.nlink > 1 && !o.linksOnce) m_linked.push_back(Linked{{note.dev, note.ino}, size});
        if (!o.diskUsage && note.blocks >= 0 && note.blocks < kMaxTotal / 512 &&
            length > note.blocks * 512) {
            Uncounted& u = m_ctx.uncounted;
            ++u.largerThanHeld;
            u.bytesNotHeld = SaturatingAdd(u.bytesNotHeld, length - note.blocks * 512);
        }
    }

    // The files with several links met at more than one path: each path after the
    // first counted again.
    void TellLinked() {
        std::sort(m_linked.begin(), m_linked.end(), [](const Linked& a, const Linked& b) {
            return a.file.dev != b.file.dev ? a.file.dev < b.file.dev : a.file.ino < b.file.ino;
        });
        Uncounted& u = m_ctx.uncounted;
        for (std::size_t k = 1; k < m_linked.size(); ++k) {
            if (!(m_linked[k].file == m_linked[k - 1].file)) continue;
            ++u.pathsAgain;
            u.bytesAgain = SaturatingAdd(u.bytesAgain, m_linked[k].size);
        }
        m_linked.clear();
    }

    // a + b, saturating at kMaxTotal; f remembers that it did.
    static std::int64_t Add(Frame& f, std::int64_t a, std::int64_t b) {
        std::int64_t sum = 0;
        if (!__builtin_add_overflow(a, b, &sum)) return sum;
        f.saturated = true;
        return kMaxTotal;
    }

    ScanContext& m_ctx;
    NodeId m_parent;
    SharedSpace* const m_shared;  // ctx's, when the scan tells one of its files
    std::unordered_set<FileIdentity, FileIdentityHash> m_seenLinks;
    TScanOptions m_everything;     // the options that count everything, as du does
    const bool m_matchAll;         // the matcher lets every name in: names are not read
    std::vector<Linked> m_linked;  // counted files with several links, when each path counts
    // A stack that never copies itself to grow: a chain a million levels deep holds
    // a frame a level and no more.
    ChunkedVector<Frame, 10> m_frames;
    // Entries that get a row, the open directories' one after another: a directory's
    // bits are done with when it is left, before its parent sets any more.
    std::vector<bool> m_fileRows;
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
    Walk(path, attr, ctx.lister, scan, ctx.host, ctx.abort, ctx.options.excludes.get());
    return scan.Total();
}

}  // namespace olvo
