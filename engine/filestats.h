#pragma once
// What the files below a row are made of: the largest, newest and oldest of them, their
// sizes on a log scale, their ages by year and month. Queries over a finished result
// tree, run on demand over its file rows (which exist when the scan listed files); the
// walk keeps nothing for them beyond each file's time.
//
// A file counts here as it counts in its directory's total: its counted size (rounded
// to clusters when the scan rounded), and rows that are gone (an earlier scan's) are
// passed by.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/resulttree.h"
#include "engine/sharedspace.h"
#include "platform/filekind.h"

namespace olvo {

// Calls file(id, dir) for every file row at and below top (every top-level row when
// top is kNoNode) that is not gone, with the directory that holds it, in the order the
// rows are shown.
template <class OnFile>
void ForEachFileWithDir(const ResultTree& tree, NodeId top, OnFile&& file) {
    struct Frame {
        NodeId dir;
        std::size_t next, count;
    };
    std::vector<Frame> stack;
    const auto from = [&](NodeId root) {
        if (tree.Kind(root) == RowKind::File) {
            if (!(tree.Flags(root) & rowflag::Gone)) file(root, tree.Parent(root));
            return;
        }
        if (tree.Kind(root) != RowKind::Directory) return;
        stack.push_back(Frame{root, 0, tree.ChildCount(root)});
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next == frame.count) {
                stack.pop_back();
                continue;
            }
            const NodeId dir = frame.dir;
            const NodeId child = tree.Child(dir, frame.next++);
            switch (tree.Kind(child)) {
                case RowKind::File:
                    if (!(tree.Flags(child) & rowflag::Gone)) file(child, dir);
                    break;
                case RowKind::Directory:
                    stack.push_back(Frame{child, 0, tree.ChildCount(child)});
                    break;
                case RowKind::Summary:
                    break;
            }
        }
    };
    if (top != kNoNode) {
        from(top);
    } else {
        for (std::size_t t = 0; t < tree.TopLevelCount(); ++t) from(tree.TopLevel(t));
    }
}

// Calls visit with every file row at and below top (every top-level row when top is
// kNoNode), in the order the rows are shown.
void ForEachFile(const ResultTree& tree, NodeId top, const std::function<void(NodeId)>& visit);

// The best n rows offered so far by key (the largest), equal keys in the order offered
// (order: a number that grows with each offer); each may carry a count.
class BestRows {
public:
    struct Item {
        std::int64_t key;
        std::uint64_t order;
        NodeId id;
        std::uint64_t files;
    };
    explicit BestRows(std::size_t n) : m_n(n) {}
    void Offer(std::int64_t key, std::uint64_t order, NodeId id, std::uint64_t files = 0) {
        if (m_n == 0) return;
        const Item item{key, order, id, files};
        if (m_heap.size() < m_n) {
            m_heap.push_back(item);
            std::push_heap(m_heap.begin(), m_heap.end(), Worse);
        } else if (Worse(item, m_heap.front())) {
            std::pop_heap(m_heap.begin(), m_heap.end(), Worse);
            m_heap.back() = item;
            std::push_heap(m_heap.begin(), m_heap.end(), Worse);
        }
    }
    // The kept items, the best first; the keeper is left empty.
    std::vector<Item> Take() {
        std::sort_heap(m_heap.begin(), m_heap.end(), Worse);
        return std::move(m_heap);
    }

private:
    // The worst of the kept on top: a smaller key, or the same key offered later. A type
    // of its own, so that the heap's calls to it are inlined.
    struct WorseThan {
        bool operator()(const Item& a, const Item& b) const {
            return a.key != b.key ? a.key > b.key : a.order < b.order;
        }
    };
    static constexpr WorseThan Worse{};
    std::size_t m_n;
    std::vector<Item> m_heap;
};

// Frees: what deleting the file frees, where the scan read extents (shared).
enum class FileRank { Largest, Newest, Oldest, Frees };

