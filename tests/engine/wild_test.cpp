#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/wildunit.h"

using olvo::TWild;

TEST(Wild, FreshMatcherMatchesEverything) {
    const TWild w;
    EXPECT_EQ(w.fullMask, "*.*");
    EXPECT_TRUE(w.nameAny);
    EXPECT_TRUE(w.extAny);
    EXPECT_TRUE(w.Matches("anything.at.all"));
    EXPECT_TRUE(w.Matches(""));
}

struct MatchCase {
    std::string mask;
    int result;  // SetMask's result
    std::vector<std::string> matches;
    std::vector<std::string> rejects;
};

TEST(Wild, MasksAgainstNames) {
    const std::string name70(70, 'n');
    const std::vector<MatchCase> cases = {
        {"*.*", 0, {"readme", "readme.txt", ".profile", "a.tar.gz", ""}, {}},
        {"*", 0, {"readme", "readme.txt", ".profile"}, {}},
        {"readme", 0, {"readme", "readme.txt"}, {"readmex", "README"}},
        {"*.txt", 0, {"a.txt", ".txt"}, {"a.TXT", "a.text", "a", "a.txt.bak"}},
        {"*.", 0, {"readme", "a."}, {"a.txt"}},
        {"a*c.txt", 0, {"abd.txt", "abc.txt", "axyzw.txt"}, {"ab.txt", "xbc.txt"}},
        {"ab??.*", 0, {"ab", "abc", "abcd", "abcd.x"}, {"abcde", "a"}},
        {"?.*", 0, {"abc.txt", ".profile", "x"}, {}},
        {"*.?", 0, {"a.txt", "a"}, {}},
        {".txt", 0, {"x.txt", ".txt"}, {"txt", "x.tx"}},
        {" *.txt", 0, {" x.txt"}, {"x.txt"}},
        {"*.txt ", 1, {"a.txt"}, {"a.txt ", "a.tx"}},
        {"*a.*", 0, {"xy.txt", "ab"}, {"x.txt"}},
        {".", 0, {"x", "x."}, {"x.t"}},
        {"a.b.c", 1, {"a.b.c"}, {"x.b.c", "a.b"}},
        {name70 + ".*", 1, {name70.substr(0, 64)}, {name70, name70 + ".txt"}},
        {name70, 1, {name70.substr(0, 64) + ".c"}, {name70}},
        {"", 0, {}, {"a", "", "a.txt"}},
        // A character is a code point: "?" takes a whole multibyte letter, and a
        // byte that is not UTF-8 is one character on its own.
        {"caf?.txt", 0, {"caf\xC3\xA9.txt", "cafe.txt", "caf\xE9.txt"}, {"caf\xC3\xA9x.txt"}},
        {"*.\xC3\xA9\xC3\xA9\xC3\xA9",
         0,
         {"a.\xC3\xA9\xC3\xA9\xC3\xA9"},
         {"a.\xC3\x89\xC3\x89\xC3\x89"}},
        {"*.\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 1, {"a.\xC3\xA9\xC3\xA9\xC3\xA9"}, {}},
        {"\xFF?.*", 0, {"\xFF\xFE", "\xFF"}, {"\xFE\xFF"}},
    };
    for (const MatchCase& c : cases) {
        TWild w;
        EXPECT_EQ(w.SetMask(c.mask), c.result) << "mask '" << c.mask << "'";
        for (const std::string& n : c.matches)
            EXPECT_TRUE(w.Matches(n)) << "mask '" << c.mask << "' should match '" << n << "'";
        for (const std::string& n : c.rejects)
            EXPECT_FALSE(w.Matches(n)) << "mask '" << c.mask << "' should reject '" << n << "'";
    }
}

TEST(Wild, FieldsAfterSetMask) {
    TWild w;
    EXPECT_EQ(w.SetMask("data??.t*"), 0);
    EXPECT_EQ(w.nameMask, "data??");
    EXPECT_EQ(w.extMask, "t*");
    EXPECT_EQ(w.nameLen, 4);
    EXPECT_EQ(w.extLen, 1);
    EXPECT_FALSE(w.nameAny);
    EXPECT_FALSE(w.extAny);
    EXPECT_EQ(w.fullMask, "data??.t*");

    EXPECT_EQ(w.SetMask("*."), 0);
    EXPECT_TRUE(w.nameAny);
    EXPECT_FALSE(w.extAny);  // an empty extension mask asks for an empty extension
    EXPECT_EQ(w.extMask, "");

    EXPECT_EQ(w.SetMask("readme"), 0);
    EXPECT_EQ(w.extMask, "*");
    EXPECT_TRUE(w.extAny);

    // An empty mask changes nothing but FullMask, and matches nothing.
    EXPECT_EQ(w.SetMask(""), 0);
    EXPECT_EQ(w.fullMask, "");
    EXPECT_EQ(w.nameMask, "readme");
    EXPECT_FALSE(w.Matches("readme"));
}

TEST(Wild, MatchPartRules) {
    // Significant longer than the part, or an empty side: only empty-with-empty matches.
    EXPECT_TRUE(TWild::MatchPart("", "", 0));
    EXPECT_FALSE(TWild::MatchPart("", "a", 1));
    EXPECT_FALSE(TWild::MatchPart("a", "", 0));
    EXPECT_FALSE(TWild::MatchPart("ab", "abc", 3));
    // Everything after "*" is ignored.
    EXPECT_TRUE(TWild::MatchPart("abz", "a*q", 3));
    // The part may not be longer than a mask without "*".
    EXPECT_FALSE(TWild::MatchPart("abc", "ab", 2));
    EXPECT_TRUE(TWild::MatchPart("ab", "ab?", 2));
}
