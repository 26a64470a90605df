/*
 * Matches two result trees directory by directory and turns the outcome into signed change texts.
 * Compare fills one table, indexed by the new tree's row ids, with each row's earlier size or a
 * negative mark, and adds rows for vanished entries. State reads that table with the row's Gone
 * flag, and the change and text methods build on State. The table fits the tree as Compare left
 * it, so a changed tree needs Compare again first.
 */
#include "engine/comparison.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/rowtext.h"

namespace olvo {

void Comparison::Clear() {
    m_before.clear();
    m_top = kNoNode;
}

void Comparison::Compare(ResultTree& now, NodeId top, const ResultTree& before, NodeId base) {
    Clear();
    m_top = top;
    // One entry per row id keeps the table as long as the tree, which the pushes after AddGone
    // rely on. Rows outside top keep this mark.
    for (std::size_t id = 0; id < now.RowCount(); ++id) m_before.push_back(kNotCovered);
    // Everything below top is new until matched. Explicit stacks: trees can be
    // thousands of levels deep.
    std::vector<NodeId> below{top};
    while (!below.empty()) {
        const NodeId n = below.back();
        below.pop_back();
        m_before[n] = kNew;
        for (std::size_t i = 0; i < now.ChildCount(n); ++i) below.push_back(now.Child(n, i));
    }
    // Must follow the marking loop, which has just set top itself to kNew.
    m_before[top] = before.Size(base);

    struct Old {
        std::string_view name;
        NodeId id;
        bool used;
    };
    std::vector<Old> old;  // the matched directory's earlier children, by name
    std::vector<GoneRow> gone;
    std::vector<NodeId> goneIds;
    std::vector<std::pair<NodeId, NodeId>> pairs{{top, base}};
    while (!pairs.empty()) {
        const auto [n, o] = pairs.back();
        pairs.pop_back();
        old.clear();
        NodeId oldSummary = kNoNode;
        for (std::size_t i = 0; i < before.ChildCount(o); ++i) {
            const NodeId c = before.Child(o, i);
            // Kept out of old, an earlier summary row can match only a summary row and never
            // becomes a gone row.
            if (before.Kind(c) == RowKind::Summary)
                oldSummary = c;
            else
                old.push_back({before.Name(c), c, false});
        }
        // Equal names keep their order: the first of them is matched first.
        std::stable_sort(old.begin(), old.end(),
                         [](const Old& a, const Old& b) { return a.name < b.name; });
        for (std::size_t i = 0; i < now.ChildCount(n); ++i) {
            const NodeId c = now.Child(n, i);
            const RowKind kind = now.Kind(c);
            if (kind == RowKind::Summary) {
                if (oldSummary != kNoNode) m_before[c] = before.Size(oldSummary);
                oldSummary = kNoNode;
                continue;
            }
            const std::string_view name = now.Name(c);
            auto it = std::lower_bound(old.begin(), old.end(), name,
                                       [](const Old& a, std::string_view b) { return a.name < b; });
            // Equal names lie side by side, so this steps over entries already taken or of another
            // kind. With an earlier file x and directory x, a directory x now skips the file.
            while (it != old.end() && it->name == name && (it->used || before.Kind(it->id) != kind))
                ++it;
            if (it == old.end() || it->name != name) continue;  // new
            it->used = true;
            m_before[c] = before.Size(it->id);
            // A gone row added by an earlier run stays as it is, without rows below.
            if (kind == RowKind::Directory && (now.Flags(c) & rowflag::Gone) == 0)
                pairs.emplace_back(c, it->id);
        }
        goneIds.clear();
        for (const Old& e : old)
            if (!e.used) goneIds.push_back(e.id);
        if (goneIds.empty()) continue;
        // The gone rows in the order the earlier scan had them.
        std::sort(goneIds.begin(), goneIds.end(), [&](NodeId a, NodeId b) {
            return before.RowInParent(a) < before.RowInParent(b);
        });
        gone.clear();
        for (NodeId id : goneIds)
            gone.push_back({before.Kind(id), before.Attr(id), before.Name(id)});
        now.AddGone(n, gone);
        // Counts on AddGone giving the new rows the next ids in this order. With 10 rows and two
        // gone, their old sizes land at m_before[10] and m_before[11].
        for (NodeId id : goneIds) m_before.push_back(before.Size(id));
    }
}

RowChange Comparison::State(const ResultTree& now, NodeId id) const {
    if (id >= m_before.size() || m_before[id] == kNotCovered) return RowChange::None;
    // Tested before the size, since a gone row holds its old size here and would otherwise pass
    // for Same.
    if (now.Flags(id) & rowflag::Gone) return RowChange::Gone;
    return m_before[id] == kNew ? RowChange::New : RowChange::Same;
}

std::int64_t Comparison::Growth(const ResultTree& now, NodeId id) const {
    if (State(now, id) == RowChange::None) return 0;
    // The mark -1 of a new row becomes 0, so a new file of 500 bytes gives 500; a gone row that
    // had 300 gives -300.
    const std::int64_t was = std::max<std::int64_t>(m_before[id], 0);
    return now.Size(id) - was;  // both in [0, kMaxTotal]: no overflow
}

std::int64_t Comparison::ShownChange(const ResultTree& now, NodeId id) const {
    if (State(now, id) == RowChange::None) return 0;
    if (now.Units().human) return Growth(now, id);
    const std::int64_t was = std::max<std::int64_t>(m_before[id], 0);
    return now.Number(id) - now.Shown(was);
}

void AppendSignedHumanSize(std::string& out, std::int64_t n) {
    std::string text(1, n > 0 ? '+' : n < 0 ? '-' : ' ');
    AppendHumanSize(text, n < 0 ? -n : n);  // n > INT64_MIN: a difference of two totals
    if (n == 0) text.erase(0, 1);
    constexpr std::size_t kField = 16;  // as AppendSignedDigits's
    // Without this test the unsigned subtraction would wrap for a text longer than the field.
    // "+1.2 MiB" has 8 characters and gets 8 spaces.
    if (text.size() < kField) out.append(kField - text.size(), ' ');
    out.append(text);
}

void AppendSignedDigits(std::string& out, std::int64_t n) {
    std::string digits;
    AppendGroupDigits(digits, n < 0 ? -n : n);  // n > INT64_MIN: a difference of two totals
    // The sign stands right before the first digit, in a field one wider.
    const std::size_t first = digits.find_first_not_of(' ');
    const char sign = n > 0 ? '+' : n < 0 ? '-' : ' ';
    out.push_back(' ');
    out.append(digits);
    // The space pushed above leaves room for the sign even when first is 0. For -56 with digits 15
    // wide and out empty before, first is 13 and at is 16 - 15 + 13 - 1 = 13, just left of the 5.
    const std::size_t at = out.size() - digits.size() + first - 1;
    out[at] = sign;
}

void Comparison::AppendChange(std::string& out, const ResultTree& now, NodeId id) const {
    const RowChange state = State(now, id);
    if (state == RowChange::None) return;
    if (now.Units().human)
        AppendSignedHumanSize(out, Growth(now, id));
    else
        AppendSignedDigits(out, ShownChange(now, id));
    if (state == RowChange::New) out.append("  new");
    if (state == RowChange::Gone) out.append("  gone");
}

std::string Comparison::ChangeText(const ResultTree& now, NodeId id) const {
    std::string s;
    AppendChange(s, now, id);
    return s;
}

}  // namespace olvo
