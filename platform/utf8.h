#pragma once
// Character stepping over UTF-8 text.
//
// Wherever the rules count, cut, pad or match "characters", a character is one
// UTF-8 code point, and a byte that does not start a valid sequence counts as one
// character on its own. Nothing here ever splits a code point, so text cut with
// these helpers is still the original bytes up to a character boundary.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace olvo::utf8 {

// Index just after the character that starts at byte i (i < s.size()).
[[nodiscard]] inline std::size_t NextChar(std::string_view s, std::size_t i) noexcept {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return i + 1;
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;  // no overlong forms
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return i + 1;
    }
    if (i + len > s.size()) return i + 1;
    if (b(i + 1) < lo || b(i + 1) > hi) return i + 1;
    for (std::size_t k = 2; k < len; ++k)
        if ((b(i + k) & 0xC0) != 0x80) return i + 1;
    return i + len;
}

// The code point of the character that starts at byte i, or -1 for a byte that does
// not start a valid sequence; next is set past the character.
[[nodiscard]] inline long Decode(std::string_view s, std::size_t i, std::size_t& next) noexcept {
    next = NextChar(s, i);
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = next - i;
    if (len == 1) return c < 0x80 ? static_cast<long>(c) : -1;
    long cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

// Appends code point cp as UTF-8. A lone surrogate (U+D800-U+DFFF) gets its three-byte
// form (WTF-8), so that a name holding one converts back exactly.
inline void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Number of characters in s.
[[nodiscard]] inline std::size_t Length(std::string_view s) noexcept {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); i = NextChar(s, i)) ++n;
    return n;
}

// The first n characters of s (all of s when it is shorter).
[[nodiscard]] inline std::string_view Left(std::string_view s, std::size_t n) noexcept {
    std::size_t i = 0;
    for (; n > 0 && i < s.size(); --n) i = NextChar(s, i);
    return s.substr(0, i);
}

// Where a cut at byte i falls on a character boundary: i, or up to three bytes before
// it when i is inside a character (a continuation byte).
[[nodiscard]] inline std::size_t BoundaryAtOrBefore(std::string_view s, std::size_t i) noexcept {
    for (int k = 0;
         k < 3 && i > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; ++k)
        --i;
    return i;
}

// s when it holds at most 2 * keep bytes; else its first and last keep bytes or so, cut
// at character boundaries and joined by U+2026: a bounded stand-in for a very long path
// that keeps its start and its end.
[[nodiscard]] inline std::string HeadAndTail(std::string_view s, std::size_t keep) {
    if (s.size() <= 2 * keep) return std::string(s);
    std::string out(s.substr(0, BoundaryAtOrBefore(s, keep)));
    out += "\xE2\x80\xA6";
    out += s.substr(BoundaryAtOrBefore(s, s.size() - keep));
    return out;
}

// ASCII-only case conversion: every byte outside A-Z / a-z stays as it is.
[[nodiscard]] inline char UpperAscii(char c) noexcept {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
[[nodiscard]] inline char LowerAscii(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace olvo::utf8
