#pragma once
// ExcludeRules: what a scan leaves out on purpose.
//
// A pattern is shell-style: "*" any run of characters, "?" one character, "[a-z]",
// "[!a-z]" (or "[^a-z]") one character of a set or outside it, and on POSIX "\" makes
// the next character plain. A character is one UTF-8 code point. A pattern without "/"
// is matched against an entry's name; one that holds a "/" against the entry's path
// relative to the scan's base ("build/cache", "/tmp": a leading "/" only anchors it),
// where "*", "?" and a set never match the "/" itself. A trailing "/" leaves out
// directories only ("cache/"). On POSIX the comparison is byte-exact; on Windows "\"
// is a separator like "/" and letters compare without regard to ASCII case.
//
// "Caches" leaves out a directory holding a file CACHEDIR.TAG that begins with the
// cache signature (the tag browsers and build tools put in their caches); the lister
// checks that (it needs the directory's own contents), the rules only carry the switch.
//
// The rules are fixed for a scan and read from several threads at once: every
// method is const but the setters.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace olvo {

inline constexpr std::size_t kMaxExcludePatternBytes = 4096;

// One pattern, parsed once.
class ExcludePattern {
public:
    // Why text is no pattern ("" when it is one).
    [[nodiscard]] static std::string Problem(std::string_view text);
    // text must be a pattern (Problem(text) is empty).
    explicit ExcludePattern(std::string_view text);

    [[nodiscard]] const std::string& Text() const { return m_text; }
    [[nodiscard]] bool OnPath() const { return m_onPath; }
    [[nodiscard]] bool DirsOnly() const { return m_dirsOnly; }
    // Whether s (a name, or a relative path with "/" between its names) matches.
    [[nodiscard]] bool Matches(std::string_view s) const;
    // Whether the entry name in the directory dir (a relative path, its names between
    // separators; empty for the base) matches a path pattern.
    [[nodiscard]] bool MatchesIn(std::string_view dir, std::string_view name) const;

private:
    struct Token {
        enum Kind : std::uint8_t { Char, Any, Star, Set, Sep } kind;
        bool negated = false;
        std::uint32_t a = 0;  // Char: the code point (-1 as 0xFFFFFFFF: a lone byte b)
        std::uint32_t b = 0;  // Set: its ranges, m_ranges[a, b)
    };
    struct Range {
        std::uint32_t lo, hi;
    };
    [[nodiscard]] bool MatchSegment(std::size_t t, std::size_t tEnd, std::string_view s) const;
    [[nodiscard]] bool CharMatches(const Token& tok, std::uint32_t c) const;

    std::string m_text;
    std::vector<Token> m_tokens;
    std::vector<Range> m_ranges;
    std::string m_literal;  // the whole pattern when it has no special character
    bool m_isLiteral = false;
    bool m_onPath = false;
    bool m_dirsOnly = false;
};

class ExcludeRules {
public:
    // Adds a pattern; false, with why, when text is none.
    bool Add(std::string_view text, std::string& why);
    void SetCaches(bool on) { m_caches = on; }
    // Paths are matched relative to base (a path as the walk is given it).
    void SetBase(std::string_view base);

    [[nodiscard]] bool Caches() const { return m_caches; }
    [[nodiscard]] bool HasPatterns() const { return !m_patterns.empty(); }
    // Whether a pattern is matched against the path, not the name alone (Excludes then
    // reads dirPath).
    [[nodiscard]] bool ReadsPaths() const { return m_onPath; }
    [[nodiscard]] bool Empty() const { return m_patterns.empty() && !m_caches; }
    [[nodiscard]] const std::vector<ExcludePattern>& Patterns() const { return m_patterns; }

    // Whether entry name of the directory at dirPath (at or below the base, as the walk
    // reached it, with or without a trailing separator) is left out by a pattern.
    [[nodiscard]] bool Excludes(std::string_view dirPath, std::string_view name, bool isDir) const;

private:
    std::vector<ExcludePattern> m_patterns;
    std::string m_base;  // without a trailing separator ("" for the root "/")
    bool m_onPath = false;
    bool m_caches = false;
};

}  // namespace olvo
