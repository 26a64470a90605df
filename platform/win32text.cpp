/*
 * Converts names between UTF-8 and UTF-16 one code point at a time, and fetches system error texts
 * through the same conversion. What Narrow produces, Widen turns back into the same units; bytes
 * that are not valid text become U+FFFD and do not return.
 */
#include "platform/win32text.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/utf8.h"

namespace olvo::win32 {

std::wstring Widen(std::string_view s) {
    std::wstring out;
    out.reserve(s.size());
    for (std::size_t i = 0, next = 0; i < s.size(); i = next) {
        long cp = utf8::Decode(s, i, next);
        if (cp < 0) {
            // A lone surrogate in its three-byte (WTF-8) form, or a stray byte.
            const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
            // Decode refuses surrogates and steps one byte, so the value is built here and next
            // moved past all three: ED A0 80 gives 0xD800.
            if (b(i) == 0xED && i + 2 < s.size() && b(i + 1) >= 0xA0 && b(i + 1) <= 0xBF &&
                (b(i + 2) & 0xC0) == 0x80) {
                cp = ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
                next = i + 3;
            } else {
                // next stays one byte on, so each stray byte gets its own replacement character.
                cp = 0xFFFD;
            }
        }
        // U+1F600 leaves 0xF600, which splits into D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(cp));
        }
    }
    return out;
}

std::string Narrow(std::wstring_view w) {
    std::string out;
    out.reserve(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
        std::uint32_t cp = static_cast<std::uint16_t>(w[i]);
        // A high surrogate joins only with a low one right after it, which is then skipped;
        // otherwise it goes out alone.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < w.size()) {
            const std::uint32_t lo = static_cast<std::uint16_t>(w[i + 1]);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            }
        }
        utf8::AppendUtf8(out, cp);  // an unpaired surrogate too: WTF-8
    }
    return out;
}

std::string ErrorMessage(unsigned long code) {
    // With ALLOCATE_BUFFER the call stores its own buffer's address here, hence the cast below; it
    // is freed once Narrow has copied the text.
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n > 0 ? Narrow(std::wstring_view(text, n)) : "error " + std::to_string(code);
    if (text != nullptr) LocalFree(text);
    while (!out.empty() &&
           (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out;
}

}  // namespace olvo::win32
#endif
