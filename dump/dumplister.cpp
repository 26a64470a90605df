#include "dump/dumplister.h"

#include "engine/rowtext.h"

namespace olvo {
namespace {

// What marks a listing as one of a dump's: a child's index in the dump travels as its
// identity, so one token serves every listing.
class DumpToken final : public DirToken {};

// Entry i's blocks of 512 bytes: ncdu leaves out a dsize of 0; a dump without any dsize
// cannot tell them (-1).
std::int64_t BlocksOf(const ScanDump& dump, ScanDump::Index i) {
    const std::int64_t dsize = dump.At(i).dsize >= 0 ? dump.At(i).dsize
                               : dump.HasDiskSizes() ? 0
                                                     : -1;
    return dsize < 0 ? -1 : dsize / 512 + (dsize % 512 != 0 ? 1 : 0);
}

}  // namespace

DumpLister::DumpLister(std::shared_ptr<const ScanDump> dump)
    : m_dump(std::move(dump)), m_token(std::make_shared<const DumpToken>()) {}

std::uint32_t DumpLister::AttrOf(const ScanDump& dump, ScanDump::Index i) {
    const std::uint8_t flags = dump.Flags(i);
    const ScanDump::Entry& e = dump.At(i);
    std::uint32_t a;
    if (flags & ScanDump::Excluded) {
        // A mount point (written as an entry, not as a directory's list) is a directory
        // not entered; anything else left out is passed by.
        a = (flags & ScanDump::OtherFs) ? attr::Directory | attr::ReparsePoint : attr::ReparsePoint;
    } else if (flags & ScanDump::IsDir) {
        a = attr::Directory;
    } else if (flags & ScanDump::HasMode) {
        a = posixmode::IsReg(e.mode)    ? attr::Archive
            : posixmode::IsLink(e.mode) ? attr::ReparsePoint
            : posixmode::IsDir(e.mode)  ? attr::ReparsePoint  // listed, never entered
                                        : attr::System;
    } else {
        a = (flags & ScanDump::NotReg) ? attr::ReparsePoint : attr::Archive;
    }
    if ((flags & ScanDump::HasMode) && (e.mode & posixmode::OwnerWrite) == 0 &&
        !(a & attr::ReparsePoint))
        a |= attr::ReadOnly;
    if (dump.Name(i).starts_with('.')) a |= attr::Hidden;
    return a;
}

std::string DumpLister::BaseIn(std::string_view root, const std::string& base) {
    while (root.size() > 1 && IsPathSeparator(root.back())) root.remove_suffix(1);
    if (base.starts_with(root) && base.size() > root.size() &&
        (IsPathSeparator(root.back()) || IsPathSeparator(base[root.size()])))
        return base;
    return std::string(root);
}

EntryMeta DumpLister::MetaOf(const ScanDump& dump, ScanDump::Index i) {
    const ScanDump::Entry& e = dump.At(i);
    const ScanDump::Link* link = dump.LinkOf(i);
    EntryMeta meta;
    meta.size = e.asize;
    meta.blocks = BlocksOf(dump, i);
    meta.nlink = link != nullptr ? link->nlink : 1;
    meta.dev = link != nullptr ? link->dev : 0;
    meta.mode = e.mode;
    const ScanDump::Owner owner = dump.OwnerOf(i);
    meta.uid = owner.uid;
    meta.gid = owner.gid;
    return meta;
}

void DumpLister::NoteIfWorth(const ScanDump& dump, ScanDump::Index i, Listing& out) {
    const ScanDump::Entry& e = dump.At(i);
    const ScanDump::Link* link = dump.LinkOf(i);
    const std::uint64_t nlink = link != nullptr ? link->nlink : 1;
    const std::int64_t blocks = BlocksOf(dump, i);  // only a dump with dsize tells them
    if (Noteworthy(e.asize, blocks, nlink)) [[unlikely]]
        out.NoteLast(link != nullptr ? link->dev : 0, link != nullptr ? link->ino : i, nlink,
                     blocks);
}

void DumpLister::ListAt(ScanDump::Index dir, Listing& out) {
    const ScanDump& d = *m_dump;
    if (d.Flags(dir) & ScanDump::ReadError) out.SetError(kDumpReadError);
    // No "." and "..": the walker passes them by, and a dump has nothing to tell of them.
    const ScanDump::Entry& e = d.At(dir);
    for (std::uint32_t k = 0; k < e.childCount; ++k) {
        const ScanDump::Index c = d.Child(dir, k);
        const std::uint32_t a = AttrOf(d, c);
        const ScanDump::Entry& ce = d.At(c);
        const ScanDump::Link* link = m_extended ? d.LinkOf(c) : nullptr;
        // A subdirectory's id is its index in the dump (ListChild finds it so); a
        // file's is its inode, where the dump has one.
        const ScanDump::Owner owner = d.OwnerOf(c);
        out.Add(d.Name(c), a, (a & attr::Archive) ? ce.asize : 0, link != nullptr ? link->ino : c,
                ce.mtime, owner.uid, owner.gid);
        if (m_extended)
            out.AddMeta(MetaOf(d, c));
        else if (a & attr::Archive)
            NoteIfWorth(d, c, out);
        if (const ScanDump::Extents* x = d.HasExtents() ? d.ExtentsOf(c) : nullptr) {
            // What no other file shares as one extent the file alone holds (of what
            // deleting it frees of them), then each shared range.
            FileExtent own{0, x->own, false, true, false};
            if (x->unread) {
                own.unread = true;
                own.placed = false;
            } else if (x->ownFrees != x->own) {
                own.extentStart = 1;  // one extent, told apart from no other of the file
                own.extentBytes = x->ownFrees;
            }
            m_fileExtents.assign(1, own);
            for (std::uint32_t k = 0; k < x->count; ++k) {
                const ScanDump::Range& r = d.RangeAt(x->first + k);
                FileExtent shared{r.place, r.length, true, true, false};
                shared.holders = r.holders;
                shared.extentStart = r.extentStart;
                shared.extentBytes = r.extentBytes;
                m_fileExtents.push_back(shared);
            }
            out.SetExtentSpace(x->space);
            out.AddExtents(m_fileExtents);
        }
    }
    out.SetToken(m_token);
}

void DumpLister::List(std::string_view path, Listing& out) {
    out.Clear();
    const ScanDump::Index dir = m_dump->Find(path);
    if (dir == ScanDump::kNone || !(m_dump->Flags(dir) & ScanDump::IsDir)) {
        out.SetError("No such directory in the dump");
        return;
    }
    ListAt(dir, out);
}

void DumpLister::ListChild(std::string_view path, const ChildRef& child, Listing& out) {
    // The child's index in the dump travels as its identity.
    if (!std::dynamic_pointer_cast<const DumpToken>(child.parent) ||
        child.id >= m_dump->EntryCount()) {
        List(path, out);
        return;
    }
    out.Clear();
    ListAt(static_cast<ScanDump::Index>(child.id), out);
}

}  // namespace olvo
