#pragma once
// RowOrder: each directory's children in an order of their own, kept beside the tree
// (which is never sorted): "Largest first", or largest growth first while comparing.
// The tree and the walk are untouched; Clear gives the walk's order back.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/resulttree.h"

namespace olvo {

class RowOrder {
public:
    // Each directory's children by key, largest first; equal keys keep the tree's
    // order; a summary row stays last.
    template <class Key>
    void Sort(const ResultTree& tree, Key&& key) {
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
                return key(a) > key(b);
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

}  // namespace olvo
