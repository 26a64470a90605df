/*
 * Decides whether a row's name matches a typed pattern, and gathers the matching rows of a result
 * tree in the order they are shown. The constructor folds the pattern once and settles whether it
 * is a mask; Matches then folds each name the same way, or compares an ASCII name in place.
 * FindRows walks the tree with a stack of its own, hands each directory and file name to the
 * finder and stops once the limit is reached.
 */
#include "engine/findrows.h"

#include <algorithm>

#include "engine/rowtext.h"
#include "platform/casefold.h"
#include "platform/utf8.h"

namespace olvo {
namespace {

// The last component of a path.
std::string_view LastComponent(std::string_view name) {
    while (name.size() > 1 && IsPathSeparator(name.back())) name.remove_suffix(1);
    // For "/home/user/" the loop above leaves "/home/user" and this one stops after the last
    // separator, giving "user"; "/" alone has no component and comes back whole.
    std::size_t start = name.size();
    while (start > 0 && !IsPathSeparator(name[start - 1])) --start;
    return start == name.size() ? name : name.substr(start);
}

}  // namespace

RowFinder::RowFinder(std::string_view pattern, bool matchCase)
    : m_matchCase(matchCase), m_mask(pattern.find_first_of("*?") != std::string_view::npos) {
    if (m_matchCase)
        m_pattern.assign(pattern);
    else
        AppendFolded(m_pattern, pattern);
    if (m_mask) (void)m_wild.SetMask(m_pattern);  // a mask past the limits is used cut
    m_asciiPattern = std::none_of(m_pattern.begin(), m_pattern.end(),
                                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

namespace {

// Whether pattern (ASCII, folded) is a part of name when name is ASCII too: 1 or 0; -1
// when name holds a byte beyond ASCII (which only the whole folding may decide).
int AsciiPart(std::string_view name, std::string_view pattern) {
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return -1;
    const auto same = [](char n, char p) { return utf8::LowerAscii(n) == p; };
    return std::search(name.begin(), name.end(), pattern.begin(), pattern.end(), same) != name.end()
               ? 1
               : 0;
}

}  // namespace

// When case is ignored this may write the scratch m_folded, so one finder must not be used by two
// threads at once.
bool RowFinder::Matches(std::string_view name) const {
    if (m_matchCase)
        return m_mask ? m_wild.Matches(name) : name.find(m_pattern) != std::string_view::npos;
    // A plain ASCII pattern needs no folded copy of an ASCII name; -1 falls through to the full
    // folding below.
    if (!m_mask && m_asciiPattern)
        if (const int part = AsciiPart(name, m_pattern); part >= 0) return part == 1;
    m_folded.clear();
    AppendFolded(m_folded, name);
    if (m_mask) return m_wild.Matches(m_folded);
    return m_folded.find(m_pattern) != std::string::npos;
}

std::vector<NodeId> FindRows(const ResultTree& tree, NodeId top, const RowFinder& finder,
                             std::size_t limit) {
    std::vector<NodeId> found;
    struct Item {
        NodeId node;
        std::size_t next;
    };
    std::vector<Item> stack;
    // A top-level row keeps its whole path: its own name is the last component.
    const auto visit = [&](NodeId id, bool isTop) {
        if (tree.Kind(id) == RowKind::Summary) return;
        const std::string_view name = isTop ? LastComponent(tree.Name(id)) : tree.Name(id);
        if (found.size() < limit && finder.Matches(name)) found.push_back(id);
        if (tree.Kind(id) == RowKind::Directory) stack.push_back({id, 0});
    };
    const std::size_t tops = top == kNoNode ? tree.TopLevelCount() : 1;
    for (std::size_t t = 0; t < tops && found.size() < limit; ++t) {
        const NodeId first = top == kNoNode ? tree.TopLevel(t) : top;
        visit(first, tree.Parent(first) == kNoNode);
        while (!stack.empty() && found.size() < limit) {
            Item& item = stack.back();
            if (item.next >= tree.ChildCount(item.node)) {
                stack.pop_back();
                continue;
            }
            // item.next is advanced before visit runs, because visit may push onto stack and leave
            // item dangling.
            visit(tree.Child(item.node, item.next++), false);
        }
        stack.clear();
    }
    return found;
}

}  // namespace olvo
