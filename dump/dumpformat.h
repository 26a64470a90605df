#pragma once
// DumpParser: the scan-dump format that ncdu and gdu write, read over a JsonReader into a
// ScanDump. It knows what the text means: the header ([1, minor, {metadata}, tree]),
// major version 1 with any minor version, the tree as nested arrays (a directory's
// entry first, then its children), which keys of an entry mean what ("name", "asize",
// "dsize", "ino" with "nlink" or "hlnkc" for a file of several links, "dev" inherited
// from the nearest directory that has one, "excluded" as a string or an old true,
// "read_error", "notreg", "mode", "mtime"), and what an entry may not be (nameless, a
// name empty, with a NUL or a "/", "." or ".."; sizes negative). gdu writes times it
// has not got as fractions and huge numbers: "mtime" is lenient, the entry's time is
// then unknown. Unknown keys are read past. The tree is read without recursion: an
// explicit stack of the open directories, each directory's children gathered and put
// in the children index when it closes.
//
// Failures are thrown: JsonReader::Failure with its place, and whatever the bytes throw.
#include <string>
#include <string_view>
#include <vector>

#include "dump/jsonreader.h"
#include "dump/scandump.h"

namespace olvo {

class DumpBytes;

class DumpParser {
public:
    // events: each entry is told as it is read and let go after it (ScanDump::Stream),
    // and no children index is built.
    DumpParser(ScanDump& dump, JsonBytes& bytes, DumpEvents* events = nullptr)
        : m_dump(dump), m_json(bytes, "the dump"), m_events(events) {}

    void Run();
    // The same for ncdu's binary dumps (dump/binarydump.h), from bytes whose signature
    // says so. Failures are thrown as BinaryFailure.
    void RunBinary(DumpBytes& bytes);

private:
    // Reads an entry's object, appends the entry; returns its index.
    ScanDump::Index ReadInfo(bool isDir, bool isRoot);
    // What ReadInfo read of an entry's identity, for the tree to place.
    struct Identity {
        bool hasDev = false, hasIno = false, hlnkc = false;
        std::uint64_t dev = 0, ino = 0, nlink = 0;
    } m_identity;
    // Records entry index's link, if it has one; dev is its directory's.
    void KeepLink(ScanDump::Index index, std::uint64_t dev);
    // Reads "olvo_extents"' value: its ranges join the dump's, out says where.
    void ReadExtents(ScanDump::Extents& out);
    // After an object's member: true past a ',' (another follows), false past its '}'.
    bool NextMember();
    // Reads the dump's metadata: when it was written, where it says.
    void ReadMetadata();
    // Reads "olvo_extent_ids"' value into out.
    void ReadExtentIds(std::vector<std::uint64_t>& out);
    std::vector<std::uint64_t> m_ids;  // an entry's "olvo_extent_ids", while it is read
    void ReadTree();
    // Streaming: lets go of the last entry, told and done with.
    void Drop(ScanDump::Index index);
    // What is wrong with an entry's name ("" when nothing): empty, with a NUL, or but for
    // the root's, "." or ".." or holding a "/". Asked of every entry: no string made.
    static std::string_view NameFault(std::string_view name, bool isRoot) {
        if (name.empty()) return "an empty name";
        if (name.find('\0') != std::string_view::npos) return "a name that holds a NUL";
        if (isRoot) return {};
        if (name == ".") return "the name \".\"";
        if (name == "..") return "the name \"..\"";
        if (name.find('/') != std::string_view::npos) return "a name that holds \"/\"";
        return {};
    }
    // The children gathered in pending from from on become dir's, in the children index.
    void GiveChildren(ScanDump::Index dir, std::size_t from, std::vector<ScanDump::Index>& pending);
    // Appends a binary dump's item (dump/binarydump.cpp), ref its place; its index.
    ScanDump::Index AddItem(const void* item, bool isRoot, std::uint64_t ref);
    // Keeps the owner of the entry just added (not none). A dump's entries mostly have
    // the owner of the entry before: that one is known here.
    void AddOwner(ScanDump::Index index, const ScanDump::Owner& owner) {
        ScanDump& d = m_dump;
        const std::uint64_t key = std::uint64_t{owner.uid} << 32 | owner.gid;
        const std::uint32_t at =
            !d.m_owners.empty() && key == m_lastOwnerKey ? m_lastOwner : NewOwner(key, owner);
        while (d.m_ownerOf.size() < index) d.m_ownerOf.push_back(0);  // those before: none
        d.m_ownerOf.push_back(at);
        d.m_hasOwners = true;
    }
    // The index of an owner not met just before, added to the dump's table when new.
    std::uint32_t NewOwner(std::uint64_t key, const ScanDump::Owner& owner);

    ScanDump& m_dump;
    JsonReader m_json;
    DumpEvents* m_events;
    std::string m_text;
    std::string m_why;                 // an "excluded" reason
    std::uint64_t m_lastOwnerKey = 0;  // the owner added last (uid << 32 | gid), its index
    std::uint32_t m_lastOwner = 0;
};

}  // namespace olvo
