/*
 * Loads a JSON disk-usage dump, plain or gzip-compressed, into flat arrays and looks up
 * directories in them by path. Load opens the stream and hands it to a DumpParser, which pulls
 * bytes through one buffer, checks the header, and then reads the tree into a fresh ScanDump.
 * Entries, flags, child indices and name bytes sit in separate arrays tied together by index, with
 * the root at index 0. Parse errors travel as a Failure exception from any depth up to Run, which
 * turns them into one message with line and column. The caller's ScanDump is replaced only after
 * the whole dump has parsed.
 */
#include "platform/scandump.h"

#include <zlib.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstring>
#include <limits>
#include <memory>

#include "platform/utf8.h"

namespace olvo {

// A streaming, iterative reader of one dump. Every byte it consumes moves a line and
// column count, so that any error can say where it is.
class DumpParser {
public:
    DumpParser(ScanDump& dump, std::string file) : m_dump(dump), m_file(std::move(file)) {}

    // Good for one call per parser: the buffer, line and column are not reset here. The parser
    // only borrows the stream; Load closes it.
    bool Run(gzFile in, std::string& error);

private:
    // Thrown by Fail and caught in Run, so the reading methods need no error returns.
    struct Failure {
        std::string reason;
        std::size_t line, column;
    };
    struct Where {
        std::size_t line, column;
    };

    // --- bytes ---
    int Peek() {
        // End of input is -1, while bytes come back as 0 to 255, so a 0xFF byte is not mistaken
        // for the end.
        if (m_pos == m_len && !Fill()) return -1;
        return static_cast<unsigned char>(m_buf[m_pos]);
    }
    int Get() {
        const int c = Peek();
        if (c < 0) return c;
        ++m_pos;
        if (c == '\n') {
            ++m_line;
            m_column = 1;
        } else {
            // The column counts bytes, not characters: a two-byte UTF-8 letter moves it by two.
            ++m_column;
        }
        return c;
    }
    bool Fill();
    [[nodiscard]] Where Here() const { return {m_line, m_column}; }
    // Takes the position from the caller, since by the time a value proves wrong the reader has
    // often moved past its start.
    [[noreturn]] void Fail(const std::string& reason, Where at) const {
        throw Failure{reason, at.line, at.column};
    }
    [[noreturn]] void Fail(const std::string& reason) const { Fail(reason, Here()); }
    void SkipSpace() {
        for (int c = Peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = Peek()) Get();
    }
    void Expect(char want, const char* what) {
        SkipSpace();
        // The cast matches Peek's unsigned range. At the end of input Peek gives -1, which equals
        // no wanted character, so a cut-off dump fails here too.
        if (Peek() != static_cast<unsigned char>(want)) Fail(std::string("expected ") + what);
        Get();
    }

    // --- values ---
    void ReadString(std::string& out);
    std::int64_t ReadInteger(const char* key);
    bool ReadBool();
    void SkipValue();
    void SkipNumber();
    // Reads an entry's object, appends the entry; returns its index.
    ScanDump::Index ReadInfo(bool isDir, bool isRoot);
    void ReadTree();

