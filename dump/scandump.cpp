#include "dump/scandump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>
#ifdef _WIN32
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>

#include "platform/errortext.h"
#include "platform/utf8.h"

namespace olvo {
namespace {

// A failure of the input itself (not of the dump's text): said without a position.
struct InputFailure {
    std::string reason;
};
struct Stopped {};

#ifdef _WIN32
int ReadFd(int fd, char* buf, std::size_t size) {
    return ::_read(fd, buf, static_cast<unsigned>(size));
}
#else
ssize_t ReadFd(int fd, char* buf, std::size_t size) {
    return ::read(fd, buf, size);
}
#endif

// The bytes of a dump: a file or standard input, inflated when it starts as gzip does.
// Compressed input is checked whole: every member's CRC and length, a stream cut short,
// and bytes after the last member are failures, as `gzip -t` has them.
class DumpSource {
public:
    DumpSource(int fd, bool own, std::function<bool()> stop)
        : m_fd(fd), m_own(own), m_stop(std::move(stop)) {}
    ~DumpSource() {
        if (m_zInit) inflateEnd(&m_z);
        if (m_own) {
#ifdef _WIN32
            ::_close(m_fd);
#else
            ::close(m_fd);
#endif
        }
    }
    DumpSource(const DumpSource&) = delete;
    DumpSource& operator=(const DumpSource&) = delete;

    // Up to size bytes of the dump's text into buf; 0 at its end.
    std::size_t Read(char* buf, std::size_t size) {
        if (!m_started) Start();
        if (!m_gzip) {
            if (m_rawLen > 0) {  // the first bytes, read to tell the kind
                const std::size_t n = std::min(size, m_rawLen);
                std::memcpy(buf, m_raw.get() + m_rawPos, n);
                m_rawPos += n;
                m_rawLen -= n;
                return n;
            }
            return ReadRaw(buf, size);
        }
        return Inflate(buf, size);
    }

private:
    static constexpr std::size_t kRaw = 1 << 17;

    std::size_t ReadRaw(char* buf, std::size_t size) {
        for (;;) {
            if (m_stop && m_stop()) throw Stopped{};
#ifndef _WIN32
            // A pipe that stays silent still lets an abort through.
            pollfd p{m_fd, POLLIN, 0};
            if (m_stop) {
                const int ready = ::poll(&p, 1, 100);
                if (ready == 0 || (ready < 0 && errno == EINTR)) continue;  // the signal too
            }
#endif
            const auto n = ReadFd(m_fd, buf, size);
            if (n >= 0) return static_cast<std::size_t>(n);
#ifndef _WIN32
            // A FIFO opened without waiting for its writer: wait here, where an abort
            // is heard.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!m_stop) ::poll(&p, 1, -1);
                continue;
            }
#endif
            if (errno != EINTR) throw InputFailure{"cannot be read: " + ErrorText(errno)};
        }
    }

    void Start() {
        m_started = true;
        m_raw = std::make_unique_for_overwrite<char[]>(kRaw);
        // Two bytes tell gzip (0x1f 0x8b) from text; a short first read is completed.
        while (m_rawLen < 2) {
            const std::size_t n = ReadRaw(m_raw.get() + m_rawLen, kRaw - m_rawLen);
            if (n == 0) break;
            m_rawLen += n;
        }
        m_gzip = m_rawLen >= 2 && static_cast<unsigned char>(m_raw[0]) == 0x1f &&
                 static_cast<unsigned char>(m_raw[1]) == 0x8b;
        if (!m_gzip) return;
        if (inflateInit2(&m_z, 15 + 16) != Z_OK) throw std::bad_alloc();
        m_zInit = true;
        m_z.next_in = reinterpret_cast<Bytef*>(m_raw.get());
        m_z.avail_in = static_cast<uInt>(m_rawLen);
        m_rawLen = 0;
    }

