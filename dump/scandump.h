#pragma once
// ScanDump: a directory tree read from a scan dump, the JSON format that ncdu and gdu
// write (`ncdu -o`, `gdu -o`) and `olvo-scan --export` writes, held compactly in
// memory so that a DumpLister can list it as a disk would be listed.
//
// The reader is three layers, each in its own file: the bytes (DumpBytes, plain or
// gzip, dump/dumpbytes.h), the JSON tokens over them (JsonReader, dump/jsonreader.h) and
// what ncdu's and gdu's keys mean (DumpParser, dump/dumpformat.h). It streams: it reads
// the file once, gzip-compressed or not (told by its first bytes), keeps no recursion (a dump
// nested 100,000 levels deep loads), takes names as raw bytes (ncdu writes names that are not UTF-8
// as they are) and \uXXXX escapes with surrogate pairs (a lone half kept as its bytes), reads past
// the values of keys it does not use without keeping them, and accepts major version 1 with any
// minor version. Dumps come from other machines: a name is at most kMaxNameBytes (the
// root's path kMaxRootBytes), numbers are JSON's, gzip input is checked whole (CRC,
// length, nothing after it). A dump that is not valid is refused whole with
// FILE:LINE:COLUMN and the reason, a file that cannot be read with FILE and the reason;
// nothing half-read is kept, and running out of memory is a refusal like the others.
//
// Each entry is one 48-byte record and a flag byte plus its name's bytes; a
// directory's children stand together in the order the dump lists them.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dump/dumpinput.h"
#include "engine/chunkedvector.h"
#include "platform/dirlister.h"  // kNoTime

namespace olvo {

class DumpEvents;

class ScanDump {
public:
    using Index = std::uint32_t;
    static constexpr Index kNone = UINT32_MAX;

    struct Entry {
        std::uint64_t nameOffset;
        std::int64_t asize;
        std::int64_t dsize;  // bytes on disk; -1 when the dump has none
        std::uint32_t nameLen;
        std::uint32_t mode;        // 0 when the dump has none
        std::uint32_t firstChild;  // into m_children; directories only
        std::uint32_t childCount;
        std::int64_t mtime;  // seconds since 1970; kNoTime when the entry has none
    };
    // An entry's owner and group; kNoOwnerId where the entry has none.
    struct Owner {
        std::uint32_t uid = kNoOwnerId, gid = kNoOwnerId;
        bool operator==(const Owner&) const = default;
    };

    enum Flag : std::uint8_t {
        IsDir = 0x01,
        NotReg = 0x02,     // "notreg": not a regular file (ncdu: link, device, ...)
        Excluded = 0x04,   // "excluded": another file system, a pattern, a kernel fs
        ReadError = 0x08,  // "read_error": the directory could not be read
        HasMode = 0x10,
        OtherFs = 0x20,  // excluded as "othfs": a mount point, not entered
    };

    // A file with several links: its identity, for counting it once.
    struct Link {
        std::uint64_t dev;  // its own "dev", or its nearest directory's
        std::uint64_t ino;
        std::uint64_t nlink;
    };

    static constexpr std::size_t kMaxNameBytes = 4096;
    static constexpr std::size_t kMaxRootBytes = 32768;

    // Reads the dump at path ("-": standard input). On failure returns false and sets
    // error to "FILE:LINE:COLUMN: reason" (or "FILE: reason"; standard input is named
    // so). stop, when given, is asked between reads: true stops the load (a failure).
    bool Load(const std::string& path, std::string& error, std::function<bool()> stop = {});
    bool Load(DumpInput& input, std::string& error, std::function<bool()> stop = {});
    // Reads the dump at path as Load does, but holds no entry beyond the one being
    // told: events hears of each entry as it is read, and the entry is let go after it. The dump's
    // own Root(), Child() and Find() are not for use then; At(), Name(), Flags() and LinkOf() are,
    // for the entries told. HasDiskSizes() says what was met so far.
    bool Stream(DumpInput& input, DumpEvents& events, std::string& error,
                std::function<bool()> stop = {});
    // The root's name of the dump in input, a file, read from its start alone (a later
    // read starts at the start again); nullopt with error when the dump cannot be read
    // that far or input is not a file (a pipe's root comes with the rest: load it).
    static std::optional<std::string> RootName(DumpInput& input, std::string& error);
    // When the dump in input (a file) says it was written (its metadata's "timestamp"),
    // read as RootName reads: kNoTime when it does not say; nullopt with error when it
    // cannot be read that far.
    static std::optional<std::int64_t> TimeWritten(DumpInput& input, std::string& error);
    // When this dump says it was written; kNoTime when it does not.
    [[nodiscard]] std::int64_t Written() const { return m_written; }
    // Reads the dump from fd as it comes (a pipe from a process), closing it when own;
    // errors name the input shown.
    bool Read(int fd, bool own, const std::string& shown, std::string& error,
              std::function<bool()> stop = {});

