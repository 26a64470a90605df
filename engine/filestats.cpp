/*
 * Answers questions about the files below a row by walking the result tree and folding each file
 * row into a small accumulator: a bounded heap, a histogram, a table by type or owner, or a list
 * of age lines. The walk passes by gone and summary rows, so neither adds to a figure here. Sums
 * of bytes go through SaturatingAdd, and lists sorted by space break ties by type or id, which
 * keeps their order fixed. AgeCounter alone carries state between calls, from its constructor
 * through Add to Lines.
 */
#include "engine/filestats.h"

#include <algorithm>
#include <ctime>
#include <unordered_map>
#include <utility>

#include "engine/ages.h"
#include "engine/rowtext.h"  // SaturatingAdd

namespace olvo {
namespace {

// The first moment of a local month (1-12); nullopt when the system cannot make it.
std::optional<std::int64_t> MonthStart(int year, int month) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = 1;
    // Leaves it to the system whether summer time holds at that midnight; a fixed 0 would put the
    // start an hour off for months that begin in summer time.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

}  // namespace

void ForEachFile(const ResultTree& tree, NodeId top, const std::function<void(NodeId)>& visit) {
    ForEachFileWithDir(tree, top, [&visit](NodeId id, NodeId) { visit(id); });
}

std::vector<NodeId> TopFiles(const ResultTree& tree, NodeId top, std::size_t n, FileRank by,
                             const SharedSpace* shared) {
    BestRows best(n);
    std::uint64_t order = 0;
    ForEachFile(tree, top, [&](NodeId id) {
        std::int64_t key = 0;
        if (by == FileRank::Largest) {
            key = tree.Size(id);
        } else if (by == FileRank::Frees) {
            key = shared != nullptr ? shared->Frees(id) : SharedSpace::kUnknown;
            // A key below zero leaves the file out before it takes an order number.
            if (key < 0) return;
        } else {
            const std::int64_t t = tree.Time(id);
            if (t == kNoTime) return;  // neither newest nor oldest
            // BestRows keeps the largest keys, so for the oldest the time is negated: 100 and 200
            // become -100 and -200, and 100 comes out first.
            key = by == FileRank::Newest ? t : -t;
        }
        best.Offer(key, order++, id);
    });
    std::vector<NodeId> out;
    for (const BestRows::Item& i : best.Take()) out.push_back(i.id);
    return out;
}

std::size_t SizeHistogram::BucketOf(std::int64_t size) {
    if (size <= 0) return 0;
    // The bit width of the size: 1 gives 1, and 1000 has ten bits and gives 10 (512 to 1023). Zero
    // must not get here, as __builtin_clzll is undefined for it.
    return static_cast<std::size_t>(64 - __builtin_clzll(static_cast<std::uint64_t>(size)));
}

SizeHistogram SizesOf(const ResultTree& tree, NodeId top,
                      const std::function<bool(NodeId)>& accept) {
    SizeHistogram h;
    std::vector<std::int64_t> sizes;
    ForEachFile(tree, top, [&](NodeId id) {
        if (accept && !accept(id)) return;
        const std::int64_t size = tree.Size(id);
        const std::size_t b = SizeHistogram::BucketOf(size);
        ++h.count[b];
        h.bytes[b] = SaturatingAdd(h.bytes[b], size);
        sizes.push_back(size);
    });
    h.files = sizes.size();
    if (sizes.empty()) return h;
    // The median first; each quartile then lies on its side of it.
    const auto begin = sizes.begin();
    // Puts the size of that rank in its place within [from, to), with none larger before it and
    // none smaller after it. rank must lie in that range.
    const auto at = [&](std::size_t rank, std::size_t from, std::size_t to) {
        std::nth_element(begin + static_cast<std::ptrdiff_t>(from),
                         begin + static_cast<std::ptrdiff_t>(rank),
                         begin + static_cast<std::ptrdiff_t>(to));
        return sizes[rank];
    };
    // With 10 sizes last is 9, mid 4, r1 2 and r3 7. With one size all ranks are 0, and both
    // quartiles take the median instead of searching an empty range.
    const std::size_t n = sizes.size(), last = n - 1, mid = last / 2;
    const std::size_t r1 = last / 4, r3 = last - last / 4;
    h.median = at(mid, 0, n);
    h.q3 = r3 > mid ? at(r3, mid + 1, n) : h.median;
    h.q1 = r1 < mid ? at(r1, 0, mid) : h.median;
    // After the selections above nothing beyond r1 is smaller than the size at r1, so the smallest
    // lies in the first r1 + 1 places; the largest likewise lies from r3 on.
    h.min = *std::min_element(begin, begin + static_cast<std::ptrdiff_t>(r1 + 1));
    h.max = *std::max_element(begin + static_cast<std::ptrdiff_t>(r3), sizes.end());
    return h;
}

std::string TypeKey(std::string_view name) {
    std::size_t dot = name.rfind('.');
    std::string key;
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
        // The NUL keeps a file named "png" apart from the extension "png".
        key.push_back('\0');
        key.append(name);
    } else {
        // The component before this dot, if it is not the name's first part.
        const auto previous = [&name](std::size_t at) {
            const std::size_t before = at > 1 ? name.rfind('.', at - 1) : std::string_view::npos;
            // A leading dot and two dots in a row count as no component. When rfind finds nothing,
            // before + 1 wraps to 0, which at never is, so npos is handed on.
            return before == 0 || before + 1 == at ? std::string_view::npos : before;
        };
        const auto all = [&name](std::size_t from, std::size_t to, auto test) {
            return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(from),
                               name.begin() + static_cast<std::ptrdiff_t>(to), test);
        };
        const auto digit = [](char c) { return c >= '0' && c <= '9'; };
        const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
        // Version numbers join what they number ("so.1.2"); a short word of letters joins
        // the extension after it ("tar.gz"): each a kind of its own.
        std::size_t end = name.size();
        // "libfoo.so.1.2" steps from "2" over "1" to "so" and yields "so.1.2". With nothing before
        // the number, as in "a.1", the number itself stays the key.
        while (all(dot + 1, end, digit)) {
            const std::size_t before = previous(dot);
            if (before == std::string_view::npos) break;
            end = dot;
            dot = before;
        }
        // "a.tar.gz" moves the dot back over "tar"; "report.final.pdf" stays at "pdf", since
        // "final" has five letters.
        if (const std::size_t before = previous(dot); before != std::string_view::npos &&
                                                      dot - before - 1 <= 4 &&
                                                      all(before + 1, dot, letter))
            dot = before;
        key.assign(name.substr(dot + 1));
    }
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

