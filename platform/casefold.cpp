#include "platform/casefold.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <locale.h>
#include <wctype.h>
#endif

#include "platform/utf8.h"

namespace olvo {
namespace {

std::uint32_t Fold(std::uint32_t cp) {
    if (cp < 0x80) return static_cast<unsigned char>(utf8::LowerAscii(static_cast<char>(cp)));
#ifdef _WIN32
    if (cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return cp;
    WCHAR c[2] = {static_cast<WCHAR>(cp), 0};
    CharUpperBuffW(c, 1);
    CharLowerBuffW(c, 1);
    return c[0];
#else
    // The C.UTF-8 locale's tables, whatever locale the program runs in.
    static const locale_t tables = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (tables == locale_t{}) return cp;
    const wint_t upper = ::towupper_l(static_cast<wint_t>(cp), tables);
    return static_cast<std::uint32_t>(::towlower_l(upper, tables));
#endif
}

}  // namespace

void AppendFolded(std::string& out, std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {  // the common case, a byte at a time
            out.push_back(utf8::LowerAscii(s[i]));
            ++i;
            continue;
        }
        std::size_t next = i;
        const long cp = utf8::Decode(s, i, next);
        if (cp < 0 || (cp >= 0xD800 && cp <= 0xDFFF))
            out.append(s.substr(i, next - i));  // not UTF-8: the bytes as they are
        else
            utf8::AppendUtf8(out, Fold(static_cast<std::uint32_t>(cp)));
        i = next;
    }
}

}  // namespace olvo
