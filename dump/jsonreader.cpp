/*
 * Reads the JSON tokens that the header's inline fast paths cannot finish: strings with escapes or
 * cut by the buffer's end, numbers that need the whole grammar, and runs of blanks; it also passes
 * over whole values. Bytes come through Peek and Get, which refill the buffer in place, so a token
 * may span chunks but an index into the buffer must not be held across a refill. ReadEscapedString
 * leaves its limit and message in members for Keep, and relies on ReadString having set m_stringAt
 * and cleared the output first. Failures are thrown, so none of these methods returns a
 * half-checked token.
 */
#include "dump/jsonreader.h"

#include <limits>

#include "platform/utf8.h"

namespace olvo {
namespace {

// Takes Peek's int as it is: the end of the text (-1) matches no range and gives -1 like any other
// non-digit, so callers need one test.
int Hex(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void JsonReader::Missing(const std::string& expected) {
    // Peek may refill before or after Here is evaluated. Either is fine: a refill moves the
    // consumed count from m_pos into m_base, and the place depends only on their sum.
    Fail(Peek() < 0 ? m_text + " ends too early: " + expected : expected, Here());
}

void JsonReader::SkipBlanks() {
    for (;;) {
        if (m_pos == m_len && !Fill()) return;
        const char c = m_buf[m_pos];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++m_pos;
        } else if (c == '\n') {
            ++m_pos;
            ++m_line;
            // Counted from the start of the text, not of the buffer, so it outlives a refill. With
            // the line end at offset 9 this becomes 10, and the byte at offset 12 is in column 3.
            m_lineStart = m_base + m_pos;
        } else {
            return;
        }
    }
}

void JsonReader::ExpectAfterBlanks(char want, const char* what) {
    SkipSpace();
    if (Peek() != static_cast<unsigned char>(want)) Missing(std::string("expected ") + what);
    Get();
}

void JsonReader::Keep(std::string* out, const char* bytes, std::size_t n) {
    if (out == nullptr) return;
    // The kept size never passes m_limit, so the subtraction below cannot wrap. With a limit of 5,
    // 3 bytes kept and 4 arriving, 2 are appended; later calls append none while the string is
    // still read to its end.
    if (out->size() + n > m_limit) {
        if (m_tooLong != nullptr) Fail(m_tooLong, m_stringAt);
        n = m_limit - out->size();
    }
    out->append(bytes, n);
}

void JsonReader::ReadEscapedString(std::string* out, std::size_t limit, const char* tooLong) {
    m_limit = limit;
    m_tooLong = tooLong;
    if (Peek() != '"') Missing("expected a string");
    Get();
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
        // Zero can mean "none waiting" because a high surrogate is at least 0xD800. Whatever is
        // kept next must call this first, or the lone half would land after bytes that follow it.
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
        // Taken before Get, so a failure points at the offending byte or backslash and not past
        // it.
        const Where at = Here();
        const int c = Get();
        if (c < 0) Fail(m_text + " ends inside a string", at);
        if (c == '"') {
            flushHigh();
            return;
        }
        if (c < 0x20) Fail("a control character inside a string", at);
        // Only the first byte of a fresh chunk gets here: the run above stopped at the buffer's
        // end, and Get refilled it.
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
            // Looked at before it is consumed, so the failure's place is the bad digit itself.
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
        // A second high half in a row pushes out the first and then waits in its place; a low half
        // with none before it is emitted alone.
        flushHigh();
        if (cp >= 0xD800 && cp <= 0xDBFF)
            high = cp;
        else
            emit(cp);
    }
}

// The escape after a backslash at `at`: the byte it stands for, or kEscapedU for \u
// (its four hex digits follow).
std::int32_t JsonReader::ReadEscape(Where at) {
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
            Fail(e < 0 ? m_text + " ends inside a string" : "an unknown escape in a string", at);
    }
}

std::int64_t JsonReader::ReadNumber(const char* key, bool* lenient) {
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
        // Tests v * 10 + digit against the maximum without computing it. At v = 922337203685477580
        // a 7 still fits and an 8 does not. After an overflow the digits are still consumed, so
        // the rest of the grammar is checked.
        if (v > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) overflow = true;
        if (!overflow) v = v * 10 + (c - '0');
    }
    // Judged by how the number is written: 1.0 and 1e3 are not whole here.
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
    // Catches text such as 1.2.3 or 1-2 as one bad number; any other byte is left for the next
    // read.
    const int next = Peek();
    if ((next >= '0' && next <= '9') || next == '.' || next == '-' || next == '+' || next == 'e' ||
        next == 'E')
        Fail(what("is not a number JSON allows"), at);
    // Comes before the whole and range checks, so a number read past may be a fraction or of any
    // size, but must still be well formed.
    if (key == nullptr) return 0;
    if (lenient != nullptr && (!whole || overflow)) {
        *lenient = false;
        return 0;
    }
    if (!whole) Fail(what("is not a whole number"), at);
    if (overflow) Fail(what("is out of range"), at);
    return negative ? -v : v;
}

bool JsonReader::ReadBool() {
    SkipSpace();
    const Where at = Here();
    // One letter picks the word; the loop then checks all of it, and a text that ends early fails
    // there, since -1 equals no letter.
    const char* word = Peek() == 't' ? "true" : Peek() == 'f' ? "false" : nullptr;
    if (word == nullptr) Missing("expected true or false");
    for (const char* p = word; *p; ++p)
        if (Get() != static_cast<unsigned char>(*p)) Fail("expected true or false", at);
    return word[0] == 't';
}

void JsonReader::SkipValue() {
    SkipSpace();
    const int first = Peek();
    if (first == '-' || (first >= '0' && first <= '9')) {  // the usual case
        ReadInteger(nullptr);
        return;
    }
    // Nested arrays and objects, without recursion.
    std::string closers;
    // Each turn starts where a value must stand. For {"a":[1,2]} closers grows to "}" and then
    // "}]", the comma brings 2 round as a new value, and the two closers empty it again.
    for (;;) {
        SkipSpace();
        const int c = Peek();
        if (c == '[' || c == '{') {
            if (closers.size() == kNestLimit)
                Fail("values nested deeper than " + std::to_string(kNestLimit) + " levels", Here());
            Get();
            closers.push_back(c == '[' ? ']' : '}');
            SkipSpace();
            // An empty container is complete at once and falls through to the after-value loop,
            // like a number or string.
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
            // Tested before blanks are skipped, so nothing after the outermost value is consumed.
            if (closers.empty()) return;
            SkipSpace();
            if (Peek() == ',') {
                Get();
                if (closers.back() == '}') {
                    ReadString(nullptr);
                    Expect(':', "':'");
                }
                // A value must follow the comma, so [1,] fails at the bracket.
                break;
            }
            if (Peek() != static_cast<unsigned char>(closers.back()))
                Missing(std::string("expected ',' or '") + closers.back() + "'");
            Get();
            closers.pop_back();
        }
    }
}

// With a longest key of "asize", "asizes" is kept whole at 6 bytes and rejected by its length; a
// limit of 5 would cut it to a match.
int JsonReader::KeyWithEscapes(const KeyTable& keys) {
    // One byte more than the longest key: a longer key, cut there, is none of them.
    ReadString(&m_key, keys.Longest() + 1);
    return keys.Find(m_key);
}

// ReadKey calls this before reading on, so m_stringAt is still the repeated key's opening quote.
void JsonReader::RepeatedKey(const KeyTable& keys, int key) const {
    Fail("\"" + std::string(keys.Name(key)) + "\" given twice in one " + keys.Object(), m_stringAt);
}

}  // namespace olvo
