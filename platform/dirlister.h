#pragma once
// The lister interface: the entries of one directory, as the walker needs them.
//
// Entries come in the order the filesystem returns them, "." and ".." included (as
// directories), each with its name, attribute word and size. A listing that cannot be
// opened has no entries and carries the reason. Entries that vanish between listing
// and stat are left out quietly.
//
// The base directory is listed by its path. Every directory below it is listed as a
// child of a listing the same lister made (ListChild): a lister that can opens it
// relative to its parent and checks that it is the directory the parent's listing
// saw, so a tree that changes during the scan cannot steer the walk elsewhere.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/extents.h"

namespace olvo {

// Attribute bits of a directory entry: the Windows attribute word. docs/DESIGN.md tells how
// a POSIX entry maps onto it; on Windows the word is the entry's own.
namespace attr {
inline constexpr std::uint32_t ReadOnly = 0x01;
inline constexpr std::uint32_t Hidden = 0x02;
inline constexpr std::uint32_t System = 0x04;
inline constexpr std::uint32_t VolumeLabel = 0x08;
inline constexpr std::uint32_t Directory = 0x10;
inline constexpr std::uint32_t Archive = 0x20;
inline constexpr std::uint32_t Normal = 0x80;
inline constexpr std::uint32_t ReparsePoint = 0x400;
inline constexpr std::uint32_t Compressed = 0x800;
}  // namespace attr

// A modification time that is not known (a dump without times, an entry not stat'ed).
inline constexpr std::int64_t kNoTime = INT64_MIN;

// A user or group id that is not known (Windows, a dump without them).
inline constexpr std::uint32_t kNoOwnerId = UINT32_MAX;

// DirEntry::size of a subdirectory whose own stat the lister left for its opening: the
// listing that opens it tells what it is (Listing::OwnEntry), a mount point among what.
inline constexpr std::int64_t kStatWhenOpened = -1;

struct DirEntry {
    std::uint64_t nameOffset = 0;  // into Listing::names: a directory's names may pass 4 GiB
    std::uint32_t nameLen = 0;
    std::uint32_t attr = 0;  // attr:: bits
    std::int64_t size = 0;
    std::uint64_t id = 0;            // the entry's identity on its device (inode), 0 when unknown
    std::int64_t mtime = kNoTime;    // last modified, in seconds since 1970 (UTC)
    std::uint32_t uid = kNoOwnerId;  // its owner and group
    std::uint32_t gid = kNoOwnerId;
};

// POSIX file modes as dumps carry them, the same on every platform.
namespace posixmode {
inline constexpr std::uint32_t Type = 0170000;
inline constexpr std::uint32_t Directory = 0040000;
inline constexpr std::uint32_t Regular = 0100000;
inline constexpr std::uint32_t Link = 0120000;
inline constexpr std::uint32_t OwnerWrite = 0200;
[[nodiscard]] constexpr bool IsDir(std::uint32_t m) {
    return (m & Type) == Directory;
}
[[nodiscard]] constexpr bool IsReg(std::uint32_t m) {
    return (m & Type) == Regular;
}
[[nodiscard]] constexpr bool IsLink(std::uint32_t m) {
    return (m & Type) == Link;
}
}  // namespace posixmode

// The rest of what a POSIX stat tells of an entry, for a dump of the tree. Listers
// fill it only when asked to (it is not needed to count).
struct EntryMeta {
    std::int64_t size = 0;    // apparent size, of every kind of entry
    std::int64_t blocks = 0;  // of 512 bytes; -1 when not known (a dump without it)
    std::uint64_t dev = 0;
    std::uint64_t nlink = 0;
    std::int64_t mtime = 0;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::uint32_t mode = 0;
};

// A regular file that du would count otherwise than the walk's rules do, told by a
// lister that keeps no metadata (one that keeps it has EntryMeta): it has more links
// than one, or its length passes the space it occupies (a sparse or compressed file).
// What the scan reports as left out is made of these; they are rare, so a listing keeps
// them apart from its entries.
struct EntryNote {
    std::size_t index = 0;  // the entry's place in its listing
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::uint64_t nlink = 1;
    std::int64_t blocks = -1;  // of 512 bytes; -1 when not known
};

// Whether a regular file of this length, blocks and link count needs an EntryNote.
[[nodiscard]] constexpr bool Noteworthy(std::int64_t size, std::int64_t blocks,
                                        std::uint64_t nlink) {
    return nlink > 1 || (blocks >= 0 && size > 0 && blocks < size / 512 + (size % 512 != 0));
}

// What a lister keeps of a directory it has listed, to reach its subdirectories from
// it (an open descriptor, its identity). Opaque to everyone else.
class DirToken {
public:
    virtual ~DirToken() = default;
};

// A subdirectory to list: entry Name of the directory Parent stands for, with the
// identity the parent's listing saw, and its place: entry index of the listing whose
// origin (Listing::Origin) is origin.
struct ChildRef {
    std::shared_ptr<const DirToken> parent;
    std::string_view name;
    std::uint64_t id = 0;
    std::uint64_t origin = 0;
    std::size_t index = 0;
    bool statted = true;  // false: its entry was not stat'ed (kStatWhenOpened)
};

// What the opening of a subdirectory whose entry was not stat'ed found of the entry
// (as a stat by name would have told it), for the walk to put in the parent's listing.
struct OwnEntry {
    std::uint32_t attr = 0;
    std::uint64_t id = 0;
    std::int64_t mtime = kNoTime;
    std::uint32_t uid = kNoOwnerId, gid = kNoOwnerId;
    bool mountPoint = false;  // the root of another mount: not listed, and not to enter
};

// A directory holding a file of this name that begins with this signature is a cache,
// marked so by the program that fills it (browsers, build tools): a scan may leave it out.
inline constexpr std::string_view kCacheTagName = "CACHEDIR.TAG";
inline constexpr std::string_view kCacheTagSignature =
    "Signature: 8a477f597d28d172789f06886806bc55";

// One directory's entries. Reused from one directory to the next, so that listing
// allocates nothing once the buffers have grown; buffers that grew beyond
// kKeepListingBytes for one big directory are let go once it is done with. The object
// itself is small (the walk keeps one per open directory): what most listings lack, an
// error and the metadata, lives beside it.
inline constexpr std::size_t kKeepListingBytes = 64 * 1024;
class Listing {
public:
    void Clear() {
        m_names.size = 0;
        m_entries.clear();
        m_token.reset();
        m_origin = 0;
        if (m_extra) {
            m_extra->error.clear();
            m_extra->meta.clear();
            m_extra->cacheTagged = false;
            m_extra->extents.clear();
            m_extra->extentsOf.clear();
            m_extra->extentSpace = 0;
            m_extra->notes.clear();
            m_extra->own.reset();
            m_extra->vanished = false;
        }
    }
    // Runs once an entry: the names' buffer grows by hand, so that adding one is a check
    // and a copy.
    void Add(std::string_view name, std::uint32_t attr, std::int64_t size, std::uint64_t id = 0,
             std::int64_t mtime = kNoTime, std::uint32_t uid = kNoOwnerId,
             std::uint32_t gid = kNoOwnerId) {
        if (name.size() > m_names.capacity - m_names.size) GrowNames(name.size());
        m_entries.push_back(DirEntry{m_names.size, static_cast<std::uint32_t>(name.size()), attr,
                                     size, id, mtime, uid, gid});
        CopyName(m_names.data.get() + m_names.size, name.data(), name.size());
        m_names.size += name.size();
    }
    // The entry's own stat, made when the directory was opened (its parent's listing
    // left it: kStatWhenOpened); a mount point is then not listed.
    void SetOwnEntry(const OwnEntry& own) { Extra().own = own; }
    [[nodiscard]] const OwnEntry* Own() const noexcept {
        return m_extra && m_extra->own ? &*m_extra->own : nullptr;
    }
    // The directory, whose entry was not stat'ed, was gone when it was to be opened: it is
    // passed by quietly, as an entry gone before its stat.
    void SetVanished() { Extra().vanished = true; }
    [[nodiscard]] bool Vanished() const noexcept { return m_extra && m_extra->vanished; }
    // Entry i as its own stat tells it (see OwnEntry).
    void PutOwnEntry(std::size_t i, const OwnEntry& own) {
        DirEntry& e = m_entries[i];
        e.attr = own.attr | (e.attr & attr::Hidden);
        e.size = 0;
        e.id = own.id;
        e.mtime = own.mtime;
        e.uid = own.uid;
        e.gid = own.gid;
    }
    // Room for n more entries (their names grow as they come); growing, at least twice
    // what it held, so that a directory read in many batches is not copied each time.
    void ReserveMore(std::size_t n) {
        const std::size_t need = m_entries.size() + n;
        if (need > m_entries.capacity())
            m_entries.reserve(std::max(need, 2 * m_entries.capacity()));
    }
    // The metadata of the entry added last (listers that give it add one per entry).
    void AddMeta(const EntryMeta& meta) { Extra().meta.push_back(meta); }
    void SetError(std::string reason) { Extra().error = std::move(reason); }
    // A note on the entry added last (see EntryNote).
    void NoteLast(std::uint64_t dev, std::uint64_t ino, std::uint64_t nlink, std::int64_t blocks) {
        Extra().notes.push_back(EntryNote{m_entries.size() - 1, dev, ino, nlink, blocks});
    }
    // The notes, in the order of their entries.
    [[nodiscard]] const std::vector<EntryNote>* Notes() const noexcept {
        return m_extra && !m_extra->notes.empty() ? &m_extra->notes : nullptr;
    }
    // The extents of the entry added last, when they were read (listers asked for them
    // add them to regular files on file systems that share extents).
    // The space its files' physical places are in (platform/extents.h: ExtentSpace).
    void SetExtentSpace(std::uint64_t space) { Extra().extentSpace = space; }
    [[nodiscard]] std::uint64_t ExtentSpace() const { return m_extra ? m_extra->extentSpace : 0; }
    void AddExtents(const std::vector<FileExtent>& extents) {
        Extras& x = Extra();
        x.extentsOf.resize(m_entries.size(), ExtentRun{kNoExtents, 0});
        x.extentsOf.back() = ExtentRun{static_cast<std::uint32_t>(x.extents.size()),
                                       static_cast<std::uint32_t>(extents.size())};
        x.extents.insert(x.extents.end(), extents.begin(), extents.end());
    }
    void SetToken(std::shared_ptr<const DirToken> token) { m_token = std::move(token); }
    [[nodiscard]] std::shared_ptr<const DirToken> TakeToken() { return std::move(m_token); }
    // What the lister that handed the listing out knows it by (0: nothing); it travels
    // with the entries when listings are swapped, and with each ChildRef made from them.
    void SetOrigin(std::uint64_t origin) { m_origin = origin; }
    [[nodiscard]] std::uint64_t Origin() const noexcept { return m_origin; }
    // The directory holds a CACHEDIR.TAG with the signature, and caches were to be left
    // out: it was not listed (no entries).
    void SetCacheTagged() { Extra().cacheTagged = true; }

