#pragma once
// TWild: the file mask matcher ("*.*", "*.txt", "data??.*", ...).
//
// Name-dot-extension model: the mask and the file name are each cut at their first
// dot, and the name part and the extension part are matched separately, each by a
// prefix comparison that ends at the first "*". The name part of a mask keeps 64
// characters and the extension part 3; SetMask reports a mask beyond those limits
// (or with a second dot) by returning 1, and keeps the cut form, so the matcher is
// always usable. A character is one UTF-8 code point; comparison is byte-exact and
// case-sensitive. A fresh matcher matches every name; an empty mask matches none.
#include <cstdint>
#include <string>
#include <string_view>

namespace olvo {

class TWild {
public:
    static constexpr std::size_t kNameMaskChars = 64;
    static constexpr std::size_t kExtMaskChars = 3;
    static constexpr std::size_t kExtPartChars = 255;

    // Parses Mask into the fields; 0, or 1 when Mask exceeds the limits.
    std::int32_t SetMask(std::string_view Mask);
    [[nodiscard]] bool Matches(std::string_view FileName) const;
    // The comparison shared by both parts; Significant is the part mask's length
    // without its trailing "*" and "?".
    [[nodiscard]] static bool MatchPart(std::string_view Part, std::string_view PartMask,
                                        std::int32_t Significant);

    std::string NameMask;
    std::string ExtMask;
    bool NameAny = true;
    bool ExtAny = true;
    std::int32_t NameLen = 0;
    std::int32_t ExtLen = 0;
    std::string FullMask = "*.*";  // empty: nothing matches
};

}  // namespace olvo