    // The dump being filled; it must outlive the parser.
    ScanDump& m_dump;
    std::string m_file;
    gzFile m_in = nullptr;
    std::unique_ptr<char[]> m_buf = std::make_unique<char[]>(kChunk);
    std::size_t m_pos = 0, m_len = 0;
    std::size_t m_line = 1, m_column = 1;
    // Scratch strings kept between calls to reuse their storage. SkipValue overwrites m_text but
    // leaves m_key alone, so anything needed from m_text must be copied out before the next read.
    std::string m_key, m_text;
    static constexpr std::size_t kChunk = 1 << 16;
};

// Replaces the whole buffer, so it may run only when every byte in it has been consumed, as Peek
// ensures. Returns false at the end of the stream; a read or decompression error throws instead,
// so it cannot pass for a normal end.
bool DumpParser::Fill() {
    const int n = gzread(m_in, m_buf.get(), kChunk);
    if (n < 0) {
        int code = 0;
        Fail(std::string("cannot be read: ") + gzerror(m_in, &code));
    }
    m_pos = 0;
    m_len = static_cast<std::size_t>(n);
    return n > 0;
}

namespace {

int Hex(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Reads a quoted JSON string into out, decoding its escapes. Runs of plain bytes are copied
// straight from the buffer; quotes, escapes and the first byte after a refill go one at a time
// through Get.
void DumpParser::ReadString(std::string& out) {
    out.clear();
    SkipSpace();
    if (Peek() != '"') Fail("expected a string");
    Get();
    // Goes digit by digit through Peek and Get because an escape may straddle two buffer fills.
    // Peeking first leaves a bad digit unread, so the error points at it.
    const auto hex4 = [this] {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const int h = Hex(Peek());
            if (h < 0) Fail("expected four hex digits after \\u");
            Get();
            v = v * 16 + static_cast<std::uint32_t>(h);
        }
        return v;
    };
    for (;;) {
        // The plain bytes up to the next quote, backslash or control character, at once
        // (no line ends among them: the column moves by their count).
        if (m_pos < m_len) {
            std::size_t end = m_pos;
            while (end < m_len) {
                const auto b = static_cast<unsigned char>(m_buf[end]);
                if (b == '"' || b == '\\' || b < 0x20) break;
                ++end;
            }
            out.append(m_buf.get() + m_pos, end - m_pos);
            m_column += end - m_pos;
            m_pos = end;
            if (m_pos == m_len) continue;  // refill through Peek below
        }
        // Taken before Get moves on, so errors name the offending byte, or the backslash that
        // starts an unknown escape.
        const Where at = Here();
        const int c = Get();
        if (c < 0) Fail("the dump ends inside a string", at);
        if (c == '"') return;
        if (c < 0x20) Fail("a control character inside a string", at);
        if (c != '\\') {
            out.push_back(static_cast<char>(c));  // raw bytes, UTF-8 or not
            continue;
        }
        const int e = Get();
        switch (e) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '/':
                out.push_back('/');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                std::uint32_t cp = hex4();
                if (cp >= 0xD800 && cp <= 0xDBFF && Peek() == '\\') {
                    // A surrogate pair is one character; a lone half stays as it is.
                    Get();
                    if (Peek() != 'u') Fail("expected \\u after a high surrogate");
                    Get();
                    const std::uint32_t lo = hex4();
                    if (lo >= 0xDC00 && lo <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    } else {
                        // The second escape is no low half, so the two are separate: the first is
                        // written now and the second by the append below.
                        utf8::AppendUtf8(out, cp);
                        cp = lo;
                    }
                }
                utf8::AppendUtf8(out, cp);
                break;
            }
            default:
                Fail("an unknown escape in a string", at);
        }
    }
}

