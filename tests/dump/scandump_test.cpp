// Reading scan dumps: what is accepted, and where and why a bad dump is refused.
#include "dump/scandump.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

#include "dump/dumplister.h"
#include "engine/scandirectory.h"
#include "tests/support/scriptedlister.h"
#include "tests/support/temptree.h"

using namespace olvo;
using namespace olvo::testing;

namespace {

constexpr const char* kHead =
    "[1,2,{\"progname\":\"x\",\"nested\":[{\"a\":[1,{}]},null,-1.5e3]},\n";

std::string Write(const TempTree& t, const std::string& name, const std::string& text) {
    std::ofstream(t.path(name), std::ios::binary) << text;
    return t.path(name);
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Rows(const std::shared_ptr<ScanDump>& dump, bool fileNames = true) {
    DumpLister lister(dump);
    TScanOptions options = MakeScanOptions({.displayKb = false, .hiddenFiles = true});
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
    // The excluded mount point keeps a row at 0 (on Windows a directory that is a
    // reparse point gets none).
#ifdef _WIN32
    EXPECT_EQ(Rows(dump),
              (std::vector<std::string>{"DATA=23", "  SUB=11", "    f=11", "  BAD=0", "  raw\xff=5",
                                        "  q\"\\\xc3\xa9\xf0\x9f\x93\x81=7"}));
#else
    EXPECT_EQ(Rows(dump),
              (std::vector<std::string>{"DATA=23", "  SUB=11", "    f=11", "  BAD=0", "  PROC=0",
                                        "  raw\xff=5", "  q\"\\\xc3\xa9\xf0\x9f\x93\x81=7"}));
#endif
    EXPECT_EQ(DumpLister::AttrOf(*dump, dump->Find("/srv/data/sub")), attr::Directory);
    const ScanDump::Index f = dump->Child(dump->Find("sub"), 0);
    EXPECT_EQ(DumpLister::AttrOf(*dump, f), attr::Archive | attr::ReadOnly);
    EXPECT_EQ(dump->Find("/elsewhere"), ScanDump::kNone);

    // The same, compressed: told by its first bytes, not by its name.
    gzFile gz = gzopen(t.path("d.dump").c_str(), "wb");
    gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
    gzclose(gz);
    auto packed = std::make_shared<ScanDump>();
    ASSERT_TRUE(packed->Load(t.path("d.dump"), error)) << error;
    EXPECT_EQ(Rows(packed), Rows(dump));
}

TEST(ScanDump, DeepNestingLoadsWithoutRecursion) {
    TempTree t;
    const int depth = 100000;
    std::string text = kHead;
    text += "[{\"name\":\"/r\"}";
    for (int i = 0; i < depth; ++i) text += ",[{\"name\":\"d\"},{\"name\":\"f\",\"asize\":1}";
    text += std::string(depth, ']') + "]]";
    ScanDump dump;
    std::string error;
    ASSERT_TRUE(dump.Load(Write(t, "deep.json", text), error)) << error;
    EXPECT_EQ(dump.EntryCount(), 1u + 2u * depth);
    EXPECT_LT(dump.MemoryBytes(), dump.EntryCount() * 56);  // compact: bytes per entry
}

TEST(ScanDump, BadDumpsSayWhereAndWhy) {
    const struct {
        std::string text, error;
    } cases[] = {
        {"", "1:1: an empty file, not a dump"},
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
         "2:36: \"asize\" is negative"},
        {std::string(kHead) + "[{\"name\":\"/r\"},{\"name\":\"a\",\"asize\":007}]]",
         "2:36: \"asize\" is not a number JSON allows"},
        {"[1,2,{\"x\":1-2e+e},[{\"name\":\"/r\"}]]",
         "1:11: a value that is not a number JSON allows"},
        {std::string(kHead) + "[{\"name\":\"/r\"},{\"name\":\"" + std::string(5000, 'n') + "\"}]]",
         "2:24: a name longer than 4096 bytes"},
        {std::string(kHead) + "[{\"name\":\"/r\"",
         "2:14: the dump ends too early: expected ',' or '}'"},
        {std::string(kHead) + "[{\"name\":\"/r\"},{\"name\":\"a\",\"asize\":\"1\"}]]",
         "2:36: expected a number for \"asize\""},
        {std::string(kHead) + "[{\"name\":\"/r\"},[{\"name\":\"d\"}",
         "2:29: the dump ends inside a directory"},
        {std::string(kHead) + "[{\"name\":\"/r\"}]] x", "2:18: more after the end of the dump"},
        {std::string(kHead) + "[{\"name\":\"/r\"},7]]", "2:16: expected an entry: '{' or '['"},
        {std::string(kHead) + "[{\"name\":\"a\tb\"}]]",
         "2:12: a control character inside a string"},
        {std::string(kHead) + "[{\"name\":\"/r\"},{\"name\":\"f\",\"olvo_extents\":[1,-5]}]]",
         "2:46: \"olvo_extents\" holds a negative number"},
        {std::string(kHead) + "[{\"name\":\"/r\"},{\"name\":\"f\",\"olvo_extents\":[1,2,3]}]]",
         "2:49: expected ','"},
    };
    TempTree t;
    for (const auto& c : cases) {
        ScanDump dump;
        std::string error;
        const std::string path = Write(t, "bad.json", c.text);
        EXPECT_FALSE(dump.Load(path, error)) << c.text;
        EXPECT_EQ(error, path + ":" + c.error) << c.text;
        EXPECT_EQ(dump.Root(), ScanDump::kNone);  // nothing half-read is kept
    }
    // Places far into the input, past what the reader holds at once: a line of 100,000
    // bytes, and 70,000 lines, before the fault.
    const std::string tail = "[{\"name\":\"/r\"},{\"name\":\"a\",\"asize\":-1}]]";
    const std::string longLine = "[1,2,{\"x\":\"" + std::string(100000, 'x') + "\"}," + tail;
    const std::string manyLines = "[1,2,{\"x\":1" + std::string(70000, '\n') + "  }," + tail;
    const std::pair<std::string, std::string> far[] = {
        {longLine, "1:" + std::to_string(longLine.find("-1") + 1)},
        {manyLines, "70001:" + std::to_string(manyLines.find("-1") - manyLines.rfind('\n'))},
    };
    for (const auto& [text, at] : far) {
        ScanDump dump;
        std::string error;
        const std::string path = Write(t, "far.json", text);
        EXPECT_FALSE(dump.Load(path, error));
        EXPECT_EQ(error, path + ":" + at + ": \"asize\" is negative");
    }
}

// A key the reader knows given twice in one entry is refused where it repeats: what an
// entry holds never grows with a key said again.
TEST(ScanDump, RepeatedKeysAreRefused) {
    const std::pair<const char*, const char*> keys[] = {{"name", "\"b\""},
                                                        {"asize", "1"},
                                                        {"dsize", "512"},
                                                        {"dev", "3"},
                                                        {"ino", "9"},
                                                        {"nlink", "2"},
                                                        {"hlnkc", "true"},
                                                        {"mode", "33188"},
                                                        {"notreg", "false"},
                                                        {"read_error", "true"},
                                                        {"excluded", "\"pattern\""},
                                                        {"uid", "0"},
                                                        {"gid", "0"},
                                                        {"mtime", "5"}};
    TempTree t;
    for (const auto& [key, value] : keys) {
        const std::string pair = std::string(",\"") + key + "\":" + value;
        // Every entry has its name first: one more is one too many.
        const std::string more = std::string_view(key) == "name" ? pair : pair + pair;
        const std::string text =
            std::string(kHead) + "[{\"name\":\"/r\"},{\"name\":\"a\"" + more + "}]]";
        ScanDump dump;
        std::string error;
        const std::string path = Write(t, "twice.json", text);
        EXPECT_FALSE(dump.Load(path, error)) << key;
        const std::size_t column = text.rfind(pair) + 1 - text.find('\n');
        EXPECT_EQ(error, path + ":2:" + std::to_string(column) + ": \"" + key +
                             "\" given twice in one entry")
            << key;
    }
    // Unknown keys are read past, however often.
    ScanDump dump;
    std::string error;
    EXPECT_TRUE(dump.Load(
        Write(t, "other.json", std::string(kHead) + "[{\"name\":\"/r\",\"x\":1,\"x\":2}]]"), error))
        << error;
}

// Strings and numbers as JSON has them: every valid escape is read (a lone surrogate
// half kept as its bytes), and a value of an ignored key is read past, however long.
TEST(ScanDump, ReadsEveryValidStringAndSkipsIgnoredValues) {
    TempTree t;
    const std::string big(16 << 20, 'x');
    const std::string text = std::string("[1,0,{\"pad\":\"") + big + "\"},\n" +
                             "[{\"name\":\"/r\",\"note\":\"" + big + "\"},\n" +
                             "{\"name\":\"a\\ud800\\nb\",\"asize\":1,\"mtime\":-0.5e-3},\n" +
                             "{\"name\":\"c\\ud800\\ud800\\udc00\",\"asize\":2}]]";
    auto dump = std::make_shared<ScanDump>();
    std::string error;
    ASSERT_TRUE(dump->Load(Write(t, "s.json", text), error)) << error;
    EXPECT_EQ(dump->Name(dump->Child(0, 0)), "a\xed\xa0\x80\nb");
    EXPECT_EQ(dump->Name(dump->Child(0, 1)), "c\xed\xa0\x80\xf0\x90\x80\x80");
    // The ignored strings were not kept: the dump holds what one without them holds.
    const std::string plain = std::string("[1,0,{},\n") + "[{\"name\":\"/r\"},\n" +
                              "{\"name\":\"a\\ud800\\nb\",\"asize\":1},\n" +
                              "{\"name\":\"c\\ud800\\ud800\\udc00\",\"asize\":2}]]";
    ScanDump small;
    ASSERT_TRUE(small.Load(Write(t, "p.json", plain), error)) << error;
    EXPECT_EQ(dump->MemoryBytes(), small.MemoryBytes());
}

// Faults of the input itself are said without a made-up position: a directory, a
// compressed dump without its trailer or with bytes after it, a damaged one.
TEST(ScanDump, CompressedInputIsCheckedWhole) {
    TempTree t;
    const std::string text =
        std::string(kHead) + "[{\"name\":\"/r\"},{\"name\":\"f\",\"asize\":3}]]";
    const auto pack = [&](const std::string& plain) {
        gzFile gz = gzopen(t.path("d.gz").c_str(), "wb");
        gzwrite(gz, plain.data(), static_cast<unsigned>(plain.size()));
        gzclose(gz);
        return ReadBytes(t.path("d.gz"));
    };
    const std::string packed = pack(text);
    const std::string halves = pack(text.substr(0, 20)) + pack(text.substr(20));
    const struct {
        std::string bytes, error;
    } cases[] = {
        {halves, ""},  // two members, as cat makes them: valid
        {packed.substr(0, packed.size() - 8), "the compressed data is cut short"},
        {packed + "junk", "bytes that are not compressed data follow the dump"},
        {packed.substr(0, packed.size() - 8) + "\x01\x02\x03\x04" +
             packed.substr(packed.size() - 4),
         "the compressed data is damaged: incorrect data check"},
    };
    for (const auto& c : cases) {
        ScanDump dump;
        std::string error;
        const std::string path = Write(t, "x.gz", c.bytes);
        EXPECT_EQ(dump.Load(path, error), c.error.empty()) << error;
        EXPECT_EQ(error, c.error.empty() ? "" : path + ": " + c.error);
    }
    ScanDump dump;
    std::string error;
    EXPECT_FALSE(dump.Load(t.path(""), error));
    EXPECT_EQ(error, t.path("") + ": cannot be read: Is a directory");
}
