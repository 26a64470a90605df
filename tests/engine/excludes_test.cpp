// Exclude patterns: shell-style, by name or by the path below the base.
#include "engine/excludes.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fnmatch.h>
#endif

#include <string>

using namespace olvo;

TEST(Excludes, PatternsMatchAsTheShellDoes) {
    const struct {
        const char* pattern;
        const char* text;  // a name, or a path below the base
        bool match;
        bool shellSame;  // fnmatch agrees (ASCII, POSIX)
    } cases[] = {
        {"node_modules", "node_modules", true, true},
        {"node_modules", "node_modules2", false, true},
        {"*.o", "main.o", true, true},
        {"*.o", ".o", true, true},  // a leading dot is no exception
        {"*.o", "main.c", false, true},
        {"?.c", "a.c", true, true},
        {"?.c", "ab.c", false, true},
        {"[ab]*", "beta", true, true},
        {"[!ab]*", "beta", false, true},
        {"[^ab]*", "gamma", true, true},
        {"[a-c]x", "bx", true, true},
        {"[]]", "]", true, true},
        {"[a-]", "-", true, true},
        {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, true},
        {"*", "", true, true},
        {"build/cache", "build/cache", true, true},
        {"build/cache", "src/build/cache", false, true},  // anchored at the base
        {"*/cache", "build/cache", true, true},
        {"*/cache", "a/b/cache", false, true},  // "*" stops at "/"
        {"src/*.o", "src/x.o", true, true},
        {"src/*.o", "src/sub/x.o", false, true},
        // "?" is one character: one UTF-8 code point, or a lone byte.
        {"?.txt", "\xc3\xa9.txt", true, false},
        {"?.txt", "\xff.txt", true, true},
        {"[\xc3\xa9]", "\xc3\xa9", true, false},
#ifndef _WIN32
        {"\\*", "*", true, true},
        {"\\*", "a", false, true},
        {"Cache", "cache", false, true},
#else
        {"Cache", "cache", true, false},
#endif
    };
    for (const auto& c : cases) {
        ASSERT_EQ(ExcludePattern::Problem(c.pattern), "") << c.pattern;
        const ExcludePattern p(c.pattern);
        EXPECT_EQ(p.Matches(c.text), c.match) << c.pattern << " / " << c.text;
#ifndef _WIN32
        if (c.shellSame) {
            EXPECT_EQ(::fnmatch(c.pattern, c.text, FNM_PATHNAME) == 0, c.match)
                << "fnmatch: " << c.pattern << " / " << c.text;
        }
#endif
    }
}

TEST(Excludes, BadPatternsSayWhy) {
    const struct {
        std::string pattern;
        const char* why;
    } cases[] = {
        {"", "an empty pattern"},
        {"/", "a pattern that names nothing"},
        {"//", "a pattern that names nothing"},
        {"a[b", "a [ without its ]"},
        {"[a/b]", "a set [...] holding a /"},
        {std::string("a\0b", 3), "a pattern holding a NUL byte"},
        {std::string(5000, 'a'), "a pattern longer than 4096 bytes"},
#ifndef _WIN32
        {"a\\", "a pattern ending in a lone \\"},
#endif
    };
    for (const auto& c : cases) EXPECT_EQ(ExcludePattern::Problem(c.pattern), c.why) << c.pattern;
    ExcludeRules rules;
    std::string why;
    EXPECT_FALSE(rules.Add("x[", why));
    EXPECT_EQ(why, "a [ without its ]");
    EXPECT_TRUE(rules.Empty());
}

// Names match anywhere; paths below the base the rules were given, however the walk
// spells the directory; a trailing "/" names directories only.
TEST(Excludes, RulesMatchNamesAnywhereAndPathsBelowTheBase) {
#ifdef _WIN32
    const std::string base = "C:\\scan\\", sep = "\\";
#else
    const std::string base = "/scan/", sep = "/";
#endif
    ExcludeRules rules;
    std::string why;
    for (const char* p : {"node_modules", "/top", "src/build", "cache/", "*.iso"})
        ASSERT_TRUE(rules.Add(p, why)) << p;
    rules.SetBase(base);
    const struct {
        std::string dir;  // below the base
        const char* name;
        bool isDir, excluded;
    } cases[] = {
        {"", "node_modules", true, true},
        {"a" + sep + "b", "node_modules", true, true},
        {"", "top", true, true},
        {"a", "top", true, false},  // "/top" is the base's own
        {"src", "build", true, true},
        {"src" + sep, "build", true, true},
        {"x" + sep + "src", "build", true, false},
        {"", "cache", true, true},
        {"", "cache", false, false},  // a file of that name stays
        {"d", "disk.iso", false, true},
        {"d", "disk.img", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rules.Excludes(base + c.dir, c.name, c.isDir), c.excluded)
            << c.dir << " " << c.name;
    // A sibling whose name begins like the base's is not below it.
    ExcludeRules deep;
    ASSERT_TRUE(deep.Add("b/c", why));
    deep.SetBase(base + "a");
    EXPECT_TRUE(deep.Excludes(base + "a" + sep + "b", "c", true));
    EXPECT_FALSE(deep.Excludes(base + "ab" + sep + "b", "c", true));
}
