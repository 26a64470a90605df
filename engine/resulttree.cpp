/*
 * Keeps a scanned tree as compact rows in arrays indexed by row id. A directory or summary row
 * points to a further record, names lie in chunks of an arena, and values too large for a row go
 * to maps by id. A scan opens a directory with InsertDirectory, adds its rows and facts while it
 * is open, and closes it with FinishDirectory, which fixes the order of its children. RemoveRow
 * and ReplaceWith change a finished tree and then bring the ancestors' sizes, file counts, times,
 * owners and unreadable marks up to date; rows taken out keep their ids but lose their parent.
 */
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
    // Steps from character to character and keeps the last boundary within 65535 bytes, the most
    // that the two length bytes of a stored name can express.
    for (std::size_t next = 0; next <= UINT16_MAX; next = utf8::NextChar(label, next)) end = next;
    return label.substr(0, end);
}

// A file row has 32 bits in sizeLow and 8 in sizeHigh, so sizes below 2^40 fit in the row itself.
constexpr std::int64_t kSmallSizeEnd = std::int64_t{1} << 40;

}  // namespace

void ResultTree::Clear() {
    m_rows.clear();
    m_dirs.clear();
    m_summaries.clear();
    m_children.clear();
    m_fileBlocks.clear();
    m_attrs.clear();
    m_bigAttrs.clear();
    m_bigSizes.clear();
    m_ids.clear();
    m_times.clear();
    m_unrowedAside.clear();
    m_owners.clear();
    m_ownerTable.clear();
    m_ownerIndex.clear();
    // The remembered key and its owner go together with the table; a pair left over would hand out
    // an index into an emptied table.
    m_lastOwnerKey = UINT64_MAX;
    m_lastOwner = kNoOwner;
    m_unrowedOwnerAside.clear();
    m_topLevel.clear();
    m_open.clear();
    m_openDepth = 0;
    m_inserted.clear();
    m_arena.clear();
    // A chunk that counts as full makes the next StoreName allocate one, so the empty arena needs
    // no check of its own.
    m_arenaUsed = kArenaChunk;
    m_errors.clear();
}

void ResultTree::SetDisplayUnits(bool displayKb, std::int32_t kbDivisor) {
    m_units.kb = displayKb;
    m_units.kbDivisor = kbDivisor;
}

NodeId ResultTree::NewRow(RowKind kind) {
    // Ids run from 0 without gaps, and kNoNode must never become one of them.
    if (m_rows.size() >= kNoNode) throw std::length_error("too many rows");
    const auto id = static_cast<NodeId>(m_rows.size());
    m_rows.push_back(Row{0, 0, 0, 0, 0, static_cast<std::uint8_t>(kind)});
    // m_rows, m_times, m_owners and, when kept, m_ids are all indexed by row id, so each must grow
    // by one here.
    if (m_keepIds) m_ids.push_back(0);
    m_times.push_back(kNoPackedTime);
    m_owners.push_back(kNoOwner);
    return id;
}

NodeId ResultTree::NewDir(NodeId parent) {
    const NodeId id = NewRow(RowKind::Directory);
    // The position the record is about to get, so it has to be read before the push below.
    m_rows[id].ref = static_cast<std::uint32_t>(m_dirs.size());
    Dir d{};
    d.parent = parent;
    m_dirs.push_back(d);
    return id;
}

void ResultTree::SetFileSize(NodeId id, std::int64_t size) {
    Row& row = m_rows[id];
    // 5 GiB (5368709120) is stored as sizeHigh 1 and sizeLow 1073741824. Negative sizes and those
    // from 2^40 up go to the map, and kBigSize tells Size to look there.
    if (size >= 0 && size < kSmallSizeEnd) {
        row.sizeLow = static_cast<std::uint32_t>(size);
        row.sizeHigh = static_cast<std::uint8_t>(size >> 32);
    } else {
        row.bits |= kBigSize;
        m_bigSizes[id] = size;
    }
}

void ResultTree::SetDirName(NodeId id, std::string_view name) {
    name = FitLabel(name);
    DirOf(id).nameOff = StoreName(name, false);
    // A directory's size lies in its Dir, which frees sizeHigh for the low byte of the name's
    // length and nameLen for the high byte: a length of 300 is kept as 44 and 1. Name puts them
    // together again.
    m_rows[id].sizeHigh = static_cast<std::uint8_t>(name.size() & 0xFF);
    m_rows[id].nameLen = static_cast<std::uint8_t>(name.size() >> 8);
}

void ResultTree::SetFileName(NodeId id, std::string_view name) {
    name = FitLabel(name);
    Row& row = m_rows[id];
    // A file row has one byte for the length. From kLongName up that byte only says "long", and
    // the true length is stored in the arena before the name, where FileName reads it.
    row.ref = StoreName(name, name.size() >= kLongName);
    row.nameLen = static_cast<std::uint8_t>(std::min<std::size_t>(name.size(), kLongName));
}

