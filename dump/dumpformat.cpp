/*
 * Parses the JSON form of a dump into ScanDump's tables, or tells m_events of each entry as it is
 * read. Run checks the outer array and ReadTree walks the nested ones, calling ReadInfo for each
 * entry's object. ReadInfo appends the entry and leaves its device, inode and link count in
 * m_identity, which ReadTree must use before the next ReadInfo resets it. Loaded, children wait in
 * a pending list until their directory closes; streamed, Drop takes each entry off again once it
 * was told, so the tables do not grow with the tree.
 */
#include "dump/dumpformat.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace olvo {
namespace {

// The keys of an entry the reader knows, each taken once: a repeated one is refused,
// so what one entry holds stays within the bounds of one of each. What a key means
// follows from where it stands in this list.
enum Key {
    // The values run from 0 in the order of kKeyNames and kEntryKeys: a new key goes at the same
    // place in all three.
    kName,
    kAsize,
    kDsize,
    kDev,
    kIno,
    kNlink,
    kHlnkc,
    kMode,
    kNotreg,
    kReadError,
    kExcluded,
    kUid,
    kGid,
    kMtime,
    kExtents,
    kExtentIds,
    kUnread,
};
constexpr const char* kKeyNames[] = {
    "name",         "asize",           "dsize",      "dev",      "ino", "nlink", "hlnkc",
    "mode",         "notreg",          "read_error", "excluded", "uid", "gid",   "mtime",
    "olvo_extents", "olvo_extent_ids", "olvo_unread"};
constexpr KeyTable kEntryKeys({"name", "asize", "dsize", "dev", "ino", "nlink", "hlnkc", "mode",
                               "notreg", "read_error", "excluded", "uid", "gid", "mtime",
                               "olvo_extents", "olvo_extent_ids", "olvo_unread"},
                              "entry");
// Compares two places at compile time: a name added to the table before "uid", but not to the
// enum, shifts both and stops the build.
static_assert(kEntryKeys.Find("mtime") == kMtime && kEntryKeys.Find("uid") == kUid);

}  // namespace

// Once an entry's member: in the reader's loop, not a call.
[[gnu::always_inline]] inline bool DumpParser::NextMember() {
    // The closing brace is taken as well, so after false the reader stands just past the object.
    m_json.SkipSpace();
    if (m_json.Peek() == ',') {
        m_json.Get();
        return true;
    }
    if (m_json.Peek() != '}') m_json.Missing("expected ',' or '}'");
    m_json.Get();
    return false;
}

