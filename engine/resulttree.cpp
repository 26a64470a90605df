#include "engine/resulttree.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <stdexcept>

#include "engine/rowtext.h"
#include "platform/utf8.h"

namespace olvo {
namespace {

// A label longer than a row can hold (no real file name is) is cut at a character
// boundary.
std::string_view FitLabel(std::string_view label) {
    if (label.size() <= UINT16_MAX) return label;
    std::size_t end = 0;
    for (std::size_t next = 0; next <= UINT16_MAX; next = utf8::NextChar(label, next)) end = next;
    return label.substr(0, end);
}

}  // namespace

void ResultTree::Clear() {
    m_rows.clear();
    m_ids.clear();
    m_children.clear();
    m_topLevel.clear();
    m_open.clear();
    m_openDepth = 0;
    m_arena.clear();
    m_arenaUsed = kArenaChunk;
    m_errors.clear();
}

void ResultTree::SetDisplayUnits(bool displayKb, std::int32_t kbDivisor) {
    m_displayKb = displayKb;
    m_kbDivisor = kbDivisor;
}

NodeId ResultTree::NewRow(NodeId parent, RowKind kind) {
    if (m_rows.size() >= kNoNode) throw std::length_error("too many rows");
    const auto id = static_cast<NodeId>(m_rows.size());
    m_rows.push_back(Row{0, 0, 0, parent, 0, 0, 0, 0, static_cast<std::uint8_t>(kind), 0});
    if (m_keepIds) m_ids.push_back(0);
    return id;
}

bool ResultTree::IsWithin(NodeId id, NodeId top) const {
    for (NodeId n = id; n != kNoNode; n = m_rows[n].parent)
        if (n == top) return true;
    return false;
}

bool ResultTree::InTree(NodeId id) const {
    if (id >= m_rows.size()) return false;
    NodeId top = id;
    while (m_rows[top].parent != kNoNode) top = m_rows[top].parent;
    // A row taken out has no parent either, but no place among the top-level rows.
    const std::uint32_t at = m_rows[top].rowInParent;
    return at < m_topLevel.size() && m_topLevel[at] == top;
}

void ResultTree::AdjustAncestors(NodeId id, std::int64_t delta) {
    for (NodeId n = m_rows[id].parent; n != kNoNode; n = m_rows[n].parent) {
        Row& row = m_rows[n];
        if (row.flags & rowflag::Saturated) continue;
        std::int64_t sum = 0;
        row.size = __builtin_add_overflow(row.size, delta, &sum) ? kMaxTotal
                                                                 : std::max<std::int64_t>(sum, 0);
    }
}

void ResultTree::ForgetErrorsWithin(NodeId top) {
    std::erase_if(m_errors, [&](const ScanError& e) { return IsWithin(e.node, top); });
    MarkAncestorsAnew(top);
}

void ResultTree::MarkAncestorsAnew(NodeId id) {
    // From each ancestor's children, nearest first.
    for (NodeId n = m_rows[id].parent; n != kNoNode; n = m_rows[n].parent) {
        Row& row = m_rows[n];
        bool below = false;
        for (std::uint32_t k = 0; k < row.childCount && !below; ++k)
            below = (m_rows[m_children[row.firstChild + k]].flags &
                     (rowflag::Unreadable | rowflag::UnreadableBelow)) != 0;
        if (below)
            row.flags |= rowflag::UnreadableBelow;
        else
            row.flags &= static_cast<std::uint8_t>(~rowflag::UnreadableBelow);
    }
}

void ResultTree::RemoveRow(NodeId id) {
    Row& row = m_rows[id];
    const NodeId parent = row.parent;
    if (parent == kNoNode) throw std::logic_error("a top-level row cannot be removed");
    Row& up = m_rows[parent];
    // A file row's directory may also show a summary row (when "Filenames" changed
    // during the walk): it counts one file fewer.
    if (row.kind == static_cast<std::uint8_t>(RowKind::File)) {
        for (std::uint32_t k = 0; k < up.childCount; ++k) {
            Row& sibling = m_rows[m_children[up.firstChild + k]];
            if (sibling.kind != static_cast<std::uint8_t>(RowKind::Summary)) continue;
            if (sibling.nameOrCount > 0) --sibling.nameOrCount;
            sibling.size = std::max<std::int64_t>(sibling.size - row.size, 0);
        }
    }
    AdjustAncestors(id, -row.size);
    const std::uint32_t at = row.rowInParent;
    for (std::uint32_t k = at; k + 1 < up.childCount; ++k) {
        const NodeId next = m_children[up.firstChild + k + 1];
        m_children[up.firstChild + k] = next;
        m_rows[next].rowInParent = k;
    }
    --up.childCount;
    row.flags &= static_cast<std::uint8_t>(~(rowflag::Unreadable | rowflag::UnreadableBelow));
    ForgetErrorsWithin(id);
    row.parent = kNoNode;  // unreachable from here on
}

void ResultTree::ReplaceWith(NodeId old, NodeId fresh) {
    if (m_topLevel.empty() || m_topLevel.back() != fresh)
        throw std::logic_error("the fresh directory is not the last top-level row");
    m_topLevel.pop_back();
    Row& o = m_rows[old];
    Row& f = m_rows[fresh];
    // What was unreadable below old goes; fresh's own records stay.
    std::erase_if(m_errors, [&](const ScanError& e) {
        return !IsWithin(e.node, fresh) && IsWithin(e.node, old);
    });
    f.parent = o.parent;
    f.rowInParent = o.rowInParent;
    f.nameOrCount = o.nameOrCount;
    f.nameLen = o.nameLen;
    if (m_keepIds) m_ids[fresh] = m_ids[old];
    if (o.parent == kNoNode)
        m_topLevel[o.rowInParent] = fresh;
    else
        m_children[m_rows[o.parent].firstChild + o.rowInParent] = fresh;
    o.parent = kNoNode;
    if (f.parent == kNoNode) return;
    AdjustAncestors(fresh, f.size - o.size);
    MarkAncestorsAnew(fresh);  // the ancestors' "unreadable below" follows fresh
}

void ResultTree::AddGone(NodeId parent, std::span<const GoneRow> rows) {
    if (rows.empty()) return;
    std::vector<NodeId> gone;
    gone.reserve(rows.size());
    for (const GoneRow& r : rows) {
        const NodeId id = NewRow(parent, r.kind);
        Row& row = m_rows[id];
        row.attr = r.attr;
        row.flags = rowflag::Gone;
        const std::string_view name = FitLabel(r.name);
        row.nameOrCount = StoreLabel(name);
        row.nameLen = static_cast<std::uint16_t>(name.size());
        gone.push_back(id);
    }
    // The children are laid out anew at the end of the index, the gone rows among
    // them: directories, gone directories, files, gone files, the rest.
    Row& up = m_rows[parent];
    const auto kindOf = [&](NodeId id) { return static_cast<RowKind>(m_rows[id].kind); };
    std::uint32_t dirsEnd = 0, filesEnd = 0;
    for (std::uint32_t k = 0; k < up.childCount; ++k) {
        const RowKind kind = kindOf(m_children[up.firstChild + k]);
        if (kind == RowKind::Directory) dirsEnd = k + 1;
        if (kind == RowKind::File) filesEnd = k + 1;
    }
    filesEnd = std::max(filesEnd, dirsEnd);
    const auto firstChild = static_cast<std::uint32_t>(m_children.size());
    std::uint32_t at = 0;
    const auto place = [&](NodeId id) {
        m_children.push_back(id);
        m_rows[id].rowInParent = at++;
    };
    const auto placeOld = [&](std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t k = from; k < to; ++k) place(m_children[up.firstChild + k]);
    };
    placeOld(0, dirsEnd);
    for (NodeId id : gone)
        if (kindOf(id) == RowKind::Directory) place(id);
    placeOld(dirsEnd, filesEnd);
    for (NodeId id : gone)
        if (kindOf(id) != RowKind::Directory) place(id);
    placeOld(filesEnd, up.childCount);
    up.firstChild = firstChild;
    up.childCount = at;
}

