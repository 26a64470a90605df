#include "dump/dumpwriter.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "dump/binarydump.h"
#include "dump/cbor.h"
#include "engine/fileidentity.h"
#include "engine/sharedspace.h"
#include "platform/errortext.h"
#include "platform/outputfile.h"

namespace olvo {
namespace {

// Where the dump goes: a file (put in place only when complete), standard output, or
// a gzip stream into either, made here so that every byte goes through the OutputFile.
class Sink {
public:
    Sink() = default;
    ~Sink() {
        if (m_zInit) deflateEnd(&m_z);
    }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    // stop is asked while the output waits (a FIFO's reader, a full pipe).
    bool Open(const std::string& path, std::string& error, std::function<bool()> stop) {
        if (!m_file.Open(path, error, std::move(stop))) return false;
        if (path != "-" && path.ends_with(".gz")) {
            m_out = std::make_unique_for_overwrite<char[]>(kOut);
            if (deflateInit2(&m_z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
                error = path + ": " + ErrorText(ENOMEM);
                m_file.Discard();
                return false;
            }
            m_zInit = true;
        }
        return true;
    }
    void Write(const std::string& s) {
        if (!m_ok || s.empty()) return;
        if (m_zInit)
            Deflate(s.data(), s.size(), Z_NO_FLUSH);
        else
            Put(s.data(), s.size());
    }
    // Ends the output: with commit, puts it in place; without, leaves the name as it
    // was. False, with error, when anything could not be written.
    bool Close(bool commit, std::string& error) {
        if (m_zInit) {
            if (m_ok && commit) Deflate(nullptr, 0, Z_FINISH);
            deflateEnd(&m_z);
            m_zInit = false;
        }
        if (!m_ok || !commit) {
            m_file.Discard();
            if (!m_ok) error = ErrorText(m_errno);
            return m_ok;
        }
        return m_file.Commit(error);
    }
    [[nodiscard]] bool Ok() const { return m_ok; }
    // Whether the output failed because stop said so.
    [[nodiscard]] bool Cancelled() const { return m_file.Cancelled(); }

private:
    static constexpr std::size_t kOut = 1 << 16;

    void Put(const char* data, std::size_t size) {
        m_ok = m_file.Write(data, size);
        if (!m_ok) m_errno = errno;
    }
    void Deflate(const char* data, std::size_t size, int flush) {
        m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        m_z.avail_in = static_cast<uInt>(size);  // a flush of the buffer: well below 4 GiB
        for (;;) {
            m_z.next_out = reinterpret_cast<Bytef*>(m_out.get());
            m_z.avail_out = static_cast<uInt>(kOut);
            const int r = deflate(&m_z, flush);
            if (r == Z_STREAM_ERROR) {
                m_ok = false;
                m_errno = EIO;
                return;
            }
            Put(m_out.get(), kOut - m_z.avail_out);
            if (!m_ok) return;
            if (flush == Z_FINISH ? r == Z_STREAM_END : m_z.avail_out != 0) return;
        }
    }

    OutputFile m_file;
    z_stream m_z{};
    bool m_zInit = false;
    std::unique_ptr<char[]> m_out;
    bool m_ok = true;
    int m_errno = 0;
};

void AppendNumber(std::string& out, const char* key, std::int64_t v) {
    out += ",\"";
    out += key;
    out += "\":";
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

// A name as a JSON string of its bytes: '"', '\' and control characters escaped as
// JSON requires, every other byte as it is (ncdu writes names that are not UTF-8 so).
void AppendName(std::string& out, std::string_view name) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "{\"name\":\"";
    std::size_t start = 0;  // of the bytes that need no escape, not yet appended
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c != '"' && c != '\\' && c >= 0x20 && c != 0x7F) continue;
        out.append(name.substr(start, i - start));
        start = i + 1;
        if (c >= 0x20 && c != 0x7F) {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    out.append(name.substr(start));
    out.push_back('"');
}

void AppendInfo(std::string& out, std::string_view name, std::uint32_t attr, std::uint64_t ino,
                const EntryMeta& m, bool root, bool readError) {
    AppendName(out, name);
    if ((attr & attr::Directory) && (attr & attr::ReparsePoint)) {
        out += ",\"excluded\":\"othfs\"";  // a mount point: not entered
    } else {
        AppendNumber(out, "asize", m.size);
        AppendNumber(out, "dsize", m.blocks * 512);
    }
    if (root) AppendNumber(out, "dev", static_cast<std::int64_t>(m.dev));
    if (!posixmode::IsDir(m.mode) && m.nlink > 1) {
        AppendNumber(out, "ino", static_cast<std::int64_t>(ino));
        AppendNumber(out, "nlink", static_cast<std::int64_t>(m.nlink));
        out += ",\"hlnkc\":true";
    }
    AppendNumber(out, "uid", m.uid);
    AppendNumber(out, "gid", m.gid);
    AppendNumber(out, "mode", m.mode);
    // ncdu reads mtime as unsigned: a time before 1970 is written as 1970.
    AppendNumber(out, "mtime", std::max<std::int64_t>(m.mtime, 0));
    if (!posixmode::IsReg(m.mode) && !posixmode::IsDir(m.mode)) out += ",\"notreg\":true";
    if (readError) out += ",\"read_error\":true";
    out.push_back('}');
}

// A regular file's extents, when the listing read them, as keys ncdu and gdu pass by:
// "olvo_extents":[SPACE,OWN,PLACE,LENGTH,HOLDERS,...]: the space its places are in, the
// bytes no other file shares, and each shared range with the files that hold it in the
// whole file system (0: not known). Where the file system named the extent each part
// lies in, "olvo_extent_ids":[OWNFREES,START,BYTES,...] follows: what deleting the file
// frees of its own extents, and for each shared range its extent's start and bytes (0,
// 0: not known). A file whose extents could not be read is "olvo_unread":BYTES, the
// space it takes. Written inside the entry's object, whose closing brace it moves.
void AppendExtents(std::string& out, const Listing& l, std::size_t i) {
    const FileExtent* first = nullptr;
    std::size_t count = 0;
    if (!l.Extents(i, first, count)) return;
    const std::span<const FileExtent> extents(first, count);
    out.pop_back();  // the entry's '}'
    if (std::any_of(extents.begin(), extents.end(), [](const FileExtent& e) { return e.unread; })) {
        std::uint64_t space = 0;
        for (const FileExtent& e : extents) space += e.length;
        out += ",\"olvo_unread\":" + std::to_string(space) + "}";
        return;
    }
    const OwnSpace own = OwnBytes(extents);
    out += ",\"olvo_extents\":[" + std::to_string(l.ExtentSpace()) + "," + std::to_string(own.own);
    bool named = own.frees != own.own;
    for (const FileExtent& e : extents)
        if (e.SharedPart()) {
            out += "," + std::to_string(e.physical) + "," + std::to_string(e.length) + "," +
                   std::to_string(e.holders);
            named = named || e.extentStart != 0;
        }
    out += "]";
    if (named) {
        out += ",\"olvo_extent_ids\":[" + std::to_string(own.frees);
        for (const FileExtent& e : extents)
            if (e.SharedPart())
                out += "," + std::to_string(e.extentStart) + "," + std::to_string(e.extentBytes);
        out += "]";
    }
    out += "}";
}

// What both dump writers keep of the walk: the directories that could not be read,
// and what the exclude rules left out.
class ExportConsumer : public WalkConsumer {
public:
    [[nodiscard]] bool BaseUnreadable() const { return m_baseUnreadable; }
    [[nodiscard]] const std::vector<ScanError>& Unreadable() const { return m_unreadable; }
    [[nodiscard]] std::uint64_t LeftOut() const { return m_leftOut; }

