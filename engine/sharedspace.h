#pragma once
// SharedSpace: what each row's files hold alone, what they share, and what deleting the
// row would free, where files share their data (reflinks, snapshots, deduplication,
// hard links). A consumer of the scan hands it every counted file with its extents
// (platform/extents.h); after the walk, Finish gives every row of the tree three figures:
//
// - exclusive: bytes in extents no other file shares (`btrfs filesystem du`'s
//   "Exclusive"); a file with several hard links counts here only in the rows that
//   hold all of its links the scan met, and only when the scan met all of them;
// - shared: bytes in shared extents the row's files reference, each byte counted once
//   within the row ("Set shared"); the bytes of a file whose links lie partly outside
//   the row too;
// - frees: exclusive plus the shared bytes all of whose references the scan met lie
//   under the row: what deleting the row frees. Exact when the scan met every file that
//   shares them; an upper bound otherwise (a snapshot outside the scan keeps them).
//
// Where the file system tells which extent each part of a file lies in (btrfs, as
// root), frees counts extents, not the parts referenced: an extent is freed whole, its
// bytes on the device once, when every reference to any part of it lies under the row;
// a compressed extent counts its bytes once however many parts of a file it holds.
//
// A file whose file system cannot share extents counts its plain size as exclusive. One
// whose extents could not be read (it could not be opened) has unknown sharing: none of
// it is exclusive, the space it takes counts as shared and as freed, and every row
// holding it is Bounded: its shared and frees are at most what they say; so is every row
// that frees shared bytes on no count of their holders while such a file exists (it may
// be one of them). Data kept inline in the file system's own records (btrfs's small
// files) counts nothing, as `btrfs filesystem du` counts it. Physical places are per
// device. Rows are the file's own row, or its directory's when files have no rows (a directory with
// a summary row then gives its own files to that row). Costs nothing per row until Finish: three
// numbers a row then.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/fileidentity.h"
#include "engine/resulttree.h"
#include "platform/extents.h"

namespace olvo {

// What a file's extents that no other file shares come to: own, the bytes it holds
// alone (a part of an extent as referenced; a compressed extent its bytes on the
// device, once however many parts point into it), and frees, what deleting it frees of
// them (each extent the file system named whole, once). Shared and inline extents and
// unread ones count nothing here.
struct OwnSpace {
    std::uint64_t own = 0;
    std::uint64_t frees = 0;
};
[[nodiscard]] OwnSpace OwnBytes(std::span<const FileExtent> extents);

class SharedSpace {
public:
    static constexpr std::int64_t kUnknown = -1;

    // A counted file at row, of plain size (as the row counts it), with its extents when
    // they are known (else its plain size is exclusive), their places in space
    // (ExtentSpace). dev, ino: its identity; nlink: its links (1: no other).
    void AddFile(NodeId row, std::int64_t plain, std::optional<std::span<const FileExtent>> extents,
                 std::uint64_t space, std::uint64_t dev, std::uint64_t ino, std::uint64_t nlink);

    // Gives every row of tree its figures; rows not told of count nothing.
    void Finish(const ResultTree& tree);
    void Clear();

    [[nodiscard]] bool Active() const { return m_finished; }
    // Files told of with compressed extents whose size on the device was not known (not
    // root on btrfs): those count the bytes they hold.
    [[nodiscard]] std::uint64_t CompressedUnsized() const { return m_compressedUnsized; }
    // Files told of whose extents could not be read (Bounded rows hold them).
    [[nodiscard]] std::uint64_t Unread() const { return m_unread; }
    // Whether the row holds a file whose extents could not be read: its shared and frees
    // are upper bounds.
    [[nodiscard]] bool Bounded(NodeId id) const {
        return m_finished && id < m_bounded.size() && m_bounded[id] != 0;
    }
    // kUnknown for a row the scan did not count with extents (not in the tree then).
    [[nodiscard]] std::int64_t Exclusive(NodeId id) const { return Get(m_exclusive, id); }
    [[nodiscard]] std::int64_t Shared(NodeId id) const { return Get(m_shared, id); }
    [[nodiscard]] std::int64_t Frees(NodeId id) const { return Get(m_frees, id); }
    // What deleting all of rows together frees (rows of tree, none inside another):
    // each one's, and the shared bytes whose references lie in several of them and
    // nowhere else. kUnknown when not Active().
    [[nodiscard]] std::int64_t FreesOf(const ResultTree& tree, std::span<const NodeId> rows) const;

private:
    // One reference to a range of a device's bytes.
    struct Ref {
        std::uint64_t dev, start, end;
        NodeId row;
        std::uint32_t holders;       // files holding it anywhere, when known (else 0)
        std::uint64_t fileDev, ino;  // the file's identity
        // The extent it lies in (0: not known) and the bytes that extent takes; with it,
        // holders are those of any part of the extent.
        std::uint64_t extentStart, extentBytes;
    };
    // An inode met with more than one link: where its links were met, and what it holds
    // that no other file shares.
    struct Linked {
        std::uint64_t nlink;
        std::int64_t own;
        std::int64_t ownFrees;  // own, and the rest of the extents it alone holds
        std::vector<NodeId> rows;
    };

    [[nodiscard]] std::int64_t Get(const std::vector<std::int64_t>& v, NodeId id) const {
        return m_finished && id < v.size() ? v[id] : kUnknown;
    }
    // Adds len to the shared (or exclusive) figures of a range referenced from rows, and
    // freed to their frees; whole: the scan met every reference there is.
    // extentShared: the file system shares it (else: links). uncertain: the rows that
    // free it are Bounded (whole only as far as the scan could tell).
    void AddSegment(const ResultTree& tree, std::span<const NodeId> rows, std::int64_t len,
                    std::int64_t freed, bool whole, bool extentShared, bool uncertain = false);
    NodeId RowOf(const ResultTree& tree, NodeId row) const;

    std::vector<Ref> m_refs;  // shared extents, as met
    // After Finish: each range referenced from several rows whose every reference the
    // scan met, for the rows of a selection taken together.
    struct Segment {
        std::int64_t len;
        std::uint32_t first, count;  // into m_segmentRows
    };
    std::vector<Segment> m_segments;
    std::vector<NodeId> m_segmentRows;
    std::vector<Linked> m_linked;
    std::unordered_map<FileIdentity, std::size_t, FileIdentityHash> m_linkIndex;
    std::vector<std::pair<NodeId, std::int64_t>> m_own;  // bytes no other file shares
    // What deleting a file frees beyond those: the rest of extents it alone references.
    std::vector<std::pair<NodeId, std::int64_t>> m_ownExtra;
    std::vector<std::pair<NodeId, std::int64_t>> m_unknown;  // files not read: their space
    std::vector<std::int64_t> m_exclusive, m_shared, m_frees;
    std::vector<std::uint8_t> m_bounded;
    // While a segment is added: a stamp a row, how many of its rows lie at or below
    // it, and the rows reached.
    std::vector<std::uint32_t> m_mark, m_count;
    std::vector<NodeId> m_touched;
    std::uint32_t m_stamp = 0;
    bool m_finished = false;
    std::uint64_t m_compressedUnsized = 0;
    std::uint64_t m_unread = 0;
};

}  // namespace olvo
