/*
 * Decodes CBOR from a block held in memory, moving one shared position forward and throwing
 * Malformed with that position when the bytes do not fit. MapStart opens an item's map, then Next
 * takes its keys and values in turn; when the count is UINT64_MAX, Break has to be asked before
 * each key. Next hands back integers, strings and simple values, while arrays, maps and tags are
 * walked past by Skip.
 */
#include "dump/cbor.h"

namespace olvo::cbor {
namespace {

// How deep an unknown value may nest before it is taken for an attack.
constexpr int kMaxDepth = 16;

}  // namespace

std::uint8_t Reader::Byte() {
    if (m_pos >= m_data.size()) Fail("an item cut short");
    return static_cast<std::uint8_t>(m_data[m_pos++]);
}

std::uint64_t Reader::Argument(std::uint8_t info) {
    // 24 to 27 put the argument in the next 1, 2, 4 or 8 bytes, high byte first: 0x19 0x01 0x00
    // has info 25, so two bytes, 256.
    if (info < 24) return info;
    if (info > 27) Fail("a CBOR value of an undefined length");
    const int bytes = 1 << (info - 24);
    std::uint64_t v = 0;
    for (int k = 0; k < bytes; ++k) v = v << 8 | Byte();
    return v;
}

std::uint64_t Reader::MapStart() {
    const std::uint8_t b = Byte();
    if (b >> 5 != 5) Fail("an item that is not a CBOR map");
    if ((b & 31) == 31) return UINT64_MAX;
    return Argument(b & 31);
}

bool Reader::Break() {
    if (m_pos < m_data.size() && static_cast<std::uint8_t>(m_data[m_pos]) == 0xFF) {
        ++m_pos;
        return true;
    }
    return false;
}

Value Reader::Next() {
    const std::uint8_t b = Byte();
    Value v;
    v.major = b >> 5;
    const std::uint8_t info = b & 31;
    if (v.major == 7) {
        if (info >= 24) Fail("a CBOR float or simple value where none belongs");
        v.arg = info;  // 20 false, 21 true, 22 null, 23 undefined
        return v;
    }
    if (info == 31) {
        if (v.major == 2 || v.major == 3) Fail("a string in chunks");
        if (v.major == 4 || v.major == 5) {
            Skip(v.major, UINT64_MAX, 1);
            // 8 is no CBOR major type (they end at 7), so a caller can tell a passed value from
            // one it may read.
            v.major = 8;  // passed by
            return v;
        }
        Fail("a CBOR value of an undefined length");
    }
    v.arg = Argument(info);
    if (v.major == 2 || v.major == 3) {
        // Compared with what is left, since m_pos + arg could wrap for a length near 2^64.
        if (v.arg > m_data.size() - m_pos) Fail("a string longer than its block");
        v.bytes = m_data.substr(m_pos, v.arg);
        m_pos += v.arg;
    } else if (v.major >= 4) {
        Skip(v.major, v.arg, 1);  // an array, a map or a tag: passed by
        v.major = 8;
    }
    return v;
}

void Reader::Skip(std::uint8_t major, std::uint64_t arg, int depth) {
    if (depth > kMaxDepth) Fail("values nested too deep");
    if (major == 6) {  // a tag: the value it marks
        const std::uint8_t b = Byte();
        Skip(b >> 5, (b & 31) == 31 ? UINT64_MAX : Argument(b & 31), depth + 1);
        return;
    }
    if (major < 4) {
        if (major >= 2) {
            if (arg > m_data.size() - m_pos) Fail("a string longer than its block");
            m_pos += arg;
        }
        return;
    }
    // Each element is a byte at least: more than the block holds is a lie.
    if (arg != UINT64_MAX && arg > m_data.size() - m_pos) Fail("a value longer than its block");
    const std::uint64_t per = major == 5 ? 2 : 1;
    // A map of 3 pairs is 6 values. A counted arg is no more than the block's size by now, so arg
    // * per cannot wrap.
    for (std::uint64_t k = 0; arg == UINT64_MAX || k < arg * per; ++k) {
        if (arg == UINT64_MAX && Break()) return;
        const std::uint8_t b = Byte();
        const std::uint8_t info = b & 31;
        if (b >> 5 == 7) {
            if (info == 24)
                Byte();
            else if (info == 25)
                m_pos += 2;
            else if (info == 26)
                m_pos += 4;
            else if (info == 27)
                m_pos += 8;
            else if (info == 31)
                Fail("a break where none belongs");
            // Floats are jumped unread, so the position is checked afterwards: size() - m_pos is
            // unsigned and needs it within the block.
            if (m_pos > m_data.size()) Fail("an item cut short");
            continue;
        }
        Skip(b >> 5, info == 31 ? UINT64_MAX : Argument(info), depth + 1);
    }
}

}  // namespace olvo::cbor