    bool Descends(std::uint32_t attr, std::string_view name) const override {
        return ExportDescends(attr, name);
    }

protected:
    // The directory entered: noted when it could not be read; its own stat, from its
    // parent's listing, or "." for the base; its inode to ino.
    EntryMeta Entered(const WalkDir& dir, std::uint64_t& ino) {
        const Listing& l = *dir.listing;
        const bool base = dir.parent == nullptr;
        if (l.Failed()) {
            m_unreadable.push_back({std::string(dir.path), l.Error()});
            if (base) m_baseUnreadable = true;
        }
        EntryMeta own{};
        ino = 0;
        if (!base) {
            if (dir.parent->HasMeta()) own = dir.parent->Meta(dir.index);
            ino = dir.parent->Entry(dir.index).id;
        } else {
            for (std::size_t i = 0; i < l.Count() && l.HasMeta(); ++i)
                if (l.Name(i) == ".") own = l.Meta(i);
        }
        return own;
    }

    bool m_baseUnreadable = false;
    std::vector<ScanError> m_unreadable;
    std::uint64_t m_leftOut = 0;
};

// The dump's side of the walk: each entry written as it is met, the tree's brackets
// as directories are entered and left.
class DumpWriter final : public ExportConsumer {
public:
    DumpWriter(Sink& sink, const char* version) : m_sink(sink) {
        m_buf = "[1,2,{\"progname\":\"olvo-scan\",\"progver\":\"";
        m_buf += version;
        m_buf += "\",\"timestamp\":" + std::to_string(std::time(nullptr)) + "},\n";
    }