void ResultTree::SetAttr(NodeId id, std::uint32_t attr) {
    // Rows share few attribute words (a tree has a handful): each keeps a one-byte
    // index into them, found by looking through them.
    auto at = std::find(m_attrs.begin(), m_attrs.end(), attr);
    // Indexes stop below kAttrAside, which is kept to mean "look in m_bigAttrs". When the table is
    // full, words already in it still get their index.
    if (at == m_attrs.end() && m_attrs.size() < kAttrAside) {
        m_attrs.push_back(attr);
        at = m_attrs.end() - 1;
    }
    if (at != m_attrs.end()) {
        m_rows[id].attr = static_cast<std::uint8_t>(at - m_attrs.begin());
    } else {
        m_rows[id].attr = kAttrAside;
        m_bigAttrs[id] = attr;
    }
}

bool ResultTree::IsWithin(NodeId id, NodeId top) const {
    // A row counts as within itself. The climb uses the parent links, so it has to run before a
    // caller cuts them.
    for (NodeId n = id; n != kNoNode; n = Parent(n))
        if (n == top) return true;
    return false;
}

bool ResultTree::InTree(NodeId id) const {
    if (id >= m_rows.size()) return false;
    NodeId top = id;
    for (NodeId up = Parent(top); up != kNoNode; up = Parent(up)) top = up;
    // A row taken out has no parent either, but no place among the top-level rows.
    if (Kind(top) != RowKind::Directory) return false;
    // For a top-level directory sizeLow is its position in m_topLevel. A directory taken out still
    // holds an old position, so the entry found there must be the row itself.
    const std::uint32_t at = m_rows[top].sizeLow;
    return at < m_topLevel.size() && m_topLevel[at] == top;
}

NodeId ResultTree::Parent(NodeId id) const {
    const Row& row = m_rows[id];
    switch (static_cast<RowKind>(row.bits & kKindMask)) {
        case RowKind::Directory:
            return m_dirs[row.ref].parent;
        case RowKind::Summary:
            return m_summaries[row.ref].parent;
        case RowKind::File:
            break;
    }
    // Checked before the search, because a file row taken out still lies in its run and would be
    // given its former directory.
    if (row.bits & kDetached) return kNoNode;
    // The last run of file rows that starts at or before id holds it.
    std::size_t lo = 0, hi = m_fileBlocks.size();
    // Runs are recorded at the row count of their moment, so their starts rise. With starts 5, 20
    // and 40, id 25 narrows to the run at 20. A file row always has a run at or before it.
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (m_fileBlocks[mid].first <= id)
            lo = mid;
        else
            hi = mid;
    }
    return m_fileBlocks[lo].dir;
}

std::size_t ResultTree::ChildCount(NodeId id) const {
    if (Kind(id) != RowKind::Directory) return 0;
    const Dir& d = DirOf(id);
    // Three parts: the rows listed in m_children, the run of file rows, and a summary row when the
    // bit is set.
    return std::size_t{d.leadCount} + d.fileCount + ((m_rows[id].bits & kHasSummary) ? 1 : 0);
}

NodeId ResultTree::Child(NodeId id, std::size_t i) const {
    const Dir& d = DirOf(id);
    if (i < d.leadCount) return m_children[d.firstChild + i];
    i -= d.leadCount;
    if (i < d.fileCount) return static_cast<NodeId>(d.firstFile + i);
    // i must be below ChildCount. File rows take no place in m_children, so the summary stands
    // right after the listed rows there: with 2 listed, 3 files and a summary, child 5 is the
    // entry at firstChild + 2.
    return m_children[d.firstChild + d.leadCount + (i - d.fileCount)];
}

std::vector<NodeId> ResultTree::Children(NodeId dir) const {
    std::vector<NodeId> children(ChildCount(dir));
    for (std::size_t i = 0; i < children.size(); ++i) children[i] = Child(dir, i);
    return children;
}

// Gives the directory a new stretch at the end of m_children that lists every child, files and
// summary included; its former stretch is no longer used. With fileCount at 0 and the summary bit
// cleared, Child and ChildCount then read the list alone.
void ResultTree::LayOut(NodeId dir, const std::vector<NodeId>& children) {
    Dir& d = DirOf(dir);
    d.firstChild = static_cast<std::uint32_t>(m_children.size());
    d.leadCount = static_cast<std::uint32_t>(children.size());
    d.fileCount = 0;
    m_rows[dir].bits &= static_cast<std::uint8_t>(~kHasSummary);
    std::uint32_t at = 0;
    for (NodeId c : children) {
        m_children.push_back(c);
        SetRowInParent(c, at++);
    }
}

