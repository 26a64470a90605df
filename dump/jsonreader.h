#pragma once
// JsonReader: a streaming, iterative reader of JSON text, token by token, that knows
// nothing of what the text means. The caller walks the grammar (Expect a '[', read a
// key, read an integer...) and the reader does the bytes: positions, escapes, numbers
// as JSON writes them, and bounds on what it keeps.
//
// - Every byte it consumes moves a line and column count, so any failure says where it
//   is: a failure is thrown as JsonReader::Failure (reason, line, column).
// - Nothing it keeps grows with a value it does not store: ReadString keeps at most its
//   limit, SkipValue reads past any value holding only the open containers' closers
//   (at most kNestLimit deep), and keys are looked up in place.
// - Strings are raw bytes as they stand (a name that is not UTF-8 stays itself);
//   \uXXXX escapes become UTF-8, surrogate pairs joined and a lone half kept as its
//   three bytes.
// - A key of an object is looked up in a KeyTable, and a known key given twice in one
//   object fails.
// The bytes come from a JsonBytes, read in chunks of kChunk; a source may return fewer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace olvo {

// Where a JsonReader's bytes come from.
class JsonBytes {
public:
    virtual ~JsonBytes() = default;
    // Up to size bytes into buf; 0 at the end. Throws what it fails with.
    virtual std::size_t Read(char* buf, std::size_t size) = 0;
};

// The keys one kind of object may have, each looked up with one comparison or two.
// object names the kind of object in failures ("entry").
class KeyTable {
public:
    static constexpr int kUnknown = -1;
    static constexpr std::size_t kMaxKeys = 32;  // a bit each in a set of seen keys

    constexpr KeyTable(std::initializer_list<std::string_view> names, const char* object)
        : m_object(object) {
        for (auto& s : m_slot) s = -1;
        for (const std::string_view name : names) {
            const int i = m_count++;
            m_names[i] = name;
            m_longest = name.size() > m_longest ? name.size() : m_longest;
            // Keys of one slot are chained, the first named first.
            std::int8_t* at = &m_slot[Slot(name)];
            while (*at >= 0) at = &m_next[*at];
            *at = static_cast<std::int8_t>(i);
            m_next[i] = -1;
        }
    }

    // The key's index in the list it was made from, or kUnknown.
    [[nodiscard]] constexpr int Find(std::string_view key) const {
        if (key.empty() || key.size() > m_longest) return kUnknown;
        for (int i = m_slot[Slot(key)]; i >= 0; i = m_next[i])
            if (Same(m_names[i], key)) return i;
        return kUnknown;
    }
    [[nodiscard]] constexpr std::string_view Name(int i) const { return m_names[i]; }
    [[nodiscard]] constexpr std::size_t Longest() const { return m_longest; }
    [[nodiscard]] constexpr const char* Object() const { return m_object; }

private:
    static constexpr std::size_t kSlots = 64;
    // Keys are short: compared in place, not through a call.
    static constexpr bool Same(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    static constexpr std::size_t Slot(std::string_view k) {
        return (k.size() * 7 + static_cast<unsigned char>(k[0])) & (kSlots - 1);
    }

    std::array<std::string_view, kMaxKeys> m_names{};
    std::array<std::int8_t, kSlots> m_slot{};
    std::array<std::int8_t, kMaxKeys> m_next{};
    int m_count = 0;
    std::size_t m_longest = 0;
    const char* m_object;
};

class JsonReader {
public:
    struct Where {
        std::size_t line, column;
    };
    struct Failure {
        std::string reason;
        std::size_t line, column;
    };

    static constexpr std::size_t kChunk = 1 << 16;
    static constexpr std::size_t kNestLimit = 10000;  // of a value that is read past

    // text names the text in failures that have it end ("the dump ends too early").
    JsonReader(JsonBytes& bytes, std::string text) : m_bytes(bytes), m_text(std::move(text)) {}

    // --- bytes ---
    // The next byte (0-255), or -1 at the end of the text.
    int Peek() {
        if (m_pos == m_len && !Fill()) return -1;
        return static_cast<unsigned char>(m_buf[m_pos]);
    }
    int Get() {
        const int c = Peek();
        if (c >= 0) ++m_pos;
        return c;
    }
    // Line ends are met only where blanks are passed (SkipSpace): JSON allows no raw
    // line end anywhere else, and a byte read elsewhere that is one fails at a place
    // taken before it. So a byte costs a compare and an increment, and the line and
    // column of any place are known at once: the line count, and the distance from
    // where the line began.
    [[nodiscard]] Where Here() const {
        return {m_line, static_cast<std::size_t>(m_base + m_pos - m_lineStart + 1)};
    }
    [[noreturn]] void Fail(const std::string& reason, Where at) const {
        throw Failure{reason, at.line, at.column};
    }
    // What was expected here is missing: at the end of the text, it ends too early.
    [[noreturn]] void Missing(const std::string& expected);
    [[gnu::always_inline]] void SkipSpace() {
        // Most tokens follow the last with no blank between them.
        if (m_pos < m_len) {
            const char c = m_buf[m_pos];
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return;
        }
        SkipBlanks();
    }
    // Passes blanks, then the byte want; what is missing fails as "expected " + what.
    [[gnu::always_inline]] void Expect(char want, const char* what) {
        // Most often the very next byte.
        if (m_pos < m_len && m_buf[m_pos] == want) {
            ++m_pos;
            return;
        }
        ExpectAfterBlanks(want, what);
    }