// Reads one entry's object, its '{' included, appends the entry and returns its index. Members may
// come in any order, so whatever depends on several of them is checked after the loop. Names and
// ranges are appended as they are met, the entry and its flags only at the end.
ScanDump::Index DumpParser::ReadInfo(bool isDir, bool isRoot) {
    m_json.SkipSpace();
    const JsonReader::Where start = m_json.Here();
    if (m_json.Peek() != '{') m_json.Missing("expected an entry's object");
    m_json.Get();
    // The largest index given is kNone - 2, so neither an index nor the count of entries reaches
    // kNone.
    if (m_dump.m_entries.size() >= ScanDump::kNone - 1) m_json.Fail("too many entries", start);
    ScanDump::Entry e{};
    e.mtime = kNoTime;
    // No dump can give -1, as a negative "dsize" is refused, so it marks a size that was not told,
    // apart from a told 0.
    e.dsize = -1;
    ScanDump::Owner owner;
    // Cleared for each entry, or a file without "ino" would be linked by the inode of the one
    // before.
    m_identity = Identity{};
    std::uint8_t flags = isDir ? ScanDump::IsDir : 0;
    bool named = false;
    bool hasExtents = false;
    ScanDump::Extents extents{};
    std::vector<std::uint64_t>& ids = m_ids;
    // m_ids is kept between entries for its memory; only its contents go.
    ids.clear();
    std::optional<std::uint64_t> unread;
    // Places kept for faults that show only after the loop, when the reader has moved on.
    JsonReader::Where idsAt = start;
    JsonReader::Where nameAt = start;
    std::uint32_t seen = 0;
    m_json.SkipSpace();
    // The loop reads a key before it looks for a '}', so an empty object has to be caught first.
    if (m_json.Peek() == '}') m_json.Fail("an entry without a name", start);
    for (;;) {
        const int key = m_json.ReadKey(kEntryKeys, seen);
        m_json.SkipSpace();
        const JsonReader::Where valueAt = m_json.Here();
        if (key == kName) {
            nameAt = m_json.Here();
            const std::size_t limit = isRoot ? ScanDump::kMaxRootBytes : ScanDump::kMaxNameBytes;
            // Built once, since this runs for every name. The root has a limit of its own.
            static const std::string tooLong[2] = {
                "a name longer than " + std::to_string(ScanDump::kMaxNameBytes) + " bytes",
                "a root path longer than " + std::to_string(ScanDump::kMaxRootBytes) + " bytes"};
            m_json.ReadString(&m_text, limit, tooLong[isRoot ? 1 : 0].c_str());
            e.nameOffset = m_dump.m_names.Append(m_text);
            e.nameLen = static_cast<std::uint32_t>(m_text.size());
            named = true;
        } else if (key == kAsize) {
            e.asize = m_json.ReadInteger("asize");
            if (e.asize < 0) m_json.Fail("\"asize\" is negative", valueAt);
        } else if (key == kDsize) {
            e.dsize = m_json.ReadInteger("dsize");
            if (e.dsize < 0) m_json.Fail("\"dsize\" is negative", valueAt);
            m_dump.m_hasDsize = true;
        } else if (key == kDev || key == kIno || key == kNlink) {
            const std::int64_t v = m_json.ReadInteger(kKeyNames[key]);
            if (v < 0)
                m_json.Fail("\"" + std::string(kEntryKeys.Name(key)) + "\" is negative", valueAt);
            if (key == kDev) {
                m_identity.hasDev = true;
                m_identity.dev = static_cast<std::uint64_t>(v);
            } else if (key == kIno) {
                m_identity.hasIno = true;
                m_identity.ino = static_cast<std::uint64_t>(v);
            } else {
                m_identity.nlink = static_cast<std::uint64_t>(v);
            }
        } else if (key == kHlnkc) {
            m_identity.hlnkc = m_json.ReadBool();
        } else if (key == kMode) {
            const std::int64_t mode = m_json.ReadInteger("mode");
            if (mode < 0 || mode > 0xFFFFFFFF) m_json.Fail("\"mode\" is out of range", valueAt);
            e.mode = static_cast<std::uint32_t>(mode);
            // Tells a "mode" of 0 from none given.
            flags |= ScanDump::HasMode;
        } else if (key == kNotreg) {
            if (m_json.ReadBool()) flags |= ScanDump::NotReg;
        } else if (key == kReadError) {
            if (m_json.ReadBool()) flags |= ScanDump::ReadError;
        } else if (key == kMtime) {
            // Read as ncdu and gdu write it, whole seconds; any other value is passed by
            // and the entry's time stays unknown.
            const int c = m_json.Peek();
            if (c == '-' || (c >= '0' && c <= '9')) {
                bool whole = true;
                const std::int64_t t = m_json.ReadInteger("mtime", &whole);
                if (whole) {
                    // Set only for a whole number, so kNoTime stays for a fraction, and m_hasTimes
                    // says that at least one time was read.
                    e.mtime = t;
                    m_dump.m_hasTimes = true;
                }
            } else {
                m_json.SkipValue();
            }
        } else if (key == kUid || key == kGid) {
            // 32 bits, as the system keeps them; the largest is no id ((uid_t)-1).
            const std::int64_t id = m_json.ReadInteger(kKeyNames[key]);
            if (id < 0 || id > 0xFFFFFFFF)
                m_json.Fail("\"" + std::string(kEntryKeys.Name(key)) + "\" is out of range",
                            valueAt);
            (key == kUid ? owner.uid : owner.gid) = static_cast<std::uint32_t>(id);
        } else if (key == kExtents) {
            ReadExtents(extents);
            hasExtents = true;
        } else if (key == kExtentIds) {
            ReadExtentIds(ids);
            idsAt = valueAt;
        } else if (key == kUnread) {
            const std::int64_t v = m_json.ReadInteger("olvo_unread");
            if (v < 0) m_json.Fail("\"olvo_unread\" is negative", valueAt);
            unread = static_cast<std::uint64_t>(v);
        } else if (key == kExcluded) {
            // A string naming why ("othfs", "pattern", "kernfs", ...); older dumps wrote true.
            if (m_json.Peek() == '"') {
                m_json.ReadString(&m_why, 16);  // a longer reason is none we know
                // Any string excludes the entry, whatever it says; only "othfs" adds OtherFs.
                flags |= ScanDump::Excluded;
                if (m_why == "othfs") flags |= ScanDump::OtherFs;
            } else if (m_json.ReadBool()) {
                flags |= ScanDump::Excluded;
            }
        } else {
            m_json.SkipValue();  // the unknown
        }
        if (!NextMember()) break;
    }
    if (!named) m_json.Fail("an entry without a name", start);
    // Looks at the stored bytes, and blames the place of the name's value rather than the end of
    // the object.
    if (const std::string_view fault =
            NameFault(m_dump.m_names.View(e.nameOffset, e.nameLen), isRoot);
        !fault.empty())
        m_json.Fail(std::string(fault), nameAt);
    if (hasExtents) {
        // Without ids, the file's own extents are taken to free just their own size.
        extents.ownFrees = extents.own;
        // An empty list counts as none given. Two ranges need 1 + 2 * 2 = 5 numbers: ids[0] is
        // what the own extents free, at least own; ids[1] and ids[2] go to the first range, ids[3]
        // and ids[4] to the second.
        if (!ids.empty()) {
            // What frees the file's own extents, then each range's extent.
            if (ids.size() != 1 + 2 * std::size_t{extents.count} || ids[0] < extents.own)
                m_json.Fail("\"olvo_extent_ids\" does not go with \"olvo_extents\"", idsAt);
            extents.ownFrees = ids[0];
            for (std::uint32_t k = 0; k < extents.count; ++k) {
                ScanDump::Range& r = m_dump.m_ranges[extents.first + k];
                r.extentStart = ids[1 + 2 * k];
                r.extentBytes = ids[2 + 2 * k];
            }
        }
    } else if (!ids.empty()) {
        m_json.Fail("\"olvo_extent_ids\" without \"olvo_extents\"", idsAt);
    }
    // Done after the loop, so it wins whichever of the keys came first in the object.
    if (unread) {
        // Nothing is known of what it shares: that wins over any extents told.
        extents = ScanDump::Extents{0, *unread, 0, 0, *unread, true};
        hasExtents = true;
    }
    // Taken before the pushes below: entries and flags grow together, and one index serves both.
    const auto index = static_cast<ScanDump::Index>(m_dump.m_entries.size());
    if (hasExtents) {
        m_dump.m_extents.emplace(index, extents);
        m_dump.m_hasExtents = true;
    }
    m_dump.m_entries.push_back(e);
    m_dump.m_flags.push_back(flags);
    // An entry that names neither uid nor gid gets no owner, so m_ownerOf may be shorter than the
    // entries; Drop allows for that.
    if (owner != ScanDump::Owner{}) AddOwner(index, owner);
    return index;
}