std::size_t ResultTree::RowInParent(NodeId id) const {
    const Row& row = m_rows[id];
    switch (Kind(id)) {
        case RowKind::Directory:
            // Top-level rows are numbered from the back: of three, the one at position 0 in
            // m_topLevel is row 2.
            if (m_dirs[row.ref].parent == kNoNode) return m_topLevel.size() - 1 - row.sizeLow;
            return row.sizeLow;
        case RowKind::Summary:
            return row.sizeLow;
        case RowKind::File:
            break;
    }
    const NodeId parent = Parent(id);
    if (parent == kNoNode) return 0;
    const Dir& d = DirOf(parent);
    // File rows of a directory not laid out anew have consecutive ids, so the position follows
    // from the id without a search.
    if (id >= d.firstFile && id - d.firstFile < d.fileCount)
        return d.leadCount + (id - d.firstFile);
    // Laid out anew: the index lists it.
    for (std::uint32_t k = 0; k < d.leadCount; ++k)
        if (m_children[d.firstChild + k] == id) return k;
    return 0;
}

// Starts at the parent; the row's own size is left to the caller.
void ResultTree::AdjustAncestors(NodeId id, std::int64_t delta) {
    for (NodeId n = Parent(id); n != kNoNode; n = Parent(n)) {
        // A saturated total is no exact sum, so a difference applied to it would mean nothing.
        if (Flags(n) & rowflag::Saturated) continue;
        Dir& d = DirOf(n);
        std::int64_t sum = 0;
        d.size = __builtin_add_overflow(std::int64_t{d.size}, delta, &sum)
                     ? kMaxTotal
                     : std::max<std::int64_t>(sum, 0);
    }
}

void ResultTree::ForgetErrorsWithin(NodeId top) {
    // Needs top's parent link in place, both to find the errors below it and to reach its
    // ancestors.
    std::erase_if(m_errors, [&](const ScanError& e) { return IsWithin(e.node, top); });
    MarkAncestorsAnew(top);
}

void ResultTree::MarkAncestorsAnew(NodeId id) {
    // From each ancestor's children, nearest first.
    for (NodeId n = Parent(id); n != kNoNode; n = Parent(n)) {
        bool below = false;
        const std::size_t count = ChildCount(n);
        for (std::size_t k = 0; k < count && !below; ++k)
            below = (Flags(Child(n, k)) & (rowflag::Unreadable | rowflag::UnreadableBelow)) != 0;
        if (below)
            SetFlags(n, rowflag::UnreadableBelow);
        else
            ClearFlags(n, rowflag::UnreadableBelow);
    }
}

void ResultTree::RemoveRow(NodeId id) {
    const NodeId parent = Parent(id);
    if (parent == kNoNode) throw std::logic_error("a top-level row cannot be removed");
    const std::int64_t size = Size(id);
    // A file row's directory may also show a summary row (when "Filenames" changed
    // during the walk): it counts one file fewer.
    if (Kind(id) == RowKind::File) {
        // The directory may have been laid out anew, so the summary can stand at any position and
        // is looked for among all children.
        const std::size_t count = ChildCount(parent);
        for (std::size_t k = 0; k < count; ++k) {
            const NodeId sibling = Child(parent, k);
            if (Kind(sibling) != RowKind::Summary) continue;
            Summary& s = m_summaries[m_rows[sibling].ref];
            if (s.count > 0) --s.count;
            s.size = std::max<std::int64_t>(s.size - size, 0);
        }
    }
    // The ancestors are reached through the row's parent link, which is cut only near the end.
    AdjustAncestors(id, -size);
    const std::uint64_t files = FileCount(id);
    for (NodeId n = parent; n != kNoNode; n = Parent(n)) {
        Dir& d = DirOf(n);
        // Held at 0, since the count is unsigned and would wrap; a count capped earlier at
        // UINT32_MAX may be lower than the real one.
        d.files = d.files > files ? static_cast<std::uint32_t>(d.files - files) : 0;
    }
    Dir& up = DirOf(parent);
    if (up.fileCount == 0 && (m_rows[parent].bits & kHasSummary) == 0) {
        // Every child is in the index: they close up in place.
        const auto at = static_cast<std::uint32_t>(RowInParent(id));
        // With children A, B and C, taking out B at 1 moves C to 1 and tells C its new position;
        // the last entry then falls outside leadCount.
        for (std::uint32_t k = at; k + 1 < up.leadCount; ++k) {
            const NodeId next = m_children[up.firstChild + k + 1];
            m_children[up.firstChild + k] = next;
            SetRowInParent(next, k);
        }
        --up.leadCount;
    } else {
        // A run of consecutive ids cannot have a gap, and a summary's place depends on the counts
        // before it, so the remaining children are listed one by one.
        std::vector<NodeId> children = Children(parent);
        std::erase(children, id);
        LayOut(parent, children);
    }
    ClearFlags(id, rowflag::Unreadable | rowflag::UnreadableBelow);
    // The row has left its parent's children but still has its link up, so its errors can be found
    // and the ancestors' marks come out without it.
    ForgetErrorsWithin(id);
    // Unreachable from here on.
    switch (Kind(id)) {
        case RowKind::Directory:
            DirOf(id).parent = kNoNode;
            break;
        case RowKind::Summary:
            m_summaries[m_rows[id].ref].parent = kNoNode;
            break;
        case RowKind::File:
            // A file row has no parent field to clear: its directory is found by its id, so a bit
            // has to override that.
            m_rows[id].bits |= kDetached;
            break;
    }
    // Starts from the saved parent, as the row itself no longer leads there.
    NewestAnew(parent);
}

