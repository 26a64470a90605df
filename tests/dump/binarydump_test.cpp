// ncdu's binary dumps: one written here byte by byte from the format's description
// (not by our writer), read from a file and from a pipe; and what a hostile one does.
#include "dump/binarydump.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zstd.h>

#include <fstream>
#include <thread>

#include "dump/dumplister.h"
#include "dump/scandump.h"
#include "engine/scandirectory.h"
#include "tests/support/scriptedlister.h"
#include "tests/support/temptree.h"

using namespace olvo;
using namespace olvo::testing;

namespace {

std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (const int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

std::string Word(std::uint32_t w) {
    return Bytes({static_cast<int>(w >> 24), static_cast<int>(w >> 16 & 255),
                  static_cast<int>(w >> 8 & 255), static_cast<int>(w & 255)});
}

std::string Long(std::uint64_t v) {
    return Word(static_cast<std::uint32_t>(v >> 32)) + Word(static_cast<std::uint32_t>(v));
}

std::string Compressed(const std::string& raw) {
    std::string out(ZSTD_compressBound(raw.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3));
    return out;
}

// A data block: its length and type word, its number, the frame, the word again.
std::string DataBlock(std::uint32_t number, const std::string& frame) {
    const auto length = static_cast<std::uint32_t>(12 + frame.size());
    return Word(length) + Word(number) + frame + Word(length);
}

std::string IndexBlock(const std::vector<std::uint64_t>& entries, std::uint64_t root) {
    const auto length = static_cast<std::uint32_t>(16 + 8 * entries.size());
    std::string s = Word(1u << 28 | length);
    for (const std::uint64_t e : entries) s += Long(e);
    return s + Long(root) + Word(1u << 28 | length);
}

// The dump's parts, kept apart so that a hostile case can change one.
struct Parts {
    std::string items;  // block 0's data
    std::uint64_t root = 0;
    std::string file() const {
        const std::string signature =
            "\xbf"
            "ncduEX1";
        const std::string block = DataBlock(0, Compressed(items));
        // A block of a type not yet defined, which a reader passes by.
        const std::string unknown = Word(2u << 28 | 12) + "zzzz" + Word(2u << 28 | 12);
        return signature + block + unknown +
               IndexBlock({std::uint64_t{8} << 24 | block.size()}, root);
    }
};

// /r holds a file "a" of 100 bytes, "b" (a file of two links, 50 bytes) and the
// directory "sub" that could not be read; uid, gid and mtime on the root, and a key no
// reader knows, with an array for its value.
Parts Spec() {
    Parts p;
    // 0: {type: 1, name: "a", asize: 100, dsize: 4096}: a map of four pairs.
    p.items += Bytes({0xA4, 0x00, 0x01, 0x01, 0x41, 'a', 0x03, 0x18, 100, 0x04, 0x19, 0x10, 0x00});
    const std::size_t b = p.items.size();
    // {type: 3, name: "b", prev: 0, asize: 50, ino: 7, nlink: 2}: an indefinite map.
    p.items += Bytes({0xBF, 0x00, 0x03, 0x01, 0x41, 'b', 0x02, 0x00, 0x03, 0x18, 50, 0x0D, 0x07,
                      0x0E, 0x02, 0xFF});
    const std::size_t sub = p.items.size();
    // {type: 0, name: "sub", prev: b, as a step back, rderr: true}.
    const auto back = static_cast<int>(sub - b - 1);  // CBOR's -1 - n
    p.items +=
        Bytes({0xBF, 0x00, 0x00, 0x01, 0x43, 's', 'u', 'b', 0x02, 0x38, back, 0x06, 0xF5, 0xFF});
    const std::size_t root = p.items.size();
    // {type: 0, name: "/r", sub: sub, uid: 1000, gid: 100, mtime: 1700000000, 99: [1, 2]}.
    p.items += Bytes({0xBF, 0x00, 0x00, 0x01, 0x42, '/',  'r',  0x0C, 0x18, static_cast<int>(sub),
                      0x0F, 0x19, 0x03, 0xE8, 0x10, 0x18, 100,  0x12, 0x1A, 0x65,
                      0x53, 0xF1, 0x00, 0x18, 99,   0x82, 0x01, 0x02, 0xFF});
    p.root = root;  // block 0
    return p;
}

std::string Write(const TempTree& t, const std::string& name, const std::string& bytes) {
    std::ofstream(t.path(name), std::ios::binary) << bytes;
    return t.path(name);
}

std::vector<std::string> Rows(const std::shared_ptr<ScanDump>& dump) {
    DumpLister lister(dump);
    TScanOptions options = MakeScanOptions({.displayKb = false, .hiddenFiles = true});
    TestHost host;
    host.fileNames = true;
    return Walk(lister, options, std::string(dump->Name(dump->Root())), host).rows;
}

}  // namespace

TEST(BinaryDump, ReadsTheFormatAsDescribedFromAFileAndAPipe) {
    TempTree t;
    const std::string bytes = Spec().file();
    const std::string path = Write(t, "spec.ncdu", bytes);
    const std::vector<std::string> want = {"R=150", "  SUB=0", "  b=50", "  a=100"};
    auto dump = std::make_shared<ScanDump>();
    std::string error;
    ASSERT_TRUE(dump->Load(path, error)) << error;
    EXPECT_EQ(Rows(dump), want);
    EXPECT_TRUE(dump->HasLinks());
    EXPECT_EQ(dump->OwnerOf(dump->Root()).uid, 1000u);
    EXPECT_EQ(dump->At(dump->Root()).mtime, 1700000000);
    const ScanDump::Index sub = dump->Child(dump->Root(), 0);
    EXPECT_TRUE(dump->Flags(sub) & ScanDump::ReadError);
    // Through a pipe: read as it comes, the blocks kept until the index.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
        std::size_t at = 0;
        while (at < bytes.size()) {  // in small pieces
            const ssize_t n =
                ::write(fds[1], bytes.data() + at, std::min<std::size_t>(7, bytes.size() - at));
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
    });
    auto piped = std::make_shared<ScanDump>();
    const bool read = piped->Read(fds[0], true, "the pipe", error);
    writer.join();
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(Rows(piped), want);
}

