#pragma once
// ResultTree: the rows a scan builds, stored compactly.
//
// Three kinds of row: directory nodes, file rows and summary rows ("<N files>"). The
// walker inserts a directory node as the first child of its parent, appends file and
// summary rows as last children, and finishes the directory (name and TNodeData)
// once its listing is done; the tree never sorts. Both insertions are O(1).
//
// Rows are numbered densely in the order they are made. Every row has a 12-byte record
// and a 4-byte time in chunked storage; a file row needs nothing more than those and
// its name's bytes in an arena: a directory's file rows are appended together, so their
// numbers follow each other, their positions among the directory's children follow from
// their numbers and their parent is found by number. Directories and summary rows
// keep the rest in records of their own (a directory: 36 bytes, 4 in its parent's
// children index and 8 to find its files' parent). A file size from 2^40 up and an
// attribute word beyond the 255 distinct ones a tree usually holds are kept aside.
//
// A row keeps the entry's real name (a top-level directory: the path it was scanned by),
// and its label is made from it when the row is shown, so a row's full path can be
// rebuilt. After the scan a row's children, parent and position are reachable in O(1)
// (a file's parent in O(log directories)); a directory that lost a row, or gained gone
// rows, lists all its children in the index and finds a file's position by looking.
// The text of a row is made on demand as FormatRow makes it; the shown size is
// ToDisplayUnits of the row's size with the units the scan used, or, when asked for,
// the size in units a person reads at a glance (SizeUnits::human).
//
// Directories that could not be listed are recorded (path, reason) and flagged; each
// ancestor of such a directory carries the "unreadable below" flag.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/chunkedvector.h"
#include "engine/rowtext.h"
#include "engine/scanoptions.h"

namespace olvo {

using NodeId = std::uint32_t;
inline constexpr NodeId kNoNode = UINT32_MAX;

enum class RowKind : std::uint8_t { Directory, File, Summary };

namespace rowflag {
inline constexpr std::uint8_t Unreadable = 0x01;       // this directory could not be listed
inline constexpr std::uint8_t UnreadableBelow = 0x02;  // some directory below could not
inline constexpr std::uint8_t Saturated = 0x04;        // the total passed kMaxTotal and stays at it
inline constexpr std::uint8_t Gone = 0x08;             // an earlier scan's entry this one lacks
}  // namespace rowflag

// An entry an earlier scan met that this tree lacks (see ResultTree::AddGone).
struct GoneRow {
    RowKind kind;
    std::uint32_t attr;
    std::string_view name;
};

struct ScanError {
    std::string path;
    std::string reason;
    NodeId node = kNoNode;
};

class ResultTree {
public:
    ResultTree() = default;
    ResultTree(const ResultTree&) = delete;
    ResultTree& operator=(const ResultTree&) = delete;

    void Clear();
    // Units in which numbers are shown; the walker sets them from its options.
    void SetDisplayUnits(bool displayKb, std::int32_t kbDivisor);
    // Sizes in KiB, MiB, GiB... instead (a way of looking; kept across scans).
    void SetHumanUnits(bool on) { m_units.human = on; }
    [[nodiscard]] const SizeUnits& Units() const { return m_units; }

