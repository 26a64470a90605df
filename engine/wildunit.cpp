#include "engine/wildunit.h"

#include "platform/utf8.h"

namespace olvo {
namespace {

// Length in characters without the trailing "*" and "?".
std::int32_t SignificantLength(std::string_view mask) {
    // Wildcards are ASCII, so trimming bytes from the end never splits a character.
    std::size_t end = mask.size();
    while (end > 0 && (mask[end - 1] == '*' || mask[end - 1] == '?')) --end;
    return static_cast<std::int32_t>(utf8::Length(mask.substr(0, end)));
}

}  // namespace

std::int32_t TWild::SetMask(std::string_view mask) {
    std::int32_t result = 0;
    if (mask.empty()) {
        fullMask.clear();
        return 0;
    }
    const std::size_t dot = mask.find('.');
    if (dot == std::string_view::npos) {
        if (utf8::Length(mask) > kNameMaskChars) result = 1;
        nameMask = utf8::Left(mask, kNameMaskChars);
        extMask = "*";
    } else {
        const std::string_view namePart = mask.substr(0, dot);
        const std::string_view extPart = mask.substr(dot + 1);
        const std::size_t nameChars = utf8::Length(namePart);
        if (nameChars > kNameMaskChars)
            result = 1;
        else if (utf8::Length(extPart) > kExtMaskChars)
            result = 1;
        nameMask = utf8::Left(namePart, kNameMaskChars);
        extMask = utf8::Left(extPart, kExtMaskChars);
    }
    if (nameMask.find('.') != std::string::npos || extMask.find('.') != std::string::npos)
        result = 1;
    nameLen = SignificantLength(nameMask);
    extLen = SignificantLength(extMask);
    nameAny = nameLen == 0;
    extAny = extLen == 0 && !extMask.empty();
    fullMask = utf8::Left(nameMask + "." + extMask, kNameMaskChars);
    return result;
}

bool TWild::Matches(std::string_view fileName) const {
    if (fullMask.empty()) return false;
    if (nameAny && extAny) return true;  // "*.*": no need to look at the name
    const std::size_t dot = fileName.find('.');
    const std::string_view namePart = fileName.substr(0, dot);
    const std::string_view extPart = dot == std::string_view::npos
                                         ? std::string_view{}
                                         : utf8::Left(fileName.substr(dot + 1), kExtPartChars);
    if (!nameAny && !MatchPart(namePart, nameMask, nameLen)) return false;
    if (!extAny && !MatchPart(extPart, extMask, extLen)) return false;
    return true;
}

bool TWild::MatchPart(std::string_view part, std::string_view partMask, std::int32_t significant) {
    if (part.empty() || partMask.empty() ||
        static_cast<std::size_t>(significant) > utf8::Length(part))
        return part.empty() && partMask.empty();
    std::size_t m = 0;  // byte index of mask character k
    std::size_t p = 0;  // byte index of part character k
    for (;;) {
        const std::size_t mNext = utf8::NextChar(partMask, m);
        const std::string_view maskChar = partMask.substr(m, mNext - m);
        if (maskChar == "*") return true;
        if (maskChar == "?") {
            // Beyond the end of the part only wildcards remain (significant saw to it);
            // each trailing "?" matches zero or one character.
            if (p < part.size()) p = utf8::NextChar(part, p);
        } else {
            if (p >= part.size()) return false;
            const std::size_t pNext = utf8::NextChar(part, p);
            if (part.substr(p, pNext - p) != maskChar) return false;
            p = pNext;
        }
        m = mNext;
        if (m >= partMask.size()) return p >= part.size();  // the part may not be longer
    }
}

}  // namespace olvo