// Each hostile dump ends with what is wrong and where, from a file and from a pipe.
TEST(BinaryDump, HostileDumpsSayWhereAndWhy) {
    const Parts spec = Spec();
    const std::string good = spec.file();
    const std::string signature =
        "\xbf"
        "ncduEX1";
    // A dump of one block of items, the root at root, the index as told.
    const auto dumpOf = [&](const std::string& items, std::uint64_t root) {
        const std::string block = DataBlock(0, Compressed(items));
        return signature + block + IndexBlock({std::uint64_t{8} << 24 | block.size()}, root);
    };
    const std::string block = DataBlock(0, Compressed(spec.items));
    const std::uint64_t entry = std::uint64_t{8} << 24 | block.size();
    std::string badFooter = block;
    badFooter.back() ^= 1;
    // 17 MiB of zeros: a few bytes of zstd that would inflate past what a block holds.
    const std::string bomb = DataBlock(0, Compressed(std::string(17 << 20, '\0')));
    // "x" names itself as the sibling before it; "d" names the root as its last child.
    const std::string selfLoop =
        Bytes({0xA3, 0x00, 0x01, 0x01, 0x41, 'x', 0x02, 0x00}) +  // 0: x, prev: 0
        Bytes({0xA3, 0x00, 0x00, 0x01, 0x41, 'r', 0x0C, 0x00});   // 8: the root r
    const std::string dirLoop = Bytes({0xA3, 0x00, 0x00, 0x01, 0x41, 'd', 0x0C, 0x08}) +  // d
                                Bytes({0xA3, 0x00, 0x00, 0x01, 0x41, 'r', 0x0C, 0x00});   // r
    const struct {
        std::string name, bytes, file, pipe;  // pipe: "" as for the file; "-" not read so
    } cases[] = {
        {"cut in the index", good.substr(0, good.size() - 3), "its last block is not the index",
         "cut short at byte " + std::to_string(good.size() - 3)},
        {"cut in a block", good.substr(0, 30), "its last block is not the index",
         "cut short at byte 30"},
        {"a footer that is not its header", signature + badFooter + IndexBlock({entry}, spec.root),
         "the index names block 0 at byte 8, where that block is not",
         "the block at byte 8: its footer is not its header"},
        {"a bomb", signature + bomb + IndexBlock({std::uint64_t{8} << 24 | bomb.size()}, 0),
         "block 0 would inflate to 17825792 bytes, more than a block may hold", ""},
        {"an index that points elsewhere",
         signature + block + IndexBlock({std::uint64_t{9} << 24 | block.size()}, spec.root),
         "the index names block 0 at byte 9, " + std::to_string(block.size()) +
             " bytes long: not inside the file",
         "-"},
        {"an index past the file",
         signature + block + IndexBlock({std::uint64_t{8} << 24 | 0xFFFF}, spec.root),
         "the index names block 0 at byte 8, 65535 bytes long: not inside the file", "-"},
        {"a reference to no block", signature + block + IndexBlock({entry}, std::uint64_t{5} << 24),
         "an item in block 5, which the index does not name",
         "an item in block 5, which is not there"},
        {"a reference past its block", signature + block + IndexBlock({entry}, 4000),
         "a reference to item 0xfa0 (block 0, offset 4000), past the end of its block", ""},
        {"a sibling chain that goes round", dumpOf(selfLoop, 8), "", ""},
        {"a directory inside itself", dumpOf(dirLoop, 8), "", ""},
        {"an item that is not a map", dumpOf(Bytes({0x83, 0x01, 0x02, 0x03}), 0),
         "item 0x0 (block 0, offset 0): an item that is not a CBOR map (at offset 1)", ""},
        {"a type ncdu does not define", dumpOf(Bytes({0xA2, 0x00, 0x07, 0x01, 0x41, 'r'}), 0),
         "item 0x0 (block 0, offset 0): a type ncdu does not define", ""},
        {"a name with a slash",
         dumpOf(Bytes({0xA2, 0x00, 0x01, 0x01, 0x43, 'a', '/', 'b'}) +
                    Bytes({0xA3, 0x00, 0x00, 0x01, 0x41, 'r', 0x0C, 0x00}),
                8),
         "item 0x0 (block 0, offset 0): a name that holds \"/\"", ""},
        {"an unknown key's array longer than its block",
         dumpOf(Bytes({0xA3, 0x00, 0x00, 0x01, 0x41, 'r', 0x18, 0x63, 0x9B, 0x7F, 0xFF, 0xFF, 0xFF,
                       0xFF, 0xFF, 0xFF, 0xFF}),
                0),
         "item 0x0 (block 0, offset 0): a value longer than its block (at offset 17)", ""},
        {"a name cut short", dumpOf(Bytes({0xA2, 0x00, 0x00, 0x01, 0x45, 'r'}), 0),
         "item 0x0 (block 0, offset 0): a string longer than its block (at offset 5)", ""},
    };
    TempTree t;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(t, "bad.ncdu", c.bytes);
        ScanDump dump;
        std::string error;
        EXPECT_FALSE(dump.Load(path, error));
        if (!c.file.empty()) {
            EXPECT_EQ(error, path + ": " + c.file);
        } else {
            EXPECT_NE(error.find("the references go round"), std::string::npos) << error;
        }
        EXPECT_EQ(dump.Root(), ScanDump::kNone);
        if (c.pipe == "-") continue;  // an index a pipe never reads
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::thread writer([&] {
            (void)!::write(fds[1], c.bytes.data(), c.bytes.size());
            ::close(fds[1]);
        });
        ScanDump piped;
        std::string pipeError;
        EXPECT_FALSE(piped.Read(fds[0], true, "the pipe", pipeError));
        writer.join();
        const std::string want = c.pipe.empty() ? c.file : c.pipe;
        if (!want.empty()) {
            EXPECT_EQ(pipeError, "the pipe: " + want);
        } else {
            EXPECT_NE(pipeError.find("the references go round"), std::string::npos) << pipeError;
        }
    }
}