    // --- building ---
    // A new, empty directory node as the first child of parent (kNoNode: the first
    // top-level node). It stays open until FinishDirectory.
    NodeId InsertDirectory(NodeId parent);
    // A file row as the last child of an open directory. A directory's file rows are
    // appended one right after the other: no row is made between two of them (a
    // walker tells them when it leaves the directory). They stand together before a
    // summary row.
    NodeId AppendFile(NodeId parent, std::string_view name, const TNodeData& data);
    // A summary row "<count files>" as the last child of an open directory; one at most.
    NodeId AppendSummary(NodeId parent, std::int64_t count, std::int64_t fileTotal);
    // Sets the directory's name (a top-level one: its path) and data and closes it: no
    // children can follow.
    void FinishDirectory(NodeId node, std::string_view name, const TNodeData& data);
    // Records that a directory could not be listed.
    void MarkUnreadable(NodeId node, std::string path, std::string reason);
    // The entry's identity on its device (its inode; 0 when unknown), to tell later
    // whether the path still names what the scan met. Kept only when asked for (a front
    // end that acts on entries), folded into 4 bytes a row.
    void KeepEntryIds(bool on) { m_keepIds = on; }
    void SetEntryId(NodeId node, std::uint64_t id) {
        if (m_keepIds) m_ids[node] = FoldId(id);
    }
    // Whether id may be the identity the row's entry had: the same folded value, or
    // none kept.
    [[nodiscard]] bool MayBeEntry(NodeId node, std::uint64_t id) const {
        return !m_keepIds || m_ids[node] == 0 || m_ids[node] == FoldId(id);
    }
    // Whether an entry found now at the row's path is still the one the scan met: a
    // directory where it saw one (else a file, never a link), whose inode may be its
    // (MayBeEntry), and for a file the same time of last modification (seconds), for
    // a file deleted and made anew after the scan can have the same inode number.
    [[nodiscard]] bool StillTheEntry(NodeId node, bool isDirectory, bool isLink, std::uint64_t ino,
                                     std::int64_t mtime) const {
        const bool sameKind =
            Kind(node) == RowKind::Directory ? isDirectory : !isDirectory && !isLink;
        if (!sameKind || !MayBeEntry(node, ino)) return false;
        const std::int64_t was = Time(node);
        return Kind(node) != RowKind::File || was == kNoTime || was == KeptTime(mtime);
    }
    // A time as a row keeps it (Time): 1970 to 2106, one outside as the nearer bound.
    [[nodiscard]] static std::int64_t KeptTime(std::int64_t t) { return UnpackTime(PackTime(t)); }
    // Records that a directory's total would have passed kMaxTotal.
    void MarkSaturated(NodeId node) { SetFlags(node, rowflag::Saturated); }
    // A file row's time of last modification (seconds since 1970; kNoTime: unknown).
    void SetFileTime(NodeId file, std::int64_t mtime) { m_times[file] = PackTime(mtime); }
    // --- owners: each row's, an index into the tree's table of (user, group) pairs ---
    // A row whose files' owner is not known, or that counts no file; a directory whose
    // files have more than one.
    static constexpr std::uint32_t kNoOwner = UINT32_MAX;
    static constexpr std::uint32_t kSeveralOwners = UINT32_MAX - 1;
    struct OwnerIds {
        std::uint32_t uid, gid;
    };
    // The index of the pair (kNoOwner when either is kNoOwnerId), added when new. The
    // pair asked last is answered here: a directory's files mostly have one owner.
    [[nodiscard]] std::uint32_t InternOwner(std::uint32_t uid, std::uint32_t gid) {
        const std::uint64_t key = std::uint64_t{uid} << 32 | gid;
        return key == m_lastOwnerKey ? m_lastOwner : InternNewOwner(key);
    }
    [[nodiscard]] OwnerIds OwnerAt(std::uint32_t index) const { return m_ownerTable[index]; }
    [[nodiscard]] std::uint32_t OwnerCount() const {
        return static_cast<std::uint32_t>(m_ownerTable.size());
    }
    // The owner of a file row, or of a directory: the one of every file counted below
    // it, kSeveralOwners, or kNoOwner; a summary row's: of its directory's files
    // without a row.
    [[nodiscard]] std::uint32_t Owner(NodeId id) const { return m_owners[id]; }
    void SetOwner(NodeId id, std::uint32_t owner) { m_owners[id] = owner; }
    // What two owners make together.
    [[nodiscard]] static std::uint32_t MergeOwners(std::uint32_t a, std::uint32_t b) {
        return a == kNoOwner ? b : b == kNoOwner || a == b ? a : kSeveralOwners;
    }
    // Of a directory being walked, before it is finished: the owner of its own counted
    // files that have no row.
    void SetUnrowedOwner(NodeId node, std::uint32_t owner);

