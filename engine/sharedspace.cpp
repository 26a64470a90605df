#include "engine/sharedspace.h"

#include <algorithm>

namespace olvo {
namespace {

std::int64_t Plus(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? kMaxTotal : sum;
}

std::int64_t Bytes(std::uint64_t n) {
    return n > static_cast<std::uint64_t>(kMaxTotal) ? kMaxTotal : static_cast<std::int64_t>(n);
}

}  // namespace

OwnSpace OwnBytes(std::span<const FileExtent> extents) {
    const auto add = [](std::uint64_t a, std::uint64_t b) {
        return b > UINT64_MAX - a ? UINT64_MAX : a + b;
    };
    OwnSpace out;
    // Extents the file alone references, by where they start: each counts what the file
    // references of it (a compressed one: its bytes on the device, once), and frees its
    // whole.
    std::vector<std::pair<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>>> alone;
    for (const FileExtent& e : extents) {
        // Data kept inline in the file system's records takes no data space: none of it
        // is exclusive, as `btrfs filesystem du` counts it.
        if (e.inlined || e.unread || e.SharedPart()) continue;
        if (e.extentStart != 0 && e.placed) {
            alone.emplace_back(e.extentStart,
                               std::pair(e.encoded ? e.extentBytes : e.length, e.extentBytes));
        } else {
            out.own = add(out.own, e.length);
            out.frees = add(out.frees, e.length);
        }
    }
    std::sort(alone.begin(), alone.end());
    for (std::size_t i = 0; i < alone.size();) {
        std::size_t j = i;
        std::uint64_t referenced = 0;
        for (; j < alone.size() && alone[j].first == alone[i].first; ++j)
            referenced = add(referenced, alone[j].second.first);
        const std::uint64_t whole = alone[i].second.second;
        out.own = add(out.own, std::min(referenced, whole));
        out.frees = add(out.frees, whole);
        i = j;
    }
    return out;
}

void SharedSpace::Clear() {
    *this = SharedSpace{};
}

void SharedSpace::AddFile(NodeId row, std::int64_t plain,
                          std::optional<std::span<const FileExtent>> extents, std::uint64_t space,
                          std::uint64_t dev, std::uint64_t ino, std::uint64_t nlink) {
    std::int64_t own = 0, ownFrees = 0;
    if (!extents) {
        own = ownFrees = plain;
    } else {
        if (std::any_of(extents->begin(), extents->end(),
                        [](const FileExtent& e) { return e.unread; })) {
            // Nothing is known of what it shares: counted once, wherever its links are.
            ++m_unread;
            if (nlink < 2 || m_linkIndex.try_emplace(FileIdentity{dev, ino}, SIZE_MAX).second) {
                std::int64_t space = 0;
                for (const FileExtent& e : *extents) space = Plus(space, Bytes(e.length));
                m_unknown.emplace_back(row, space);
            }
            return;
        }
        if (std::any_of(extents->begin(), extents->end(), [](const FileExtent& e) {
                return e.encoded && !e.inlined && !e.diskSized;
            }))
            ++m_compressedUnsized;
        for (const FileExtent& e : *extents)
            if (e.SharedPart())
                m_refs.push_back(Ref{space, e.physical, e.physical + e.length, row, e.holders, dev,
                                     ino, e.extentStart, e.extentBytes});
        const OwnSpace alone = OwnBytes(*extents);
        own = Bytes(alone.own);
        ownFrees = Bytes(alone.frees);
    }
    if (nlink < 2) {
        m_own.emplace_back(row, own);
        if (ownFrees > own) m_ownExtra.emplace_back(row, ownFrees - own);
        return;
    }
    // One inode, met at each of its paths the scan counts: what it holds alone is
    // counted once, where all its links lie.
    const auto [at, fresh] = m_linkIndex.try_emplace(FileIdentity{dev, ino}, m_linked.size());
    if (fresh)
        m_linked.push_back(Linked{nlink, own, ownFrees, {row}});
    else if (at->second < m_linked.size())
        m_linked[at->second].rows.push_back(row);
}

NodeId SharedSpace::RowOf(const ResultTree& tree, NodeId row) const {
    // A directory's own files, without rows of their own, stand in its summary row.
    if (tree.Kind(row) != RowKind::Directory) return row;
    const std::size_t n = tree.ChildCount(row);
    if (n == 0) return row;
    const NodeId last = tree.Child(row, n - 1);
    return tree.Kind(last) == RowKind::Summary ? last : row;
}

void SharedSpace::AddSegment(const ResultTree& tree, std::span<const NodeId> rows, std::int64_t len,
                             std::int64_t freed, bool whole, bool extentShared, bool uncertain) {
    ++m_stamp;
    // How many of the rows lie at or below each row on their way up: the rows every
    // one of them reaches are the lowest common one and those above it.
    std::vector<NodeId>& touched = m_touched;
    std::vector<std::uint32_t>& count = m_count;
    touched.clear();
    for (const NodeId r : rows)
        for (NodeId n = r; n != kNoNode; n = tree.Parent(n)) {
            if (m_mark[n] != m_stamp) {
                m_mark[n] = m_stamp;
                count[n] = 0;
                touched.push_back(n);
            }
            ++count[n];
        }
    const auto all = static_cast<std::uint32_t>(rows.size());
    if (whole && rows.size() > 1 && freed != 0) {
        m_segments.push_back(Segment{freed, static_cast<std::uint32_t>(m_segmentRows.size()), all});
        m_segmentRows.insert(m_segmentRows.end(), rows.begin(), rows.end());
    }
    for (const NodeId n : touched) {
        const bool holdsAll = count[n] == all;
        if (extentShared || !whole || !holdsAll) m_shared[n] = Plus(m_shared[n], len);
        if (whole && holdsAll) {
            m_frees[n] = Plus(m_frees[n], freed);
            if (uncertain && freed != 0) m_bounded[n] = 1;
            if (!extentShared) m_exclusive[n] = Plus(m_exclusive[n], len);
        }
    }
}

std::int64_t SharedSpace::FreesOf(const ResultTree& tree, std::span<const NodeId> rows) const {
    if (!m_finished) return kUnknown;
    std::int64_t sum = 0;
    std::vector<std::uint8_t> chosen(m_frees.size(), 0);
    for (const NodeId r : rows) {
        if (r >= m_frees.size()) continue;
        sum = Plus(sum, m_frees[r]);
        chosen[r] = 1;
    }
    // A range all of whose references lie below the chosen rows, but not all below one.
    for (const Segment& s : m_segments) {
        NodeId only = kNoNode;
        bool inside = true, several = false;
        for (std::uint32_t k = 0; k < s.count && inside; ++k) {
            NodeId n = m_segmentRows[s.first + k];
            while (n != kNoNode && !chosen[n]) n = tree.Parent(n);
            if (n == kNoNode)
                inside = false;
            else if (only == kNoNode)
                only = n;
            else if (n != only)
                several = true;
        }
        if (inside && several) sum = Plus(sum, s.len);
    }
    return sum;
}

void SharedSpace::Finish(const ResultTree& tree) {
    const std::size_t n = tree.RowCount();
    m_exclusive.assign(n, 0);
    m_shared.assign(n, 0);
    m_frees.assign(n, 0);
    m_mark.assign(n, 0);
    m_count.assign(n, 0);
    m_stamp = 0;
    // What no other file shares: at the file's row, then added up the tree.
    for (const auto& [row, own] : m_own) {
        const NodeId r = RowOf(tree, row);
        m_exclusive[r] = Plus(m_exclusive[r], own);
    }
    std::vector<NodeId> stack, order;
    for (std::size_t t = 0; t < tree.TopLevelCount(); ++t) stack.push_back(tree.TopLevel(t));
    while (!stack.empty()) {  // each row before its children; added up in reverse
        const NodeId id = stack.back();
        stack.pop_back();
        order.push_back(id);
        for (std::size_t c = 0; c < tree.ChildCount(id); ++c) stack.push_back(tree.Child(id, c));
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const NodeId p = tree.Parent(*it);
        if (p != kNoNode) m_exclusive[p] = Plus(m_exclusive[p], m_exclusive[*it]);
    }
    m_frees = m_exclusive;
    // What the files alone free beyond it (the rest of extents they alone reference),
    // and the space of files not read, at most shared and freed, up the tree.
    std::vector<std::int64_t> extra(n, 0), unknown(n, 0);
    m_bounded.assign(n, 0);
    for (const auto& [row, bytes] : m_ownExtra) {
        const NodeId r = RowOf(tree, row);
        extra[r] = Plus(extra[r], bytes);
    }
    for (const auto& [row, bytes] : m_unknown) {
        const NodeId r = RowOf(tree, row);
        unknown[r] = Plus(unknown[r], bytes);
        m_bounded[r] = 1;
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const NodeId p = tree.Parent(*it);
        if (p == kNoNode) continue;
        extra[p] = Plus(extra[p], extra[*it]);
        unknown[p] = Plus(unknown[p], unknown[*it]);
        m_bounded[p] = static_cast<std::uint8_t>(m_bounded[p] | m_bounded[*it]);
    }
    for (std::size_t r = 0; r < n; ++r) {
        m_frees[r] = Plus(Plus(m_frees[r], extra[r]), unknown[r]);
        m_shared[r] = Plus(m_shared[r], unknown[r]);
    }

    // Shared extents: each range of a device's bytes, cut where a reference starts or
    // ends, with the rows that reference it.
    for (Ref& r : m_refs) r.row = RowOf(tree, r.row);
    std::sort(m_refs.begin(), m_refs.end(), [](const Ref& a, const Ref& b) {
        return a.dev != b.dev ? a.dev < b.dev : a.start < b.start;
    });
    std::vector<const Ref*> active;
    std::vector<NodeId> rows;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> files;
    std::size_t k = 0;
    while (k < m_refs.size()) {
        const std::uint64_t dev = m_refs[k].dev;
        std::uint64_t pos = m_refs[k].start;
        active.clear();
        while (k < m_refs.size() || !active.empty()) {
            if (active.empty()) {
                if (k == m_refs.size() || m_refs[k].dev != dev) break;
                pos = std::max(pos, m_refs[k].start);
            }
            while (k < m_refs.size() && m_refs[k].dev == dev && m_refs[k].start <= pos)
                active.push_back(&m_refs[k++]);
            std::uint64_t next = UINT64_MAX;
            for (const Ref* r : active) next = std::min(next, r->end);
            if (k < m_refs.size() && m_refs[k].dev == dev) next = std::min(next, m_refs[k].start);
            if (next > pos) {
                rows.clear();
                files.clear();
                std::uint32_t holders = 0;
                for (const Ref* r : active)
                    if (r->end > pos) {
                        rows.push_back(r->row);
                        files.emplace_back(r->fileDev, r->ino);
                        holders = std::max(holders, r->holders);
                    }
                std::sort(rows.begin(), rows.end());
                rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
                std::sort(files.begin(), files.end());
                files.erase(std::unique(files.begin(), files.end()), files.end());
                // Where the file system told how many files hold it, those the scan did
                // not meet keep it: freed nowhere. Else an upper bound. Where it told
                // which extent each lies in, what is freed is counted by extent, below.
                const bool whole = holders == 0 || files.size() >= holders;
                const bool byExtent = std::all_of(
                    active.begin(), active.end(),
                    [pos](const Ref* r) { return r->end <= pos || r->extentStart != 0; });
                const std::int64_t len = Bytes(next - pos);
                // Freed on no count of holders while a file could not be read: that
                // file may be one of them, and the rows freeing it say "at most".
                if (!rows.empty())
                    AddSegment(tree, rows, len, byExtent ? 0 : len, whole, true,
                               holders == 0 && m_unread != 0);
                pos = next;
            }
            std::erase_if(active, [pos](const Ref* r) { return r->end <= pos; });
        }
    }
    // Shared extents the file system told of: each is freed whole, its bytes on the
    // device, where every reference to any part of it lies.
    std::erase_if(m_refs, [](const Ref& r) { return r.extentStart == 0; });
    std::sort(m_refs.begin(), m_refs.end(), [](const Ref& a, const Ref& b) {
        return a.dev != b.dev ? a.dev < b.dev : a.extentStart < b.extentStart;
    });
    for (std::size_t i = 0; i < m_refs.size();) {
        std::size_t j = i;
        rows.clear();
        files.clear();
        std::uint32_t holders = 0;
        std::uint64_t bytes = 0;
        for (; j < m_refs.size() && m_refs[j].dev == m_refs[i].dev &&
               m_refs[j].extentStart == m_refs[i].extentStart;
             ++j) {
            rows.push_back(m_refs[j].row);
            files.emplace_back(m_refs[j].fileDev, m_refs[j].ino);
            holders = std::max(holders, m_refs[j].holders);
            bytes = std::max(bytes, m_refs[j].extentBytes);
        }
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        std::sort(files.begin(), files.end());
        files.erase(std::unique(files.begin(), files.end()), files.end());
        AddSegment(tree, rows, 0, Bytes(bytes), holders == 0 || files.size() >= holders, true,
                   holders == 0 && m_unread != 0);
        i = j;
    }
    // Files of several links: what they hold alone is freed where all their links lie,
    // and only when the scan met them all.
    for (Linked& l : m_linked) {
        for (NodeId& r : l.rows) r = RowOf(tree, r);
        AddSegment(tree, l.rows, l.own, l.ownFrees, l.rows.size() >= l.nlink, false);
    }
    std::vector<Ref>().swap(m_refs);
    std::vector<Linked>().swap(m_linked);
    std::vector<std::pair<NodeId, std::int64_t>>().swap(m_own);
    std::vector<std::pair<NodeId, std::int64_t>>().swap(m_ownExtra);
    std::vector<std::pair<NodeId, std::int64_t>>().swap(m_unknown);
    std::vector<std::uint32_t>().swap(m_mark);
    std::vector<std::uint32_t>().swap(m_count);
    std::vector<NodeId>().swap(m_touched);
    m_linkIndex.clear();
    m_finished = true;
}

}  // namespace olvo