// Takes two sizes, then triples appended to m_ranges, where first and count mark this entry's run.
// [8192, 4096, 100, 4096, 2] gives space 8192, own 4096 and one range of 4096 at place 100 with 2
// holders.
void DumpParser::ReadExtents(ScanDump::Extents& out) {
    // [SPACE, OWN, PLACE, LENGTH, HOLDERS, ...]
    const auto number = [this](const char* what) {
        // Taken before the number is read, so that a negative one is blamed where it starts.
        const JsonReader::Where at = m_json.Here();
        const std::int64_t v = m_json.ReadInteger(what);
        if (v < 0) m_json.Fail("\"olvo_extents\" holds a negative number", at);
        return static_cast<std::uint64_t>(v);
    };
    m_json.Expect('[', "'[' for \"olvo_extents\"");
    out.space = number("olvo_extents");
    m_json.Expect(',', "','");
    out.own = number("olvo_extents");
    out.first = static_cast<std::uint32_t>(m_dump.m_ranges.size());
    out.count = 0;
    for (;;) {
        m_json.SkipSpace();
        if (m_json.Peek() != ',') break;
        m_json.Get();
        // Asked before a further triple is read: exactly kMaxExtentRanges of them still pass.
        if (out.count == ScanDump::kMaxExtentRanges)
            m_json.Fail("more than " + std::to_string(ScanDump::kMaxExtentRanges) +
                            " shared ranges in one \"olvo_extents\"",
                        m_json.Here());
        const std::uint64_t place = number("olvo_extents");
        m_json.Expect(',', "','");
        const std::uint64_t length = number("olvo_extents");
        m_json.Expect(',', "','");
        const std::uint64_t holders = number("olvo_extents");
        // Holders stop at the largest 32-bit number: 5000000000 is kept as 4294967295, where a
        // plain cast would leave 705032704. The last two fields stay 0 unless ReadInfo fills them
        // from the ids.
        m_dump.m_ranges.push_back(ScanDump::Range{
            place, length, static_cast<std::uint32_t>(std::min<std::uint64_t>(holders, UINT32_MAX)),
            0, 0});
        ++out.count;
    }
    m_json.Expect(']', "']'");
}