    // What a directory's walk found, before it is finished: the files counted below it
    // (its own and its subdirectories'; more than 2^32 - 1 count as that), the newest
    // time of its own counted files that have no row, and the newest below it
    // (kNoTime: none known).
    void SetDirFacts(NodeId node, std::uint64_t files, std::int64_t unrowedNewest,
                     std::int64_t newest);

    // --- changing a finished tree ---
    // Takes a row that is not a top-level one out of the tree, as if the walk had not
    // counted it: its parent's children close up, every ancestor's size drops by its
    // size, a summary row beside a file row counts one file fewer, and what was
    // recorded as unreadable below it goes. Its storage stays, unreachable.
    void RemoveRow(NodeId id);
    // Puts fresh, a finished top-level directory (the last one added, scanned anew
    // from old's path), in old's place: fresh takes old's name, position and parent,
    // every ancestor's size changes by the difference, and what was recorded as
    // unreadable below old goes (fresh's own records stay).
    void ReplaceWith(NodeId old, NodeId fresh);
    // Adds a row for each entry in rows under parent, a finished directory: the entry
    // was there before and is not now, so the row counts 0 and is flagged Gone. Gone
    // directories stand after parent's directories, gone files after its files (a
    // summary row stays last); their ids are consecutive, in the order given.
    void AddGone(NodeId parent, std::span<const GoneRow> rows);
    // Whether row id is row top or below it.
    [[nodiscard]] bool IsWithin(NodeId id, NodeId top) const;
    // Whether row id is still in the tree: not taken out or replaced, nor below such a
    // row.
    [[nodiscard]] bool InTree(NodeId id) const;

    // --- reading ---
    [[nodiscard]] std::size_t RowCount() const noexcept { return m_rows.size(); }
    [[nodiscard]] std::size_t TopLevelCount() const noexcept { return m_topLevel.size(); }
    [[nodiscard]] NodeId TopLevel(std::size_t i) const {
        return m_topLevel[m_topLevel.size() - 1 - i];
    }
    [[nodiscard]] std::size_t ChildCount(NodeId id) const;
    // Child i of the row. Every row but a top-level one is a child of one directory: a
    // view may keep a second order of each directory's children in an array by row,
    // child i of d in its order at [Child(d, i)].
    [[nodiscard]] NodeId Child(NodeId id, std::size_t i) const;
    [[nodiscard]] NodeId Parent(NodeId id) const;
    // Position of the row among its parent's children (or among the top-level rows).
    [[nodiscard]] std::size_t RowInParent(NodeId id) const;
    [[nodiscard]] RowKind Kind(NodeId id) const {
        return static_cast<RowKind>(m_rows[id].bits & kKindMask);
    }
    [[nodiscard]] std::uint32_t Attr(NodeId id) const;
    // Whether the row is a mount point the walk did not enter: a directory row whose
    // attribute word says reparse point (its total is 0).
    [[nodiscard]] bool IsOtherFileSystem(NodeId id) const {
        return Kind(id) == RowKind::Directory && (Attr(id) & attr::ReparsePoint) != 0;
    }
    [[nodiscard]] std::uint8_t Flags(NodeId id) const {
        return static_cast<std::uint8_t>((m_rows[id].bits >> kFlagShift) & 0x0F);
    }
    // The label the row shows: a file's name in lower case, a directory's label
    // (DirectoryLabel), "<N files>".
    [[nodiscard]] std::string Label(NodeId id) const;
    // The entry's real name as its bytes; a top-level directory's path; "" for a summary.
    [[nodiscard]] std::string_view Name(NodeId id) const;
    // The row's full path: its top-level directory's path and the names below, joined
    // by "/". A summary row's is its directory's.
    [[nodiscard]] std::string FullPath(NodeId id) const;
    // The counted size in bytes (a summary row: its files' total).
    [[nodiscard]] std::int64_t Size(NodeId id) const;
    // A file row's time of last modification; a directory's newest below it; a summary
    // row's, the newest of the files it stands for. kNoTime when not known (a dump
    // without times, or no file counted). Kept in 32 bits: a time before 1970 reads
    // as 1970, one after 2106 as 2106.
    [[nodiscard]] std::int64_t Time(NodeId id) const;
    // The files counted at and below the row: a directory's below it, a summary row's
    // count, 1 for a file row (0 when gone).
    [[nodiscard]] std::uint64_t FileCount(NodeId id) const;
    // The row's size in the scan's units (bytes or kilobytes).
    [[nodiscard]] std::int64_t Number(NodeId id) const;
    // A number of bytes in the scan's units.
    [[nodiscard]] std::int64_t Shown(std::int64_t bytes) const;
    // bytes as the rows show them, in a sentence ("1 234", "1.2 MiB"), or in the
    // rows' 15-character field.
    [[nodiscard]] std::string SizeWords(std::int64_t bytes) const {
        return olvo::SizeWords(bytes, m_units);
    }
    void AppendSize(std::string& out, std::int64_t bytes) const {
        AppendSizeField(out, bytes, m_units);
    }
    [[nodiscard]] std::optional<TNodeData> NodeData(NodeId id) const;
    // The row's text, exactly as FormatRow makes it.
    [[nodiscard]] std::string Text(NodeId id) const;
    void AppendText(std::string& out, NodeId id) const;

