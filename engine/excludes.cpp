#include "engine/excludes.h"

#include "platform/utf8.h"

namespace olvo {
namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

[[nodiscard]] constexpr bool IsSep(char c) {
    return c == '/' || (kWindows && c == '\\');
}

// A character as the matcher compares it: its code point, a byte that starts no
// valid sequence as itself with the top bit set (so it equals only itself), and on
// Windows an ASCII capital as its small letter.
[[nodiscard]] std::uint32_t CharAt(std::string_view s, std::size_t i, std::size_t& next) {
    const long cp = utf8::Decode(s, i, next);
    if (cp < 0) return 0x80000000u | static_cast<unsigned char>(s[i]);
    auto c = static_cast<std::uint32_t>(cp);
    if (kWindows && c >= 'A' && c <= 'Z') c += 'a' - 'A';
    return c;
}

[[nodiscard]] bool HasSpecial(std::string_view text) {
    return text.find_first_of(kWindows ? "*?[" : "*?[\\") != std::string_view::npos;
}

[[nodiscard]] bool SameText(std::string_view a, std::string_view b) {
    if (!kWindows) return a == b;
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
        if (x != y) return false;
    }
    return true;
}

// The pattern without the separators that only say where it applies.
struct Shape {
    std::string body;
    bool onPath = false;
    bool dirsOnly = false;
};

Shape ShapeOf(std::string_view text) {
    Shape shape;
    std::string& body = shape.body;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // An escaped character stays escaped; "\/" is a separator all the same.
        if (!kWindows && c == '\\' && i + 1 < text.size()) {
            if (text[i + 1] == '/') continue;
            body.push_back(c);
            body.push_back(text[++i]);
            continue;
        }
        if (IsSep(c)) {
            c = '/';
            if (!body.empty() && body.back() == '/') continue;  // "a//b" is "a/b"
        }
        body.push_back(c);
    }
    if (body.size() > 1 && body.back() == '/') {
        body.pop_back();
        shape.dirsOnly = true;
    }
    if (body.starts_with('/')) {
        body.erase(0, 1);
        shape.onPath = true;
    }
    if (body.find('/') != std::string::npos) shape.onPath = true;
    return shape;
}

}  // namespace

std::string ExcludePattern::Problem(std::string_view text) {
    if (text.empty()) return "an empty pattern";
    if (text.size() > kMaxExcludePatternBytes)
        return "a pattern longer than " + std::to_string(kMaxExcludePatternBytes) + " bytes";
    if (text.find('\0') != std::string_view::npos) return "a pattern holding a NUL byte";
    const Shape shape = ShapeOf(text);
    if (shape.body.empty() || shape.body == "/") return "a pattern that names nothing";
    const std::string& b = shape.body;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (!kWindows && b[i] == '\\') {
            if (i + 1 == b.size()) return "a pattern ending in a lone \\";
            ++i;
            continue;
        }
        if (b[i] != '[') continue;
        std::size_t k = i + 1;
        if (k < b.size() && (b[k] == '!' || b[k] == '^')) ++k;
        if (k < b.size() && b[k] == ']') ++k;  // a "]" first is one of the set
        while (k < b.size() && b[k] != ']') {
            if (b[k] == '/') return "a set [...] holding a /";
            if (!kWindows && b[k] == '\\' && k + 1 < b.size()) ++k;
            ++k;
        }
        if (k >= b.size()) return "a [ without its ]";
        i = k;
    }
    return {};
}

ExcludePattern::ExcludePattern(std::string_view text) : m_text(text) {
    const Shape shape = ShapeOf(text);
    m_onPath = shape.onPath;
    m_dirsOnly = shape.dirsOnly;
    const std::string& b = shape.body;
    if (!m_onPath && !HasSpecial(b)) {
        m_isLiteral = true;
        m_literal = b;
        return;
    }
    std::size_t next = 0;
    // One character of the pattern, an escaped one as itself.
    const auto literal = [&](std::size_t& i) {
        if (!kWindows && b[i] == '\\' && i + 1 < b.size()) ++i;
        const std::uint32_t c = CharAt(b, i, next);
        i = next;
        return c;
    };
    for (std::size_t i = 0; i < b.size();) {
        const char c = b[i];
        if (c == '*') {
            if (m_tokens.empty() || m_tokens.back().kind != Token::Star)
                m_tokens.push_back({Token::Star});
            ++i;
        } else if (c == '?') {
            m_tokens.push_back({Token::Any});
            ++i;
        } else if (c == '/') {
            m_tokens.push_back({Token::Sep});
            ++i;
        } else if (c == '[') {
            Token set{Token::Set};
            ++i;
            if (b[i] == '!' || b[i] == '^') {
                set.negated = true;
                ++i;
            }
            set.a = static_cast<std::uint32_t>(m_ranges.size());
            bool first = true;
            while (first || b[i] != ']') {
                first = false;
                const std::uint32_t lo = literal(i);
                std::uint32_t hi = lo;
                if (b[i] == '-' && i + 1 < b.size() && b[i + 1] != ']') {
                    ++i;
                    hi = literal(i);
                }
                m_ranges.push_back({lo, hi});
            }
            ++i;  // the "]"
            set.b = static_cast<std::uint32_t>(m_ranges.size());
            m_tokens.push_back(set);
        } else {
            m_tokens.push_back({Token::Char, false, literal(i)});
        }
    }
}