ResultTree::OpenNode& ResultTree::OpenFor(NodeId node) {
    // The walker only ever adds to the directory it is in, the top of the stack.
    for (std::size_t i = m_openDepth; i-- > 0;)
        if (m_open[i].node == node) return m_open[i];
    throw std::logic_error("rows added to a directory that is not open");
}

NodeId ResultTree::InsertDirectory(NodeId parent) {
    const NodeId id = NewRow(parent, RowKind::Directory);
    if (parent == kNoNode) {
        m_rows[id].rowInParent = static_cast<std::uint32_t>(m_topLevel.size());
        m_topLevel.push_back(id);
    } else {
        OpenFor(parent).inserted.push_back(id);
    }
    if (m_openDepth == m_open.size()) m_open.emplace_back();
    OpenNode& open = m_open[m_openDepth++];
    open.node = id;
    open.inserted.clear();
    open.appended.clear();
    return id;
}

NodeId ResultTree::AppendFile(NodeId parent, std::string_view name, const TNodeData& data) {
    OpenNode& open = OpenFor(parent);
    const NodeId id = NewRow(parent, RowKind::File);
    Row& row = m_rows[id];
    row.size = data.size;
    row.attr = data.attr;
    name = FitLabel(name);
    row.nameOrCount = StoreLabel(name);
    row.nameLen = static_cast<std::uint16_t>(name.size());
    open.appended.push_back(id);
    return id;
}

NodeId ResultTree::AppendSummary(NodeId parent, std::int64_t count, std::int64_t fileTotal) {
    OpenNode& open = OpenFor(parent);
    const NodeId id = NewRow(parent, RowKind::Summary);
    m_rows[id].size = fileTotal;
    m_rows[id].nameOrCount = static_cast<std::uint64_t>(count);
    open.appended.push_back(id);
    return id;
}