    [[nodiscard]] const std::vector<ScanError>& Errors() const noexcept { return m_errors; }
    // Bytes held by the rows, the children index, the names and the entry identities.
    [[nodiscard]] std::size_t MemoryBytes() const noexcept;
    // Of those, the entry identities' (none unless kept).
    [[nodiscard]] std::size_t EntryIdBytes() const noexcept { return m_ids.capacityBytes(); }

private:
    // Every row's record. A file's fields are its own; a directory's and a summary
    // row's sizes, parents and children live in m_dirs and m_summaries.
    struct Row {
        std::uint32_t ref;      // a file: its name's arena offset; else: m_dirs/m_summaries index
        std::uint32_t sizeLow;  // a file: bits 0-31 of its size; else: its position
        std::uint8_t sizeHigh;  // a file: bits 32-39; a directory: its name's length, low byte
        std::uint8_t attr;      // m_attrs index (kAttrAside: in m_bigAttrs)
        std::uint8_t nameLen;   // a file: its name's length (kLongName: stored before it);
                                // a directory: its name's length, high byte
        std::uint8_t bits;      // kind, rowflag << kFlagShift, kBigSize/kHasSummary, kDetached
    };
    static_assert(sizeof(Row) == 12);
    static constexpr std::uint8_t kKindMask = 0x03;
    static constexpr unsigned kFlagShift = 2;
    static constexpr std::uint8_t kBigSize = 0x40;     // a file: the size is in m_bigSizes
    static constexpr std::uint8_t kHasSummary = 0x40;  // a directory: a summary row ends it
    static constexpr std::uint8_t kDetached = 0x80;    // a file or summary row taken out
    static constexpr std::uint8_t kAttrAside = 0xFF;
    static constexpr std::uint8_t kLongName = 0xFF;

