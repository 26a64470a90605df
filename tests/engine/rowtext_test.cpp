#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/rowtext.h"

using namespace olvo;

TEST(RowText, RoundToCluster) {
    TScanOptions o;
    EXPECT_EQ(RoundToCluster(4097, o), 4097);  // rounding off
    o.clusterRounding = true;
    o.clusterSize = 4096;
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
        {0, 0},
        {1, 4096},
        {4096, 4096},
        {4097, 8192},
        {8192, 8192},
        // Files of 2 GiB and more count in full.
        {3'000'000'001LL, 3'000'000'512LL},
        {8LL << 30, 8LL << 30}};
    for (auto [in, out] : cases) EXPECT_EQ(RoundToCluster(in, o), out) << in;
    o.clusterSize = 65536;
    EXPECT_EQ(RoundToCluster(65537, o), 131072);
    EXPECT_EQ(RoundToCluster(INT64_MAX - 5, o), INT64_MAX);  // no wrap past the top
}

TEST(RowText, ToDisplayUnits) {
    const std::vector<std::pair<std::int64_t, std::int64_t>> kb = {
        {0, 0}, {1, 1}, {1024, 1}, {1025, 2}, {2048, 2}, {5LL << 40, 5LL << 30}};
    for (auto [in, out] : kb) EXPECT_EQ(ToDisplayUnits(in, true, 1024), out) << in;
    EXPECT_EQ(ToDisplayUnits(1025, false, 1024), 1025);
}

TEST(RowText, GroupDigits) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, std::string(14, ' ') + "0"},
        {1234, std::string(10, ' ') + "1 234"},
        {1234567, std::string(6, ' ') + "1 234 567"},
        {2147483647, "  2 147 483 647"},
        {999999999999, "999 999 999 999"},
        {-1234, std::string(9, ' ') + "-1 234"},
        {-123456, std::string(6, ' ') + "- 123 456"},
        // Beyond 12 positions the field grows by whole groups; nothing is cut.
        {1234567890123, "  1 234 567 890 123"},
        {123456789012345, "123 456 789 012 345"},
        {INT64_MAX, "  9 223 372 036 854 775 807"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(GroupDigits(n), "" + text) << n;
    EXPECT_EQ(GroupDigits(1234567890123).size(), 19u);
}

// Units of 1024 with one decimal, to the nearest tenth (halves up), the unit stepping
// up where a tenth would round to 1024.0; bytes below 1 KiB whole; the largest size.
TEST(RowText, HumanSizes) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1075, "1.0 KiB"},  // 1.0498...
        {1076, "1.1 KiB"},  // 1.0507...: the nearest tenth
        {1126, "1.1 KiB"},
        {1536, "1.5 KiB"},
        {1048524, "1023.9 KiB"},
        {1048525, "1.0 MiB"},  // 1023.95... KiB reads 1024.0: the next unit
        {5LL << 30, "5.0 GiB"},
        {(1LL << 40) + (1LL << 39), "1.5 TiB"},
        {INT64_MAX, "8.0 EiB"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(HumanSize(in), out) << in;
    // In the rows' field: right-aligned in the 15 characters the digits take.
    std::string field;
    AppendSizeField(field, 1536, SizeUnits{true, 1024, true});
    EXPECT_EQ(field, std::string(8, ' ') + "1.5 KiB");
    EXPECT_EQ(SizeWords(1536, SizeUnits{true, 1024, false}), "2");
    EXPECT_EQ(SizeWords(1536, SizeUnits{false, 1024, false}), "1 536");
}

TEST(RowText, FormatRow) {
    const std::string number = std::string(10, ' ') + "1 234";
    EXPECT_EQ(FormatRow("readme.txt", 1234), "readme.txt" + std::string(8, ' ') + number);
    EXPECT_EQ(FormatRow("readme.txt", 1234).size(), 33u);
    EXPECT_EQ(FormatRow("", 0), std::string(18, ' ') + std::string(14, ' ') + "0");
    // 16 characters or more: the two spaces follow directly.
    EXPECT_EQ(FormatRow("abcdefghijklmnop", 1).substr(16, 3), "   ");
    EXPECT_EQ(FormatRow(std::string(20, 'x'), 1).size(), 37u);
    // Padding counts characters, not bytes: "é" is one.
    const std::string accented = "caf\xC3\xA9";
    EXPECT_EQ(FormatRow(accented, 1), accented + std::string(14, ' ') + GroupDigits(1));
    // A byte that is not UTF-8 is one character.
    EXPECT_EQ(FormatRow("a\xFF", 1).size(), 2u + 14 + 2 + 15);
}

TEST(RowText, SplitPathAndLabels) {
    struct Case {
        std::string path, name, ext, label;
    };
    const std::vector<Case> cases = {
        {"/", "", "", ""},
        {"/tmp/", "", "", ""},
        {"/tmp", "tmp", "", "TMP"},
        {"/src/my.folder.name", "my", ".fol", "MY.FOL"},
        {"/x/archive.tar", "archive", ".tar", "ARCHIVE.TAR"},
        {"/x/notes.2001-02", "notes", ".200", "NOTES.200"},
        {"/x/.config", "", ".con", ".CON"},
        {"/x/a.", "a", ".", "A."},
        {"relative", "relative", "", "RELATIVE"},
        // Non-ASCII letters keep their case; the extension counts characters.
        {"/x/\xC3\xA9t\xC3\xA9.\xC3\xA9t\xC3\xA9s", "\xC3\xA9t\xC3\xA9", ".\xC3\xA9t\xC3\xA9",
         "\xC3\xA9T\xC3\xA9.\xC3\xA9T\xC3\xA9"},
    };
    for (const Case& c : cases) {
        const PathParts p = SplitPath(c.path);
        EXPECT_EQ(p.name, c.name) << c.path;
        EXPECT_EQ(p.ext, c.ext) << c.path;
        EXPECT_EQ(DirectoryLabel(c.path), c.label) << c.path;
    }
    std::string file;
    AppendFileLabel(file, "ReadMe.TXT-\xC3\x89t\xC3\xA9");
    EXPECT_EQ(file, "readme.txt-\xC3\x89t\xC3\xA9");
    EXPECT_EQ(SummaryLabel(12), "<12 files>");
}