    void Enter(const WalkDir& dir) override {
        const Listing& l = *dir.listing;
        const bool base = dir.parent == nullptr;
        std::uint64_t ino = 0;
        const EntryMeta own = Entered(dir, ino);
        m_buf += base ? "[" : ",\n[";
        // The base is named by its path, without a trailing separator (on POSIX a
        // backslash is part of a name).
        std::string_view name = dir.name;
#ifdef _WIN32
        if (base && name.size() > 1 && (name.back() == '/' || name.back() == '\\'))
            name.remove_suffix(1);
#else
        if (base && name.size() > 1 && name.back() == '/') name.remove_suffix(1);
#endif
        AppendInfo(m_buf, name, dir.attr, ino, own, base, l.Failed());
        Flush(false);
    }

    void Entry(const Listing& l, std::size_t i) override {
        m_buf += ",\n";
        AppendInfo(m_buf, l.Name(i), l.Entry(i).attr, l.Entry(i).id,
                   l.HasMeta() ? l.Meta(i) : EntryMeta{}, false, false);
        AppendExtents(m_buf, l, i);
        Flush(false);
    }

    // Left out by the exclude rules: its name and why, as ncdu writes it.
    void Excluded(const Listing& l, std::size_t i) override {
        m_buf += ",\n";
        AppendName(m_buf, l.Name(i));
        m_buf += ",\"excluded\":\"pattern\"}";
        ++m_leftOut;
        Flush(false);
    }

    void Leave(const WalkDir& dir) override {
        m_buf.push_back(']');
        if (dir.parent == nullptr) {
            m_buf += "]\n";
            Flush(true);
        }
    }

private:
    void Flush(bool all) {
        if (!all && m_buf.size() < (1 << 16)) return;
        if (!m_baseUnreadable) m_sink.Write(m_buf);
        m_buf.clear();
    }

    Sink& m_sink;
    std::string m_buf;
};

// The same tree as ncdu's binary dump (dump/binarydump.h): each file's item as it is
// met, each directory's when it is left, with its totals and its last child; the items
// of a directory are a chain, the last first.
class BinaryDumpWriter final : public ExportConsumer {
public:
    explicit BinaryDumpWriter(Sink& sink)
        : m_items([&sink, this](std::string_view bytes) {
              if (!m_baseUnreadable) sink.Write(std::string(bytes));
          }) {}

    void Enter(const WalkDir& dir) override {
        const Listing& l = *dir.listing;
        const bool base = dir.parent == nullptr;
        Frame f;
        std::uint64_t ino = 0;
        f.meta = Entered(dir, ino);
        std::string_view name = dir.name;
        if (base && name.size() > 1 && name.back() == '/') name.remove_suffix(1);
        f.name.assign(name);
        f.readError = l.Failed();
        f.base = base;
        f.cumA = static_cast<std::uint64_t>(std::max<std::int64_t>(f.meta.size, 0));
        f.cumD = static_cast<std::uint64_t>(std::max<std::int64_t>(f.meta.blocks, 0)) * 512;
        m_frames.push_back(std::move(f));
    }