    // A directory's children: lead (from the index), its file rows (numbers firstFile
    // on), and its summary row (kHasSummary: from the index, after the lead). A
    // directory laid out anew lists every child as lead. Its position (a top-level
    // one's: in m_topLevel, oldest first) is in its Row.
    // A 64-bit number in two halves, so that a record of them and 32-bit fields packs
    // to 4 bytes.
    struct Split64 {
        std::uint32_t lo = 0, hi = 0;
        Split64& operator=(std::int64_t v) {
            const auto u = static_cast<std::uint64_t>(v);
            lo = static_cast<std::uint32_t>(u);
            hi = static_cast<std::uint32_t>(u >> 32);
            return *this;
        }
        operator std::int64_t() const {  // NOLINT: read as the number it is
            return static_cast<std::int64_t>((std::uint64_t{hi} << 32) | lo);
        }
    };
    struct Dir {
        Split64 size;
        std::uint32_t parent;
        std::uint32_t nameOff;
        std::uint32_t firstChild;  // into m_children
        std::uint32_t leadCount;
        std::uint32_t firstFile;
        std::uint32_t fileCount;
        std::uint32_t files;  // counted at and below it (saturating)
    };
    static_assert(sizeof(Dir) == 36);

    struct Summary {
        std::int64_t size;  // its files' total
        std::int64_t count;
        std::uint32_t parent;
        std::uint32_t newest;  // of the files it stands for, packed
    };

    // Children gathered for a directory until it is finished.
    struct OpenNode {
        NodeId node = kNoNode;
        NodeId firstFile = kNoNode;
        std::uint32_t fileCount = 0;
        NodeId summary = kNoNode;
        std::uint32_t insertedFrom = 0;         // its subdirectories in m_inserted, oldest first
        std::uint32_t unrowed = kNoPackedTime;  // SetDirFacts: its files without a row
        std::uint32_t unrowedOwner = kNoOwner;  // SetUnrowedOwner
    };

    // A run of file rows numbered from first on, all children of dir.
    struct FileBlock {
        NodeId first;
        NodeId dir;
    };

    // A time in 4 bytes: seconds since 1970 up to 2106; kNoPackedTime: unknown.
    static constexpr std::uint32_t kNoPackedTime = UINT32_MAX;
    static std::uint32_t PackTime(std::int64_t t) {
        if (t == kNoTime) return kNoPackedTime;
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(t, 0, kNoPackedTime - 1));
    }
    static std::int64_t UnpackTime(std::uint32_t t) { return t == kNoPackedTime ? kNoTime : t; }
    static std::uint32_t NewerOf(std::uint32_t a, std::uint32_t b) {
        if (a == kNoPackedTime) return b;
        if (b == kNoPackedTime) return a;
        return std::max(a, b);
    }
    // Sets the newest time and the owner of dir and of each of its ancestors anew from
    // their children.
    void NewestAnew(NodeId dir);
    // The newest time of the directory's own counted files that have no row: its summary
    // row's, else kept aside (only a directory with children rows and no summary row
    // that has such files keeps one there).
    [[nodiscard]] std::uint32_t UnrowedNewest(NodeId dir) const;
    // The same for the owner of those files.
    [[nodiscard]] std::uint32_t UnrowedOwner(NodeId dir) const;
    std::uint32_t InternNewOwner(std::uint64_t key);
    // An identity in 4 bytes; 0 stays "unknown".
    static std::uint32_t FoldId(std::uint64_t id) {
        const auto folded = static_cast<std::uint32_t>(id ^ (id >> 32));
        return folded == 0 && id != 0 ? 1 : folded;
    }
    NodeId NewRow(RowKind kind);
    void SetFlags(NodeId id, std::uint8_t flags) {
        m_rows[id].bits |= static_cast<std::uint8_t>(flags << kFlagShift);
    }
    void ClearFlags(NodeId id, std::uint8_t flags) {
        m_rows[id].bits &= static_cast<std::uint8_t>(~(flags << kFlagShift));
    }
    Dir& DirOf(NodeId id) { return m_dirs[m_rows[id].ref]; }
    [[nodiscard]] const Dir& DirOf(NodeId id) const { return m_dirs[m_rows[id].ref]; }
    NodeId NewDir(NodeId parent);
    void SetFileSize(NodeId id, std::int64_t size);
    void SetAttr(NodeId id, std::uint32_t attr);
    void SetRowInParent(NodeId id, std::uint32_t at) {
        if (Kind(id) != RowKind::File) m_rows[id].sizeLow = at;
    }
    // The row's name (cut to fit); a file's long name with its length before it.
    void SetDirName(NodeId id, std::string_view name);
    void SetFileName(NodeId id, std::string_view name);
    // Lists children as dir's children, in this order, at the end of the index.
    void LayOut(NodeId dir, const std::vector<NodeId>& children);
    [[nodiscard]] std::vector<NodeId> Children(NodeId dir) const;
    // Adds delta to the size of every ancestor of id, saturating; a saturated total
    // stays as it is.
    void AdjustAncestors(NodeId id, std::int64_t delta);
    // Forgets the unreadable records below top and sets the ancestors' "unreadable
    // below" flags anew.
    void ForgetErrorsWithin(NodeId top);
    // Sets the "unreadable below" flag of every ancestor of id from its children.
    void MarkAncestorsAnew(NodeId id);
    OpenNode& OpenFor(NodeId node);
    // Stores a name in the arena: its offset; withLength: after two bytes holding its
    // length.
    std::uint32_t StoreName(std::string_view name, bool withLength);
    [[nodiscard]] std::string_view StoredName(std::uint32_t offset, std::size_t len) const;
    [[nodiscard]] std::string_view FileName(const Row& row) const;
    void AppendLabel(std::string& out, NodeId id) const;

