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

std::int32_t TWild::SetMask(std::string_view Mask) {
    std::int32_t result = 0;
    if (Mask.empty()) {
        FullMask.clear();
        return 0;
    }
    const std::size_t dot = Mask.find('.');
    if (dot == std::string_view::npos) {
        if (utf8::Length(Mask) > kNameMaskChars) result = 1;
        NameMask = utf8::Left(Mask, kNameMaskChars);
        ExtMask = "*";
    } else {
        const std::string_view namePart = Mask.substr(0, dot);
        const std::string_view extPart = Mask.substr(dot + 1);
        const std::size_t nameChars = utf8::Length(namePart);
        if (nameChars > kNameMaskChars)
            result = 1;
        else if (utf8::Length(extPart) > kExtMaskChars)
            result = 1;
        NameMask = utf8::Left(namePart, kNameMaskChars);
        ExtMask = utf8::Left(extPart, kExtMaskChars);
        // The dot's character position is nameChars + 1.
        if (nameChars + 1 > kNameMaskChars + 1) result = 1;
    }
    if (NameMask.find('.') != std::string::npos || ExtMask.find('.') != std::string::npos)
        result = 1;
    NameLen = SignificantLength(NameMask);
    ExtLen = SignificantLength(ExtMask);
    NameAny = NameLen == 0;
    ExtAny = ExtLen == 0 && !ExtMask.empty();
    FullMask = utf8::Left(NameMask + "." + ExtMask, kNameMaskChars);
    return result;
}

bool TWild::Matches(std::string_view FileName) const {
    if (FullMask.empty()) return false;
    if (NameAny && ExtAny) return true;  // "*.*": no need to look at the name
    const std::size_t dot = FileName.find('.');
    const std::string_view namePart = FileName.substr(0, dot);
    const std::string_view extPart = dot == std::string_view::npos
                                         ? std::string_view{}
                                         : utf8::Left(FileName.substr(dot + 1), kExtPartChars);
    if (!NameAny && !MatchPart(namePart, NameMask, NameLen)) return false;
    if (!ExtAny && !MatchPart(extPart, ExtMask, ExtLen)) return false;
    return true;
}

bool TWild::MatchPart(std::string_view Part, std::string_view PartMask, std::int32_t Significant) {
    if (Part.empty() || PartMask.empty() ||
        static_cast<std::size_t>(Significant) > utf8::Length(Part))
        return Part.empty() && PartMask.empty();
    std::size_t m = 0;  // byte index of mask character k
    std::size_t p = 0;  // byte index of part character k
    for (;;) {
        const std::size_t mNext = utf8::NextChar(PartMask, m);
        const std::string_view maskChar = PartMask.substr(m, mNext - m);
        if (maskChar == "*") return true;
        if (maskChar == "?") {
            // Beyond the end of the part only wildcards remain (Significant saw to it);
            // each trailing "?" matches zero or one character.
            if (p < Part.size()) p = utf8::NextChar(Part, p);
        } else {
            if (p >= Part.size()) return false;
            const std::size_t pNext = utf8::NextChar(Part, p);
            if (Part.substr(p, pNext - p) != maskChar) return false;
            p = pNext;
        }
        m = mNext;
        if (m >= PartMask.size()) return p >= Part.size();  // the part may not be longer
    }
}

}  // namespace olvo
