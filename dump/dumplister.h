#pragma once
// DumpLister: lists the directories of a scan dump, so that the walker and every rule
// work on a tree scanned elsewhere exactly as on a disk.
//
// Paths are those of the dump: its root's name and the names below it. Attribute words
// follow docs/DESIGN.md's mapping of POSIX entries: a directory is 0x10; the "mode", when
// the dump has it, gives the type (a symbolic link is a reparse point, a FIFO, socket
// or device a system entry) and the owner-write bit (read-only); without "mode", an
// entry marked "notreg" is taken for a symbolic link (never counted, never entered);
// a leading dot is hidden; an "excluded" entry (another file system, a pattern, a
// kernel file system) is like a mount point: shown nowhere, never entered. A directory
// marked "read_error" is a directory that could not be read. Sizes are "asize"
// (apparent sizes, as our scans count them), 0 when missing.
//
// Read-only over a shared dump: any number of listers may list it at once.
#include <memory>
#include <string>
#include <string_view>

#include "dump/scandump.h"
#include "platform/dirlister.h"

namespace olvo {

inline constexpr const char* kDumpReadError = "it could not be read when the dump was made";

class DumpLister final : public IDirLister {
public:
    explicit DumpLister(std::shared_ptr<const ScanDump> dump);

    // With metadata, as a disk's lister gives it when asked: blocks from "dsize" (an
    // entry without it has 0, as ncdu leaves out zeros; -1 when the dump has none at
    // all), and device, inode (as the entry's id) and link count for files with
    // several links.
    void SetExtended(bool on) { m_extended = on; }
    [[nodiscard]] const ScanDump& Dump() const { return *m_dump; }

    void List(std::string_view path, Listing& out) override;
    void ListChild(std::string_view path, const ChildRef& child, Listing& out) override;

    // The attribute word of entry i, as docs/DESIGN.md maps a POSIX entry.
    [[nodiscard]] static std::uint32_t AttrOf(const ScanDump& dump, ScanDump::Index i);
    // Where a walk of the dump whose root is named root starts for base: base itself
    // when it lies below the root, else the root (without a trailing separator).
    [[nodiscard]] static std::string BaseIn(std::string_view root, const std::string& base);
    // The metadata of entry i, as an extended listing gives it.
    [[nodiscard]] static EntryMeta MetaOf(const ScanDump& dump, ScanDump::Index i);
    // Notes the file i, added last to out, when it needs one (platform/dirlister.h).
    static void NoteIfWorth(const ScanDump& dump, ScanDump::Index i, Listing& out);

private:
    void ListAt(ScanDump::Index dir, Listing& out);
    std::shared_ptr<const ScanDump> m_dump;
    std::shared_ptr<const DirToken> m_token;  // every listing's
    bool m_extended = false;
    std::vector<FileExtent> m_fileExtents;
};

}  // namespace olvo