    static constexpr unsigned kArenaBits = 18;  // 256 KiB: little left unused at the end
    static constexpr std::size_t kArenaChunk = std::size_t{1} << kArenaBits;

    ChunkedVector<Row> m_rows;
    // Fewer directories than rows, and few summary rows: smaller chunks waste less.
    ChunkedVector<Dir, 11> m_dirs;
    ChunkedVector<Summary, 11> m_summaries;
    ChunkedVector<NodeId> m_children;
    ChunkedVector<FileBlock> m_fileBlocks;  // by first, ascending
    std::vector<std::uint32_t> m_attrs;     // the rows' attribute words, at most 255
    std::unordered_map<NodeId, std::uint32_t> m_bigAttrs;
    std::unordered_map<NodeId, std::int64_t> m_bigSizes;
    ChunkedVector<std::uint32_t> m_ids;    // each row's folded entry identity, when kept
    ChunkedVector<std::uint32_t> m_times;  // each row's time (see Time), packed
    std::unordered_map<NodeId, std::uint32_t> m_unrowedAside;  // see UnrowedNewest
    ChunkedVector<std::uint32_t> m_owners;                     // each row's (Owner)
    std::vector<OwnerIds> m_ownerTable;
    std::unordered_map<std::uint64_t, std::uint32_t> m_ownerIndex;  // uid << 32 | gid
    std::uint64_t m_lastOwnerKey = UINT64_MAX;  // the pair interned last, and its index
    std::uint32_t m_lastOwner = kNoOwner;
    std::unordered_map<NodeId, std::uint32_t> m_unrowedOwnerAside;  // see UnrowedOwner
    bool m_keepIds = false;
    std::vector<NodeId> m_topLevel;      // oldest first; shown newest first
    ChunkedVector<OpenNode, 10> m_open;  // a stack: the path being walked
    std::size_t m_openDepth = 0;         // entries of m_open in use (the rest keep capacity)
    // The open directories' subdirectories, one directory's after another's: a
    // directory's are done with when it is finished, before its parent adds more.
    std::vector<NodeId> m_inserted;
    std::vector<std::unique_ptr<char[]>> m_arena;
    std::size_t m_arenaUsed = kArenaChunk;  // bytes used in the last chunk
    std::vector<ScanError> m_errors;
    SizeUnits m_units;
};

}  // namespace olvo
