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

    // Parses mask into the fields; 0, or 1 when mask exceeds the limits.
    std::int32_t SetMask(std::string_view mask);
    [[nodiscard]] bool Matches(std::string_view fileName) const;
    // Whether every name matches ("*.*"): a scan need not look at names then.
    [[nodiscard]] bool MatchesAll() const { return !fullMask.empty() && nameAny && extAny; }
    // The comparison shared by both parts; significant is the part mask's length
    // without its trailing "*" and "?".
    [[nodiscard]] static bool MatchPart(std::string_view part, std::string_view partMask,
                                        std::int32_t significant);

    std::string nameMask;
    std::string extMask;
    bool nameAny = true;
    bool extAny = true;
    std::int32_t nameLen = 0;
    std::int32_t extLen = 0;
    std::string fullMask = "*.*";  // empty: nothing matches
};

}  // namespace olvo