void DumpParser::ReadExtentIds(std::vector<std::uint64_t>& out) {
    // [OWNFREES, START, BYTES, ...]
    m_json.Expect('[', "'[' for \"olvo_extent_ids\"");
    for (;;) {
        m_json.SkipSpace();
        // The first number has no comma before it, so an empty list ends at ']' and a begun one at
        // anything but a comma; Expect then judges what ended it.
        if (out.empty() ? m_json.Peek() == ']' : m_json.Peek() != ',') break;
        if (!out.empty()) m_json.Get();
        // Only bounds the memory a list can take; ReadInfo checks the exact count against the
        // ranges.
        if (out.size() > 1 + 2 * ScanDump::kMaxExtentRanges)
            m_json.Fail("too many numbers in \"olvo_extent_ids\"", m_json.Here());
        const JsonReader::Where at = m_json.Here();
        const std::int64_t v = m_json.ReadInteger("olvo_extent_ids");
        if (v < 0) m_json.Fail("\"olvo_extent_ids\" holds a negative number", at);
        out.push_back(static_cast<std::uint64_t>(v));
    }
    m_json.Expect(']', "']'");
}

// Must follow the ReadInfo of the same entry, whose m_identity it reads; dev is the open
// directory's device, used when the entry names none.
void DumpParser::KeepLink(ScanDump::Index index, std::uint64_t dev) {
    const Identity& id = m_identity;
    // Without an inode number there is nothing to match names by; with one, either a link count of
    // 2 or more or "hlnkc" makes it a hard link.
    if (!id.hasIno || (id.nlink < 2 && !id.hlnkc)) return;
    // An entry with "hlnkc" but no link count, or a count of 1, is kept with 2, the fewest names a
    // hard link can have.
    m_dump.m_links[index] =
        ScanDump::Link{id.hasDev ? id.dev : dev, id.ino, std::max<std::uint64_t>(id.nlink, 2)};
}

// Gives the place in m_owners of the owner known by key, adding it when the key is new, and
// remembers both as the last used.
std::uint32_t DumpParser::NewOwner(std::uint64_t key, const ScanDump::Owner& owner) {
    ScanDump& d = m_dump;
    // Has to come before the size is taken below: the first real owner then gets index 1, and 0
    // stays free to mean none.
    if (d.m_owners.empty()) d.m_owners.push_back(ScanDump::Owner{});  // index 0: none
    const auto [it, added] =
        d.m_ownerIndex.try_emplace(key, static_cast<std::uint32_t>(d.m_owners.size()));
    if (added) d.m_owners.push_back(owner);
    m_lastOwnerKey = key;
    m_lastOwner = it->second;
    return it->second;
}