// The first n file rows at and below top by rank: the largest, by time (files
// without a time last, never among the newest or oldest), or by what deleting each frees
// (from shared; a file it knows nothing of is left out). Equal ones stay in the order the
// rows are shown.
[[nodiscard]] std::vector<NodeId> TopFiles(const ResultTree& tree, NodeId top, std::size_t n,
                                           FileRank by, const SharedSpace* shared = nullptr);

// File sizes on a log scale: bucket 0 holds the empty files, bucket k (k >= 1) those
// from 2^(k-1) to 2^k - 1 bytes.
struct SizeHistogram {
    static constexpr std::size_t kBuckets = 65;
    std::uint64_t count[kBuckets] = {};
    std::int64_t bytes[kBuckets] = {};
    std::uint64_t files = 0;
    // Of the sizes in order: the first, the quartiles, the median and the last (0 when
    // there is no file). A quartile is the size at that rank (the lower of two).
    std::int64_t min = 0, q1 = 0, median = 0, q3 = 0, max = 0;
    [[nodiscard]] static std::size_t BucketOf(std::int64_t size);
    // The first and the last size bucket b holds, without overflow: bucket 63 ends at
    // the largest size (2^63 - 1), and bucket 64 holds none (from and to: that size).
    [[nodiscard]] static std::int64_t From(std::size_t b) {
        return b == 0 ? 0 : b >= 64 ? INT64_MAX : std::int64_t{1} << (b - 1);
    }
    [[nodiscard]] static std::int64_t To(std::size_t b) {
        return b == 0 ? 0 : b >= 63 ? INT64_MAX : (std::int64_t{1} << b) - 1;
    }
};

// The histogram of the files at and below top that accept takes (all, when it is empty).
[[nodiscard]] SizeHistogram SizesOf(const ResultTree& tree, NodeId top,
                                    const std::function<bool(NodeId)>& accept = {});

// Space and files by time of last modification: one line a year, and one a month for
// the year of now and the year before (those years have no line of their own), newest
// first; files without a time on a last line of their own (year 0).
struct AgeLine {
    int year = 0;   // 0: the files without a time
    int month = 0;  // 1-12; 0: the whole year
    std::uint64_t files = 0;
    std::int64_t bytes = 0;
};
[[nodiscard]] std::vector<AgeLine> AgesOf(const ResultTree& tree, NodeId top, std::int64_t now);

// The adding up behind AgesOf, one file at a time.
class AgeCounter {
public:
    explicit AgeCounter(std::int64_t now);
    void Add(std::int64_t time, std::int64_t bytes);
    [[nodiscard]] std::vector<AgeLine> Lines() const;

private:
    // Where each line starts, oldest first: a year, or a month of the last two years.
    struct Start {
        std::int64_t at;
        int year, month;
    };
    std::vector<Start> m_starts;
    std::vector<AgeLine> m_lines;  // one a start, then the files without a time
};

// Space and files by owner: one line a user, then one a group, the most space first
// (equal: the smaller id first); files whose owner is not known (a dump without owners,
// Windows) on a line of their own, id kNoOwnerId, last in each list.
struct OwnerLine {
    std::uint32_t id = 0;
    std::uint64_t files = 0;
    std::int64_t bytes = 0;
};
struct OwnerTable {
    std::vector<OwnerLine> users, groups;
};
[[nodiscard]] OwnerTable OwnersOf(const ResultTree& tree, NodeId top);

// Space and files by kind: one line a type, the most space first (equal: by type).
struct TypeLine {
    FileKind kind;
    std::uint64_t files = 0;
    std::int64_t bytes = 0;
};
// classify is asked once for each distinct extension (letters' case aside) and once for
// each distinct name without one, never for every file.
[[nodiscard]] std::vector<TypeLine> TypesOf(
    const ResultTree& tree, NodeId top,
    const std::function<FileKind(std::string_view name)>& classify);

// The part of a name classifiers key on: the extension after the last "." (not a
// leading one), with a word of up to four letters before it ("tar.gz"), in lower case;
// a name without one whole, in lower case, after a NUL.
[[nodiscard]] std::string TypeKey(std::string_view name);

}  // namespace olvo
