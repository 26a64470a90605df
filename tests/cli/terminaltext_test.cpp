#include "cli/terminaltext.h"

#include <gtest/gtest.h>

using namespace olvo;

// Everything a terminal would act on shows as "?", one "?" per character; the rest,
// and every printable character of any script, stays.
TEST(TerminalText, UnsafeCharactersShowAsQuestionMarks) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"\x1b]0;pwned\x07title", "?]0;pwned?title"},  // OSC: sets the window title
        {"over\rwrite\n\t\x7f", "over?write???"},      // C0 and DEL
        {"c1\xc2\x9b"
         "31m",
         "c1?31m"},                          // U+009B: CSI on some terminals
        {"raw\x9b\x80\xff\xfe", "raw????"},  // bytes that are not UTF-8
        {"bidi\xe2\x80\xae"
         "txt.exe",
         "bidi?txt.exe"},                            // U+202E right-to-left override
        {"iso\xe2\x81\xa6x\xe2\x81\xa9", "iso?x?"},  // U+2066, U+2069 isolates
        {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\x81",
         "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\x81"},
        {"\xc2\xa0nbsp\xe2\x80\x8b", "\xc2\xa0nbsp\xe2\x80\x8b"},  // printable, zero-width
    };
    for (const auto& c : cases) {
        std::string out;
        AppendTerminalSafe(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

// The progress line is cut to the terminal's columns, not to code points: a path of
// double-width characters fits in half as many of them.
TEST(TerminalText, ColumnsAndTails) {
    const std::string wide = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";  // three wide characters
    EXPECT_EQ(TerminalColumns(wide), 6u);
    EXPECT_EQ(TerminalColumns("e\xcc\x81"), 1u);  // e + combining acute
    EXPECT_EQ(TailColumns("/usr/share", 20), "/usr/share");
    EXPECT_EQ(TailColumns("/usr/share/doc", 8), "...e/doc");
    std::string path = "/";
    for (int i = 0; i < 40; ++i) path += wide + "/";
    const std::string tail = TailColumns(path, 60);
    EXPECT_LE(TerminalColumns(tail), 60u);
    EXPECT_GE(TerminalColumns(tail), 58u);
    EXPECT_EQ(tail.substr(0, 3), "...");
}

// Help text wrapped to a width: at spaces, an option's description going on at its
// column, other lines at their own indentation, a word wider than the line kept whole.
TEST(TerminalText, HelpWrapsAtSpacesToItsColumn) {
    struct Case {
        const char* text;
        std::size_t width;
        const char* wrapped;
    };
    const Case cases[] = {
        {"short line\n", 20, "short line\n"},
        {"  -b,--bytes    Show bytes instead of kilobytes", 30,
         "  -b,--bytes    Show bytes\n                instead of\n                kilobytes"},
        {"Shows where the space goes, as a tree.", 16, "Shows where the\nspace goes, as a\ntree."},
        {"    indented words go on here", 16, "    indented\n    words go on\n    here"},
        {"  --x averyveryverylongword and more", 12, "  --x\n  averyveryverylongword\n  and more"},
        {"a\n\nb", 1, "a\n\nb"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(olvo::WrapColumns(c.text, c.width, 16), c.wrapped) << c.text;
}
