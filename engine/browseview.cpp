/*
 * Holds what a browser over a ResultTree shows: one directory's rows in order, a cursor, the first
 * row in sight, marks and a search that can pause. Each change of directory sets m_dir and calls
 * Collect, which refills m_rows, sorts them through Order and ends in KeepInSight. A row's place
 * is looked up only after that, since it depends on the order. The tree is held by reference and
 * must outlive the view; when its rows change, Refresh, Replace or Reset has to run before the
 * view is used again.
 */
#include "engine/browseview.h"

#include <algorithm>

#include "engine/rowtext.h"

namespace olvo {

BrowseView::BrowseView(const ResultTree& tree) : m_tree(tree) {
    Reset();
}

void BrowseView::Reset() {
    m_marks.clear();
    m_finder.reset();
    // A single top-level row is opened at once, as a list of one would offer no choice.
    m_dir = m_tree.TopLevelCount() == 1 ? m_tree.TopLevel(0) : kNoNode;
    m_cursor = m_first = 0;
    Collect();
}

NodeId BrowseView::Current() const {
    return m_cursor < m_rows.size() ? m_rows[m_cursor] : kNoNode;
}

void BrowseView::SetHeight(std::size_t rows) {
    // With a height of 0, KeepInSight would put m_first one past the cursor.
    m_height = std::max<std::size_t>(rows, 1);
    KeepInSight();
}

void BrowseView::Collect() {
    m_rows.clear();
    if (m_dir == kNoNode) {
        for (std::size_t t = 0; t < m_tree.TopLevelCount(); ++t)
            m_rows.push_back(m_tree.TopLevel(t));
    } else {
        const std::size_t n = m_tree.ChildCount(m_dir);
        m_rows.reserve(n);
        // Rows an earlier scan had and this one has not ("gone") stay, as in the rows.
        for (std::size_t i = 0; i < n; ++i) m_rows.push_back(m_tree.Child(m_dir, i));
    }
    Order();
}

void BrowseView::Order() {
    const ResultTree& t = m_tree;
    const auto byName = [&](NodeId a, NodeId b) {
        const std::string_view x = t.Name(a), y = t.Name(b);
        // Equal names fall back to the id, so no two different rows compare equal and the order
        // does not depend on how std::sort treats ties.
        return x != y ? x < y : a < b;
    };
    const auto before = [&](NodeId a, NodeId b) {
        switch (m_key) {
            case BrowseKey::Size:
                if (t.Size(a) != t.Size(b)) return t.Size(a) > t.Size(b);
                break;
            case BrowseKey::Files:
                if (t.FileCount(a) != t.FileCount(b)) return t.FileCount(a) > t.FileCount(b);
                break;
            case BrowseKey::Newest: {
                // Rows without a time after every dated one.
                const std::int64_t x = t.Time(a), y = t.Time(b);
                // The times differ here, so at most one is kNoTime; the tests keep that row last
                // whatever the constant's value.
                if (x != y) return y == kNoTime || (x != kNoTime && x > y);
                break;
            }
            case BrowseKey::Name:
                break;
        }
        return byName(a, b);
    };
    // Swaps the arguments rather than negating the result, which would call a row less than itself
    // and break std::sort's rules. Ties and undated rows are turned round as well.
    if (m_reversed)
        std::sort(m_rows.begin(), m_rows.end(), [&](NodeId a, NodeId b) { return before(b, a); });
    else
        std::sort(m_rows.begin(), m_rows.end(), before);
    KeepInSight();
}

// Brings the cursor into the list first, then moves the page as little as it can. With height 20,
// cursor 25 and first 0, first becomes 6; if the list then shrinks to 22 rows, the cursor goes to
// 21 and first to 2.
void BrowseView::KeepInSight() {
    if (m_rows.empty()) {
        m_cursor = m_first = 0;
        return;
    }
    m_cursor = std::min(m_cursor, m_rows.size() - 1);
    if (m_cursor < m_first) m_first = m_cursor;
    if (m_cursor >= m_first + m_height) m_first = m_cursor + 1 - m_height;
    // No empty space below the last row while rows above are out of sight.
    if (m_rows.size() >= m_height)
        m_first = std::min(m_first, m_rows.size() - m_height);
    else
        m_first = 0;
}

// A row that is not listed gives 0, which puts the cursor on the first row.
std::size_t BrowseView::PlaceOf(NodeId row) const {
    const auto it = std::find(m_rows.begin(), m_rows.end(), row);
    return it == m_rows.end() ? 0 : static_cast<std::size_t>(it - m_rows.begin());
}

void BrowseView::Move(std::ptrdiff_t rows) {
    if (m_rows.empty()) return;
    const auto last = static_cast<std::ptrdiff_t>(m_rows.size()) - 1;
    // Computed signed so that going above the top is clamped, not wrapped: 5 - 20 gives 0.
    m_cursor = static_cast<std::size_t>(
        std::clamp(static_cast<std::ptrdiff_t>(m_cursor) + rows, std::ptrdiff_t{0}, last));
    KeepInSight();
}

void BrowseView::Home() {
    m_cursor = 0;
    KeepInSight();
}

void BrowseView::End() {
    m_cursor = m_rows.empty() ? 0 : m_rows.size() - 1;
    KeepInSight();
}

bool BrowseView::Enter() {
    const NodeId row = Current();
    if (row == kNoNode || m_tree.Kind(row) != RowKind::Directory) return false;
    m_dir = row;
    m_cursor = m_first = 0;
    Collect();
    return true;
}

bool BrowseView::Leave() {
    if (m_dir == kNoNode) return false;
    const NodeId parent = m_tree.Parent(m_dir);
    // With several top-level rows the way up from one of them leads to their list; with one there
    // is nothing above.
    if (parent == kNoNode && m_tree.TopLevelCount() == 1) return false;
    const NodeId left = m_dir;
    m_dir = parent;
    Collect();
    // Collect only clamped the old cursor, which was an index into the other directory's rows.
    m_cursor = PlaceOf(left);
    KeepInSight();
    return true;
}

void BrowseView::Reveal(NodeId row) {
    // An id that is out of range or no longer in the tree leaves the view as it is; the range is
    // tested before the tree is asked.
    if (row == kNoNode || row >= m_tree.RowCount() || !m_tree.InTree(row)) return;
    const NodeId parent = m_tree.Parent(row);
    // A sole top-level row has no list to appear in, so it is opened itself, with the cursor on
    // its first row.
    m_dir = parent == kNoNode && m_tree.TopLevelCount() == 1 ? row : parent;
    Collect();
    m_cursor = m_dir == row ? 0 : PlaceOf(row);
    KeepInSight();
}

void BrowseView::SortBy(BrowseKey key) {
    SetOrder(key, key == m_key ? !m_reversed : false);
}

void BrowseView::SetOrder(BrowseKey key, bool reversed) {
    // The cursor is an index, so the row under it is remembered before sorting and found again
    // after.
    const NodeId at = Current();
    m_key = key;
    m_reversed = reversed;
    Order();
    if (at != kNoNode) m_cursor = PlaceOf(at);
    KeepInSight();
}

void BrowseView::ToggleMark() {
    const NodeId row = Current();
    if (row == kNoNode) return;
    if (!m_marks.erase(row)) m_marks.insert(row);
    Move(1);
}

std::vector<NodeId> BrowseView::Chosen() const {
    // Marks outlast moving between directories, so these rows may lie outside the one shown; they
    // come in order of id, not as displayed.
    if (!m_marks.empty()) return {m_marks.begin(), m_marks.end()};
    if (const NodeId row = Current(); row != kNoNode) return {row};
    return {};
}

void BrowseView::StartFind(std::string_view pattern) {
    m_pattern.assign(pattern);
    m_finder = std::make_unique<RowFinder>(pattern);
    m_search.clear();
    m_searchTop = 0;
    m_searchEnded = false;
    m_found = 0;
}

// Walks the tree depth first without recursion: m_search holds the open directories, each with its
// next child, so a later call goes on where this one stopped. Finishing a directory uses up a step
// too, so one call does at most rows rounds.
BrowseView::FindState BrowseView::FindStep(std::size_t rows) {
    if (!m_finder || m_searchEnded) return FindState::End;
    for (std::size_t looked = 0; looked < rows; ++looked) {
        NodeId id;
        std::string_view name;
        if (m_search.empty()) {
            if (m_searchTop >= m_tree.TopLevelCount()) {
                m_searchEnded = true;
                return FindState::End;
            }
            id = m_tree.TopLevel(m_searchTop++);
            // A top-level row keeps its whole path: its own name is the last part.
            name = m_tree.Name(id);
            while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
            // "/home/user/" is matched as "user", while "/" stays whole.
            if (const std::size_t slash = name.rfind('/');
                slash != std::string_view::npos && name.size() > 1)
                name.remove_prefix(slash + 1);
        } else {
            SearchItem& item = m_search.back();
            if (item.next >= m_tree.ChildCount(item.node)) {
                m_search.pop_back();
                continue;
            }
            // next is advanced now, while item is valid: the push_back below may move the vector's
            // elements.
            id = m_tree.Child(item.node, item.next++);
            name = m_tree.Name(id);
        }
        if (m_tree.Kind(id) == RowKind::Summary) continue;
        const bool match = m_finder->Matches(name);
        // Pushed before a match returns, so that the next step goes on inside a directory that
        // itself matched.
        if (m_tree.Kind(id) == RowKind::Directory) m_search.push_back({id, 0});
        if (match) {
            ++m_found;
            Reveal(id);
            return FindState::Found;
        }
    }
    return FindState::Searching;
}

void BrowseView::ContinueFind() {
    // The pattern is copied because StartFind assigns to m_pattern while reading its argument.
    if (m_finder && m_searchEnded) StartFind(std::string(m_pattern));
}

bool BrowseView::Find(std::string_view pattern) {
    StartFind(pattern);
    FindState state;
    while ((state = FindStep(1 << 20)) == FindState::Searching) {
    }
    return state == FindState::Found;
}

bool BrowseView::FindNext() {
    if (!m_finder) return false;
    // Restarts only a search that has already ended. After the last match one call therefore
    // returns false, and the call after that begins at the top.
    ContinueFind();
    FindState state;
    while ((state = FindStep(1 << 20)) == FindState::Searching) {
    }
    return state == FindState::Found;
}

void BrowseView::Refresh() {
    // Ids past the tree's end are dropped by the first test, before InTree is asked about them.
    std::erase_if(m_marks, [&](NodeId r) { return r >= m_tree.RowCount() || !m_tree.InTree(r); });
    m_finder.reset();  // the rows it was going through changed
    Collect();
}

void BrowseView::Replace(NodeId fresh) {
    m_marks.clear();
    m_finder.reset();
    m_dir = fresh;
    // m_cursor is kept from before, and Collect clamps it if the fresh directory has fewer rows.
    Collect();
}

void BrowseView::NextUnits() {
    m_units = m_units == BrowseUnits::Human   ? BrowseUnits::Bytes
              : m_units == BrowseUnits::Bytes ? BrowseUnits::Kilobytes
                                              : BrowseUnits::Human;
}

std::string BrowseView::SizeText(std::int64_t bytes) const {
    switch (m_units) {
        case BrowseUnits::Human:
            return HumanSize(bytes);
        case BrowseUnits::Bytes:
            return GroupedNumber(bytes);
        case BrowseUnits::Kilobytes:
            return GroupedNumber(ToDisplayUnits(bytes, true, 1024)) + " KB";
    }
    return {};
}

std::int64_t BrowseView::DirTotal() const {
    // The top-level list has no node of its own to ask, so its rows are added up.
    if (m_dir != kNoNode) return m_tree.Size(m_dir);
    std::int64_t sum = 0;
    for (const NodeId r : m_rows) sum = SaturatingAdd(sum, m_tree.Size(r));
    return sum;
}

double BrowseView::Share(NodeId row) const {
    const std::int64_t total = DirTotal();
    // An empty or zero-sized directory gives 0 instead of a division by zero; otherwise 50 bytes
    // of 200 give 0.25.
    return total <= 0 ? 0.0 : static_cast<double>(m_tree.Size(row)) / static_cast<double>(total);
}

std::string BrowseView::DirPath() const {
    return m_dir == kNoNode ? std::string() : m_tree.FullPath(m_dir);
}

}  // namespace olvo