// Undoes ReadInfo for the entry added last, and for no other: it cuts the ends off the tables. The
// owners themselves stay, so their indexes hold for the whole dump.
void DumpParser::Drop(ScanDump::Index index) {
    if (const auto it =
            m_dump.m_extents.empty() ? m_dump.m_extents.end() : m_dump.m_extents.find(index);
        it != m_dump.m_extents.end()) {
        m_dump.m_ranges.resize(it->second.first);
        // The next entry streamed gets the same index again, and emplace would keep the old
        // extents if they were still here.
        m_dump.m_extents.erase(it);
    }
    // Before pop_back, as the name's offset is read from the entry.
    m_dump.m_names.TruncateTo(m_dump.m_entries[index].nameOffset);
    m_dump.m_entries.pop_back();
    m_dump.m_flags.pop_back();
    if (m_dump.m_ownerOf.size() > index) m_dump.m_ownerOf.pop_back();
    // Likewise for the index used again: a link left behind would pass to the next entry.
    if (!m_dump.m_links.empty()) m_dump.m_links.erase(index);
}

// Moves the end of pending, from on, to the children index as one run. With pending 1, 2, 5, 6 and
// from 2, the directory gets 5 and 6, and 1 and 2 stay for the directories around it. It relies on
// directories closing innermost first.
void DumpParser::GiveChildren(ScanDump::Index dir, std::size_t from,
                              std::vector<ScanDump::Index>& pending) {
    ScanDump::Entry& e = m_dump.m_entries[dir];
    e.firstChild = static_cast<std::uint32_t>(m_dump.m_children.size());
    e.childCount = static_cast<std::uint32_t>(pending.size() - from);
    m_dump.m_children.insert(m_dump.m_children.end(),
                             pending.begin() + static_cast<std::ptrdiff_t>(from), pending.end());
    pending.resize(from);
}

// Reads the root directory's array with all below it, and returns once its ']' is taken. Each turn
// handles one ',' with the entry after it, or one ']'.
void DumpParser::ReadTree() {
    // An explicit stack of open directories (loaded; streamed, only their count); the
    // children of each gather in `pending` and move to the children index, all
    // together, when the directory closes.
    struct Open {
        ScanDump::Index dir;
        std::uint32_t pendingStart;  // entries are fewer than kNone
    };
    std::vector<Open> open;
    std::size_t depth = 0;
    std::vector<ScanDump::Index> pending;
    // The open directories' devices, each its own "dev" or its parent's: a run of
    // levels with one device is one record, from the depth where it starts.
    struct DevFrom {
        std::size_t depth;
        std::uint64_t dev;
    };
    std::vector<DevFrom> devs;
    // Streamed, a directory's entry goes once it is told: a deep dump holds nothing
    // of its open directories but their count and their devices' runs.
    const auto opened = [&](ScanDump::Index d, std::uint64_t dev) {
        ++depth;
        // Devices 5, 5, 7 at depths 1, 2, 3 leave the records {1, 5} and {3, 7}. The root always
        // adds the first, so devs is never empty while a directory is open.
        if (devs.empty() || devs.back().dev != dev) devs.push_back({depth, dev});
        if (m_events == nullptr) {
            open.push_back({d, static_cast<std::uint32_t>(pending.size())});
            return;
        }
        // A directory is told before anything in it, and its entry is gone by the time its
        // children are read.
        m_events->Directory(m_dump, d);
        Drop(d);
    };
    m_json.Expect('[', "the root directory");
    const ScanDump::Index root = ReadInfo(true, true);
    opened(root, m_identity.dev);
    while (depth > 0) {
        m_json.SkipSpace();
        const int c = m_json.Peek();
        if (c == ',') {
            m_json.Get();
            m_json.SkipSpace();
            if (m_json.Peek() == '[') {
                m_json.Get();
                const ScanDump::Index d = ReadInfo(true, false);
                // Before opened, which takes pending's size as the start of the new directory's
                // children: d itself must stay below it, among its parent's.
                if (m_events == nullptr) pending.push_back(d);
                // devs.back() is still the parent's device here, as opened adds the new record
                // only after its arguments are worked out.
                opened(d, m_identity.hasDev ? m_identity.dev : devs.back().dev);
            } else if (m_json.Peek() == '{') {
                const ScanDump::Index f = ReadInfo(false, false);
                // Before the event, so that the link is in the dump when File is called.
                KeepLink(f, devs.back().dev);
                if (m_events == nullptr) {
                    pending.push_back(f);
                } else {
                    m_events->File(m_dump, f);
                    Drop(f);
                }
            } else {
                m_json.Missing("expected an entry: '{' or '['");
            }
        } else if (c == ']') {
            m_json.Get();
            // Compared before depth goes down: the record ends with the directory where it began.
            // With {1, 5} and {3, 7}, closing depth 3 brings back device 5, and closing depth 2
            // removes nothing.
            if (devs.back().depth == depth) devs.pop_back();
            --depth;
            if (m_events != nullptr) {
                // Names no entry, since the directory's own was dropped when it opened; events
                // come nested, so this one ends the directory opened last.
                m_events->EndDirectory(m_dump);
                continue;
            }
            // pending now ends with exactly this directory's children: those of the directories
            // inside it were moved when they closed.
            GiveChildren(open.back().dir, open.back().pendingStart, pending);
            open.pop_back();
        } else {
            m_json.Fail(c < 0 ? "the dump ends inside a directory" : "expected ',' or ']'",
                        m_json.Here());
        }
    }
}