std::vector<TypeLine> TypesOf(const ResultTree& tree, NodeId top,
                              const std::function<FileKind(std::string_view name)>& classify) {
    std::vector<TypeLine> lines;
    std::unordered_map<std::string, std::size_t> lineOfKey;   // by TypeKey
    std::unordered_map<std::string, std::size_t> lineOfType;  // by the kind's type
    ForEachFile(tree, top, [&](NodeId id) {
        const std::string_view name = tree.Name(id);
        std::string key = TypeKey(name);
        auto it = lineOfKey.find(key);
        if (it == lineOfKey.end()) {
            // The first name seen with a key decides the kind for every later file with that key.
            // Several keys may share one type, hence the second map.
            FileKind kind = classify(name);
            auto [at, fresh] = lineOfType.try_emplace(kind.type, lines.size());
            if (fresh) lines.push_back(TypeLine{std::move(kind), 0, 0});
            it = lineOfKey.emplace(std::move(key), at->second).first;
        }
        TypeLine& line = lines[it->second];
        ++line.files;
        line.bytes = SaturatingAdd(line.bytes, tree.Size(id));
    });
    // Sorted only after the walk, because both maps hold positions in lines.
    std::sort(lines.begin(), lines.end(), [](const TypeLine& a, const TypeLine& b) {
        return a.bytes != b.bytes ? a.bytes > b.bytes : a.kind.type < b.kind.type;
    });
    return lines;
}