bool ExcludePattern::CharMatches(const Token& tok, std::uint32_t c) const {
    switch (tok.kind) {
        case Token::Char:
            return tok.a == c;
        case Token::Any:
            return true;
        case Token::Set: {
            bool in = false;
            for (std::uint32_t r = tok.a; r < tok.b && !in; ++r)
                in = m_ranges[r].lo <= c && c <= m_ranges[r].hi;
            return in != tok.negated;
        }
        default:
            return false;
    }
}

// One name against tokens [t, tEnd), none of them a separator. A "*" that has to take
// more characters is tried again one character further: at most one retry point, so
// the time is bounded by the product of the two lengths, whatever the pattern.
bool ExcludePattern::MatchSegment(std::size_t t, std::size_t tEnd, std::string_view s) const {
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t i = 0, starT = kNone, starI = 0, next = 0;
    for (;;) {
        if (t < tEnd && m_tokens[t].kind == Token::Star) {
            starT = ++t;
            starI = i;
            continue;
        }
        if (i == s.size()) return t == tEnd;  // a "*" left over was skipped above
        if (t < tEnd && CharMatches(m_tokens[t], CharAt(s, i, next))) {
            ++t;
            i = next;
            continue;
        }
        if (starT == kNone) return false;
        starI = utf8::NextChar(s, starI);
        i = starI;
        t = starT;
    }
}

bool ExcludePattern::Matches(std::string_view s) const {
    if (m_isLiteral) return SameText(s, m_literal);
    if (!m_onPath) return MatchSegment(0, m_tokens.size(), s);
    std::size_t last = s.size();
    while (last > 0 && !IsSep(s[last - 1])) --last;
    return MatchesIn(s.substr(0, last == 0 ? 0 : last - 1), s.substr(last));
}

// Name by name: as many names as the pattern has, each matched by its part; the
// directory's names first, then the entry's own. Nothing is copied.
bool ExcludePattern::MatchesIn(std::string_view dir, std::string_view name) const {
    std::size_t t = 0, i = 0;
    for (;;) {
        std::size_t tEnd = t;
        while (tEnd < m_tokens.size() && m_tokens[tEnd].kind != Token::Sep) ++tEnd;
        std::string_view part = name;
        const bool lastPart = i >= dir.size();
        if (!lastPart) {
            std::size_t end = i;
            while (end < dir.size() && !IsSep(dir[end])) ++end;
            part = dir.substr(i, end - i);
            i = end + 1;
        }
        if (!MatchSegment(t, tEnd, part)) return false;
        const bool patternDone = tEnd == m_tokens.size();
        if (patternDone || lastPart) return patternDone && lastPart;
        t = tEnd + 1;
    }
}

bool ExcludeRules::Add(std::string_view text, std::string& why) {
    why = ExcludePattern::Problem(text);
    if (!why.empty()) return false;
    m_patterns.emplace_back(text);
    m_onPath = m_onPath || m_patterns.back().OnPath();
    return true;
}

void ExcludeRules::SetBase(std::string_view base) {
    while (!base.empty() && IsSep(base.back())) base.remove_suffix(1);
    m_base.assign(base);
}

bool ExcludeRules::Excludes(std::string_view dirPath, std::string_view name, bool isDir) const {
    for (const ExcludePattern& p : m_patterns)
        if (!p.OnPath() && (isDir || !p.DirsOnly()) && p.Matches(name)) return true;
    if (!m_onPath) return false;
    // The directory's path relative to the base, then the entry's name.
    if (!dirPath.starts_with(m_base)) return false;
    std::string_view rest = dirPath.substr(m_base.size());
    if (!rest.empty() && !IsSep(rest.front())) return false;  // "/a/bc" is not below "/a/b"
    while (!rest.empty() && IsSep(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && IsSep(rest.back())) rest.remove_suffix(1);
    for (const ExcludePattern& p : m_patterns)
        if (p.OnPath() && (isDir || !p.DirsOnly()) && p.MatchesIn(rest, name)) return true;
    return false;
}

}  // namespace olvo