    [[nodiscard]] std::size_t Count() const noexcept { return m_entries.size(); }
    [[nodiscard]] const DirEntry& Entry(std::size_t i) const { return m_entries[i]; }
    [[nodiscard]] std::string_view Name(std::size_t i) const {
        return {m_names.data.get() + m_entries[i].nameOffset, m_entries[i].nameLen};
    }
    [[nodiscard]] bool HasMeta() const noexcept { return m_extra && !m_extra->meta.empty(); }
    // Entry "." carries the directory's own metadata.
    [[nodiscard]] const EntryMeta& Meta(std::size_t i) const { return m_extra->meta[i]; }
    [[nodiscard]] bool Failed() const noexcept { return m_extra && !m_extra->error.empty(); }
    // Entry i's extents, when they were read: its first and how many; false when not.
    [[nodiscard]] bool Extents(std::size_t i, const FileExtent*& first, std::size_t& count) const {
        if (!m_extra || i >= m_extra->extentsOf.size() || m_extra->extentsOf[i].first == kNoExtents)
            return false;
        first = m_extra->extents.data() + m_extra->extentsOf[i].first;
        count = m_extra->extentsOf[i].count;
        return true;
    }
    [[nodiscard]] bool CacheTagged() const noexcept { return m_extra && m_extra->cacheTagged; }
    // The bytes its buffers hold, used or not.
    [[nodiscard]] std::size_t CapacityBytes() const noexcept {
        return m_names.capacity + m_entries.capacity() * sizeof(DirEntry) +
               (m_extra ? m_extra->meta.capacity() * sizeof(EntryMeta) +
                              m_extra->extents.capacity() * sizeof(FileExtent) +
                              m_extra->extentsOf.capacity() * sizeof(ExtentRun) +
                              m_extra->notes.capacity() * sizeof(EntryNote)
                        : 0);
    }
    // The reason it could not be listed; empty when it was.
    [[nodiscard]] const std::string& Error() const noexcept {
        static const std::string kNone;
        return m_extra ? m_extra->error : kNone;
    }
    // Entry i as a subdirectory to list.
    [[nodiscard]] ChildRef Child(std::size_t i) const {
        return {m_token,  Name(i), m_entries[i].id,
                m_origin, i,       m_entries[i].size != kStatWhenOpened};
    }

private:
    struct ExtentRun {
        std::uint32_t first, count;
    };
    struct Extras {
        std::string error;            // empty: listed
        std::vector<EntryMeta> meta;  // empty, or one per entry
        bool cacheTagged = false;
        std::vector<FileExtent> extents;   // the entries' runs, one after another
        std::vector<ExtentRun> extentsOf;  // each entry's run (first kNoExtents: none)
        std::uint64_t extentSpace = 0;
        std::vector<EntryNote> notes;  // in the order of their entries
        std::optional<OwnEntry> own;   // its entry's stat, made at its opening
        bool vanished = false;
    };
    static constexpr std::uint32_t kNoExtents = UINT32_MAX;
    Extras& Extra() {
        if (!m_extra) m_extra = std::make_unique<Extras>();
        return *m_extra;
    }
    // Copies a name, one of up to 32 bytes in two moves that may overlap (most names are
    // that short, and the library's copy costs more to call than to do).
    [[gnu::always_inline]] static void CopyName(char* to, const char* from, std::size_t n) {
        const auto two = [&]<std::size_t k>() {
            char a[k], b[k];
            std::memcpy(a, from, k);
            std::memcpy(b, from + n - k, k);
            std::memcpy(to, a, k);
            std::memcpy(to + n - k, b, k);
        };
        if (n >= 16) {
            if (n > 32) {
                std::memcpy(to, from, n);
                return;
            }
            two.template operator()<16>();
        } else if (n >= 8) {
            two.template operator()<8>();
        } else if (n >= 4) {
            two.template operator()<4>();
        } else {
            for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
        }
    }
    // Room for more names: at least twice what the buffer held.
    void GrowNames(std::size_t more) {
        if (more > SIZE_MAX / 2 - m_names.size) throw std::bad_alloc();
        const std::size_t capacity =
            std::max({m_names.size + more, 2 * m_names.capacity, kMinNames});
        auto grown = std::make_unique_for_overwrite<char[]>(capacity);
        if (m_names.size != 0) std::memcpy(grown.get(), m_names.data.get(), m_names.size);
        m_names.data = std::move(grown);
        m_names.capacity = capacity;
    }
    static constexpr std::size_t kMinNames = 256;

