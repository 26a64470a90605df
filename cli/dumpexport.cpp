#include "cli/dumpexport.h"

#include <zlib.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/errortext.h"
#include "platform/outputfile.h"

namespace olvo {
namespace {

// Where the dump goes: a file (put in place only when complete), standard output, or
// a gzip stream into either.
class Sink {
public:
    bool Open(const std::string& path, std::string& error) {
        if (!m_file.Open(path, error)) return false;
        if (path != "-" && path.ends_with(".gz")) {
#ifdef _WIN32
            const int fd = ::_dup(m_file.Fd());
#else
            const int fd = ::dup(m_file.Fd());
#endif
            m_gz = fd < 0 ? nullptr : gzdopen(fd, "wb6");
            if (m_gz == nullptr) {
                error = path + ": " + ErrorText(errno != 0 ? errno : ENOMEM);
                m_file.Discard();
                return false;
            }
        }
        return true;
    }
    void Write(const std::string& s) {
        if (!m_ok || s.empty()) return;
        if (m_gz != nullptr)
            m_ok = gzwrite(m_gz, s.data(), static_cast<unsigned>(s.size())) ==
                   static_cast<int>(s.size());
        else
            m_ok = m_file.Write(s.data(), s.size());
        if (!m_ok) m_errno = errno;
    }
    // Ends the output: with commit, puts it in place; without, leaves the name as it
    // was. False, with error, when anything could not be written.
    bool Close(bool commit, std::string& error) {
        if (m_gz != nullptr) {
            if (gzclose(m_gz) != Z_OK && m_ok) {
                m_ok = false;
                m_errno = errno;
            }
            m_gz = nullptr;
        }
        if (!m_ok || !commit) {
            m_file.Discard();
            if (!m_ok) error = ErrorText(m_errno);
            return m_ok;
        }
        return m_file.Commit(error);
    }
    [[nodiscard]] bool Ok() const {
        return m_ok;
    }

private:
    OutputFile m_file;
    gzFile m_gz = nullptr;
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
        AppendNumber(out, "asize", m.Size);
        AppendNumber(out, "dsize", m.Blocks * 512);
    }
    if (root) AppendNumber(out, "dev", static_cast<std::int64_t>(m.Dev));
    if (!posixmode::IsDir(m.Mode) && m.Nlink > 1) {
        AppendNumber(out, "ino", static_cast<std::int64_t>(ino));
        AppendNumber(out, "nlink", static_cast<std::int64_t>(m.Nlink));
        out += ",\"hlnkc\":true";
    }
    AppendNumber(out, "uid", m.Uid);
    AppendNumber(out, "gid", m.Gid);
    AppendNumber(out, "mode", m.Mode);
    // ncdu reads mtime as unsigned: a time before 1970 is written as 1970.
    AppendNumber(out, "mtime", std::max<std::int64_t>(m.Mtime, 0));
    if (!posixmode::IsReg(m.Mode) && !posixmode::IsDir(m.Mode)) out += ",\"notreg\":true";
    if (readError) out += ",\"read_error\":true";
    out.push_back('}');
}

}  // namespace

bool ExportDescends(std::uint32_t a, std::string_view name) {
    return (a & attr::Directory) && !(a & attr::ReparsePoint) && name != "." && name != "..";
}

ExportResult ExportTree(const std::string& base, IDirLister& lister, const std::string& outPath,
                        ScanHost& host, const bool& abort, const char* version) {
    ExportResult result;
    Sink sink;
    if (!sink.Open(outPath, result.writeError)) return result;
    std::string buf = "[1,2,{\"progname\":\"olvo-scan\",\"progver\":\"";
    buf += version;
    buf += "\",\"timestamp\":" + std::to_string(std::time(nullptr)) + "},\n";

    // One frame per directory on the walk's path; each keeps its listing.
    struct Frame {
        std::unique_ptr<Listing> listing;
        std::size_t next = 0;
        std::size_t pathLen;  // path of this directory, with its trailing "/"
    };
    std::vector<Frame> frames;
    std::vector<std::unique_ptr<Listing>> spare;
    std::string path = base;
    if (path.empty() || path.back() != '/') path.push_back('/');
    const auto enter = [&](const std::string_view name, std::uint32_t a, std::uint64_t ino,
                           const EntryMeta* meta, const ChildRef* child) {
        host.DirectoryEntered(path);
        std::unique_ptr<Listing> l;
        if (spare.empty()) {
            l = std::make_unique<Listing>();
        } else {
            l = std::move(spare.back());
            spare.pop_back();
        }
        if (child != nullptr)
            lister.ListChild(path, *child, *l);
        else
            lister.List(path, *l);
        if (l->Failed()) result.unreadable.push_back({path.substr(0, path.size() - 1), l->Error()});
        // The directory's own stat: from its parent's listing, or "." for the base.
        EntryMeta own = meta != nullptr ? *meta : EntryMeta{};
        if (meta == nullptr)
            for (std::size_t i = 0; i < l->Count() && l->HasMeta(); ++i)
                if (l->Name(i) == ".") own = l->Meta(i);
        buf += frames.empty() ? "[" : ",\n[";
        AppendInfo(buf, name, a, ino, own, frames.empty(), l->Failed());
        frames.push_back(Frame{std::move(l), 0, path.size()});
    };

    std::string baseName = base;
    if (baseName.size() > 1 && baseName.back() == '/') baseName.pop_back();
    enter(baseName, attr::Directory, 0, nullptr, nullptr);
    if (frames.back().listing->Failed()) {
        // The base itself cannot be read: no dump of it, as no scan of it.
        result.baseUnreadable = true;
        std::string ignored;
        sink.Close(false, ignored);
        return result;
    }
    while (!frames.empty() && sink.Ok()) {
        Frame& f = frames.back();
        const Listing& l = *f.listing;
        if (f.next >= l.Count() || abort) {
            buf.push_back(']');
            spare.push_back(std::move(f.listing));
            frames.pop_back();
            if (!frames.empty()) path.resize(frames.back().pathLen);
            continue;
        }
        const std::size_t i = f.next++;
        host.PumpEvents();
        const std::string_view name = l.Name(i);
        if (name == "." || name == "..") continue;
        const DirEntry& e = l.Entry(i);
        const EntryMeta meta = l.HasMeta() ? l.Meta(i) : EntryMeta{};
        if (ExportDescends(e.Attr, name)) {
            path.resize(f.pathLen);
            path.append(name).push_back('/');
            const ChildRef child = l.Child(i);
            enter(name, e.Attr, e.Id, &meta, &child);  // f is stale from here on
        } else {
            buf += ",\n";
            AppendInfo(buf, name, e.Attr, e.Id, meta, false, false);
        }
        if (buf.size() >= (1 << 16)) {
            sink.Write(buf);
            buf.clear();
        }
    }
    buf += "]\n";
    sink.Write(buf);
    std::string error;
    result.written = sink.Close(true, error);
    if (!result.written)
        result.writeError = error.starts_with(outPath) ? error : outPath + ": " + error;
    return result;
}

}  // namespace olvo