    // --- values ---
    // Reads a string into out, or past it when out is null. A string longer than limit
    // bytes fails with tooLong at its start; without tooLong its first limit bytes are
    // kept.
    void ReadString(std::string* out, std::size_t limit = 0, const char* tooLong = nullptr) {
        if (out != nullptr) out->clear();
        SkipSpace();
        m_stringAt = Here();
        // The usual string: plain bytes, its closing quote in the buffer.
        if (m_pos < m_len && m_buf[m_pos] == '"') {
            if (const std::size_t end = PlainEnd(m_pos + 1); end != kNoEnd) {
                const std::size_t n = end - m_pos - 1;
                if (out != nullptr) {
                    if (n > limit && tooLong != nullptr) Fail(tooLong, m_stringAt);
                    out->assign(m_buf.get() + m_pos + 1, n < limit ? n : limit);
                }
                m_pos = end + 1;
                return;
            }
        }
        ReadEscapedString(out, limit, tooLong);
    }
    // Where the last string read began (its opening quote).
    [[nodiscard]] Where StringStart() const { return m_stringAt; }
    // Reads a number as JSON writes it: the integer when it is a whole one that fits.
    // key names the value in failures ("\"asize\" is out of range"); a null key reads
    // the number past and returns 0. With lenient, a number that is not whole or does
    // not fit sets *lenient false and returns 0 instead of failing.
    std::int64_t ReadInteger(const char* key, bool* lenient = nullptr) {
        SkipSpace();
        // The usual number: up to 18 digits, no sign, fraction or exponent, and what
        // ends it in the buffer (a lone 0 too: sizes of empty files, ids of root).
        // Anything else is read by the whole grammar.
        if (m_len - m_pos > 19 && m_buf[m_pos] >= '0' && m_buf[m_pos] <= '9') {
            std::int64_t v = 0;
            std::size_t i = m_pos;
            if (m_buf[i] == '0')
                ++i;
            else
                while (i - m_pos < 18 && m_buf[i] >= '0' && m_buf[i] <= '9')
                    v = v * 10 + (m_buf[i++] - '0');
            const char next = m_buf[i];
            if (!(next >= '0' && next <= '9') && next != '.' && next != 'e' && next != 'E' &&
                next != '-' && next != '+') {
                m_pos = i;
                return key == nullptr ? 0 : v;
            }
        }
        return ReadNumber(key, lenient);
    }
    bool ReadBool();
    // Reads past one value of any kind, nested up to kNestLimit.
    void SkipValue();

    // --- objects ---
    // Reads an object's key and the ':' after it: its index in keys, or
    // KeyTable::kUnknown. A known key already in seen fails ("\"name\" given twice in
    // one entry"); seen gains it.
    int ReadKey(const KeyTable& keys, std::uint32_t& seen) {
        int key = KeyTable::kUnknown;
        SkipSpace();
        m_stringAt = Here();
        // The usual key: its closing quote in the buffer, no escape: looked up in place.
        if (m_pos < m_len && m_buf[m_pos] == '"') {
            if (const std::size_t end = PlainEnd(m_pos + 1); end != kNoEnd) {
                key = keys.Find(std::string_view(m_buf.get() + m_pos + 1, end - m_pos - 1));
                m_pos = end + 1;
            } else {
                key = KeyWithEscapes(keys);
            }
        } else {
            key = KeyWithEscapes(keys);
        }
        if (key != KeyTable::kUnknown) {
            if (seen & (1u << key)) RepeatedKey(keys, key);
            seen |= 1u << key;
        }
        Expect(':', "':'");
        return key;
    }

private:
    bool Fill() {
        m_base += m_len;
        m_pos = 0;
        m_len = m_bytes.Read(m_buf.get(), kChunk);
        return m_len > 0;
    }
    void SkipBlanks();
    void ExpectAfterBlanks(char want, const char* what);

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

    void ReadEscapedString(std::string* out, std::size_t limit, const char* tooLong);
    static constexpr std::int32_t kEscapedU = 0x100;
    std::int32_t ReadEscape(Where at);
    void Keep(std::string* out, const char* bytes, std::size_t n);
    std::int64_t ReadNumber(const char* key, bool* lenient);
    int KeyWithEscapes(const KeyTable& keys);
    [[noreturn]] void RepeatedKey(const KeyTable& keys, int key) const;

    JsonBytes& m_bytes;
    std::string m_text;
    std::unique_ptr<char[]> m_buf = std::make_unique_for_overwrite<char[]>(kChunk);
    std::size_t m_pos = 0, m_len = 0;
    std::uint64_t m_base = 0;       // bytes before the buffer's
    std::uint64_t m_lineStart = 0;  // where the current line begins
    std::size_t m_line = 1;
    std::string m_key;  // a key with escapes, or not in the buffer whole
    std::size_t m_limit = 0;
    const char* m_tooLong = nullptr;
    Where m_stringAt{};
};

}  // namespace olvo