    [[nodiscard]] Index Root() const { return m_entries.empty() ? kNone : 0; }
    [[nodiscard]] std::string_view Name(Index i) const {
        return m_names.View(m_entries[i].nameOffset, m_entries[i].nameLen);
    }
    [[nodiscard]] const Entry& At(Index i) const { return m_entries[i]; }
    [[nodiscard]] Owner OwnerOf(Index i) const {
        return i < m_ownerOf.size() ? m_owners[m_ownerOf[i]] : Owner{};
    }
    [[nodiscard]] std::uint8_t Flags(Index i) const { return m_flags[i]; }
    [[nodiscard]] Index Child(Index dir, std::uint32_t k) const {
        return m_children[m_entries[dir].firstChild + k];
    }
    [[nodiscard]] std::size_t EntryCount() const { return m_entries.size(); }
    // The link identity of entry i when the dump gives one ("ino" and "nlink" above 1
    // or "hlnkc"), else null.
    [[nodiscard]] const Link* LinkOf(Index i) const {
        const auto it = m_links.find(i);
        return it == m_links.end() ? nullptr : &it->second;
    }
    // What a dump written with the files' extents ("olvo_extents") tells of a file: the
    // space their places are in, the bytes no other file shares, and each shared range
    // with its holders (kMaxExtentRanges at most).
    // With "olvo_extent_ids", what deleting the file frees of its own extents, and each
    // range's extent; with "olvo_unread", only the space the file takes (own), of which
    // nothing is known.
    struct Extents {
        std::uint64_t space;
        std::uint64_t own;
        std::uint32_t first, count;  // into the ranges
        std::uint64_t ownFrees;      // own, unless the dump tells more
        bool unread;
    };
    struct Range {
        std::uint64_t place, length;
        std::uint32_t holders;  // files holding it in the whole file system (0: not known)
        std::uint64_t extentStart, extentBytes;  // its extent (0: not known)
    };
    static constexpr std::size_t kMaxExtentRanges = 1 << 16;
    [[nodiscard]] const Extents* ExtentsOf(Index i) const {
        const auto it = m_extents.find(i);
        return it == m_extents.end() ? nullptr : &it->second;
    }
    [[nodiscard]] const Range& RangeAt(std::uint32_t k) const { return m_ranges[k]; }
    // Whether any entry has its extents.
    [[nodiscard]] bool HasExtents() const { return m_hasExtents; }
    // Whether any entry has "dsize"; whether any has a link identity.
    [[nodiscard]] bool HasDiskSizes() const { return m_hasDsize; }
    [[nodiscard]] bool HasLinks() const { return !m_links.empty(); }
    // Whether any entry has "mtime".
    [[nodiscard]] bool HasTimes() const { return m_hasTimes; }
    // Whether an entry has its owner ("uid" and "gid", as ncdu's extended mode writes).
    [[nodiscard]] bool HasOwners() const { return m_hasOwners; }
    // The directory at path: the root's name, or a path below it ("/" separated);
    // a relative path starts at the root. kNone when there is none.
    [[nodiscard]] Index Find(std::string_view path) const;
    // Bytes held for the entries, their names, the children index and the extents.
    [[nodiscard]] std::size_t MemoryBytes() const;

private:
    friend class DumpParser;
    // In chunks: a dump of millions of entries is never copied to grow.
    ChunkedVector<Entry, 12> m_entries;
    // Each entry's owner, an index into m_owners; only from the first entry that has
    // one on (a dump without owners keeps nothing).
    ChunkedVector<std::uint32_t, 12> m_ownerOf;
    std::vector<Owner> m_owners;
    std::unordered_map<std::uint64_t, std::uint32_t> m_ownerIndex;
    ChunkedVector<std::uint8_t, 16> m_flags;
    std::vector<Index> m_children;
    // Names, each whole in one chunk of 64 KiB (a root's path is at most half of
    // that): never copied to grow.
    class Names {
    public:
        static constexpr unsigned kBits = 16;
        static constexpr std::size_t kChunk = std::size_t{1} << kBits;
        static_assert(kMaxRootBytes <= kChunk && kMaxNameBytes <= kChunk);
        // Appends name (at most kChunk bytes); where it starts.
        std::uint64_t Append(std::string_view name) {
            if ((m_top & (kChunk - 1)) + name.size() > kChunk) m_top = (m_top | (kChunk - 1)) + 1;
            if ((m_top >> kBits) == m_chunks.size())
                m_chunks.push_back(std::make_unique_for_overwrite<char[]>(kChunk));
            const std::uint64_t at = m_top;
            std::memcpy(m_chunks[at >> kBits].get() + (at & (kChunk - 1)), name.data(),
                        name.size());
            m_top += name.size();
            return at;
        }
        [[nodiscard]] std::string_view View(std::uint64_t at, std::size_t len) const {
            if (len == 0) return {};
            return {m_chunks[at >> kBits].get() + (at & (kChunk - 1)), len};
        }
        // Names from at on go (their chunks stay for what follows).
        void TruncateTo(std::uint64_t at) { m_top = at; }
        [[nodiscard]] std::size_t CapacityBytes() const { return m_chunks.size() * kChunk; }

    private:
        std::vector<std::unique_ptr<char[]>> m_chunks;
        std::uint64_t m_top = 0;
    };
    Names m_names;
    std::unordered_map<Index, Link> m_links;  // few: only files with several links
    std::unordered_map<Index, Extents> m_extents;
    std::vector<Range> m_ranges;
    bool m_hasExtents = false;
    std::int64_t m_written = kNoTime;
    bool m_hasDsize = false;
    bool m_hasTimes = false;
    bool m_hasOwners = false;
    DumpEvents* m_streamEvents = nullptr;  // while Stream reads
};

// What Stream tells, in the dump's order: a directory opened (its entries follow,
// each subdirectory's entries right after it), each entry that is not a directory,
// a directory closed (the innermost open one). An entry is held only while it is told.
class DumpEvents {
public:
    virtual ~DumpEvents() = default;
    virtual void Directory(const ScanDump& dump, ScanDump::Index dir) = 0;
    virtual void File(const ScanDump& dump, ScanDump::Index entry) = 0;
    virtual void EndDirectory(const ScanDump& dump) = 0;
    // After Directory: whether what the directory holds is passed by unread (a reader
    // that can find the rest without it, as a binary dump's, then tells none of it and
    // closes the directory at once).
    [[nodiscard]] virtual bool Skipping() const { return false; }
};

}  // namespace olvo