    std::size_t Inflate(char* buf, std::size_t size) {
        if (m_done) return 0;
        m_z.next_out = reinterpret_cast<Bytef*>(buf);
        m_z.avail_out = static_cast<uInt>(size);
        while (m_z.avail_out == size) {
            if (m_z.avail_in == 0) {
                const std::size_t n = ReadRaw(m_raw.get(), kRaw);
                if (n == 0) {
                    if (m_memberEnded) {
                        m_done = true;
                        return 0;
                    }
                    throw InputFailure{"the compressed data is cut short"};
                }
                m_z.next_in = reinterpret_cast<Bytef*>(m_raw.get());
                m_z.avail_in = static_cast<uInt>(n);
            }
            if (m_memberEnded) {
                // Another gzip member may follow (as `cat a.gz b.gz` makes); nothing else.
                if (m_z.next_in[0] != 0x1f) throw InputFailure{kJunk};
                inflateReset(&m_z);
                m_memberEnded = false;
            }
            const int r = inflate(&m_z, Z_NO_FLUSH);
            if (r == Z_STREAM_END) {
                m_memberEnded = true;
            } else if (r == Z_MEM_ERROR) {
                throw std::bad_alloc();
            } else if (r != Z_OK && (r != Z_BUF_ERROR || m_z.avail_in != 0)) {
                throw InputFailure{std::string("the compressed data is damaged: ") +
                                   (m_z.msg != nullptr ? m_z.msg : "not valid")};
            }
        }
        return size - m_z.avail_out;
    }

    static constexpr const char* kJunk = "bytes that are not compressed data follow the dump";