AgeCounter::AgeCounter(std::int64_t now) {
    int nowYear = 0, nowMonth = 0;
    if (!LocalYearMonth(now, nowYear, nowMonth)) nowYear = 1970;
    constexpr int kFirstYear = 1969, kLastYear = 2106;  // what a packed time can hold
    // Starts are made in rising order, which the binary search in Add relies on. A month the
    // system cannot make gets no line, and its files fall to the line before it.
    for (int y = kFirstYear; y <= kLastYear; ++y) {
        const bool byMonth = y == nowYear || y == nowYear - 1;
        for (int m = 1; m <= (byMonth ? 12 : 1); ++m)
            if (const auto at = MonthStart(y, m))
                m_starts.push_back(Start{*at, y, byMonth ? m : 0});
    }
    m_lines.resize(m_starts.size() + 1);
    for (std::size_t i = 0; i < m_starts.size(); ++i) {
        m_lines[i].year = m_starts[i].year;
        m_lines[i].month = m_starts[i].month;
    }
}

void AgeCounter::Add(std::int64_t time, std::int64_t bytes) {
    // A file belongs to the last line that starts at or before its time.
    std::size_t line = m_starts.size();  // no time
    if (time != kNoTime && !m_starts.empty()) {
        const auto it = std::upper_bound(m_starts.begin(), m_starts.end(), time,
                                         [](std::int64_t v, const Start& s) { return v < s.at; });
        line = it == m_starts.begin() ? 0 : static_cast<std::size_t>(it - m_starts.begin()) - 1;
    }
    AgeLine& l = m_lines[line];
    ++l.files;
    l.bytes = SaturatingAdd(l.bytes, bytes);
}

std::vector<AgeLine> AgeCounter::Lines() const {
    std::vector<AgeLine> out;
    for (std::size_t i = m_starts.size(); i-- > 0;)
        if (m_lines[i].files != 0) out.push_back(m_lines[i]);
    if (m_lines.back().files != 0) out.push_back(m_lines.back());
    return out;
}

OwnerTable OwnersOf(const ResultTree& tree, NodeId top) {
    // Counted by the tree's owner index first: a table as small as the owners are few.
    struct Sum {
        std::uint64_t files = 0;
        std::int64_t bytes = 0;
    };
    std::vector<Sum> byIndex;
    Sum unknown;
    ForEachFile(tree, top, [&](NodeId id) {
        const std::uint32_t owner = tree.Owner(id);
        Sum* sum = &unknown;
        // Values from kSeveralOwners up are no index into the owner table; their files are added
        // up as unknown.
        if (owner < ResultTree::kSeveralOwners) {
            if (byIndex.size() <= owner) byIndex.resize(owner + 1);
            sum = &byIndex[owner];
        }
        ++sum->files;
        sum->bytes = SaturatingAdd(sum->bytes, tree.Size(id));
    });
    // One index is a pair of user and group, so the pairs are merged by either half: a user with
    // files in two groups gets one user line and adds to two group lines.
    const auto lines = [&](bool group) {
        std::unordered_map<std::uint32_t, Sum> byId;
        for (std::uint32_t k = 0; k < byIndex.size(); ++k) {
            if (byIndex[k].files == 0) continue;
            const ResultTree::OwnerIds ids = tree.OwnerAt(k);
            Sum& s = byId[group ? ids.gid : ids.uid];
            s.files += byIndex[k].files;
            s.bytes = SaturatingAdd(s.bytes, byIndex[k].bytes);
        }
        std::vector<OwnerLine> out;
        for (const auto& [id, s] : byId) out.push_back(OwnerLine{id, s.files, s.bytes});
        std::sort(out.begin(), out.end(), [](const OwnerLine& a, const OwnerLine& b) {
            return a.bytes != b.bytes ? a.bytes > b.bytes : a.id < b.id;
        });
        // Added after the sort so that it stays last whatever its size.
        if (unknown.files != 0) out.push_back(OwnerLine{kNoOwnerId, unknown.files, unknown.bytes});
        return out;
    };
    return OwnerTable{lines(false), lines(true)};
}

std::vector<AgeLine> AgesOf(const ResultTree& tree, NodeId top, std::int64_t now) {
    AgeCounter ages(now);
    ForEachFile(tree, top, [&](NodeId id) { ages.Add(tree.Time(id), tree.Size(id)); });
    return ages.Lines();
}

}  // namespace olvo
