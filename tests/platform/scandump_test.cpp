// Reading scan dumps: what is accepted, and where and why a bad dump is refused.
#include "platform/scandump.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

#include "engine/scandirectory.h"
#include "platform/dumplister.h"
#include "tests/support/scriptedlister.h"
#include "tests/support/temptree.h"

using namespace olvo;
using namespace olvo::testing;

namespace {

constexpr const char* kHead =
    "[1,2,{\"progname\":\"x\",\"nested\":[{\"a\":[1,{}]},null,-1.5e3]},\n";

std::string Write(const TempTree& t, const std::string& name, const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed to a reader. Binary mode keeps the bytes as given.
    std::ofstream(t.path(name), std::ios::binary) << text;
    return t.path(name);
}

// Walks a loaded dump as if it were a disk, starting from the root's own recorded name, and
// returns the rows as indented "label=size" text.
std::vector<std::string> Rows(const std::shared_ptr<ScanDump>& dump, bool fileNames = true) {
    DumpLister lister(dump);
    TScanOptions options = MakeScanOptions({.DisplayKb = false, .HiddenFiles = true});
    TestHost host;
    host.fileNames = fileNames;
    return Walk(lister, options, std::string(dump->Name(dump->Root())), host).rows;
}

}  // namespace

TEST(ScanDump, ReadsWhatPeersWrite) {
    TempTree t;
    // Raw bytes in a name (as ncdu writes them), escapes, a surrogate pair, unknown keys,
    // a later minor version, an excluded directory, a link without mode, a read error.
    const std::string text =
        std::string("[1,9,{},\n") +
        "[{\"name\":\"/srv/data\",\"asize\":4096,\"future\":{\"x\":[1]}},\n"
        "{\"name\":\"raw\xff\",\"asize\":5},\n"
        "{\"name\":\"q\\\"\\\\\\u00e9\\ud83d\\udcc1\",\"asize\":7},\n"
        "{\"name\":\"link\",\"asize\":3,\"notreg\":true},\n"
        "{\"name\":\"proc\",\"excluded\":\"othfs\"},\n"
        "[{\"name\":\"bad\",\"read_error\":true}],\n"
        "[{\"name\":\"sub\",\"mode\":16877},{\"name\":\"f\",\"asize\":11,\"mode\":33060}]]]";
    auto dump = std::make_shared<ScanDump>();
    std::string error;
    ASSERT_TRUE(dump->Load(Write(t, "d.json", text), error)) << error;
    // The total is 5 + 7 + 11 = 23. The directory's own asize of 4096 and the 3 bytes of the link
    // are not counted, and neither the link nor the excluded entry gets a row. The directory that
    // could not be read stays, with 0.
    EXPECT_EQ(Rows(dump),
              (std::vector<std::string>{"DATA=23", "  SUB=11", "    f=11", "  BAD=0", "  raw\xff=5",
                                        "  q\"\\\xc3\xa9\xf0\x9f\x93\x81=7"}));
    // Mode 16877 is octal 040755, a directory; 33060 for f below is octal 0100444, a regular file
    // without write bits, hence ReadOnly.
    EXPECT_EQ(DumpLister::AttrOf(*dump, dump->Find("/srv/data/sub")), attr::Directory);
    // Find takes a path relative to the root as well as the absolute one used above.
    const ScanDump::Index f = dump->Child(dump->Find("sub"), 0);
    EXPECT_EQ(DumpLister::AttrOf(*dump, f), attr::Archive | attr::ReadOnly);
    EXPECT_EQ(dump->Find("/elsewhere"), ScanDump::kNone);

    // The same, compressed: told by its first bytes, not by its name.
    gzFile gz = gzopen(t.path("d.dump").c_str(), "wb");
    gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
    // Closing writes out the rest of the compressed stream, so it has to come before Load.
    gzclose(gz);
    auto packed = std::make_shared<ScanDump>();
    ASSERT_TRUE(packed->Load(t.path("d.dump"), error)) << error;
    EXPECT_EQ(Rows(packed), Rows(dump));
}

TEST(ScanDump, DeepNestingLoadsWithoutRecursion) {
    TempTree t;
    // Deep enough that a reader calling itself once per level would risk running out of stack.
    const int depth = 100000;
    std::string text = kHead;
    text += "[{\"name\":\"/r\"}";
    for (int i = 0; i < depth; ++i) text += ",[{\"name\":\"d\"},{\"name\":\"f\",\"asize\":1}";
    // One bracket closes each nested directory; the last two close the root directory and the dump
    // itself.
    text += std::string(depth, ']') + "]]";
    ScanDump dump;
    std::string error;
    ASSERT_TRUE(dump.Load(Write(t, "deep.json", text), error)) << error;
    // The root, plus a directory and a file per level: 1 + 2 * 100000 = 200001.
    EXPECT_EQ(dump.EntryCount(), 1u + 2u * depth);
    EXPECT_LT(dump.MemoryBytes(), dump.EntryCount() * 48);  // compact: bytes per entry
}

// Positions are line:column, counted from 1. A bad name is reported at the opening quote of its
// value (2:24), a negative size at the brace of its entry (2:16), and a dump that stops early at
// one past its last character (2:29).
TEST(ScanDump, BadDumpsSayWhereAndWhy) {
    const struct {
        std::string text, error;
    } cases[] = {
        {"", "1:1: expected '[': the start of a dump"},
        {"{\"a\":1}", "1:1: expected '[': the start of a dump"},
        {"[2,0,{},[{\"name\":\"/r\"}]]", "1:2: major version 2 is not 1"},
        {std::string(kHead) + "[{\"asize\":1}]]", "2:2: an entry without a name"},
        {std::string(kHead) + "[{\"name\":\"/r\"},\n  {\"name\":\"..\"}]]",
         "3:11: the name \"..\""},
        {std::string(kHead) + "[{\"name\":\"/r\"},{\"name\":\"a/b\"}]]",
         "2:24: a name that holds \"/\""},
        {std::string(kHead) + "[{\"name\":\"/r\"},{\"name\":\"a\\u0000\"}]]",
         "2:24: a name that holds a NUL"},
        {std::string(kHead) + "[{\"name\":\"/r\"},{\"name\":\"\"}]]", "2:24: an empty name"},
        {std::string(kHead) + "[{\"name\":\"/r\"},{\"name\":\"a\",\"asize\":-1}]]",
         "2:16: \"asize\" is negative"},
        {std::string(kHead) + "[{\"name\":\"/r\"},{\"name\":\"a\",\"asize\":\"1\"}]]",
         "2:36: expected a number for \"asize\""},
        {std::string(kHead) + "[{\"name\":\"/r\"},[{\"name\":\"d\"}",
         "2:29: the dump ends inside a directory"},
        {std::string(kHead) + "[{\"name\":\"/r\"}]] x", "2:18: more after the end of the dump"},
        {std::string(kHead) + "[{\"name\":\"/r\"},7]]", "2:16: expected an entry: '{' or '['"},
        {std::string(kHead) + "[{\"name\":\"a\tb\"}]]",
         "2:12: a control character inside a string"},
    };
    TempTree t;
    for (const auto& c : cases) {
        ScanDump dump;
        std::string error;
        const std::string path = Write(t, "bad.json", c.text);
        EXPECT_FALSE(dump.Load(path, error)) << c.text;
        // The message starts with the path of the file, followed by the position and the reason.
        EXPECT_EQ(error, path + ":" + c.error) << c.text;
        EXPECT_EQ(dump.Root(), ScanDump::kNone);  // nothing half-read is kept
    }
}