    int m_fd;
    bool m_own;
    std::function<bool()> m_stop;
    bool m_started = false, m_gzip = false, m_zInit = false, m_memberEnded = false, m_done = false;
    z_stream m_z{};
    std::unique_ptr<char[]> m_raw;
    std::size_t m_rawPos = 0, m_rawLen = 0;
};

int Hex(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// A streaming, iterative reader of one dump. Every byte it consumes moves a line and
// column count, so that any error can say where it is. Nothing it keeps grows with a
// value it does not store: ignored values are read past, not held, and names and
// nesting have bounds.
class DumpParser {
public:
    // events: each entry is told as it is read and let go after it (Stream), and no
    // children index is built.
    DumpParser(ScanDump& dump, DumpSource& source, DumpEvents* events = nullptr)
        : m_dump(dump), m_source(source), m_events(events) {}

    // Throws Failure for a fault of the text; InputFailure, Stopped, std::bad_alloc.
    void Run();

    struct Failure {
        std::string reason;
        std::size_t line, column;
    };

private:
    struct Where {
        std::size_t line, column;
    };

    // --- bytes ---
    // Line ends are met only where blanks are passed (SkipSpace): JSON allows no raw
    // line end anywhere else, and a byte read elsewhere that is one fails at a place
    // taken before it. So a byte costs a compare and an increment, and the line and
    // column of any place are known at once: the line count, and the distance from
    // where the line began.
    int Peek() {
        if (m_pos == m_len && !Fill()) return -1;
        return static_cast<unsigned char>(m_buf[m_pos]);
    }
    int Get() {
        const int c = Peek();
        if (c >= 0) ++m_pos;
        return c;
    }
    bool Fill() {
        m_base += m_len;
        m_pos = 0;
        m_len = m_source.Read(m_buf.get(), kChunk);
        return m_len > 0;
    }
    [[nodiscard]] Where Here() const {
        return {m_line, static_cast<std::size_t>(m_base + m_pos - m_lineStart + 1)};
    }
    [[noreturn]] void Fail(const std::string& reason, Where at) const {
        throw Failure{reason, at.line, at.column};
    }
    // What was expected here is missing: at the end of the dump, it ends too early.
    [[noreturn]] void Missing(const std::string& expected) {
        Fail(Peek() < 0 ? "the dump ends too early: " + expected : expected, Here());
    }
    [[gnu::always_inline]] void SkipSpace() {
        // Most tokens follow the last with no blank between them.
        if (m_pos < m_len) {
            const char c = m_buf[m_pos];
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return;
        }
        SkipBlanks();
    }
    void SkipBlanks() {
        for (;;) {
            if (m_pos == m_len && !Fill()) return;
            const char c = m_buf[m_pos];
            if (c == ' ' || c == '\t' || c == '\r') {
                ++m_pos;
            } else if (c == '\n') {
                ++m_pos;
                ++m_line;
                m_lineStart = m_base + m_pos;
            } else {
                return;
            }
        }
    }
    void Expect(char want, const char* what) {
        SkipSpace();
        if (Peek() != static_cast<unsigned char>(want)) Missing(std::string("expected ") + what);
        Get();
    }

    // Where the string whose bytes start at from closes, when it is plain (no escape, no
    // control character) and its closing quote is in the buffer; else kNoEnd.
    static constexpr std::size_t kNoEnd = static_cast<std::size_t>(-1);
    [[nodiscard]] std::size_t PlainEnd(std::size_t from) const {
        for (std::size_t end = from; end < m_len; ++end) {
            const auto b = static_cast<unsigned char>(m_buf[end]);
            if (b == '"') return end;
            if (b == '\\' || b < 0x20) return kNoEnd;
        }
        return kNoEnd;
    }

    // --- values ---
    // Reads a string into out, or past it when out is null. A string longer than limit
    // bytes fails with tooLong at its start; without tooLong its first limit bytes are kept.
    void ReadString(std::string* out, std::size_t limit = 0, const char* tooLong = nullptr);
    static constexpr std::int32_t kEscapedU = 0x100;
    std::int32_t ReadEscape(Where at);
    void Keep(std::string* out, const char* bytes, std::size_t n);
    // Reads a number as JSON writes it; the integer when it is one that fits, else
    // fails for key (a null key: the value is read past).
    // A whole number; with lenient, a number that is not one (a fraction, out of range)
    // sets *lenient false instead of failing.
    std::int64_t ReadInteger(const char* key, bool* lenient = nullptr);
    bool ReadBool();
    void SkipValue();
    // Reads an entry's object, appends the entry; returns its index.
    ScanDump::Index ReadInfo(bool isDir, bool isRoot);
    // What ReadInfo read of an entry's identity, for the tree to place.
    struct Identity {
        bool hasDev = false, hasIno = false, hlnkc = false;
        std::uint64_t dev = 0, ino = 0, nlink = 0;
    } m_identity;
    // Records entry index's link, if it has one; dev is its directory's.
    void KeepLink(ScanDump::Index index, std::uint64_t dev);
    void ReadTree();
    // Streaming: lets go of the last entry, told and done with.
    void Drop(ScanDump::Index index);

    static constexpr std::size_t kChunk = 1 << 16;
    static constexpr std::size_t kKeyLimit = 32;      // longer than every key we read
    static constexpr std::size_t kNestLimit = 10000;  // of a value that is read past

    ScanDump& m_dump;
    DumpSource& m_source;
    DumpEvents* m_events;
    std::unique_ptr<char[]> m_buf = std::make_unique_for_overwrite<char[]>(kChunk);
    std::size_t m_pos = 0, m_len = 0;
    std::uint64_t m_base = 0;       // bytes before the buffer's
    std::uint64_t m_lineStart = 0;  // where the current line begins
    std::size_t m_line = 1;
    std::string m_key, m_text;
    std::string m_why;  // an "excluded" reason
    std::size_t m_limit = 0;
    const char* m_tooLong = nullptr;
    Where m_stringAt{};
};

void DumpParser::Keep(std::string* out, const char* bytes, std::size_t n) {
    if (out == nullptr) return;
    if (out->size() + n > m_limit) {
        if (m_tooLong != nullptr) Fail(m_tooLong, m_stringAt);
        n = m_limit - out->size();
    }
    out->append(bytes, n);
}

void DumpParser::ReadString(std::string* out, std::size_t limit, const char* tooLong) {
    if (out != nullptr) out->clear();
    m_limit = limit;
    m_tooLong = tooLong;
    SkipSpace();
    m_stringAt = Here();
    if (Peek() != '"') Missing("expected a string");
    Get();
    // The usual string: plain bytes, its closing quote in the buffer.
    if (const std::size_t end = PlainEnd(m_pos); end != kNoEnd) {
        Keep(out, m_buf.get() + m_pos, end - m_pos);
        m_pos = end + 1;
        return;
    }
    // A high surrogate waits for the low one that makes a pair with it; a half that
    // stays alone is kept as its three bytes.
    std::uint32_t high = 0;
    std::string utf8;
    const auto emit = [&](std::uint32_t cp) {
        utf8.clear();
        utf8::AppendUtf8(utf8, cp);
        Keep(out, utf8.data(), utf8.size());
    };
    const auto flushHigh = [&] {
        if (high != 0) emit(high);
        high = 0;
    };
    for (;;) {
        // The plain bytes up to the next quote, backslash or control character, at once.
        if (m_pos < m_len) {
            std::size_t end = m_pos;
            while (end < m_len) {
                const auto b = static_cast<unsigned char>(m_buf[end]);
                if (b == '"' || b == '\\' || b < 0x20) break;
                ++end;
            }
            if (end > m_pos) {
                flushHigh();
                Keep(out, m_buf.get() + m_pos, end - m_pos);
                m_pos = end;
            }
        }
        const Where at = Here();
        const int c = Get();
        if (c < 0) Fail("the dump ends inside a string", at);
        if (c == '"') {
            flushHigh();
            return;
        }
        if (c < 0x20) Fail("a control character inside a string", at);
        if (c != '\\') {  // a raw byte, UTF-8 or not
            flushHigh();
            const char byte = static_cast<char>(c);
            Keep(out, &byte, 1);
            continue;
        }
        const std::int32_t e = ReadEscape(at);
        if (e < 0x100 && e != kEscapedU) {
            flushHigh();
            const char byte = static_cast<char>(e);
            Keep(out, &byte, 1);
            continue;
        }
        std::uint32_t cp = 0;
        for (int k = 0; k < 4; ++k) {
            const int h = Hex(Peek());
            if (h < 0) Missing("expected four hex digits after \\u");
            Get();
            cp = cp * 16 + static_cast<std::uint32_t>(h);
        }
        if (high != 0 && cp >= 0xDC00 && cp <= 0xDFFF) {
            emit(0x10000 + ((high - 0xD800) << 10) + (cp - 0xDC00));
            high = 0;
            continue;
        }
        flushHigh();
        if (cp >= 0xD800 && cp <= 0xDBFF)
            high = cp;
        else
            emit(cp);
    }
}

// The escape after a backslash at `at`: the byte it stands for, or kEscapedU for \u
// (its four hex digits follow).
std::int32_t DumpParser::ReadEscape(Where at) {
    const int e = Get();
    switch (e) {
        case '"':
            return '"';
        case '\\':
            return '\\';
        case '/':
            return '/';
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        case 'u':
            return kEscapedU;
        default:
            Fail(e < 0 ? "the dump ends inside a string" : "an unknown escape in a string", at);
    }
}

std::int64_t DumpParser::ReadInteger(const char* key, bool* lenient) {
    SkipSpace();
    // The usual number: up to 18 digits, no sign, fraction or exponent, and what ends
    // it in the buffer. Anything else is read by the whole grammar below.
    if (m_len - m_pos > 19 && m_buf[m_pos] >= '1' && m_buf[m_pos] <= '9') {
        std::int64_t v = 0;
        std::size_t i = m_pos;
        while (i - m_pos < 18 && m_buf[i] >= '0' && m_buf[i] <= '9')
            v = v * 10 + (m_buf[i++] - '0');
        const char next = m_buf[i];
        if (!(next >= '0' && next <= '9') && next != '.' && next != 'e' && next != 'E' &&
            next != '-' && next != '+') {
            m_pos = i;
            return key == nullptr ? 0 : v;
        }
    }
    const Where at = Here();
    const auto what = [key](const char* problem) {
        return key == nullptr ? "a value that " + std::string(problem)
                              : "\"" + std::string(key) + "\" " + problem;
    };
    const bool negative = Peek() == '-';
    if (negative) Get();
    if (Peek() < '0' || Peek() > '9') {
        const std::string expected = key == nullptr
                                         ? "expected a number"
                                         : "expected a number for \"" + std::string(key) + "\"";
        if (Peek() < 0) Missing(expected);
        Fail(expected, at);
    }
    // JSON's grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    std::int64_t v = 0;
    bool overflow = false;
    if (Peek() == '0') {
        Get();
        if (Peek() >= '0' && Peek() <= '9') Fail(what("is not a number JSON allows"), at);
    }
    for (int c = Peek(); c >= '0' && c <= '9'; c = Peek()) {
        Get();
        if (v > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) overflow = true;
        if (!overflow) v = v * 10 + (c - '0');
    }
    bool whole = true;
    if (Peek() == '.') {
        Get();
        whole = false;
        if (Peek() < '0' || Peek() > '9') Fail(what("is not a number JSON allows"), at);
        while (Peek() >= '0' && Peek() <= '9') Get();
    }
    if (Peek() == 'e' || Peek() == 'E') {
        Get();
        whole = false;
        if (Peek() == '+' || Peek() == '-') Get();
        if (Peek() < '0' || Peek() > '9') Fail(what("is not a number JSON allows"), at);
        while (Peek() >= '0' && Peek() <= '9') Get();
    }
    const int next = Peek();
    if ((next >= '0' && next <= '9') || next == '.' || next == '-' || next == '+' || next == 'e' ||
        next == 'E')
        Fail(what("is not a number JSON allows"), at);
    if (key == nullptr) return 0;
    if (lenient != nullptr && (!whole || overflow)) {
        *lenient = false;
        return 0;
    }
    if (!whole) Fail(what("is not a whole number"), at);
    if (overflow) Fail(what("is out of range"), at);
    return negative ? -v : v;
}

bool DumpParser::ReadBool() {
    SkipSpace();
    const Where at = Here();
    const char* word = Peek() == 't' ? "true" : Peek() == 'f' ? "false" : nullptr;
    if (word == nullptr) Missing("expected true or false");
    for (const char* p = word; *p; ++p)
        if (Get() != static_cast<unsigned char>(*p)) Fail("expected true or false", at);
    return word[0] == 't';
}

void DumpParser::SkipValue() {
    SkipSpace();
    const int first = Peek();
    if (first == '-' || (first >= '0' && first <= '9')) {  // the usual case
        ReadInteger(nullptr);
        return;
    }
    // Nested arrays and objects, without recursion.
    std::string closers;
    for (;;) {
        SkipSpace();
        const int c = Peek();
        if (c == '[' || c == '{') {
            if (closers.size() == kNestLimit)
                Fail("values nested deeper than " + std::to_string(kNestLimit) + " levels", Here());
            Get();
            closers.push_back(c == '[' ? ']' : '}');
            SkipSpace();
            if (Peek() == static_cast<unsigned char>(closers.back())) {
                Get();
                closers.pop_back();
            } else {
                if (closers.back() == '}') {
                    ReadString(nullptr);
                    Expect(':', "':'");
                }
                continue;
            }
        } else if (c == '"') {
            ReadString(nullptr);
        } else if (c == 't' || c == 'f') {
            ReadBool();
        } else if (c == 'n') {
            const Where at = Here();
            for (const char* p = "null"; *p; ++p)
                if (Get() != static_cast<unsigned char>(*p)) Fail("expected a value", at);
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            ReadInteger(nullptr);
        } else {
            Missing("expected a value");
        }
        // After a value: the next one in the open container, or its end.
        for (;;) {
            if (closers.empty()) return;
            SkipSpace();
            if (Peek() == ',') {
                Get();
                if (closers.back() == '}') {
                    ReadString(nullptr);
                    Expect(':', "':'");
                }
                break;
            }
            if (Peek() != static_cast<unsigned char>(closers.back()))
                Missing(std::string("expected ',' or '") + closers.back() + "'");
            Get();
            closers.pop_back();
        }
    }
}

ScanDump::Index DumpParser::ReadInfo(bool isDir, bool isRoot) {
    SkipSpace();
    const Where start = Here();
    if (Peek() != '{') Missing("expected an entry's object");
    Get();
    if (m_dump.m_entries.size() >= ScanDump::kNone - 1) Fail("too many entries", start);
    ScanDump::Entry e{};
    e.mtime = kNoTime;
    e.dsize = -1;
    m_identity = Identity{};
    std::uint8_t flags = isDir ? ScanDump::IsDir : 0;
    bool named = false;
    Where nameAt = start;
    // The keys the reader knows, each taken once: a repeated one is refused, so what
    // one entry holds stays within the bounds of one of each. A key is looked up once;
    // what it means follows from where it stands in this list.
    enum Key {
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
        kUnknown
    };
    static constexpr std::string_view kKnown[kUnknown] = {
        "name", "asize",  "dsize",      "dev",      "ino", "nlink", "hlnkc",
        "mode", "notreg", "read_error", "excluded", "uid", "gid",   "mtime"};
    // One comparison at most: the candidate is chosen by the key's length and its
    // first or second letter.
    const auto KnownKey = [](std::string_view k) -> int {
        int candidate = kUnknown;
        switch (k.size()) {
            case 3:
                candidate = k[0] == 'd' ? kDev : k[0] == 'i' ? kIno : k[0] == 'u' ? kUid : kGid;
                break;
            case 4:
                candidate = k[0] == 'n' ? kName : kMode;
                break;
            case 5:
                candidate = k[0] == 'a'   ? kAsize
                            : k[0] == 'd' ? kDsize
                            : k[0] == 'n' ? kNlink
                            : k[0] == 'h' ? kHlnkc
                                          : kMtime;
                break;
            case 6:
                candidate = kNotreg;
                break;
            case 8:
                candidate = kExcluded;
                break;
            case 10:
                candidate = kReadError;
                break;
            default:
                return kUnknown;
        }
        const std::string_view known = kKnown[candidate];
        if (k.size() != known.size()) return kUnknown;
        for (std::size_t i = 0; i < k.size(); ++i)
            if (k[i] != known[i]) return kUnknown;
        return candidate;
    };
    std::uint32_t seen = 0;
    SkipSpace();
    if (Peek() == '}') Fail("an entry without a name", start);
    for (;;) {
        // The usual key: its closing quote in the buffer, no escape: looked up in place.
        int key = kUnknown;
        bool found = false;
        SkipSpace();
        m_stringAt = Here();
        if (m_pos < m_len && m_buf[m_pos] == '"') {
            if (const std::size_t end = PlainEnd(m_pos + 1); end != kNoEnd) {
                key = KnownKey(std::string_view(m_buf.get() + m_pos + 1, end - m_pos - 1));
                m_pos = end + 1;
                found = true;
            }
        }
        if (!found) {
            ReadString(&m_key, kKeyLimit);
            key = KnownKey(m_key);
        }
        const Where keyAt = m_stringAt;
        if (key != kUnknown) {
            if (seen & (1u << key))
                Fail("\"" + std::string(kKnown[key]) + "\" given twice in one entry", keyAt);
            seen |= 1u << key;
        }
        Expect(':', "':'");
        SkipSpace();
        const Where valueAt = Here();
        if (key == kName) {
            nameAt = Here();
            const std::size_t limit = isRoot ? ScanDump::kMaxRootBytes : ScanDump::kMaxNameBytes;
            static const std::string tooLong[2] = {
                "a name longer than " + std::to_string(ScanDump::kMaxNameBytes) + " bytes",
                "a root path longer than " + std::to_string(ScanDump::kMaxRootBytes) + " bytes"};
            ReadString(&m_text, limit, tooLong[isRoot ? 1 : 0].c_str());
            e.nameOffset = m_dump.m_names.Append(m_text);
            e.nameLen = static_cast<std::uint32_t>(m_text.size());
            named = true;
        } else if (key == kAsize) {
            e.asize = ReadInteger("asize");
            if (e.asize < 0) Fail("\"asize\" is negative", valueAt);
        } else if (key == kDsize) {
            e.dsize = ReadInteger("dsize");
            if (e.dsize < 0) Fail("\"dsize\" is negative", valueAt);
            m_dump.m_hasDsize = true;
        } else if (key == kDev || key == kIno || key == kNlink) {
            const std::int64_t v = ReadInteger(kKnown[key].data());
            if (v < 0) Fail("\"" + std::string(kKnown[key]) + "\" is negative", valueAt);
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
            m_identity.hlnkc = ReadBool();
        } else if (key == kMode) {
            const std::int64_t mode = ReadInteger("mode");
            if (mode < 0 || mode > 0xFFFFFFFF) Fail("\"mode\" is out of range", valueAt);
            e.mode = static_cast<std::uint32_t>(mode);
            flags |= ScanDump::HasMode;
        } else if (key == kNotreg) {
            if (ReadBool()) flags |= ScanDump::NotReg;
        } else if (key == kReadError) {
            if (ReadBool()) flags |= ScanDump::ReadError;
        } else if (key == kMtime) {
            // Read as ncdu and gdu write it, whole seconds; any other value is passed by
            // and the entry's time stays unknown.
            const int c = Peek();
            if (c == '-' || (c >= '0' && c <= '9')) {
                bool whole = true;
                const std::int64_t t = ReadInteger("mtime", &whole);
                if (whole) {
                    e.mtime = t;
                    m_dump.m_hasTimes = true;
                }
            } else {
                SkipValue();
            }
        } else if (key == kExcluded) {
            // A string naming why ("othfs", "pattern", "kernfs", ...); older dumps wrote true.
            if (Peek() == '"') {
                ReadString(&m_why, 16);  // a longer reason is none we know
                flags |= ScanDump::Excluded;
                if (m_why == "othfs") flags |= ScanDump::OtherFs;
            } else if (ReadBool()) {
                flags |= ScanDump::Excluded;
            }
        } else {
            SkipValue();  // uid, gid, and the unknown
        }
        SkipSpace();
        if (Peek() == ',') {
            Get();
            continue;
        }
        if (Peek() != '}') Missing("expected ',' or '}'");
        Get();
        break;
    }
    if (!named) Fail("an entry without a name", start);
    const std::string_view name = m_dump.m_names.View(e.nameOffset, e.nameLen);
    if (name.empty()) Fail("an empty name", nameAt);
    if (name.find('\0') != std::string_view::npos) Fail("a name that holds a NUL", nameAt);
    if (!isRoot) {
        if (name == "." || name == "..") Fail("the name \"" + std::string(name) + "\"", nameAt);
        if (name.find('/') != std::string_view::npos) Fail("a name that holds \"/\"", nameAt);
    }
    const auto index = static_cast<ScanDump::Index>(m_dump.m_entries.size());
    m_dump.m_entries.push_back(e);
    m_dump.m_flags.push_back(flags);
    return index;
}

void DumpParser::KeepLink(ScanDump::Index index, std::uint64_t dev) {
    const Identity& id = m_identity;
    if (!id.hasIno || (id.nlink < 2 && !id.hlnkc)) return;
    m_dump.m_links[index] =
        ScanDump::Link{id.hasDev ? id.dev : dev, id.ino, std::max<std::uint64_t>(id.nlink, 2)};
}

void DumpParser::Drop(ScanDump::Index index) {
    m_dump.m_names.TruncateTo(m_dump.m_entries[index].nameOffset);
    m_dump.m_entries.pop_back();
    m_dump.m_flags.pop_back();
    if (!m_dump.m_links.empty()) m_dump.m_links.erase(index);
}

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
        if (devs.empty() || devs.back().dev != dev) devs.push_back({depth, dev});
        if (m_events == nullptr) {
            open.push_back({d, static_cast<std::uint32_t>(pending.size())});
            return;
        }
        m_events->Directory(m_dump, d);
        Drop(d);
    };
    Expect('[', "the root directory");
    const ScanDump::Index root = ReadInfo(true, true);
    opened(root, m_identity.dev);
    while (depth > 0) {
        SkipSpace();
        const int c = Peek();
        if (c == ',') {
            Get();
            SkipSpace();
            if (Peek() == '[') {
                Get();
                const ScanDump::Index d = ReadInfo(true, false);
                if (m_events == nullptr) pending.push_back(d);
                opened(d, m_identity.hasDev ? m_identity.dev : devs.back().dev);
            } else if (Peek() == '{') {
                const ScanDump::Index f = ReadInfo(false, false);
                KeepLink(f, devs.back().dev);
                if (m_events == nullptr) {
                    pending.push_back(f);
                } else {
                    m_events->File(m_dump, f);
                    Drop(f);
                }
            } else {
                Missing("expected an entry: '{' or '['");
            }
        } else if (c == ']') {
            Get();
            if (devs.back().depth == depth) devs.pop_back();
            --depth;
            if (m_events != nullptr) {
                m_events->EndDirectory(m_dump);
                continue;
            }
            const Open o = open.back();
            open.pop_back();
            ScanDump::Entry& e = m_dump.m_entries[o.dir];
            e.firstChild = static_cast<std::uint32_t>(m_dump.m_children.size());
            e.childCount = static_cast<std::uint32_t>(pending.size() - o.pendingStart);
            m_dump.m_children.insert(m_dump.m_children.end(), pending.begin() + o.pendingStart,
                                     pending.end());
            pending.resize(o.pendingStart);
        } else {
            Fail(c < 0 ? "the dump ends inside a directory" : "expected ',' or ']'", Here());
        }
    }
}