// A newest time or a merged owner cannot be corrected by taking one child's share away, as a sum
// can, so each directory up to the top is worked out from all its children.
void ResultTree::NewestAnew(NodeId dir) {
    // Each one's newest is its own files' and its children's, nearest first; so is its
    // owner.
    for (NodeId n = dir; n != kNoNode; n = Parent(n)) {
        std::uint32_t newest = UnrowedNewest(n);
        std::uint32_t owner = UnrowedOwner(n);
        const std::size_t count = ChildCount(n);
        for (std::size_t k = 0; k < count; ++k) {
            const NodeId c = Child(n, k);
            // A summary row stands for files without rows, and their time and owner are already
            // the starting values above.
            if (Kind(c) == RowKind::Summary) continue;
            newest = NewerOf(newest, m_times[c]);
            owner = MergeOwners(owner, m_owners[c]);
        }
        m_times[n] = newest;
        m_owners[n] = owner;
    }
}

std::uint32_t ResultTree::InternNewOwner(std::uint64_t key) {
    // The key holds the user in its upper 32 bits and the group in its lower 32.
    const auto uid = static_cast<std::uint32_t>(key >> 32), gid = static_cast<std::uint32_t>(key);
    if (uid == kNoOwnerId || gid == kNoOwnerId) {
        // The answer "no owner" is remembered as well, along with the key that gave it.
        m_lastOwnerKey = key;
        m_lastOwner = kNoOwner;
        return kNoOwner;
    }
    // A new pair gets the table's present size as its index, so the push below must put it exactly
    // there.
    const auto [it, added] =
        m_ownerIndex.try_emplace(key, static_cast<std::uint32_t>(m_ownerTable.size()));
    // Two values are kept for none and several: a table that full takes no more.
    if (added && m_ownerTable.size() >= kSeveralOwners) {
        // The entry is taken back; left in, it would give later calls an index without a table
        // entry.
        m_ownerIndex.erase(it);
        return kNoOwner;
    }
    if (added) m_ownerTable.push_back(OwnerIds{uid, gid});
    m_lastOwnerKey = key;
    m_lastOwner = it->second;
    return it->second;
}

void ResultTree::SetUnrowedOwner(NodeId node, std::uint32_t owner) {
    // Waits on the open record until FinishDirectory moves it to the summary row or the side map,
    // so it must be set before then.
    OpenFor(node).unrowedOwner = owner;
}

// Looks where the owner of files without rows may be: on the summary after the listed rows, in the
// side map FinishDirectory fills, or on a summary that LayOut has put among the children.
// UnrowedNewest searches the same way for the time.
std::uint32_t ResultTree::UnrowedOwner(NodeId dir) const {
    const Dir& d = DirOf(dir);
    if (m_rows[dir].bits & kHasSummary) return m_owners[m_children[d.firstChild + d.leadCount]];
    if (const auto it = m_unrowedOwnerAside.find(dir); it != m_unrowedOwnerAside.end())
        return it->second;
    for (std::uint32_t k = 0; k < d.leadCount; ++k) {
        const NodeId c = m_children[d.firstChild + k];
        if (Kind(c) == RowKind::Summary) return m_owners[c];
    }
    return kNoOwner;
}

