#include "engine/filereport.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "engine/rowtext.h"  // IsPathSeparator, SaturatingAdd

namespace olvo {
namespace {

// A histogram's quartiles from its buckets, without keeping every size: the first walk
// counts the buckets (Count), and each rank's bucket is known; the second splits those
// buckets in 256 parts of equal width and counts them (Refine), which gives a rank's
// size outright where a part holds one size (every bucket below 512 bytes); where it
// does not, a third walk keeps the sizes of that part alone (Keep) and Finish picks the
// size at its rank among them.
class Quartiles {
public:
    void Count(SizeHistogram& h, std::int64_t size) {
        const std::size_t b = SizeHistogram::BucketOf(size);
        if (h.files++ == 0) h.min = h.max = size;
        h.min = std::min(h.min, size);
        h.max = std::max(h.max, size);
        ++h.count[b];
        h.bytes[b] = SaturatingAdd(h.bytes[b], size);
    }
    void Prepare(const SizeHistogram& h) {
        if (h.files == 0) return;
        const std::uint64_t last = h.files - 1;
        const std::uint64_t ranks[3] = {last / 4, last / 2, last - last / 4};
        for (std::size_t r = 0; r < 3; ++r) {
            std::uint64_t before = 0;
            std::size_t b = 0;
            while (before + h.count[b] <= ranks[r]) before += h.count[b++];
            m_rank[r] = Rank{b, ranks[r] - before};
            if (b == 0) {
                m_rank[r].known = true;  // the empty files
                continue;
            }
            if (r == 0 || m_rank[r - 1].bucket != b) m_parts[r].assign(kParts, 0);
            // The sizes the buckets to split span.
            m_refineFrom = std::min(m_refineFrom, Low(b));
            m_refineTo = std::max(m_refineTo, b >= 63 ? INT64_MAX : 2 * Low(b) - 1);
        }
    }
    void Refine(std::int64_t size) {
        if (size < m_refineFrom || size > m_refineTo) return;
        const std::size_t b = SizeHistogram::BucketOf(size);
        for (std::size_t r = 0; r < 3; ++r)
            if (m_rank[r].bucket == b) {
                if (!m_rank[r].known) ++m_parts[Owner(r)][PartOf(b, size)];
                return;
            }
    }
    // Whether a third walk must keep sizes.
    bool NeedsKeep() {
        bool keep = false;
        for (std::size_t r = 0; r < 3; ++r) {
            Rank& rank = m_rank[r];
            if (rank.known) continue;
            const std::vector<std::uint64_t>& parts = m_parts[Owner(r)];
            std::uint64_t before = 0;
            std::size_t part = 0;
            while (before + parts[part] <= rank.inBucket) before += parts[part++];
            rank.part = part;
            rank.inPart = rank.inBucket - before;
            if (Shift(rank.bucket) == 0) {
                rank.known = true;
                rank.value = Low(rank.bucket) + static_cast<std::int64_t>(part);
            } else {
                keep = true;
                // The part's count is known: its sizes are kept without a copy to grow.
                if (r == 0 || m_rank[r - 1].known || m_rank[r - 1].bucket != rank.bucket ||
                    m_rank[r - 1].part != part)
                    m_sizes[r].reserve(parts[part]);
            }
        }
        for (auto& parts : m_parts) std::vector<std::uint64_t>().swap(parts);
        // The sizes the kept parts span.
        for (const Rank& rank : m_rank) {
            if (rank.known) continue;
            const std::int64_t from =
                Low(rank.bucket) + (static_cast<std::int64_t>(rank.part) << Shift(rank.bucket));
            m_keepFrom = std::min(m_keepFrom, from);
            m_keepTo = std::max(m_keepTo, from + (std::int64_t{1} << Shift(rank.bucket)) - 1);
        }
        return keep;
    }
    void Keep(std::int64_t size) {
        if (size < m_keepFrom || size > m_keepTo) return;  // most sizes, at one compare
        const std::size_t b = SizeHistogram::BucketOf(size);
        for (std::size_t r = 0; r < 3; ++r) {
            const Rank& rank = m_rank[r];
            if (rank.known || rank.bucket != b) continue;
            if (PartOf(b, size) != rank.part) continue;
            m_sizes[r].push_back(size);
            return;
        }
    }
    void Finish(SizeHistogram& h) {
        if (h.files == 0) return;
        std::int64_t at[3] = {};
        for (std::size_t r = 0; r < 3; ++r) {
            Rank& rank = m_rank[r];
            if (!rank.known) {
                // Ranks in one part share its sizes, kept for the first of them.
                std::size_t owner = r;
                while (owner > 0 && !m_rank[owner - 1].known &&
                       m_rank[owner - 1].bucket == rank.bucket &&
                       m_rank[owner - 1].part == rank.part)
                    --owner;
                auto& sizes = m_sizes[owner];
                const auto nth = sizes.begin() + static_cast<std::ptrdiff_t>(rank.inPart);
                std::nth_element(sizes.begin(), nth, sizes.end());
                rank.value = *nth;
            }
            at[r] = rank.value;
        }
        h.q1 = at[0];
        h.median = at[1];
        h.q3 = at[2];
        for (auto& s : m_sizes) std::vector<std::int64_t>().swap(s);
    }

private:
    static constexpr std::size_t kParts = 256;
    struct Rank {
        std::size_t bucket = SIZE_MAX;
        std::uint64_t inBucket = 0;  // the rank among the bucket's sizes
        bool known = false;
        std::int64_t value = 0;
        std::size_t part = 0;
        std::uint64_t inPart = 0;  // the rank among the part's sizes
    };
    // Bucket b >= 1 holds 2^(b-1) sizes from 2^(b-1); its parts are 2^Shift(b) wide.
    static std::int64_t Low(std::size_t b) { return std::int64_t{1} << (b - 1); }
    static unsigned Shift(std::size_t b) {
        return b - 1 > 8 ? static_cast<unsigned>(b - 1 - 8) : 0;
    }
    static std::size_t PartOf(std::size_t b, std::int64_t size) {
        return static_cast<std::size_t>((size - Low(b)) >> Shift(b));
    }
    // The first rank in the same bucket, which holds its parts.
    [[nodiscard]] std::size_t Owner(std::size_t r) const {
        while (r > 0 && m_rank[r - 1].bucket == m_rank[r].bucket) --r;
        return r;
    }
    std::array<Rank, 3> m_rank{};
    std::int64_t m_refineFrom = INT64_MAX, m_refineTo = -1;
    std::int64_t m_keepFrom = INT64_MAX, m_keepTo = -1;
    std::array<std::vector<std::uint64_t>, 3> m_parts;
    std::array<std::vector<std::int64_t>, 3> m_sizes;
};

// What is added up of one type: its line and report, the quartiles of its sizes, its
// largest files and the directories whose own files of it take the most.
struct TypeAcc {
    TypeReport report;
    Quartiles quartiles;
    BestRows largest, holders;
    // The directory whose files of this type are being added up, and their sum so far.
    NodeId dir = kNoNode;
    std::uint64_t dirFiles = 0;
    std::int64_t dirBytes = 0;
    std::uint64_t dirOrder = 0;
    explicit TypeAcc(std::size_t n) : largest(n), holders(n) {}
    void FlushDir() {
        if (dir != kNoNode) holders.Offer(dirBytes, dirOrder, dir, dirFiles);
        dir = kNoNode;
    }
};

// Each key met, and the line of its type; a name without an extension is its own
// key, and adds to its type's "" extension.
struct KeyAcc {
    std::uint32_t type;
    bool extension;
    std::uint64_t files = 0;
    std::int64_t bytes = 0;
};

// The quartiles, all files' and each type's, once the first walk has counted the
// buckets: a second walk counts the parts of the buckets where the quartiles fall; a
// third keeps the sizes of the parts that hold more than one size. typeOfFile: each
// file's type, in the walk's order.
void FinishQuartiles(const ResultTree& tree, NodeId top, Quartiles& all, SizeHistogram& sizes,
                     std::vector<TypeAcc>& types, const std::vector<std::uint32_t>& typeOfFile) {
    all.Prepare(sizes);
    for (TypeAcc& acc : types) acc.quartiles.Prepare(acc.report.sizes);
    std::size_t k = 0;
    ForEachFileWithDir(tree, top, [&](NodeId id, NodeId) {
        const std::int64_t size = tree.Size(id);
        all.Refine(size);
        types[typeOfFile[k++]].quartiles.Refine(size);
    });
    bool keep = all.NeedsKeep();
    for (TypeAcc& acc : types) keep = acc.quartiles.NeedsKeep() || keep;
    if (keep) {
        k = 0;
        ForEachFileWithDir(tree, top, [&](NodeId id, NodeId) {
            const std::int64_t size = tree.Size(id);
            all.Keep(size);
            types[typeOfFile[k++]].quartiles.Keep(size);
        });
    }
    all.Finish(sizes);
}

// Each type's extensions, largest first, the names without one as one line; past
// kMaxExtensions, the rest added up.
void AddExtensions(std::vector<KeyAcc>& keys, std::vector<std::string>& keyNames,
                   std::vector<TypeAcc>& types) {
    std::vector<std::vector<ExtensionLine>> extensions(types.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto& lines = extensions[keys[i].type];
        if (!keys[i].extension) {
            auto none = std::find_if(lines.begin(), lines.end(),
                                     [](const ExtensionLine& l) { return l.extension.empty(); });
            if (none == lines.end()) none = lines.insert(lines.end(), ExtensionLine{});
            none->files += keys[i].files;
            none->bytes = SaturatingAdd(none->bytes, keys[i].bytes);
        } else {
            lines.push_back(ExtensionLine{std::move(keyNames[i]), keys[i].files, keys[i].bytes});
        }
    }
    for (std::size_t t = 0; t < types.size(); ++t) {
        auto& lines = extensions[t];
        std::sort(lines.begin(), lines.end(), [](const ExtensionLine& a, const ExtensionLine& b) {
            return a.bytes != b.bytes ? a.bytes > b.bytes : a.extension < b.extension;
        });
        TypeReport& type = types[t].report;
        for (std::size_t i = kMaxExtensions; i < lines.size(); ++i) {
            ++type.moreExtensions;
            type.otherExtensions.files += lines[i].files;
            type.otherExtensions.bytes = SaturatingAdd(type.otherExtensions.bytes, lines[i].bytes);
        }
        if (lines.size() > kMaxExtensions) lines.resize(kMaxExtensions);
        type.extensions = std::move(lines);
    }
}

}  // namespace

FileReport MakeFileReport(const ResultTree& tree, NodeId top,
                          const std::function<FileKind(std::string_view name)>& classify,
                          std::int64_t now, std::size_t listed) {
    FileReport report;
    if (top != kNoNode) report.top = tree.FullPath(top);

    std::vector<TypeAcc> types;
    std::vector<KeyAcc> keys;
    std::vector<std::string> keyNames;
    std::unordered_map<std::string, std::uint32_t> keyOf;
    std::unordered_map<std::string, std::uint32_t> typeOfName;  // line of each type
    std::vector<std::uint32_t> typeOfFile;  // in the order met, for the later walks
    typeOfFile.reserve(top == kNoNode
                           ? tree.RowCount()
                           : std::min<std::size_t>(tree.FileCount(top), tree.RowCount()));
    Quartiles all;
    AgeCounter ages(now);
    std::uint64_t order = 0, dirOrder = 0;
    NodeId lastDir = kNoNode;

    ForEachFileWithDir(tree, top, [&](NodeId id, NodeId dir) {
        const std::string_view name = tree.Name(id);
        std::string key = TypeKey(name);
        auto it = keyOf.find(key);
        if (it == keyOf.end()) {
            FileKind kind = classify(name);
            auto [at, fresh] =
                typeOfName.try_emplace(kind.type, static_cast<std::uint32_t>(types.size()));
            if (fresh) {
                types.emplace_back(listed);
                types.back().report.line.kind = std::move(kind);
            }
            const bool extension = key[0] != '\0';
            keys.push_back(KeyAcc{at->second, extension});
            keyNames.push_back(extension ? key : std::string());
            it = keyOf.emplace(std::move(key), static_cast<std::uint32_t>(keys.size() - 1)).first;
        }
        KeyAcc& keyAcc = keys[it->second];
        const std::uint32_t t = keyAcc.type;
        typeOfFile.push_back(t);
        TypeAcc& acc = types[t];
        const std::int64_t size = tree.Size(id);
        if (dir != lastDir) {
            lastDir = dir;
            ++dirOrder;
        }
        if (acc.dir != dir) {
            acc.FlushDir();
            acc.dir = dir;
            acc.dirFiles = 0;
            acc.dirBytes = 0;
            acc.dirOrder = dirOrder;
        }
        ++acc.dirFiles;
        acc.dirBytes = SaturatingAdd(acc.dirBytes, size);
        ++keyAcc.files;
        keyAcc.bytes = SaturatingAdd(keyAcc.bytes, size);
        ++acc.report.line.files;
        acc.report.line.bytes = SaturatingAdd(acc.report.line.bytes, size);
        acc.quartiles.Count(acc.report.sizes, size);
        acc.largest.Offer(size, order++, id);
        all.Count(report.sizes, size);
        ages.Add(tree.Time(id), size);
        ++report.files;
        report.bytes = SaturatingAdd(report.bytes, size);
    });

    FinishQuartiles(tree, top, all, report.sizes, types, typeOfFile);
    std::vector<std::uint32_t>().swap(typeOfFile);

    AddExtensions(keys, keyNames, types);
    report.types.reserve(types.size());
    for (TypeAcc& acc : types) {
        acc.quartiles.Finish(acc.report.sizes);
        acc.FlushDir();
        for (const auto& item : acc.largest.Take())
            acc.report.largest.push_back(
                ListedFile{tree.FullPath(item.id), item.key, tree.Time(item.id)});
        for (const auto& item : acc.holders.Take())
            acc.report.holders.push_back(ListedDir{tree.FullPath(item.id), item.files, item.key});
        report.types.push_back(std::move(acc.report));
    }
    std::sort(report.types.begin(), report.types.end(),
              [](const TypeReport& a, const TypeReport& b) {
                  return a.line.bytes != b.line.bytes ? a.line.bytes > b.line.bytes
                                                      : a.line.kind.type < b.line.kind.type;
              });
    report.ages = ages.Lines();
    report.now = now;
    report.owners = OwnersOf(tree, top);
    return report;
}

NodeId RowOfPath(const ResultTree& tree, std::string_view path, std::size_t preferTop) {
    const auto leads = [](std::string_view base, std::string_view p) {
        if (p.substr(0, base.size()) != base) return false;
        return p.size() == base.size() || IsPathSeparator(p[base.size()]) ||
               (!base.empty() && IsPathSeparator(base.back()));
    };
    const auto descend = [&](NodeId at, std::size_t pos) {
        for (;;) {
            while (pos < path.size() && IsPathSeparator(path[pos])) ++pos;
            if (pos == path.size() || tree.Kind(at) != RowKind::Directory) return at;
            std::size_t end = pos;
            while (end < path.size() && !IsPathSeparator(path[end])) ++end;
            const std::string_view part = path.substr(pos, end - pos);
            NodeId next = kNoNode;
            for (std::size_t i = 0, n = tree.ChildCount(at); i < n && next == kNoNode; ++i) {
                const NodeId c = tree.Child(at, i);
                if (tree.Kind(c) != RowKind::Summary && !(tree.Flags(c) & rowflag::Gone) &&
                    tree.Name(c) == part)
                    next = c;
            }
            if (next == kNoNode) return at;
            at = next;
            pos = end;
        }
    };
    const std::size_t count = tree.TopLevelCount();
    for (std::size_t i = 0; i <= count; ++i) {
        // preferTop first, then every top-level row in order.
        const std::size_t t = i == 0 ? preferTop : i - 1;
        if (t >= count || (i > 0 && t == preferTop)) continue;
        const NodeId root = tree.TopLevel(t);
        const std::string base = tree.FullPath(root);
        if (leads(base, path)) return descend(root, base.size());
    }
    return kNoNode;
}

}  // namespace olvo
