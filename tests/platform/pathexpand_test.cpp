/*
 * Checks path expansion first as pure text, against a fixed current directory and home, then with
 * the process's own current directory filled in by default.
 */
#include "platform/pathexpand.h"

#include <gtest/gtest.h>

#include <vector>

using olvo::ExpandFileName;

TEST(ExpandFileName, LexicalRules) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A trailing slash survives, and ".." at the root stays there: from /work/dir, "../.." already
    // gives "/", and the longer climb gives the same.
    const std::vector<Case> cases = {
        {"", ""},
        {"/", "/"},
        {"/usr", "/usr"},
        {"/usr/", "/usr/"},
        {"temp", "/work/dir/temp"},
        {"temp/", "/work/dir/temp/"},
        {".", "/work/dir"},
        {"..", "/work"},
        {"../..", "/"},
        {"../../../..", "/"},
        {"/usr//lib///x", "/usr/lib/x"},
        {"/usr/./lib/../share", "/usr/share"},
        {"/a/b/..", "/a"},
        {"/a/b/../", "/a/"},
        {"~", "/home/me"},
        {"~/", "/home/me/"},
        {"~/music", "/home/me/music"},
        {"~other", "/work/dir/~other"},
        {"/x/link/..", "/x"},  // lexical: links are not resolved
        {"caf\xC3\xA9/\xFF", "/work/dir/caf\xC3\xA9/\xFF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExpandFileName(c.in, "/work/dir", "/home/me"), c.out) << c.in;
}

TEST(ExpandFileName, UsesTheProcessCurrentDirectory) {
    EXPECT_EQ(ExpandFileName("x"), olvo::CurrentDirectory() + "/x");
}