void ResultTree::ReplaceWith(NodeId old, NodeId fresh) {
    if (m_topLevel.empty() || m_topLevel.back() != fresh)
        throw std::logic_error("the fresh directory is not the last top-level row");
    // fresh was scanned as a top-level row of its own and now leaves that list to take old's
    // place.
    m_topLevel.pop_back();
    Dir& o = DirOf(old);
    Dir& f = DirOf(fresh);
    // What was unreadable below old goes; fresh's own records stay.
    std::erase_if(m_errors, [&](const ScanError& e) {
        return !IsWithin(e.node, fresh) && IsWithin(e.node, old);
    });
    Row& oRow = m_rows[old];
    Row& fRow = m_rows[fresh];
    // fresh takes over old's parent, position, name and, when kept, id, so paths through it read
    // as before; its size, files and children stay its own.
    f.parent = o.parent;
    fRow.sizeLow = oRow.sizeLow;  // its position
    f.nameOff = o.nameOff;
    fRow.sizeHigh = oRow.sizeHigh;
    fRow.nameLen = oRow.nameLen;
    if (m_keepIds) m_ids[fresh] = m_ids[old];
    // Read now, since the ancestors' counts are changed after the links.
    const std::uint32_t oldFiles = o.files, freshFiles = f.files;
    if (o.parent == kNoNode)
        m_topLevel[oRow.sizeLow] = fresh;
    else  // a directory stands in its parent's index at its position
        m_children[DirOf(o.parent).firstChild + oRow.sizeLow] = fresh;
    // With no parent, and fresh standing at its position, InTree no longer finds old or the rows
    // below it.
    o.parent = kNoNode;
    if (f.parent == kNoNode) return;
    // Only the difference travels up: 100 bytes replaced by 130 add 30 to every ancestor that is
    // not saturated.
    AdjustAncestors(fresh, f.size - o.size);
    for (NodeId n = Parent(fresh); n != kNoNode; n = Parent(n)) {
        Dir& d = DirOf(n);
        // The subtraction is held at 0 and the sum made in 64 bits, then capped, so neither step
        // wraps.
        const std::uint64_t files =
            std::uint64_t{d.files} - std::min(d.files, oldFiles) + freshFiles;
        d.files = static_cast<std::uint32_t>(std::min<std::uint64_t>(files, UINT32_MAX));
    }
    NewestAnew(f.parent);
    MarkAncestorsAnew(fresh);  // the ancestors' "unreadable below" follows fresh
}

void ResultTree::AddGone(NodeId parent, std::span<const GoneRow> rows) {
    if (rows.empty()) return;
    std::vector<NodeId> gone;
    gone.reserve(rows.size());
    bool files = false;
    for (const GoneRow& r : rows) {
        NodeId id = kNoNode;
        if (r.kind == RowKind::Directory) {
            id = NewDir(parent);
            SetDirName(id, r.name);
        } else {
            // Only directories and files are ever gone.
            if (!files)
                m_fileBlocks.push_back(FileBlock{static_cast<NodeId>(m_rows.size()), parent});
            files = true;
            id = NewRow(RowKind::File);
            SetFileName(id, r.name);
        }
        SetAttr(id, r.attr);
        // Gone rows keep size 0, no time and no owner, and FileCount gives 0 for them, so the
        // ancestors' figures need no change.
        SetFlags(id, rowflag::Gone);
        gone.push_back(id);
    }
    // The children are laid out anew, the gone rows among them: directories, gone
    // directories, files, gone files, the rest.
    const std::vector<NodeId> old = Children(parent);
    // One past the last directory and the last file: for two directories, two files and a summary
    // these are 2 and 4, and the gone rows go in at those two places.
    std::size_t dirsEnd = 0, filesEnd = 0;
    for (std::size_t k = 0; k < old.size(); ++k) {
        if (Kind(old[k]) == RowKind::Directory) dirsEnd = k + 1;
        if (Kind(old[k]) == RowKind::File) filesEnd = k + 1;
    }
    // Without files filesEnd would still be 0 and the range copied below would run backwards.
    filesEnd = std::max(filesEnd, dirsEnd);
    std::vector<NodeId> children(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(dirsEnd));
    for (NodeId id : gone)
        if (Kind(id) == RowKind::Directory) children.push_back(id);
    children.insert(children.end(), old.begin() + static_cast<std::ptrdiff_t>(dirsEnd),
                    old.begin() + static_cast<std::ptrdiff_t>(filesEnd));
    for (NodeId id : gone)
        if (Kind(id) != RowKind::Directory) children.push_back(id);
    children.insert(children.end(), old.begin() + static_cast<std::ptrdiff_t>(filesEnd), old.end());
    // The gone files' ids do not follow on from the directory's own run, so all children are
    // listed in the index from here on.
    LayOut(parent, children);
}

ResultTree::OpenNode& ResultTree::OpenFor(NodeId node) {
    // The walker only ever adds to the directory it is in, the top of the stack.
    for (std::size_t i = m_openDepth; i-- > 0;)
        if (m_open[i].node == node) return m_open[i];
    throw std::logic_error("rows added to a directory that is not open");
}

