#pragma once
// Find: the rows of a finished result tree whose name matches what the user typed, for
// olvo-scan --find and a find bar. A query over the tree, run on demand; the walk keeps
// nothing for it.
//
// A pattern that holds "*" or "?" is a file mask, matched as the file mask is (TWild: a
// name and an extension, each compared up to its first "*"); any other is a plain
// substring of the name. Both ignore the case of letters (AppendFolded: Unicode's, in
// UTF-8 names) unless matchCase. The
// name is a row's own: a top-level row's is the last component of its path. Directory
// and file rows are found (file rows exist when the scan listed them); summary rows
// never are.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/resulttree.h"
#include "engine/wildunit.h"

namespace olvo {

class RowFinder {
public:
    explicit RowFinder(std::string_view pattern, bool matchCase = false);
    [[nodiscard]] bool Matches(std::string_view name) const;
    [[nodiscard]] bool IsMask() const { return m_mask; }

private:
    std::string m_pattern;  // folded to lower case unless m_matchCase
    bool m_matchCase;
    bool m_mask;
    bool m_asciiPattern = false;  // folded, all ASCII: ASCII names are matched in place
    TWild m_wild;
    mutable std::string m_folded;  // scratch: a name folded for the mask
};

// The rows at and below top (every top-level row when top is kNoNode) that match, in
// the order the rows are shown (a directory, then its children in their order); at
// most limit of them.
[[nodiscard]] std::vector<NodeId> FindRows(const ResultTree& tree, NodeId top,
                                           const RowFinder& finder,
                                           std::size_t limit = static_cast<std::size_t>(-1));

}  // namespace olvo