    void Entry(const Listing& l, std::size_t i) override {
        const EntryMeta m = l.HasMeta() ? l.Meta(i) : EntryMeta{};
        const std::uint32_t a = l.Entry(i).attr;
        Frame& f = m_frames.back();
        m_item.clear();
        m_item.push_back(static_cast<char>(0xBF));  // a map, ended by a break
        const bool mount = (a & attr::Directory) && (a & attr::ReparsePoint);
        const bool link = !mount && posixmode::IsReg(m.mode) && m.nlink > 1;
        const std::int64_t type = mount                       ? bintype::OtherFs
                                  : !posixmode::IsReg(m.mode) ? bintype::NonReg
                                  : link                      ? bintype::Link
                                                              : bintype::Reg;
        cbor::PutSigned(m_item, binkey::Type, type);
        cbor::PutBytes(m_item, binkey::Name, l.Name(i));
        if (f.hasChild) cbor::PutUnsigned(m_item, binkey::Prev, f.lastChild);
        std::uint64_t asize = 0, dsize = 0;
        if (!mount) {
            asize = static_cast<std::uint64_t>(std::max<std::int64_t>(m.size, 0));
            dsize = static_cast<std::uint64_t>(std::max<std::int64_t>(m.blocks, 0)) * 512;
            cbor::PutUnsigned(m_item, binkey::Asize, asize);
            cbor::PutUnsigned(m_item, binkey::Dsize, dsize);
            if (link) {
                cbor::PutUnsigned(m_item, binkey::Ino, l.Entry(i).id);
                cbor::PutUnsigned(m_item, binkey::Nlink, m.nlink);
            }
            PutExtended(m);
        }
        m_item.push_back(static_cast<char>(0xFF));
        Added(f, m_items.Add(m_item));
        // A file of several links counts once in each directory that holds it.
        if (link &&
            !f.links.emplace(FileIdentity{m.dev, l.Entry(i).id}, Sizes{asize, dsize}).second)
            return;
        f.cumA += asize;
        f.cumD += dsize;
    }

    // Left out by the exclude rules: its name, as ncdu writes it.
    void Excluded(const Listing& l, std::size_t i) override {
        Frame& f = m_frames.back();
        m_item.clear();
        m_item.push_back(static_cast<char>(0xBF));
        cbor::PutSigned(m_item, binkey::Type, bintype::Pattern);
        cbor::PutBytes(m_item, binkey::Name, l.Name(i));
        if (f.hasChild) cbor::PutUnsigned(m_item, binkey::Prev, f.lastChild);
        m_item.push_back(static_cast<char>(0xFF));
        Added(f, m_items.Add(m_item));
        ++m_leftOut;
    }

    void Leave(const WalkDir&) override {
        Frame f = std::move(m_frames.back());
        m_frames.pop_back();
        Frame* up = m_frames.empty() ? nullptr : &m_frames.back();
        m_item.clear();
        m_item.push_back(static_cast<char>(0xBF));
        cbor::PutSigned(m_item, binkey::Type, bintype::Dir);
        cbor::PutBytes(m_item, binkey::Name, f.name);
        if (up != nullptr && up->hasChild) cbor::PutUnsigned(m_item, binkey::Prev, up->lastChild);
        cbor::PutUnsigned(m_item, binkey::Asize,
                          static_cast<std::uint64_t>(std::max<std::int64_t>(f.meta.size, 0)));
        cbor::PutUnsigned(
            m_item, binkey::Dsize,
            static_cast<std::uint64_t>(std::max<std::int64_t>(f.meta.blocks, 0)) * 512);
        // Its device where it is not its parent's (the root's always).
        if (up == nullptr || up->meta.dev != f.meta.dev)
            cbor::PutUnsigned(m_item, binkey::Dev, f.meta.dev);
        if (f.readError) cbor::PutBool(m_item, binkey::Rderr, true);
        cbor::PutUnsigned(m_item, binkey::Cumasize, f.cumA);
        cbor::PutUnsigned(m_item, binkey::Cumdsize, f.cumD);
        cbor::PutUnsigned(m_item, binkey::Items, f.items);
        if (f.hasChild) cbor::PutUnsigned(m_item, binkey::Sub, f.lastChild);
        PutExtended(f.meta);
        m_item.push_back(static_cast<char>(0xFF));
        const std::uint64_t ref = m_items.Add(m_item);
        if (up == nullptr) {
            m_items.Finish(ref);
            return;
        }
        Added(*up, ref);
        up->items += f.items;
        up->cumA += f.cumA;
        up->cumD += f.cumD;
        // A file of several links met here and before in the parent counts once there.
        for (const auto& [file, sizes] : f.links) {
            if (up->links.emplace(file, sizes).second) continue;
            up->cumA -= sizes.a;
            up->cumD -= sizes.d;
        }
    }

private:
    struct Sizes {
        std::uint64_t a, d;
    };
    struct Frame {
        std::string name;
        EntryMeta meta{};
        bool readError = false, base = false, hasChild = false;
        std::uint64_t lastChild = 0, cumA = 0, cumD = 0, items = 0;
        std::unordered_map<FileIdentity, Sizes, FileIdentityHash> links;
    };