NodeId ResultTree::InsertDirectory(NodeId parent) {
    OpenNode* up = parent != kNoNode ? &OpenFor(parent) : nullptr;  // before any row is made
    const NodeId id = NewDir(parent);
    if (up == nullptr) {
        m_rows[id].sizeLow = static_cast<std::uint32_t>(m_topLevel.size());
        m_topLevel.push_back(id);
    } else {
        // Its subdirectories wait on one stack: only the innermost open one adds.
        if (up != &m_open[m_openDepth - 1])
            throw std::logic_error("a directory inserted below one that is not innermost");
        m_inserted.push_back(id);
    }
    // Records above the depth are used again instead of being freed. The push may move all of
    // them, so up must not be used after it.
    if (m_openDepth == m_open.size()) m_open.push_back(OpenNode{});
    OpenNode& open = m_open[m_openDepth++];
    open.node = id;
    // This directory's own subdirectories are the entries of m_inserted from here on; those below
    // belong to the directories around it.
    open.insertedFrom = static_cast<std::uint32_t>(m_inserted.size());  // fewer than rows
    open.firstFile = kNoNode;
    open.fileCount = 0;
    open.summary = kNoNode;
    open.unrowed = kNoPackedTime;
    return id;
}

NodeId ResultTree::AppendFile(NodeId parent, std::string_view name, const TNodeData& data) {
    OpenNode& open = OpenFor(parent);
    const auto next = static_cast<NodeId>(m_rows.size());
    if (open.fileCount == 0) {
        open.firstFile = next;
        m_fileBlocks.push_back(FileBlock{next, parent});
    } else if (next != open.firstFile + open.fileCount) {
        throw std::logic_error("a directory's file rows are appended together");
    }
    const NodeId id = NewRow(RowKind::File);
    SetFileName(id, name);
    SetFileSize(id, data.size);
    SetAttr(id, data.attr);
    ++open.fileCount;
    return id;
}

NodeId ResultTree::AppendSummary(NodeId parent, std::int64_t count, std::int64_t fileTotal) {
    OpenNode& open = OpenFor(parent);
    if (open.summary != kNoNode) throw std::logic_error("a directory has one summary row");
    const NodeId id = NewRow(RowKind::Summary);
    m_rows[id].ref = static_cast<std::uint32_t>(m_summaries.size());
    // The newest time is not known yet; FinishDirectory fills it in from the open record.
    m_summaries.push_back(Summary{fileTotal, count, parent, kNoPackedTime});
    open.summary = id;
    return id;
}

void ResultTree::FinishDirectory(NodeId node, std::string_view name, const TNodeData& data) {
    OpenNode& open = OpenFor(node);
    // Its subdirectories must be the last on m_inserted, which holds only for the innermost open
    // directory.
    assert(&open == &m_open[m_openDepth - 1]);
    Dir& d = DirOf(node);
    d.size = data.size;
    SetAttr(node, data.attr);
    SetDirName(node, name);
    d.firstChild = static_cast<std::uint32_t>(m_children.size());
    d.leadCount = static_cast<std::uint32_t>(m_inserted.size() - open.insertedFrom);
    d.firstFile = open.fileCount != 0 ? open.firstFile : 0;
    d.fileCount = open.fileCount;

    std::uint32_t k = 0;
    // Taken from the back, so the subdirectory inserted last is shown first: A, B, C become C, B,
    // A at positions 0, 1, 2.
    for (std::size_t i = m_inserted.size(); i-- > open.insertedFrom; ++k) {
        m_children.push_back(m_inserted[i]);
        SetRowInParent(m_inserted[i], k);
    }
    // Drops this directory's subdirectories, so the stack ends with this directory's own entry in
    // its parent's part, if it has a parent.
    m_inserted.resize(open.insertedFrom);
    if (open.summary != kNoNode) {
        m_children.push_back(open.summary);
        // k now equals the number of subdirectories, so the summary's position comes after them
        // and the file rows.
        SetRowInParent(open.summary, k + d.fileCount);
        m_rows[node].bits |= kHasSummary;
        m_summaries[m_rows[open.summary].ref].newest = open.unrowed;
        m_owners[open.summary] = open.unrowedOwner;
    } else if (d.leadCount + d.fileCount != 0) {
        // Rare: children to take out later, and files without a row beside them.
        if (open.unrowed != kNoPackedTime) m_unrowedAside[node] = open.unrowed;
        if (open.unrowedOwner != kNoOwner) m_unrowedOwnerAside[node] = open.unrowedOwner;
    }
    open.unrowed = kNoPackedTime;
    // InsertDirectory does not reset this field when it uses the record again, so a value left
    // here would pass to another directory.
    open.unrowedOwner = kNoOwner;
    --m_openDepth;
    // Each directory tells only its parent; as children are finished before their parents, the
    // mark climbs to the top.
    if ((Flags(node) & (rowflag::Unreadable | rowflag::UnreadableBelow)) != 0 &&
        d.parent != kNoNode)
        SetFlags(d.parent, rowflag::UnreadableBelow);
}