void DumpParser::Run() {
    if (Peek() < 0) Fail("an empty file, not a dump", Here());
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
    if (Peek() >= 0) Fail("more after the end of the dump", Here());
}

std::shared_ptr<DumpInput> DumpInput::Open(const std::string& path, std::string& error) {
    const bool stdinput = path == "-";
    const std::string shown = stdinput ? std::string("standard input") : path;
    int fd = 0;
    if (!stdinput) {
#ifdef _WIN32
        // A directory does not open here at all; stat takes it without a trailing "\".
        std::string bare = path;
        while (bare.size() > 3 && (bare.back() == '/' || bare.back() == '\\')) bare.pop_back();
        struct _stat64 pre {};
        if (::_stat64(bare.c_str(), &pre) == 0 && (pre.st_mode & _S_IFDIR) != 0) {
            error = shown + ": cannot be read: " + ErrorText(EISDIR);
            return nullptr;
        }
        fd = ::_open(path.c_str(), _O_RDONLY | _O_BINARY);
#else
        // A FIFO is not waited for here: its reads wait, where an abort is heard.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
#endif
        if (fd < 0) {
            error = shown + ": " + ErrorText(errno);
            return nullptr;
        }
    }
    auto input = std::shared_ptr<DumpInput>(new DumpInput(fd, !stdinput, shown));
    // A directory opens on some systems and not on others: said the same everywhere.
#ifdef _WIN32
    struct _stat64 st {};
    const bool known = ::_fstat64(fd, &st) == 0;
    const bool isDir = known && (st.st_mode & _S_IFDIR) != 0;
    input->m_seekable = known && (st.st_mode & _S_IFREG) != 0;
#else
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    const bool isDir = known && S_ISDIR(st.st_mode);
    input->m_seekable = known && S_ISREG(st.st_mode);
    // A file reads as any file does; what is not one keeps reading without waiting.
    if (input->m_seekable && !stdinput) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
#endif
    if (isDir) {
        error = shown + ": cannot be read: " + ErrorText(EISDIR);
        return nullptr;
    }
    return input;
}