// Consumes a run of number characters and asks only for at least one digit. The exact grammar is
// not checked, as the value is dropped.
void DumpParser::SkipNumber() {
    SkipSpace();
    const Where at = Here();
    bool digits = false;
    if (Peek() == '-') Get();
    for (int c = Peek();
         (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
         c = Peek()) {
        digits = digits || (c >= '0' && c <= '9');
        Get();
    }
    if (!digits) Fail("expected a number", at);
}

std::int64_t DumpParser::ReadInteger(const char* key) {
    SkipSpace();
    const Where at = Here();
    const bool negative = Peek() == '-';
    if (negative) Get();
    if (Peek() < '0' || Peek() > '9')
        Fail(std::string("expected a number for \"") + key + "\"", at);
    std::int64_t v = 0;
    for (int c = Peek(); c >= '0' && c <= '9'; c = Peek()) {
        Get();
        // Tests before multiplying, so v cannot overflow. With v at 922337203685477580, a next
        // digit 7 gives exactly the int64 maximum and passes, while 8 lowers the limit to
        // 922337203685477579 and fails. The magnitude thus never exceeds the maximum, and negating
        // it below is always defined.
        if (v > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10)
            Fail(std::string("\"") + key + "\" is out of range", at);
        v = v * 10 + (c - '0');
    }
    // Without this check 1.5 would be read as 1, and the error would surface later as a puzzling
    // complaint about the '.'.
    const int c = Peek();
    if (c == '.' || c == 'e' || c == 'E')
        Fail(std::string("\"") + key + "\" is not a whole number", at);
    return negative ? -v : v;
}

bool DumpParser::ReadBool() {
    SkipSpace();
    const Where at = Here();
    const char* word = Peek() == 't' ? "true" : Peek() == 'f' ? "false" : nullptr;
    if (word == nullptr) Fail("expected true or false", at);
    for (const char* p = word; *p; ++p)
        if (Get() != static_cast<unsigned char>(*p)) Fail("expected true or false", at);
    return word[0] == 't';
}

// Consumes one value of any kind and keeps nothing. The stack of awaited closing brackets lives in
// a string, so deep nesting costs heap bytes rather than call frames.
void DumpParser::SkipValue() {
    SkipSpace();
    const int first = Peek();
    if (first == '-' || (first >= '0' && first <= '9')) return SkipNumber();  // the usual case
    // Nested arrays and objects, without recursion.
    std::string closers;
    // Each turn starts where a value is due. For [1,{"a":2}] closers grows to "]", then after the
    // comma to "]}"; the key and colon are read before looping for the 2, and then '}' and ']'
    // each pop one until it is empty.
    for (;;) {
        SkipSpace();
        const int c = Peek();
        if (c == '[' || c == '{') {
            Get();
            closers.push_back(c == '[' ? ']' : '}');
            SkipSpace();
            // An empty container is itself a finished value, so control falls through to the loop
            // below instead of looking for a first element.
            if (Peek() == static_cast<unsigned char>(closers.back())) {
                Get();
                closers.pop_back();
            } else {
                if (closers.back() == '}') {
                    ReadString(m_text);
                    Expect(':', "':'");
                }
                continue;
            }
        } else if (c == '"') {
            ReadString(m_text);
        } else if (c == 't' || c == 'f') {
            ReadBool();
        } else if (c == 'n') {
            for (const char* p = "null"; *p; ++p)
                if (Get() != static_cast<unsigned char>(*p)) Fail("expected a value");
        } else {
            SkipNumber();
        }
        // After a value: the next one in the open container, or its end.
        for (;;) {
            if (closers.empty()) return;
            SkipSpace();
            if (Peek() == ',') {
                Get();
                if (closers.back() == '}') {
                    ReadString(m_text);
                    Expect(':', "':'");
                }
                // Leaves only the inner loop: a value must follow the comma, so a trailing comma
                // as in [1,] fails in SkipNumber.
                break;
            }
            if (Peek() != static_cast<unsigned char>(closers.back()))
                Fail(std::string("expected ',' or '") + closers.back() + "'");
            Get();
            closers.pop_back();
        }
    }
}

// Keys may come in any order, so the name is checked only once the object has closed. The entry
// and its flags are appended together, which keeps the two arrays in step under one index. Child
// ranges are filled in later by ReadTree.
ScanDump::Index DumpParser::ReadInfo(bool isDir, bool isRoot) {
    SkipSpace();
    const Where start = Here();
    if (Peek() != '{') Fail("expected an entry's object");
    Get();
    // Keeps every index below kNone, which Find returns for no match.
    if (m_dump.m_entries.size() >= ScanDump::kNone - 1) Fail("too many entries", start);
    ScanDump::Entry e{};
    std::uint8_t flags = isDir ? ScanDump::IsDir : 0;
    bool named = false;
    Where nameAt = start;
    SkipSpace();
    if (Peek() == '}') Fail("an entry without a name", start);
    for (;;) {
        ReadString(m_key);
        Expect(':', "':'");
        SkipSpace();
        if (m_key == "name") {
            nameAt = Here();
            ReadString(m_text);
            // Names are kept as offset and length into one shared string, since a pointer would
            // dangle when that string grows.
            e.nameOffset = m_dump.m_names.size();
            e.nameLen = static_cast<std::uint32_t>(m_text.size());
            m_dump.m_names += m_text;
            named = true;
        } else if (m_key == "asize") {
            e.asize = ReadInteger("asize");
            if (e.asize < 0) Fail("\"asize\" is negative", start);
        } else if (m_key == "mode") {
            const std::int64_t mode = ReadInteger("mode");
            if (mode < 0 || mode > 0xFFFFFFFF) Fail("\"mode\" is out of range", start);
            e.mode = static_cast<std::uint32_t>(mode);
            flags |= ScanDump::HasMode;
        } else if (m_key == "notreg") {
            if (ReadBool()) flags |= ScanDump::NotReg;
        } else if (m_key == "read_error") {
            if (ReadBool()) flags |= ScanDump::ReadError;
        } else if (m_key == "excluded") {
            // A string naming why ("othfs", "pattern", "kernfs", ...); older dumps wrote true.
            if (Peek() == '"') {
                ReadString(m_text);
                flags |= ScanDump::Excluded;
            } else if (ReadBool()) {
                flags |= ScanDump::Excluded;
            }
        } else {
            SkipValue();  // dsize, dev, ino, nlink, uid, gid, mtime, hlnkc, and the unknown
        }
        SkipSpace();
        if (Peek() == ',') {
            Get();
            continue;
        }
        if (Peek() != '}') Fail("expected ',' or '}'");
        Get();
        break;
    }
    if (!named) Fail("an entry without a name", start);
    // Viewed only now that m_names has stopped growing for this entry; an append would invalidate
    // the view.
    const std::string_view name = std::string_view(m_dump.m_names).substr(e.nameOffset, e.nameLen);
    if (name.empty()) Fail("an empty name", nameAt);
    if (name.find('\0') != std::string_view::npos) Fail("a name that holds a NUL", nameAt);
    // The root's name may be a whole path such as "/home", so only the other entries must be
    // single path components.
    if (!isRoot) {
        if (name == "." || name == "..") Fail("the name \"" + std::string(name) + "\"", nameAt);
        if (name.find('/') != std::string_view::npos) Fail("a name that holds \"/\"", nameAt);
    }
    const auto index = static_cast<ScanDump::Index>(m_dump.m_entries.size());
    m_dump.m_entries.push_back(e);
    m_dump.m_flags.push_back(flags);
    return index;
}

// Expects the root's '[' and returns once its matching ']' is consumed. A directory is an array
// whose first element is its own object, followed by its entries; a plain object is a
// non-directory.
void DumpParser::ReadTree() {
    // An explicit stack of open directories; the children of each gather in `pending`
    // and move to the children index, all together, when the directory closes.
    struct Open {
        // pendingStart marks where this directory's own children begin in `pending`; what lies
        // before belongs to the directories still open around it.
        ScanDump::Index dir;
        std::size_t pendingStart;
    };
    std::vector<Open> open;
    std::vector<ScanDump::Index> pending;
    Expect('[', "the root directory");
    open.push_back({ReadInfo(true, true), 0});
    while (!open.empty()) {
        SkipSpace();
        const int c = Peek();
        if (c == ',') {
            Get();
            SkipSpace();
            if (Peek() == '[') {
                Get();
                const ScanDump::Index d = ReadInfo(true, false);
                pending.push_back(d);
                // Taken after d was pushed, because d is a child of the enclosing directory and
                // not of itself.
                open.push_back({d, pending.size()});
            } else if (Peek() == '{') {
                pending.push_back(ReadInfo(false, false));
            } else {
                Fail("expected an entry: '{' or '['");
            }
        } else if (c == ']') {
            Get();
            const Open o = open.back();
            open.pop_back();
            ScanDump::Entry& e = m_dump.m_entries[o.dir];
            // Gives each directory one contiguous range. For a root holding directory 1 (with
            // files 2 and 3) and file 4, closing 1 appends 2, 3 and leaves pending at 1; closing
            // the root appends 1, 4. The index is then 2, 3, 1, 4: directory 1 starts at 0 and the
            // root at 2, with two children each.
            e.firstChild = static_cast<std::uint32_t>(m_dump.m_children.size());
            e.childCount = static_cast<std::uint32_t>(pending.size() - o.pendingStart);
            m_dump.m_children.insert(m_dump.m_children.end(), pending.begin() + o.pendingStart,
                                     pending.end());
            pending.resize(o.pendingStart);
        } else {
            Fail(c < 0 ? "the dump ends inside a directory" : "expected ',' or ']'");
        }
    }
}

bool DumpParser::Run(gzFile in, std::string& error) {
    m_in = in;
    try {
        Expect('[', "'[': the start of a dump");
        SkipSpace();
        const Where majorAt = Here();
        const std::int64_t major = ReadInteger("major version");
        if (major != 1) Fail("major version " + std::to_string(major) + " is not 1", majorAt);
        Expect(',', "','");
        ReadInteger("minor version");  // any: later minor versions only add
        Expect(',', "','");
        SkipValue();  // the metadata
        Expect(',', "','");
        ReadTree();
        Expect(']', "']': the end of the dump");
        SkipSpace();
        // Only white space may follow the closing bracket.
        if (Peek() >= 0) Fail("more after the end of the dump");
        return true;
    } catch (const Failure& f) {
        error = m_file + ":" + std::to_string(f.line) + ":" + std::to_string(f.column) + ": " +
                f.reason;
        return false;
    }
}

// A path of "-" reads standard input. On failure error is set and this object keeps its former
// contents.
bool ScanDump::Load(const std::string& path, std::string& error) {
    const bool stdinput = path == "-";
    // Works on a duplicate descriptor, because gzclose closes the one it was given and standard
    // input itself should stay open. In "rb" mode zlib passes uncompressed data through unchanged,
    // so both kinds of dump take the same way.
    gzFile in = stdinput ? gzdopen(
#ifdef _WIN32
                               ::_dup(0),
#else
                               ::dup(STDIN_FILENO),
#endif
                               "rb")
                         : gzopen(path.c_str(), "rb");
    if (in == nullptr) {
        error = path + ": " + std::strerror(errno != 0 ? errno : ENOMEM);
        return false;
    }
    // Must come before the first read; zlib refuses a new buffer size after that.
    gzbuffer(in, 1 << 17);
    ScanDump fresh;
    DumpParser parser(fresh, stdinput ? std::string("(standard input)") : path);
    const bool ok = parser.Run(in, error);
    gzclose(in);
    if (!ok) return false;
    // Growing by push_back leaves spare capacity, and a loaded dump grows no further.
    fresh.m_entries.shrink_to_fit();
    fresh.m_flags.shrink_to_fit();
    fresh.m_children.shrink_to_fit();
    fresh.m_names.shrink_to_fit();
    *this = std::move(fresh);
    return true;
}

// Finds a directory by a path that starts with the root's name or is relative to the root; an
// empty remainder gives the root, index 0. Files are never returned.
ScanDump::Index ScanDump::Find(std::string_view path) const {
    if (m_entries.empty()) return kNone;
    // The character after the prefix must end a component: with root "/home", "/home/a" leaves
    // "/a", but "/homework" does not match. A root of "/" already ends in the separator, so "/etc"
    // leaves "etc".
    const std::string_view root = Name(0);
    if (path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/' ||
                                   path[root.size()] == '\\' || root.ends_with('/')))
        path.remove_prefix(root.size());
    else if (path.starts_with('/'))
        return kNone;  // another absolute path than the dump's
    Index at = 0;
#ifdef _WIN32
    const char* separators = "/\\";  // the walk here joins with "\\"
#else
    const char* separators = "/";
#endif
    while (!path.empty()) {
        const std::size_t slash = path.find_first_of(separators);
        const std::string_view part = path.substr(0, slash);
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
        // Skips the empty parts made by leading, doubled or trailing separators. A ".." is looked
        // up as an ordinary name and finds nothing, since ReadInfo rejects such entries.
        if (part.empty() || part == ".") continue;
        Index next = kNone;
        // A linear search that stops at the first match, so of two directories with the same name
        // the one listed first wins.
        for (std::uint32_t k = 0; k < m_entries[at].childCount && next == kNone; ++k) {
            const Index c = Child(at, k);
            if ((m_flags[c] & IsDir) && Name(c) == part) next = c;
        }
        if (next == kNone) return kNone;
        at = next;
    }
    return at;
}

// Counts capacity rather than size, as that is what the arrays really hold; flags take one byte
// each.
std::size_t ScanDump::MemoryBytes() const {
    return m_entries.capacity() * sizeof(Entry) + m_flags.capacity() +
           m_children.capacity() * sizeof(Index) + m_names.capacity();
}

}  // namespace olvo