    // The names, one after another; a listing moved from is left with none.
    struct Names {
        std::unique_ptr<char[]> data;
        std::size_t size = 0, capacity = 0;
        Names() = default;
        Names(Names&& o) noexcept
            : data(std::move(o.data)),
              size(std::exchange(o.size, 0)),
              capacity(std::exchange(o.capacity, 0)) {}
        Names& operator=(Names&& o) noexcept {
            data = std::move(o.data);
            size = std::exchange(o.size, 0);
            capacity = std::exchange(o.capacity, 0);
            return *this;
        }
    };
    Names m_names;
    std::vector<DirEntry> m_entries;
    std::shared_ptr<const DirToken> m_token;
    std::uint64_t m_origin = 0;
    std::unique_ptr<Extras> m_extra;
};

class IDirLister {
public:
    virtual ~IDirLister() = default;
    // Lists the directory at path (which ends with a separator) into out: the base
    // of a walk, found by its path.
    virtual void List(std::string_view path, Listing& out) = 0;
    // Lists a subdirectory of a listing this lister made; path is its full path.
    // Without a better way, by its path.
    virtual void ListChild(std::string_view path, const ChildRef& child, Listing& out) {
        (void)child;
        List(path, out);
    }
    // Whether ListChild reads its path: false when the child alone says where it is.
    [[nodiscard]] virtual bool ListsChildrenByPath() const { return true; }
    // The walk is done with a listing of this lister's: what the lister kept of its
    // directory (an open descriptor) may go, here or later on another thread.
    virtual void DoneWith(std::shared_ptr<const DirToken> token) { token.reset(); }
};

}  // namespace olvo