void ResultTree::SetDirFacts(NodeId node, std::uint64_t files, std::int64_t unrowedNewest,
                             std::int64_t newest) {
    // The count is kept in 32 bits and stops at UINT32_MAX.
    DirOf(node).files = static_cast<std::uint32_t>(std::min<std::uint64_t>(files, UINT32_MAX));
    // Throws unless the directory is still open, so this has to come before FinishDirectory.
    OpenFor(node).unrowed = PackTime(unrowedNewest);
    m_times[node] = PackTime(newest);
}

std::uint32_t ResultTree::UnrowedNewest(NodeId dir) const {
    const Dir& d = DirOf(dir);
    if (m_rows[dir].bits & kHasSummary)
        return m_summaries[m_rows[m_children[d.firstChild + d.leadCount]].ref].newest;
    if (const auto it = m_unrowedAside.find(dir); it != m_unrowedAside.end()) return it->second;
    // Laid out anew: a summary row stands among the children.
    for (std::uint32_t k = 0; k < d.leadCount; ++k) {
        const NodeId c = m_children[d.firstChild + k];
        if (Kind(c) == RowKind::Summary) return m_summaries[m_rows[c].ref].newest;
    }
    return kNoPackedTime;
}

std::int64_t ResultTree::Time(NodeId id) const {
    // A summary's time is in its own record; its entry in m_times is never filled.
    if (Kind(id) == RowKind::Summary) return UnpackTime(m_summaries[m_rows[id].ref].newest);
    return UnpackTime(m_times[id]);
}

std::uint64_t ResultTree::FileCount(NodeId id) const {
    switch (Kind(id)) {
        case RowKind::Directory:
            return DirOf(id).files;
        case RowKind::Summary:
            return static_cast<std::uint64_t>(
                std::max<std::int64_t>(m_summaries[m_rows[id].ref].count, 0));
        case RowKind::File:
            break;
    }
    return (Flags(id) & rowflag::Gone) ? 0 : 1;
}

void ResultTree::MarkUnreadable(NodeId node, std::string path, std::string reason) {
    // Marks this row alone; the ancestors learn of it in FinishDirectory or MarkAncestorsAnew.
    SetFlags(node, rowflag::Unreadable);
    m_errors.push_back(ScanError{std::move(path), std::move(reason), node});
}

std::uint32_t ResultTree::StoreName(std::string_view name, bool withLength) {
    const std::size_t need = name.size() + (withLength ? 2 : 0);
    // An empty name takes no room, and its offset is never followed, because StoredName looks at
    // the length first.
    if (need == 0) return 0;
    // A name never spans two chunks, so it can be handed out as one view; the rest of the old
    // chunk stays unused. Chunks do not move when more are added, so views stay valid until Clear.
    if (m_arenaUsed + need > kArenaChunk) {
        // Offsets are 32 bits: 4 GiB of names.
        if (m_arena.size() >= (std::size_t{1} << (32 - kArenaBits)))
            throw std::length_error("too many names");
        m_arena.push_back(std::make_unique_for_overwrite<char[]>(kArenaChunk));
        m_arenaUsed = 0;
    }
    char* at = m_arena.back().get() + m_arenaUsed;
    if (withLength) {
        at[0] = static_cast<char>(name.size() & 0xFF);
        at[1] = static_cast<char>(name.size() >> 8);
        at += 2;
    }
    std::memcpy(at, name.data(), name.size());
    // Chunk number in the upper bits, place in the chunk in the lower kArenaBits: place 100 in the
    // third chunk is (2 << kArenaBits) | 100.
    const auto offset =
        static_cast<std::uint32_t>(((m_arena.size() - 1) << kArenaBits) | m_arenaUsed);
    m_arenaUsed += need;
    return offset;
}

std::string_view ResultTree::StoredName(std::uint32_t offset, std::size_t len) const {
    if (len == 0) return {};
    return {m_arena[offset >> kArenaBits].get() + (offset & (kArenaChunk - 1)), len};
}

std::string_view ResultTree::FileName(const Row& row) const {
    if (row.nameLen != kLongName) return StoredName(row.ref, row.nameLen);
    const char* at = m_arena[row.ref >> kArenaBits].get() + (row.ref & (kArenaChunk - 1));
    // The bytes are read as unsigned, since a plain char may be negative and would spoil the
    // length.
    const std::size_t len =
        static_cast<unsigned char>(at[0]) | (std::size_t{static_cast<unsigned char>(at[1])} << 8);
    return {at + 2, len};
}