DumpInput::~DumpInput() {
    if (!m_own) return;
#ifdef _WIN32
    ::_close(m_fd);
#else
    ::close(m_fd);
#endif
}

bool DumpInput::Take(std::string& error) {
    if (m_read && !m_seekable) {
        error = m_shown + ": cannot be read twice (not a file)";
        return false;
    }
#ifdef _WIN32
    const bool rewound = ::_lseeki64(m_fd, 0, SEEK_SET) == 0;
#else
    const bool rewound = ::lseek(m_fd, 0, SEEK_SET) == 0;
#endif
    if (m_read && !rewound) {
        error = m_shown + ": cannot be read again: " + ErrorText(errno);
        return false;
    }
    m_read = true;
    return true;
}

bool ScanDump::Load(const std::string& path, std::string& error, std::function<bool()> stop) {
    const auto input = DumpInput::Open(path, error);
    return input != nullptr && Load(*input, error, std::move(stop));
}

bool ScanDump::Load(DumpInput& input, std::string& error, std::function<bool()> stop) {
    if (!input.Take(error)) return false;
    return Read(input.Fd(), false, input.Shown(), error, std::move(stop));
}

bool ScanDump::Read(int fd, bool own, const std::string& shown, std::string& error,
                    std::function<bool()> stop) {
    try {
        DumpSource source(fd, own, std::move(stop));
        ScanDump fresh;
        DumpParser parser(fresh, source, m_streamEvents);
        try {
            parser.Run();
        } catch (const DumpParser::Failure& f) {
            error = shown + ":" + std::to_string(f.line) + ":" + std::to_string(f.column) + ": " +
                    f.reason;
            return false;
        }
        fresh.m_children.shrink_to_fit();
        *this = std::move(fresh);
        return true;
    } catch (const InputFailure& f) {
        error = shown + ": " + f.reason;
    } catch (const Stopped&) {
        error = shown + ": loading stopped";
    } catch (const std::bad_alloc&) {
        error = shown + ": not enough memory to hold the dump";
    }
    return false;
}

