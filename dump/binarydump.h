#pragma once
// ncdu's binary dumps (ncdu 2.6 and later, `ncdu -O`), read and written.
//
// The file: a signature, then blocks, each a big-endian word of its type (the top four
// bits) and length (the rest, the block whole), its content, and that word again. A data
// block's content is its number and a zstd frame of at most 16 MiB less a byte: items,
// one CBOR map each, one after another. The last block is the index: for each block
// number the block's place and length (40 and 24 bits; 0: none), then the root's item
// reference. An item reference is a block's number and an item's offset in its data (32
// and 24 bits); in an item, a negative one counts back from the item itself. A directory
// names its last child ("sub"), each item the sibling before it ("prev"): a directory's
// entries are a chain.
//
// Read (BinaryBlocks): a regular file by its index, each block when it is first needed
// and a few kept; anything else (a pipe) whole as it comes, its blocks kept compressed.
// Everything is checked, and a failure names its place: a block cut short, whose footer
// is not its header, an index that points elsewhere, a block larger than the format
// allows before or after it is inflated, an item that is not what its key says, a
// reference to no item, and references that go round (each item may be met once: more
// items met than bytes read means some were met twice).
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace olvo {

class DumpBytes;

inline constexpr std::string_view kBinarySignature{
    "\xbf"
    "ncduEX1",
    8};
// The most a block may hold, before and after it is inflated.
inline constexpr std::uint32_t kMaxBinaryBlock = (1u << 24) - 1;

struct BinaryFailure {
    std::string reason;
};

// ncdu's item keys and kinds.
namespace binkey {
enum : std::uint8_t {
    Type = 0,
    Name,
    Prev,
    Asize,
    Dsize,
    Dev,
    Rderr,
    Cumasize,
    Cumdsize,
    Shrasize,
    Shrdsize,
    Items,
    Sub,
    Ino,
    Nlink,
    Uid,
    Gid,
    Mode,
    Mtime
};
}
namespace bintype {
enum : std::int8_t {
    Dir = 0,
    Reg = 1,
    NonReg = 2,
    Link = 3,
    Err = -1,
    Pattern = -2,
    OtherFs = -3,
    KernFs = -4
};
}

// The data blocks of a binary dump, inflated when asked for.
class BinaryBlocks {
public:
    // From bytes, whose signature was read; fd is the same input, read by its places
    // when it is a regular file.
    BinaryBlocks(DumpBytes& bytes, int fd);
    [[nodiscard]] std::uint64_t Root() const { return m_root; }
    // Block n's items (valid until the next call).
    const std::string& Block(std::uint32_t n);
    // The bytes of the distinct blocks inflated so far: no more items than that exist in
    // them.
    [[nodiscard]] std::uint64_t BytesSeen() const { return m_bytesSeen; }

private:
    void ReadIndex();
    void ReadAll(DumpBytes& bytes);
    std::string Inflate(std::string_view frame, std::uint32_t n);

    int m_fd = -1;
    bool m_seekable = false;
    std::uint64_t m_root = 0;
    std::vector<std::uint64_t> m_index;                       // a file's: place << 24 | length
    std::unordered_map<std::uint32_t, std::string> m_frames;  // a pipe's, compressed
    // The blocks inflated last, the newest first.
    std::list<std::pair<std::uint32_t, std::string>> m_cache;
    std::unordered_set<std::uint32_t> m_seen;
    std::uint64_t m_bytesSeen = 0;
};

// Writes items into blocks of a binary dump: the signature first, each block compressed
// once it holds kBlockBytes or more, the index after the last.
class BinaryItems {
public:
    static constexpr std::size_t kBlockBytes = 128 * 1024;
    // put takes each piece of the file, in order.
    explicit BinaryItems(std::function<void(std::string_view)> put);
    ~BinaryItems();
    BinaryItems(const BinaryItems&) = delete;
    BinaryItems& operator=(const BinaryItems&) = delete;
    // Adds an item (a CBOR map, whole); its reference.
    std::uint64_t Add(std::string_view item);
    // Writes the last block and the index, root the root's reference.
    void Finish(std::uint64_t root);

private:
    void Flush();
    std::function<void(std::string_view)> m_put;
    std::string m_raw;  // the block being filled
    std::string m_out;
    std::vector<std::uint64_t> m_index;
    std::uint64_t m_place = 8;  // of the next block in the file
    void* m_cctx = nullptr;
};

}  // namespace olvo
