/*
 * Turns path bytes into window text and back. Both directions share EscapeAt, so that what one
 * writes as an escape the other reads as one; the Windows pair is a plain UTF-8 conversion without
 * escapes.
 */
#include "ui/PathText.h"

#include "platform/utf8.h"

namespace olvo::ui {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "\x" and two hex digits at i.
[[maybe_unused]] bool EscapeAt(std::string_view s, std::size_t i) {
    return i + 3 < s.size() && s[i] == '\\' && s[i + 1] == 'x' && HexValue(s[i + 2]) >= 0 &&
           HexValue(s[i + 3]) >= 0;
}

}  // namespace

#ifdef _WIN32

QString PathText(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
std::string PathBytes(const QString& text) {
    return text.toUtf8().toStdString();
}

#else

QString PathText(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t next = utf8::NextChar(bytes, i);
        const auto c = static_cast<unsigned char>(bytes[i]);
        // A one-byte step over a byte of 0x80 or more is taken as not part of valid UTF-8. Byte
        // 0xFF gives \xFF; a name with the four characters \x41 gives \x5Cx41, since only its
        // backslash is escaped.
        if ((next == i + 1 && c >= 0x80) || EscapeAt(bytes, i)) {
            text += "\\x";
            text += kHex[c >> 4];
            text += kHex[c & 15];
        } else {
            text.append(bytes.substr(i, next - i));
        }
        i = next;
    }
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string PathBytes(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    const std::string_view s(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    std::string bytes;
    bytes.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (EscapeAt(s, i)) {
            bytes.push_back(static_cast<char>(HexValue(s[i + 2]) * 16 + HexValue(s[i + 3])));
            // Passing all four characters keeps a decoded backslash from starting a new escape:
            // \x5Cx41 gives a backslash and then x41.
            i += 4;
        } else {
            bytes.push_back(s[i++]);
        }
    }
    return bytes;
}

#endif

}  // namespace olvo::ui
