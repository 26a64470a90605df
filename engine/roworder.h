#pragma once
// RowOrder: each directory's children in an order of their own, kept beside the tree
// (which is never sorted): "Largest first", largest growth first while comparing, or
// by a column (name, files, newest).
// The tree and the walk are untouched; Clear gives the walk's order back.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/resulttree.h"
#include "engine/sharedspace.h"

namespace olvo {

class RowOrder {
public:
    // Each directory's children by key, largest first; equal keys keep the tree's
    // order; a summary row stays last.
    template <class Key>
    void Sort(const ResultTree& tree, Key&& key) {
        SortBy(tree, [&](NodeId a, NodeId b) { return key(a) > key(b); });
    }
    // Each directory's children so that a stands before b when before(a, b); rows
    // neither stands before keep the tree's order; a summary row stays last.
    template <class Before>
    void SortBy(const ResultTree& tree, Before&& before) {
        // Child i of d in this order stands at [Child(d, i)]: every row is a child of one
        // directory at most.
        m_sorted.assign(tree.RowCount(), 0);
        m_rowOf.assign(tree.RowCount(), 0);
        std::vector<NodeId> children;
        for (NodeId d = 0; d < tree.RowCount(); ++d) {
            const std::size_t n = tree.ChildCount(d);
            if (n == 0) continue;
            children.resize(n);
            for (std::size_t i = 0; i < n; ++i) children[i] = tree.Child(d, i);
            std::stable_sort(children.begin(), children.end(), [&](NodeId a, NodeId b) {
                const bool sa = tree.Kind(a) == RowKind::Summary;
                const bool sb = tree.Kind(b) == RowKind::Summary;
                if (sa != sb) return sb;
                return before(a, b);
            });
            for (std::size_t i = 0; i < n; ++i) {
                m_sorted[tree.Child(d, i)] = children[i];
                m_rowOf[children[i]] = static_cast<std::uint32_t>(i);
            }
        }
    }
    void Clear() {
        m_sorted = {};
        m_rowOf = {};
    }
    [[nodiscard]] bool Empty() const { return m_sorted.empty(); }
    // Child i of parent in this order.
    [[nodiscard]] NodeId Child(const ResultTree& tree, NodeId parent, std::size_t i) const {
        return m_sorted[tree.Child(parent, i)];
    }
    // The position of row id (not a top-level one) among its parent's children.
    [[nodiscard]] std::size_t RowOf(NodeId id) const { return m_rowOf[id]; }

private:
    std::vector<NodeId> m_sorted;        // by row: see Sort
    std::vector<std::uint32_t> m_rowOf;  // each row's position in that order
};

// The columns rows can be ordered by. Each has its natural way: size, files and newest
// the most first, name from A to Z (letters' case aside); reversed, the other way. A
// row without a time stands after those with one, either way.
// Exclusive, Shared, Frees: the figures of a scan that read extents (shared), the most
// first; a row without them stands after those with them.
enum class RowKey { Size, Name, Files, Newest, Frees, Exclusive, Shared };

inline void SortByKey(RowOrder& order, const ResultTree& tree, RowKey key, bool reversed,
                      const SharedSpace* shared = nullptr) {
    const auto lessName = [&tree](NodeId a, NodeId b) {
        const std::string_view x = tree.Name(a), y = tree.Name(b);
        const std::size_t n = std::min(x.size(), y.size());
        for (std::size_t i = 0; i < n; ++i) {
            auto fold = [](char c) {
                return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            };
            if (fold(x[i]) != fold(y[i])) return fold(x[i]) < fold(y[i]);
        }
        if (x.size() != y.size()) return x.size() < y.size();
        return x < y;
    };
    switch (key) {
        case RowKey::Size:
            order.SortBy(tree, [&](NodeId a, NodeId b) {
                return reversed ? tree.Size(a) < tree.Size(b) : tree.Size(a) > tree.Size(b);
            });
            break;
        case RowKey::Name:
            order.SortBy(tree, [&](NodeId a, NodeId b) {
                return reversed ? lessName(b, a) : lessName(a, b);
            });
            break;
        case RowKey::Files:
            order.SortBy(tree, [&](NodeId a, NodeId b) {
                return reversed ? tree.FileCount(a) < tree.FileCount(b)
                                : tree.FileCount(a) > tree.FileCount(b);
            });
            break;
        case RowKey::Newest:
            order.SortBy(tree, [&](NodeId a, NodeId b) {
                const std::int64_t x = tree.Time(a), y = tree.Time(b);
                if ((x == kNoTime) != (y == kNoTime)) return y == kNoTime;
                return reversed ? x < y : x > y;
            });
            break;
        case RowKey::Frees:
        case RowKey::Exclusive:
        case RowKey::Shared: {
            const auto figure = [&](NodeId id) {
                if (shared == nullptr) return SharedSpace::kUnknown;
                return key == RowKey::Frees       ? shared->Frees(id)
                       : key == RowKey::Exclusive ? shared->Exclusive(id)
                                                  : shared->Shared(id);
            };
            order.SortBy(tree, [&](NodeId a, NodeId b) {
                const std::int64_t x = figure(a), y = figure(b);
                if ((x < 0) != (y < 0)) return y < 0;
                return reversed ? x < y : x > y;
            });
            break;
        }
    }
}

}  // namespace olvo
