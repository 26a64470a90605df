#pragma once
// BrowseView: what the terminal browser shows of a finished tree, and how it moves.
// One directory at a time (or, with several top-level rows, the list of them), its
// rows in the view's own order (largest first by default; by name, files or newest on
// request, the same key again reversing it), a cursor kept in sight of a page, marks,
// and find across the whole tree. Only the directory shown is ordered, when it is
// shown, so a key costs what that directory holds, never what the tree holds. No
// terminal here: the front end draws what the view says.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/findrows.h"
#include "engine/resulttree.h"

namespace olvo {

enum class BrowseKey { Size, Name, Files, Newest };

// How sizes read: today's units by default ("1.2 MiB"), else the scan's bytes or
// kilobytes, rounded up, as the rows show them.
enum class BrowseUnits { Human, Bytes, Kilobytes };

class BrowseView {
public:
    explicit BrowseView(const ResultTree& tree);

    // --- where ---
    // The directory shown; kNoNode: the list of top-level rows (only with several).
    [[nodiscard]] NodeId Dir() const { return m_dir; }
    [[nodiscard]] const std::vector<NodeId>& Rows() const { return m_rows; }
    // The row under the cursor (kNoNode in an empty directory), and its place.
    [[nodiscard]] NodeId Current() const;
    [[nodiscard]] std::size_t Cursor() const { return m_cursor; }
    // The first row in sight, for a page of Height() rows.
    [[nodiscard]] std::size_t First() const { return m_first; }
    void SetHeight(std::size_t rows);
    [[nodiscard]] std::size_t Height() const { return m_height; }

    // --- moving ---
    void Move(std::ptrdiff_t rows);  // down by rows (up when negative), within the list
    void PageDown() { Move(static_cast<std::ptrdiff_t>(m_height)); }
    void PageUp() { Move(-static_cast<std::ptrdiff_t>(m_height)); }
    void Home();
    void End();
    // Into the directory under the cursor; false when it is none.
    bool Enter();
    // Up to the directory above, the cursor on the one left; false at the top.
    bool Leave();
    // Shows row's directory with the cursor on row (a directory: on it, in its parent).
    void Reveal(NodeId row);

    // --- order ---
    // Orders by key; the key in force again reverses it. The cursor stays on its row.
    void SortBy(BrowseKey key);
    [[nodiscard]] BrowseKey Key() const { return m_key; }
    [[nodiscard]] bool Reversed() const { return m_reversed; }
    void SetOrder(BrowseKey key, bool reversed);

    // --- marks ---
    // Marks the row under the cursor, or unmarks it, and moves down one.
    void ToggleMark();
    [[nodiscard]] const std::set<NodeId>& Marks() const { return m_marks; }
    void ClearMarks() { m_marks.clear(); }
    // What an action is for: the marked rows, else the row under the cursor.
    [[nodiscard]] std::vector<NodeId> Chosen() const;

    // --- find ---
    // Rows of the whole tree whose name matches pattern (as the window's find: a mask
    // with * or ?, else a part of the name, any case), in the order of the tree, each
    // shown as it is reached. The search goes in steps, so that a front end stays
    // answering keys on a tree of millions of rows: StartFind begins at the tree's
    // start, FindStep looks at up to rows more rows.
    enum class FindState { Found, Searching, End };
    void StartFind(std::string_view pattern);
    FindState FindStep(std::size_t rows);
    // The next match after the one shown; after the last, from the start again.
    void ContinueFind();
    [[nodiscard]] bool HasPattern() const { return m_finder != nullptr; }
    // Matches shown since StartFind (the one shown is this one).
    [[nodiscard]] std::size_t MatchAt() const { return m_found; }
    // The whole way at once: true when a match is shown.
    bool Find(std::string_view pattern);
    bool FindNext();

    // --- after the tree changed ---
    // The rows of the directory shown taken anew (rows went to the Trash): the cursor
    // stays at its place, marks on rows still there.
    void Refresh();
    // The directory shown became fresh (a rescan made it anew): shows it, the cursor
    // at the same place.
    void Replace(NodeId fresh);
    // Everything anew over a tree made anew.
    void Reset();

    // --- text ---
    void SetUnits(BrowseUnits units) { m_units = units; }
    [[nodiscard]] BrowseUnits Units() const { return m_units; }
    // Human, then bytes, then kilobytes, then human.
    void NextUnits();
    // bytes as the units say: "1.2 MiB", "1 234 567", "1 206 KB".
    [[nodiscard]] std::string SizeText(std::int64_t bytes) const;
    // The row's size against the directory shown (the whole for the top-level list).
    [[nodiscard]] double Share(NodeId row) const;
    // The total of the directory shown.
    [[nodiscard]] std::int64_t DirTotal() const;
    // The path of the directory shown ("" for the top-level list).
    [[nodiscard]] std::string DirPath() const;

private:
    void Collect();
    void Order();
    void KeepInSight();
    [[nodiscard]] std::size_t PlaceOf(NodeId row) const;

    const ResultTree& m_tree;
    NodeId m_dir = kNoNode;
    std::vector<NodeId> m_rows;
    std::size_t m_cursor = 0;
    std::size_t m_first = 0;
    std::size_t m_height = 20;
    BrowseKey m_key = BrowseKey::Size;
    bool m_reversed = false;
    BrowseUnits m_units = BrowseUnits::Human;
    std::set<NodeId> m_marks;
    // The search: its pattern, where it is in the tree, matches shown.
    struct SearchItem {
        NodeId node;
        std::size_t next;
    };
    std::unique_ptr<RowFinder> m_finder;
    std::vector<SearchItem> m_search;
    std::size_t m_searchTop = 0;
    bool m_searchEnded = false;
    std::size_t m_found = 0;
    std::string m_pattern;
};

}  // namespace olvo