void ResultTree::AppendLabel(std::string& out, NodeId id) const {
    const Row& row = m_rows[id];
    switch (Kind(id)) {
        case RowKind::Summary:
            AppendSummaryLabel(out, m_summaries[row.ref].count);
            break;
        case RowKind::Directory:
            AppendDirectoryLabel(out, Name(id));
            break;
        case RowKind::File:
            AppendFileLabel(out, FileName(row));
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
    switch (Kind(id)) {
        case RowKind::Summary:
            return {};
        case RowKind::Directory:
            return StoredName(m_dirs[row.ref].nameOff,
                              row.sizeHigh | (std::size_t{row.nameLen} << 8));
        case RowKind::File:
            break;
    }
    return FileName(row);
}

std::string ResultTree::FullPath(NodeId id) const {
    // A summary has no name of its own and answers with its directory's path.
    if (Kind(id) == RowKind::Summary) id = Parent(id);
    std::vector<std::string_view> parts;
    // Gathered from the row up, so the last part is the top-level path and the loop below runs
    // backwards, starting after it.
    for (NodeId n = id; n != kNoNode; n = Parent(n)) parts.push_back(Name(n));
    std::string path(parts.back());
    // The top's path as it was scanned; one trailing separator goes, as the walk drops it.
    if (path.size() > 1 && IsPathSeparator(path.back())) path.pop_back();
#ifdef _WIN32
    // The names below join as the walk joined them, with "\"; a saved scan of a POSIX
    // tree (its top starts with "/") keeps that system's "/".
    const char sep = path.starts_with('/') ? '/' : '\\';
#else
    const char sep = '/';
#endif
    for (auto it = parts.rbegin() + 1; it != parts.rend(); ++it) {
        // A top of "/" keeps its separator and gets no second one: "/" and "usr" give "/usr",
        // while "/home/" and "a" give "/home/a".
        if (path.empty() || !IsPathSeparator(path.back())) path.push_back(sep);
        path.append(*it);
    }
    return path;
}

std::int64_t ResultTree::Size(NodeId id) const {
    const Row& row = m_rows[id];
    switch (Kind(id)) {
        case RowKind::Directory:
            return m_dirs[row.ref].size;
        case RowKind::Summary:
            return m_summaries[row.ref].size;
        case RowKind::File:
            break;
    }
    if (row.bits & kBigSize) return m_bigSizes.at(id);
    return static_cast<std::int64_t>(row.sizeLow) | (std::int64_t{row.sizeHigh} << 32);
}

std::uint32_t ResultTree::Attr(NodeId id) const {
    const Row& row = m_rows[id];
    switch (Kind(id)) {
        case RowKind::Directory:
        case RowKind::File:
            break;
        case RowKind::Summary:
            return 0;
    }
    // at() throws if the marker has no entry in the map; SetAttr sets both together.
    return row.attr == kAttrAside ? m_bigAttrs.at(id) : m_attrs[row.attr];
}

std::int64_t ResultTree::Number(NodeId id) const {
    return ToDisplayUnits(Size(id), m_units.kb, m_units.kbDivisor);
}

std::int64_t ResultTree::Shown(std::int64_t bytes) const {
    return ToDisplayUnits(bytes, m_units.kb, m_units.kbDivisor);
}

std::optional<TNodeData> ResultTree::NodeData(NodeId id) const {
    if (Kind(id) == RowKind::Summary) return std::nullopt;
    return TNodeData{Attr(id), Size(id)};
}

void ResultTree::AppendText(std::string& out, NodeId id) const {
    // The label is made in a buffer kept from row to row: printing a million rows
    // allocates nothing per row.
    thread_local std::string label;
    label.clear();
    AppendLabel(label, id);
    AppendSizeRow(out, label, Size(id), m_units);
}

std::string ResultTree::Text(NodeId id) const {
    std::string s;
    AppendText(s, id);
    return s;
}

std::size_t ResultTree::MemoryBytes() const noexcept {
    // The maps: a node of two words beside the entry, and a bucket.
    constexpr std::size_t kMapEntry = 4 * sizeof(void*);
    // An estimate: arena chunks count in full however little of the last is used, while the error
    // list, the top-level list and the stacks of open directories are left out.
    return m_rows.capacityBytes() + m_dirs.capacityBytes() + m_summaries.capacityBytes() +
           m_children.capacityBytes() + m_fileBlocks.capacityBytes() + m_ids.capacityBytes() +
           m_times.capacityBytes() + m_owners.capacityBytes() + m_arena.size() * kArenaChunk +
           m_attrs.capacity() * sizeof(std::uint32_t) + m_ownerTable.capacity() * sizeof(OwnerIds) +
           (m_bigAttrs.size() + m_bigSizes.size() + m_unrowedAside.size() + m_ownerIndex.size() +
            m_unrowedOwnerAside.size()) *
               kMapEntry;
}

}  // namespace olvo
