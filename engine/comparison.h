#pragma once
// Comparison: what changed between an earlier scan of a tree and this one.
//
// Both trees are made with the same options, so their totals count the same things.
// The compared top-level row of the new tree is matched with the earlier tree's top
// (whatever either's path), and below it each row with the row of the same kind and
// the same name, byte for byte, under the matched directory; a summary row with its
// directory's summary row. A row that found no match is new. An entry of the earlier
// tree that the new one lacks (a directory or a file) gets a row in the new tree that
// counts 0 and is flagged Gone (ResultTree::AddGone): its change is its old size, taken
// away. Only a directory that was matched is looked into, so a new directory's rows
// are all new, and a gone one has no rows below it.
//
// The change is told in the units the rows show: the shown number now less the shown
// number before, so it agrees with the numbers a user can compare by eye.
#include <cstdint>
#include <string>

#include "engine/chunkedvector.h"
#include "engine/resulttree.h"

namespace olvo {

enum class RowChange : std::uint8_t {
    None,  // not a row the comparison covers
    Same,  // matched: it was there before too
    New,
    Gone,
};

class Comparison {
public:
    // Compares now's row top, and everything below it, with before's row base; adds
    // the gone rows to now. Run again after now changed (a directory scanned anew, a
    // row taken out): rows it added before are matched again, not added twice.
    void Compare(ResultTree& now, NodeId top, const ResultTree& before, NodeId base);
    void Clear();

    [[nodiscard]] bool Active() const { return m_top != kNoNode; }
    [[nodiscard]] NodeId Top() const { return m_top; }
    [[nodiscard]] RowChange State(const ResultTree& now, NodeId id) const;
    // Bytes now less bytes before (a new row: its size; a gone one: its old size,
    // negative); 0 for a row not covered.
    [[nodiscard]] std::int64_t Growth(const ResultTree& now, NodeId id) const;
    // The same in the units the rows show (in human units: bytes, as Growth).
    [[nodiscard]] std::int64_t ShownChange(const ResultTree& now, NodeId id) const;
    // The change column of row id: the signed change ("+1 234", "-56", "0"; in human
    // units "+1.2 MiB") in a field of 16 positions, then "  new" or "  gone" for such rows; "" for
    // a row not covered.
    void AppendChange(std::string& out, const ResultTree& now, NodeId id) const;
    [[nodiscard]] std::string ChangeText(const ResultTree& now, NodeId id) const;

    // Bytes held beside the trees.
    [[nodiscard]] std::size_t MemoryBytes() const noexcept { return m_before.capacityBytes(); }

private:
    static constexpr std::int64_t kNotCovered = -2;
    static constexpr std::int64_t kNew = -1;
    // Each row's size before, kNew, or kNotCovered.
    ChunkedVector<std::int64_t> m_before;
    NodeId m_top = kNoNode;
};

// A signed change in groups of three: "+1 234", "-56", "0", right-aligned in 16
// positions (a longer number grows the field, as GroupDigits does).
void AppendSignedDigits(std::string& out, std::int64_t n);
// A signed change of n bytes in human units: "+1.2 MiB", "-56 B", "0 B", right-aligned in
// the same 16 positions.
void AppendSignedHumanSize(std::string& out, std::int64_t n);

}  // namespace olvo