    static void Added(Frame& f, std::uint64_t ref) {
        f.lastChild = ref;
        f.hasChild = true;
        ++f.items;
    }

    // uid, gid, mode and mtime, as ncdu's extended mode has them.
    void PutExtended(const EntryMeta& m) {
        cbor::PutUnsigned(m_item, binkey::Uid, m.uid);
        cbor::PutUnsigned(m_item, binkey::Gid, m.gid);
        cbor::PutUnsigned(m_item, binkey::Mode, m.mode & 0xFFFF);
        cbor::PutUnsigned(m_item, binkey::Mtime,
                          static_cast<std::uint64_t>(std::max<std::int64_t>(m.mtime, 0)));
    }

    BinaryItems m_items;  // after ExportConsumer's members, which it asks
    std::string m_item;
    std::vector<Frame> m_frames;
};

}  // namespace

bool ExportDescends(std::uint32_t a, std::string_view name) {
    return (a & attr::Directory) && !(a & attr::ReparsePoint) && name != "." && name != "..";
}

ExportResult ExportDump(const std::string& base, IDirLister& lister, const std::string& outPath,
                        ScanHost& host, const std::atomic<bool>& abort, const char* version,
                        bool keepAborted, const ExcludeRules* excludes, bool binary) {
    ExportResult result;
    Sink sink;
    // While the output waits, the host is asked as before an entry: Ctrl-C and Abort
    // are heard.
    const auto stop = [&host, &abort] {
        host.BeforeEntry();
        return abort.load(std::memory_order_relaxed);
    };
    if (!sink.Open(outPath, result.writeError, stop)) {
        if (sink.Cancelled()) result.writeError.clear();  // aborted, not failed
        return result;
    }
    std::optional<DumpWriter> json;
    std::optional<BinaryDumpWriter> bin;
    WalkConsumer& consumer =
        binary ? static_cast<WalkConsumer&>(bin.emplace(sink)) : json.emplace(sink, version);
    // A failed output stops the walk as an abort would: nothing more can be written.
    struct Stopper final : ScanHost {
        ScanHost& host;
        Sink& sink;
        std::atomic<bool> stop{false};
        const std::atomic<bool>& abort;
        Stopper(ScanHost& h, Sink& s, const std::atomic<bool>& a) : host(h), sink(s), abort(a) {}
        void DirectoryEntered(std::string_view path) override { host.DirectoryEntered(path); }
        void BeforeEntry() override {
            host.BeforeEntry();
            if (!sink.Ok() || abort.load(std::memory_order_relaxed)) stop = true;
        }
        bool FileNamesOn() override { return false; }
    } stopper(host, sink, abort);
    Walk(base, attr::Directory, lister, consumer, stopper, stopper.stop, excludes);
    result.unreadable = binary ? bin->Unreadable() : json->Unreadable();
    result.leftOut = binary ? bin->LeftOut() : json->LeftOut();
    if (binary ? bin->BaseUnreadable() : json->BaseUnreadable()) {
        // The base itself cannot be read: no dump of it, as no scan of it.
        result.baseUnreadable = true;
        std::string ignored;
        sink.Close(false, ignored);
        return result;
    }
    std::string error;
    if (!keepAborted && abort.load(std::memory_order_relaxed)) {
        sink.Close(false, error);
        return result;  // not written, and no error: aborted
    }
    result.written = sink.Close(true, error);
    if (!result.written && !sink.Cancelled())
        result.writeError = error.starts_with(outPath) ? error : outPath + ": " + error;
    return result;
}

}  // namespace olvo