void ResultTree::FinishDirectory(NodeId node, std::string_view name, const TNodeData& data) {
    OpenNode& open = OpenFor(node);
    assert(&open == &m_open[m_openDepth - 1]);
    Row& row = m_rows[node];
    row.size = data.size;
    row.attr = data.attr;
    name = FitLabel(name);
    row.nameOrCount = StoreLabel(name);
    row.nameLen = static_cast<std::uint16_t>(name.size());
    row.firstChild = static_cast<std::uint32_t>(m_children.size());
    row.childCount = static_cast<std::uint32_t>(open.inserted.size() + open.appended.size());
    std::uint32_t k = 0;
    for (auto it = open.inserted.rbegin(); it != open.inserted.rend(); ++it, ++k) {
        m_children.push_back(*it);
        m_rows[*it].rowInParent = k;
    }
    for (NodeId child : open.appended) {
        m_children.push_back(child);
        m_rows[child].rowInParent = k++;
    }
    --m_openDepth;
    if ((row.flags & (rowflag::Unreadable | rowflag::UnreadableBelow)) != 0 &&
        row.parent != kNoNode)
        m_rows[row.parent].flags |= rowflag::UnreadableBelow;
}

void ResultTree::MarkUnreadable(NodeId node, std::string path, std::string reason) {
    m_rows[node].flags |= rowflag::Unreadable;
    m_errors.push_back(ScanError{std::move(path), std::move(reason), node});
}

std::uint64_t ResultTree::StoreLabel(std::string_view label) {
    if (label.empty()) return 0;
    if (m_arenaUsed + label.size() > kArenaChunk) {
        m_arena.push_back(std::make_unique_for_overwrite<char[]>(kArenaChunk));
        m_arenaUsed = 0;
    }
    std::memcpy(m_arena.back().get() + m_arenaUsed, label.data(), label.size());
    const std::uint64_t offset = ((m_arena.size() - 1) << kArenaBits) | m_arenaUsed;
    m_arenaUsed += label.size();
    return offset;
}

std::string_view ResultTree::StoredLabel(const Row& row) const {
    if (row.nameLen == 0) return {};
    return {m_arena[row.nameOrCount >> kArenaBits].get() + (row.nameOrCount & (kArenaChunk - 1)),
            row.nameLen};
}

std::size_t ResultTree::RowInParent(NodeId id) const {
    const Row& row = m_rows[id];
    if (row.parent == kNoNode) return m_topLevel.size() - 1 - row.rowInParent;
    return row.rowInParent;
}

void ResultTree::AppendLabel(std::string& out, NodeId id) const {
    const Row& row = m_rows[id];
    switch (static_cast<RowKind>(row.kind)) {
        case RowKind::Summary:
            AppendSummaryLabel(out, static_cast<std::int64_t>(row.nameOrCount));
            break;
        case RowKind::Directory:
            AppendDirectoryLabel(out, StoredLabel(row));
            break;
        case RowKind::File:
            AppendFileLabel(out, StoredLabel(row));
            break;
    }
}

std::string ResultTree::Label(NodeId id) const {
    std::string label;
    AppendLabel(label, id);
    return label;
}

std::string_view ResultTree::Name(NodeId id) const {
    const Row& row = m_rows[id];
    if (row.kind == static_cast<std::uint8_t>(RowKind::Summary)) return {};
    return StoredLabel(row);
}

std::string ResultTree::FullPath(NodeId id) const {
    if (m_rows[id].kind == static_cast<std::uint8_t>(RowKind::Summary)) id = m_rows[id].parent;
    std::vector<std::string_view> parts;
    for (NodeId n = id; n != kNoNode; n = m_rows[n].parent) parts.push_back(Name(n));
    std::string path(parts.back());
    // The top's path as it was scanned; one trailing separator goes, as the walk drops it.
    if (path.size() > 1 && IsPathSeparator(path.back())) path.pop_back();
    for (auto it = parts.rbegin() + 1; it != parts.rend(); ++it) {
        if (path.empty() || !IsPathSeparator(path.back())) path.push_back('/');
        path.append(*it);
    }
    return path;
}

std::int64_t ResultTree::Number(NodeId id) const {
    return ToDisplayUnits(m_rows[id].size, m_displayKb, m_kbDivisor);
}

std::int64_t ResultTree::Shown(std::int64_t bytes) const {
    return ToDisplayUnits(bytes, m_displayKb, m_kbDivisor);
}

std::optional<TNodeData> ResultTree::NodeData(NodeId id) const {
    const Row& row = m_rows[id];
    if (row.kind == static_cast<std::uint8_t>(RowKind::Summary)) return std::nullopt;
    return TNodeData{row.attr, row.size};
}

void ResultTree::AppendText(std::string& out, NodeId id) const {
    // The label is made in a buffer kept from row to row: printing a million rows
    // allocates nothing per row.
    thread_local std::string label;
    label.clear();
    AppendLabel(label, id);
    AppendRow(out, label, Number(id));
}

std::string ResultTree::Text(NodeId id) const {
    std::string s;
    AppendText(s, id);
    return s;
}

std::size_t ResultTree::MemoryBytes() const noexcept {
    return m_rows.capacityBytes() + m_children.capacityBytes() + m_ids.capacityBytes() +
           m_arena.size() * kArenaChunk;
}

}  // namespace olvo