bool ScanDump::Stream(DumpInput& input, DumpEvents& events, std::string& error,
                      std::function<bool()> stop) {
    m_streamEvents = &events;
    const bool read = Load(input, error, std::move(stop));
    m_streamEvents = nullptr;
    return read;
}

namespace {

// Stops a stream at its root: all RootName reads.
struct RootFound {
    std::string name;
};

class RootOnly final : public DumpEvents {
public:
    void Directory(const ScanDump& dump, ScanDump::Index dir) override {
        throw RootFound{std::string(dump.Name(dir))};
    }
    void File(const ScanDump&, ScanDump::Index) override {}
    void EndDirectory(const ScanDump&) override {}
};

}  // namespace

std::optional<std::string> ScanDump::RootName(DumpInput& input, std::string& error) {
    if (!input.Seekable()) {
        error = input.Shown() + ": its root is read with the rest (not a file)";
        return std::nullopt;
    }
    RootOnly events;
    ScanDump dump;
    try {
        dump.Stream(input, events, error);
    } catch (const RootFound& found) {
        return found.name;
    }
    return std::nullopt;
}

ScanDump::Index ScanDump::Find(std::string_view path) const {
    if (m_entries.empty()) return kNone;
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
        if (part.empty() || part == ".") continue;
        Index next = kNone;
        for (std::uint32_t k = 0; k < m_entries[at].childCount && next == kNone; ++k) {
            const Index c = Child(at, k);
            if ((m_flags[c] & IsDir) && Name(c) == part) next = c;
        }
        if (next == kNone) return kNone;
        at = next;
    }
    return at;
}

std::size_t ScanDump::MemoryBytes() const {
    return m_entries.capacityBytes() + m_flags.capacityBytes() +
           m_children.capacity() * sizeof(Index) + m_names.CapacityBytes() +
           m_links.size() * (sizeof(Link) + sizeof(Index) + 2 * sizeof(void*));
}

}  // namespace olvo
