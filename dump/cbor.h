#pragma once
// The little of CBOR (RFC 8949) that ncdu's binary dumps use: maps with small unsigned
// keys, unsigned and negative integers, byte and text strings, false, true and null;
// anything else a reader meets is passed by, nested up to a bound. A reader of one item
// at a time over a block held in memory, and a writer of the same.
#include <cstdint>
#include <string>
#include <string_view>

namespace olvo::cbor {

// A value read: its major type and argument (the integer, a string's length); for a
// string, where its bytes are.
struct Value {
    std::uint8_t major = 0;  // 0 unsigned, 1 negative (-1 - arg), 2 bytes, 3 text, 7 simple
    std::uint64_t arg = 0;
    std::string_view bytes;
};

// Reads from data at pos; every step throws Malformed with what it met.
class Reader {
public:
    struct Malformed {
        std::string reason;
        std::size_t at;
    };
    Reader(std::string_view data, std::size_t pos) : m_data(data), m_pos(pos) {}
    [[nodiscard]] std::size_t Pos() const { return m_pos; }

    // A map's start: its pairs, or indefinite (UINT64_MAX) when it ends with a break.
    std::uint64_t MapStart();
    // Whether the next byte is a break (the end of an indefinite map); passes it.
    bool Break();
    // One value of a major type this reader knows (a map or array is passed by whole).
    Value Next();

private:
    std::uint8_t Byte();
    std::uint64_t Argument(std::uint8_t info);
    void Skip(std::uint8_t major, std::uint64_t arg, int depth);
    [[noreturn]] void Fail(const char* reason) const { throw Malformed{reason, m_pos}; }

    std::string_view m_data;
    std::size_t m_pos;
};

// Appends the head of a value of major type major with argument arg.
inline void PutHead(std::string& out, std::uint8_t major, std::uint64_t arg) {
    const auto m = static_cast<char>(major << 5);
    if (arg < 24) {
        out.push_back(static_cast<char>(m | static_cast<char>(arg)));
        return;
    }
    int bytes = arg <= 0xFF ? 1 : arg <= 0xFFFF ? 2 : arg <= 0xFFFFFFFF ? 4 : 8;
    out.push_back(static_cast<char>(m | (bytes == 1   ? 24
                                         : bytes == 2 ? 25
                                         : bytes == 4 ? 26
                                                      : 27)));
    for (int k = bytes - 1; k >= 0; --k) out.push_back(static_cast<char>(arg >> (8 * k)));
}
inline void PutUnsigned(std::string& out, std::uint64_t key, std::uint64_t v) {
    PutHead(out, 0, key);
    PutHead(out, 0, v);
}
inline void PutSigned(std::string& out, std::uint64_t key, std::int64_t v) {
    PutHead(out, 0, key);
    if (v >= 0)
        PutHead(out, 0, static_cast<std::uint64_t>(v));
    else
        PutHead(out, 1, static_cast<std::uint64_t>(-1 - v));
}
inline void PutBytes(std::string& out, std::uint64_t key, std::string_view bytes) {
    PutHead(out, 0, key);
    PutHead(out, 2, bytes.size());
    out.append(bytes);
}
inline void PutBool(std::string& out, std::uint64_t key, bool v) {
    PutHead(out, 0, key);
    out.push_back(static_cast<char>(v ? 0xF5 : 0xF4));
}

}  // namespace olvo::cbor