void DumpParser::ReadMetadata() {
    // An object whose "timestamp" says when the dump was written (seconds since 1970);
    // anything else, and any other value, is passed by: it is only told of.
    static constexpr KeyTable kMetaKeys({"timestamp"}, "metadata");
    m_json.SkipSpace();
    // Metadata that is no object is still passed by as one value, so the tree after it can be
    // read.
    if (m_json.Peek() != '{') {
        m_json.SkipValue();
        return;
    }
    m_json.Get();
    m_json.SkipSpace();
    if (m_json.Peek() == '}') {
        m_json.Get();
        return;
    }
    for (;;) {
        std::uint32_t seen = 0;  // a key given twice is taken as its last
        const int key = m_json.ReadKey(kMetaKeys, seen);
        m_json.SkipSpace();
        const int c = m_json.Peek();
        // 0 is the place of "timestamp", the table's only key.
        if (key == 0 && (c == '-' || (c >= '0' && c <= '9'))) {
            bool whole = true;
            const std::int64_t t = m_json.ReadInteger("timestamp", &whole);
            // A later "timestamp" with a fraction also clears the time an earlier one set.
            m_dump.m_written = whole ? t : kNoTime;
        } else {
            m_json.SkipValue();
        }
        if (!NextMember()) return;
    }
}

// Takes the whole input, of the shape [1, MINOR, METADATA, ROOT]. The parts are read strictly in
// that order, and the first fault ends the reading.
void DumpParser::Run() {
    // Asked first, so that an empty input gets its own message and not that of a missing '['.
    if (m_json.Peek() < 0) m_json.Fail("an empty file, not a dump", m_json.Here());
    m_json.Expect('[', "'[': the start of a dump");
    m_json.SkipSpace();
    const JsonReader::Where majorAt = m_json.Here();
    const std::int64_t major = m_json.ReadInteger("major version");
    if (major != 1) m_json.Fail("major version " + std::to_string(major) + " is not 1", majorAt);
    m_json.Expect(',', "','");
    // The number is dropped, but it must be there and be an integer for the reader to reach the
    // metadata.
    m_json.ReadInteger("minor version");  // any: later minor versions only add
    m_json.Expect(',', "','");
    ReadMetadata();
    m_json.Expect(',', "','");
    ReadTree();
    m_json.Expect(']', "']': the end of the dump");
    m_json.SkipSpace();
    // Only white space may follow the closing bracket; a second dump appended to the first is
    // refused.
    if (m_json.Peek() >= 0) m_json.Fail("more after the end of the dump", m_json.Here());
}

}  // namespace olvo
