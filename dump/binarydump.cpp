/*
 * Reads and writes ncdu's binary dump: a signature, blocks framed by the same word at both ends,
 * and an index block last. For reading, BinaryBlocks finds the blocks, through the index when the
 * input is a regular file and by keeping the compressed frames when it is a stream, and inflates
 * them on demand. DumpParser::RunBinary follows item references from the root through those blocks
 * and makes dump entries or events of them. For writing, BinaryItems gathers items into blocks and
 * returns their references; Finish must come last, as it writes the index. Input that does not fit
 * is reported by throwing BinaryFailure.
 */
#include "dump/binarydump.h"

#include <sys/stat.h>
#ifdef OLVO_HAVE_ZSTD
#include <zstd.h>
#endif
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "dump/cbor.h"
#include "dump/dumpbytes.h"
#include "dump/dumpformat.h"
#include "platform/errortext.h"

namespace olvo {
namespace {

// Inflated blocks kept at once. A walk goes back to a parent's block after its subdirectories, and
// without a cache each such return would inflate the block again.
constexpr std::size_t kCachedBlocks = 16;

// Reads four bytes, highest first. The casts through unsigned char keep a byte of 0x80 or more
// from being sign-extended over the others. Bytes 10 00 00 18 give 0x10000018, which as a block
// header means type 1 and length 24.
std::uint32_t Word(const char* p) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(p[2])) << 8 |
           static_cast<unsigned char>(p[3]);
}

std::uint64_t Long(const char* p) {
    return std::uint64_t{Word(p)} << 32 | Word(p + 4);
}

// The longest result is "0x" and 16 digits, which with its terminator takes 19 of the 24 bytes.
std::string Hex(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// Reads size bytes at place of fd, or fails.
void ReadAt(int fd, std::uint64_t place, char* to, std::size_t size) {
    // A read may return less than was asked, so the place moves on with got until everything is
    // there.
    std::size_t got = 0;
    while (got < size) {
#ifdef _WIN32
        if (::_lseeki64(fd, static_cast<__int64>(place + got), SEEK_SET) < 0)
            throw BinaryFailure{"cannot be read: " + ErrorText(errno)};
        const int n = ::_read(fd, to + got, static_cast<unsigned>(size - got));
#else
        // pread leaves the descriptor's position alone; the Windows branch has to seek before each
        // read instead.
        const ssize_t n = ::pread(fd, to + got, size - got, static_cast<off_t>(place + got));
#endif
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw BinaryFailure{"cannot be read: " + ErrorText(errno)};
        // The end of the file inside the wanted range is a failure, so callers may use the whole
        // buffer without checking.
        if (n == 0) throw BinaryFailure{"cut short at byte " + std::to_string(place + got)};
        got += static_cast<std::size_t>(n);
    }
}

// Exactly size bytes of bytes; false at its end before any.
bool ReadExactly(DumpBytes& bytes, char* to, std::size_t size, std::uint64_t at) {
    std::size_t got = 0;
    while (got < size) {
        const std::size_t n = bytes.Read(to + got, size - got);
        if (n == 0) {
            // Ending before the first byte is left to the caller to judge; ending after some of
            // them means a damaged dump and throws. A size of 0 reads nothing and returns true.
            if (got == 0) return false;
            throw BinaryFailure{"cut short at byte " + std::to_string(at + got)};
        }
        got += n;
    }
    return true;
}

}  // namespace

BinaryBlocks::BinaryBlocks(DumpBytes& bytes, int fd) : m_fd(fd) {
    char signature[8];
    // Moves the stream past the signature, so that ReadAll can start counting at byte 8. ReadIndex
    // works with absolute places and does not depend on it.
    ReadExactly(bytes, signature, sizeof signature, 0);
#ifdef _WIN32
    struct _stat64 st {};
    m_seekable = ::_fstat64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat st {};
    // Only a regular file can be read at places the index names. A pipe, or a failed fstat, takes
    // the path that reads from front to back.
    m_seekable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
#endif
    if (m_seekable)
        ReadIndex();
    else
        ReadAll(bytes);
}

// Works from the end of the file backwards: the last word gives the length of the index block, and
// with it the block's start. No data block is read here; their places are checked now so that
// Block can rely on them.
void BinaryBlocks::ReadIndex() {
#ifdef _WIN32
    struct _stat64 st {};
    ::_fstat64(m_fd, &st);
#else
    struct stat st {};
    ::fstat(m_fd, &st);
#endif
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // The smallest dump is the 8 bytes of the signature and an index of 16: header, root reference
    // and footer, with no block named.
    if (size < 8 + 16) throw BinaryFailure{"too short for a binary dump"};
    char word[4];
    ReadAt(m_fd, size - 4, word, 4);
    const std::uint32_t foot = Word(word);
    // The low 28 bits of a framing word are the length of the whole block, both words included;
    // the top four are its type, 1 for the index.
    const std::uint32_t length = foot & 0x0FFFFFFF;
    if (foot >> 28 != 1) throw BinaryFailure{"its last block is not the index"};
    // Header and footer take 8 bytes and the rest must be whole 8-byte numbers. The index must
    // also leave room for the signature before it.
    if (length < 16 || length > size - 8 || (length - 8) % 8 != 0)
        throw BinaryFailure{"the index block at its end has a length of " + std::to_string(length) +
                            ", which does not fit"};
    const std::uint64_t start = size - length;
    std::string index(length, '\0');
    ReadAt(m_fd, start, index.data(), length);
    // The start was worked out from the footer alone; finding the same word there confirms it.
    if (Word(index.data()) != foot)
        throw BinaryFailure{"the index block at byte " + std::to_string(start) +
                            ": its header is not its footer"};
    // The last number is the root and not a block. A length of 32 leaves 24 bytes, so three
    // numbers: two blocks and the root.
    const std::size_t count = (length - 8) / 8 - 1;
    m_index.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint64_t e = Long(index.data() + 4 + 8 * k);
        // The upper 40 bits are the block's place and the lower 24 its length, so their sum cannot
        // overflow. A block has to lie between the signature and the index. An entry of 0 names no
        // block; it is kept, so that numbering holds, and Block refuses it when an item refers to
        // it.
        const std::uint64_t place = e >> 24, len = e & 0xFFFFFF;
        if (e != 0 && (place < 8 || len < 16 || place + len > start))
            throw BinaryFailure{"the index names block " + std::to_string(k) + " at byte " +
                                std::to_string(place) + ", " + std::to_string(len) +
                                " bytes long: not inside the file"};
        m_index[k] = e;
    }
    // The root stands right before the 4-byte footer: in an index of 32 bytes it is at offset 20.
    m_root = Long(index.data() + length - 12);
}

// For input that cannot seek. The index comes last, so every data block has to be kept before the
// root is known; they are kept compressed, and Block inflates them when asked.
void BinaryBlocks::ReadAll(DumpBytes& bytes) {
    // Place of the current block in the stream, starting after the signature; used for the
    // messages.
    std::uint64_t at = 8;
    std::string content;
    for (;;) {
        char head[4];
        if (!ReadExactly(bytes, head, 4, at)) throw BinaryFailure{"ends without an index block"};
        const std::uint32_t word = Word(head);
        const std::uint32_t length = word & 0x0FFFFFFF;
        const std::uint32_t type = word >> 28;
        // A length under 8 would wrap around in the subtraction below. The upper limit is put on
        // data blocks, whose frames are held in memory.
        if (length < 8 || (type == 0 && length > kMaxBinaryBlock))
            throw BinaryFailure{"the block at byte " + std::to_string(at) + " has a length of " +
                                std::to_string(length) + ", which does not fit"};
        content.resize(length - 8);
        char foot[4];
        if (!ReadExactly(bytes, content.data(), content.size(), at + 4) && !content.empty())
            throw BinaryFailure{"cut short at byte " + std::to_string(at + 4)};
        if (!ReadExactly(bytes, foot, 4, at + length - 4))
            throw BinaryFailure{"cut short at byte " + std::to_string(at + length - 4)};
        if (Word(foot) != word)
            throw BinaryFailure{"the block at byte " + std::to_string(at) +
                                ": its footer is not its header"};
        if (type == 0) {
            if (content.size() < 5)
                throw BinaryFailure{"the data block at byte " + std::to_string(at) + " is empty"};
            // The content starts with the block's number, and the compressed frame is what follows
            // those 4 bytes. Frames are looked up by this number, so blocks may come in any order,
            // but a number may not come twice.
            const std::uint32_t n = Word(content.data());
            if (!m_frames.emplace(n, content.substr(4)).second)
                throw BinaryFailure{"block " + std::to_string(n) + " comes twice (again at byte " +
                                    std::to_string(at) + ")"};
        } else if (type == 1) {
            if (content.size() < 8 || content.size() % 8 != 0)
                throw BinaryFailure{"the index block at byte " + std::to_string(at) +
                                    " has a length that does not fit"};
            // Just the root is taken from the index here: the places of the blocks are of no use
            // in a stream, where the frames are found by number.
            m_root = Long(content.data() + content.size() - 8);
            char more;
            // The index has to be the end of the stream, as ReadIndex also expects it at the end
            // of a file.
            if (bytes.Read(&more, 1) != 0)
                throw BinaryFailure{"bytes follow the index block (at byte " +
                                    std::to_string(at + length) + ")"};
            return;
        }  // another type: passed by, as the format asks
        at += length;
    }
}

std::string BinaryBlocks::Inflate(std::string_view frame, std::uint32_t n) {
#ifndef OLVO_HAVE_ZSTD
    (void)frame;
    (void)n;
    throw BinaryFailure{"a binary dump of ncdu, which this build cannot read (no zstd)"};
#else
    // The size the frame claims is checked before memory is set aside for it, so a damaged or
    // absurd size fails with a message instead of a huge allocation.
    const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (size == ZSTD_CONTENTSIZE_ERROR)
        throw BinaryFailure{"block " + std::to_string(n) + " is not zstd data"};
    if (size == ZSTD_CONTENTSIZE_UNKNOWN)
        throw BinaryFailure{"block " + std::to_string(n) + " does not say its inflated size"};
    if (size > kMaxBinaryBlock)
        throw BinaryFailure{"block " + std::to_string(n) + " would inflate to " +
                            std::to_string(size) + " bytes, more than a block may hold"};
    std::string out(static_cast<std::size_t>(size), '\0');
    const std::size_t r = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
    // A frame that inflates to less than it claims is refused too; otherwise the tail of the
    // string would be zero bytes read as items.
    if (ZSTD_isError(r) || r != out.size())
        throw BinaryFailure{"block " + std::to_string(n) + " does not inflate: " +
                            (ZSTD_isError(r) ? ZSTD_getErrorName(r) : "a size other than it says")};
    return out;
#endif
}

// Returns the inflated data of block n, the most recently used first in the list. The reference,
// and the names that point into the data, hold until the block is dropped from the cache, which
// can happen on a later call; take what is needed before asking for more blocks.
const std::string& BinaryBlocks::Block(std::uint32_t n) {
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it)
        if (it->first == n) {
            // Moves the list node to the front without copying the data, so references to it stay
            // good.
            if (it != m_cache.begin()) m_cache.splice(m_cache.begin(), m_cache, it);
            return m_cache.front().second;
        }
    std::string data;
    if (m_seekable) {
        if (n >= m_index.size() || m_index[n] == 0)
            throw BinaryFailure{"an item in block " + std::to_string(n) +
                                ", which the index does not name"};
        const std::uint64_t place = m_index[n] >> 24;
        const std::uint32_t length = static_cast<std::uint32_t>(m_index[n] & 0xFFFFFF);
        std::string block(length, '\0');
        ReadAt(m_fd, place, block.data(), length);
        const std::uint32_t head = Word(block.data());
        // The framing words must agree with the index and with each other, and the block must
        // carry the number asked for; an index that points at the wrong block would otherwise give
        // wrong items. The offsets are in range because ReadIndex refused lengths under 16.
        if (head >> 28 != 0 || (head & 0x0FFFFFFF) != length ||
            Word(block.data() + length - 4) != head || Word(block.data() + 4) != n)
            throw BinaryFailure{"the index names block " + std::to_string(n) + " at byte " +
                                std::to_string(place) + ", where that block is not"};
        // The frame lies between the header and number (8 bytes) and the footer (4), hence length
        // - 12 bytes from offset 8.
        data = Inflate(std::string_view(block).substr(8, length - 12), n);
    } else {
        const auto it = m_frames.find(n);
        if (it == m_frames.end())
            throw BinaryFailure{"an item in block " + std::to_string(n) + ", which is not there"};
        data = Inflate(it->second, n);
    }
    // A block is counted once even if it is dropped and inflated again. RunBinary takes this sum
    // as the limit on how many items there can be, so counting twice would weaken its check for
    // loops.
    if (m_seen.insert(n).second) m_bytesSeen += data.size();
    m_cache.emplace_front(n, std::move(data));
    if (m_cache.size() > kCachedBlocks) m_cache.pop_back();
    return m_cache.front().second;
}

namespace {

void PutWord(std::string& out, std::uint32_t w) {
    // Highest byte first, the order in which Word reads it back.
    for (int k = 3; k >= 0; --k) out.push_back(static_cast<char>(w >> (8 * k)));
}

void PutLong(std::string& out, std::uint64_t v) {
    PutWord(out, static_cast<std::uint32_t>(v >> 32));
    PutWord(out, static_cast<std::uint32_t>(v));
}

}  // namespace

BinaryItems::BinaryItems(std::function<void(std::string_view)> put) : m_put(std::move(put)) {
    // The signature goes out at construction, before any block can.
    m_put(kBinarySignature);
#ifdef OLVO_HAVE_ZSTD
    m_cctx = ZSTD_createCCtx();
    if (m_cctx == nullptr) throw std::bad_alloc();
#endif
}

BinaryItems::~BinaryItems() {
#ifdef OLVO_HAVE_ZSTD
    ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(m_cctx));
#endif
}

// Puts an item into the block being gathered and returns its reference, which later items can use
// to name it. An item that would not fit goes into a new block, so an item does not run across
// two.
std::uint64_t BinaryItems::Add(std::string_view item) {
    if (m_raw.size() + item.size() > kMaxBinaryBlock) Flush();
    // The block's number, which it gets when it is flushed, above 24 bits of offset. With two
    // blocks written and 300 bytes gathered this is 2 << 24 | 300, or 0x200012c. It must be taken
    // after the flush above and before the append, or it would point at the wrong place.
    const std::uint64_t ref = std::uint64_t{m_index.size()} << 24 | m_raw.size();
    m_raw.append(item);
    if (m_raw.size() >= kBlockBytes) Flush();
    return ref;
}

// Compresses the gathered items and puts out one data block: header word, block number, frame,
// footer word. An empty block is not written, so calling this with nothing gathered uses up no
// number.
void BinaryItems::Flush() {
    if (m_raw.empty()) return;
#ifdef OLVO_HAVE_ZSTD
    // Room for the largest possible frame and the 12 bytes around it, so the compression cannot
    // run out of space.
    m_out.resize(12 + ZSTD_compressBound(m_raw.size()));
    // ncdu's default level: as small as it reads quickly.
    const std::size_t n = ZSTD_compressCCtx(static_cast<ZSTD_CCtx*>(m_cctx), m_out.data() + 8,
                                            m_out.size() - 12, m_raw.data(), m_raw.size(), 4);
    if (ZSTD_isError(n)) throw std::bad_alloc();
    const auto length = static_cast<std::uint32_t>(12 + n);  // a block of 16 MiB inflates so
    std::string head;
    PutWord(head, length);  // type 0: data
    PutWord(head, static_cast<std::uint32_t>(m_index.size()));
    // The frame was written 8 bytes in, leaving this gap for the header and number, which are
    // known only once the frame's length is.
    std::memcpy(m_out.data(), head.data(), 8);
    m_out.resize(8 + n);
    PutWord(m_out, length);
    // The receiver gets a view of m_out, which the next flush overwrites, so it has to use or copy
    // the bytes before it returns.
    m_put(m_out);
    // The index entry needs the place where this block starts, so it is added before m_place moves
    // past the block.
    m_index.push_back(m_place << 24 | length);
    m_place += length;
#endif
    m_raw.clear();
}

// Writes what is still gathered, then the index, with root as the reference Add returned for the
// root item. The flush has to come first or the last block would be missing from the index.
void BinaryItems::Finish(std::uint64_t root) {
    Flush();
    std::string index;
    // Header and footer, 8 bytes for each block, and the root: three blocks make 8 + 24 + 8 = 40.
    const auto length = static_cast<std::uint32_t>(8 + 8 * m_index.size() + 8);
    PutWord(index, 1u << 28 | length);
    for (const std::uint64_t e : m_index) PutLong(index, e);
    PutLong(index, root);
    PutWord(index, 1u << 28 | length);
    m_put(index);
}

// --- the tree, as the JSON reader tells it ---

namespace {

// One item as it stands in a block, before it is checked as an entry. The defaults tell an absent
// key from a given one; where no value is free to do that, a has flag does. The name is a view
// into the block's data and lasts no longer than that data.
struct Item {
    // Valid types are small numbers, some of them negative, so the lowest possible value stands
    // for a missing type.
    std::int64_t type = INT64_MIN;
    std::string_view name;
    bool named = false;
    std::uint64_t prev = 0, sub = 0;
    bool hasPrev = false, hasSub = false;
    // A disk size of 0 is a real value, so -1 marks one that was not given; AddItem tests for it.
    std::int64_t asize = 0, dsize = -1;
    bool hasDev = false, hasIno = false, hasMode = false;
    std::uint64_t dev = 0, ino = 0, nlink = 0;
    int rderr = -1;  // absent; 0 false (an error below); 1 true
    std::uint32_t mode = 0;
    std::int64_t mtime = kNoTime;
    std::uint32_t uid = kNoOwnerId, gid = kNoOwnerId;
};

// Splits a reference for messages: 0x200012c reads as block 2, offset 300.
std::string Where(std::uint64_t ref) {
    return "item " + Hex(ref) + " (block " + std::to_string(ref >> 24) + ", offset " +
           std::to_string(ref & 0xFFFFFF) + ")";
}

// The item at ref, whose block data is; its name points into data.
Item ParseItem(const std::string& data, std::uint64_t ref) {
    // The lower 24 bits are the offset in the block, which must lie inside the data before the
    // reader starts there.
    const std::size_t offset = ref & 0xFFFFFF;
    if (offset >= data.size())
        throw BinaryFailure{"a reference to " + Where(ref) + ", past the end of its block"};
    Item item;
    try {
        cbor::Reader r(data, offset);
        const std::uint64_t pairs = r.MapStart();
        // Major type 0 is CBOR's unsigned integer. The limit passed in is what makes the narrowing
        // casts below lose nothing.
        const auto unsignedOf = [&](const cbor::Value& v, std::uint64_t most, const char* what) {
            if (v.major != 0 || v.arg > most)
                throw BinaryFailure{Where(ref) + ": \"" + what + "\" is not a number that fits"};
            return v.arg;
        };
        // A reference is absolute when it is unsigned, and relative to this item when it is
        // negative. CBOR stores -50 as major type 1 with the argument 49, so at offset 300 it
        // leads to offset 250 of the same block. The argument must be below the offset, or the
        // result would fall into the block before.
        const auto reference = [&](const cbor::Value& v, const char* what) -> std::uint64_t {
            if (v.major == 0) return v.arg;
            if (v.major == 1 && v.arg < offset) return ref - (v.arg + 1);  // back in its block
            throw BinaryFailure{Where(ref) + ": \"" + what + "\" is not an item reference"};
        };
        // A count of UINT64_MAX stands for a map of open length, which goes on until its break
        // mark; otherwise the count is the number of pairs.
        for (std::uint64_t k = 0; pairs == UINT64_MAX ? !r.Break() : k < pairs; ++k) {
            const cbor::Value key = r.Next();
            // The value is read before the key is looked at, so a key that is not known can be
            // passed by without losing the place.
            const cbor::Value v = r.Next();
            if (key.major != 0) throw BinaryFailure{Where(ref) + ": a key that is not a number"};
            switch (key.arg) {
                case binkey::Type:
                    // Accepts 0 to 3 and -1 to -4: a negative number is stored as its argument,
                    // and 3 stands for -4.
                    if (v.major == 0 && v.arg <= 3)
                        item.type = static_cast<std::int64_t>(v.arg);
                    else if (v.major == 1 && v.arg <= 3)
                        item.type = -1 - static_cast<std::int64_t>(v.arg);
                    else
                        throw BinaryFailure{Where(ref) + ": a type ncdu does not define"};
                    break;
                case binkey::Name:
                    // Byte strings and text strings are both taken, as a file name need not be
                    // valid UTF-8.
                    if (v.major != 2 && v.major != 3)
                        throw BinaryFailure{Where(ref) + ": a name that is not a string"};
                    item.name = v.bytes;
                    item.named = true;
                    break;
                case binkey::Prev:
                    item.prev = reference(v, "prev");
                    item.hasPrev = true;
                    break;
                case binkey::Sub:
                    item.sub = reference(v, "sub");
                    item.hasSub = true;
                    break;
                case binkey::Asize:
                    item.asize = static_cast<std::int64_t>(unsignedOf(v, INT64_MAX, "asize"));
                    break;
                case binkey::Dsize:
                    item.dsize = static_cast<std::int64_t>(unsignedOf(v, INT64_MAX, "dsize"));
                    break;
                case binkey::Dev:
                    item.dev = unsignedOf(v, UINT64_MAX, "dev");
                    item.hasDev = true;
                    break;
                case binkey::Rderr:
                    // In CBOR, major type 7 with 20 is false and with 21 is true.
                    if (v.major != 7 || (v.arg != 20 && v.arg != 21))
                        throw BinaryFailure{Where(ref) + ": \"rderr\" is not true or false"};
                    item.rderr = v.arg == 21 ? 1 : 0;
                    break;
                case binkey::Ino:
                    item.ino = unsignedOf(v, UINT64_MAX, "ino");
                    item.hasIno = true;
                    break;
                case binkey::Nlink:
                    item.nlink = unsignedOf(v, UINT32_MAX, "nlink");
                    break;
                case binkey::Uid:
                    item.uid = static_cast<std::uint32_t>(unsignedOf(v, UINT32_MAX, "uid"));
                    break;
                case binkey::Gid:
                    item.gid = static_cast<std::uint32_t>(unsignedOf(v, UINT32_MAX, "gid"));
                    break;
                case binkey::Mode:
                    item.mode = static_cast<std::uint32_t>(unsignedOf(v, UINT32_MAX, "mode"));
                    item.hasMode = true;
                    break;
                case binkey::Mtime:
                    item.mtime = static_cast<std::int64_t>(unsignedOf(v, INT64_MAX, "mtime"));
                    break;
                default:
                    break;  // the totals (ours are counted anew), and keys unknown
            }
        }
    } catch (const cbor::Reader::Malformed& m) {
        // The reader knows the fault and the offset; the item's reference is added here, so that
        // the message tells where in the dump it is.
        throw BinaryFailure{Where(ref) + ": " + m.reason + " (at offset " + std::to_string(m.at) +
                            ")"};
    }
    // Type and name are the two keys an item cannot do without; the others have defaults that mean
    // not given.
    if (item.type == INT64_MIN) throw BinaryFailure{Where(ref) + ": an item without a type"};
    if (!item.named) throw BinaryFailure{Where(ref) + ": an item without a name"};
    return item;
}

}  // namespace

// Checks an item and appends it to the dump as an entry, returning its index. parsed must point to
// an Item; that type is local to this file, hence the untyped pointer. The facts about device and
// inode are left in m_identity and the links between entries are up to the caller.
ScanDump::Index DumpParser::AddItem(const void* parsed, bool isRoot, std::uint64_t ref) {
    const Item& item = *static_cast<const Item*>(parsed);
    // Keeps indexes below kNone, so that no entry can be mistaken for the marker.
    if (m_dump.m_entries.size() >= ScanDump::kNone - 1)
        throw BinaryFailure{Where(ref) + ": too many entries"};
    const std::string_view name = item.name;
    const std::size_t limit = isRoot ? ScanDump::kMaxRootBytes : ScanDump::kMaxNameBytes;
    const auto fail = [&](const std::string& what) {
        throw BinaryFailure{Where(ref) + ": " + what};
    };
    if (name.size() > limit) fail("a name longer than " + std::to_string(limit) + " bytes");
    if (const std::string_view fault = NameFault(name, isRoot); !fault.empty())
        fail(std::string(fault));
    if (isRoot && item.type != bintype::Dir) fail("the root is not a directory");
    ScanDump::Entry e{};
    // The entry refers to the name by offset and length in the dump's own store, since the view
    // into the cached block will not last.
    e.nameOffset = m_dump.m_names.Append(name);
    e.nameLen = static_cast<std::uint32_t>(name.size());
    e.asize = item.asize;
    e.dsize = item.dsize;
    if (item.dsize >= 0) m_dump.m_hasDsize = true;
    e.mode = item.mode;
    e.mtime = item.mtime;
    if (item.mtime != kNoTime) m_dump.m_hasTimes = true;
    // Flags gather what the type and the other keys say. Pattern and KernFs both read as excluded;
    // OtherFs is excluded too but keeps a flag of its own, so the reason is not lost.
    std::uint8_t flags = item.type == bintype::Dir ? ScanDump::IsDir : 0;
    if (item.hasMode) flags |= ScanDump::HasMode;
    switch (item.type) {
        case bintype::NonReg:
            flags |= ScanDump::NotReg;
            break;
        case bintype::Err:
            flags |= ScanDump::ReadError;
            break;
        case bintype::Pattern:
        case bintype::KernFs:
            flags |= ScanDump::Excluded;
            break;
        case bintype::OtherFs:
            flags |= ScanDump::Excluded | ScanDump::OtherFs;
            break;
        default:
            break;
    }
    // An rderr of 0 says that the error is further below, so this entry itself is not marked.
    if (item.rderr == 1) flags |= ScanDump::ReadError;
    // Starts afresh for each item, so that no inode or link count of the one before clings to it.
    // Inode and link count are filled in for items of type Link alone.
    m_identity = Identity{};
    m_identity.hasDev = item.hasDev;
    m_identity.dev = item.dev;
    if (item.type == bintype::Link) {
        m_identity.hasIno = item.hasIno;
        m_identity.ino = item.ino;
        m_identity.nlink = item.nlink;
        m_identity.hlnkc = true;
    }
    const auto index = static_cast<ScanDump::Index>(m_dump.m_entries.size());
    // Entries and flags are parallel lists: both must grow together for the index to fit both.
    m_dump.m_entries.push_back(e);
    m_dump.m_flags.push_back(flags);
    // Owners are stored apart from the entries, and an item with neither a user nor a group takes
    // no space there.
    if (item.uid != kNoOwnerId || item.gid != kNoOwnerId)
        AddOwner(index, ScanDump::Owner{item.uid, item.gid});
    return index;
}

// Walks the tree from the root with its own stack of open directories, so deep trees do not use up
// the call stack. Without m_events the children are gathered in pending and handed to GiveChildren
// when their directory closes; with it each entry is reported and dropped at once.
void DumpParser::RunBinary(DumpBytes& bytes) {
    BinaryBlocks blocks(bytes, bytes.Fd());
    // Each item is met once: more met than bytes inflated means some came again (the
    // references go round).
    std::uint64_t met = 0;
    const auto parse = [&](std::uint64_t ref) {
        // The block number has 32 bits above the 24 of the offset. Anything higher would be lost
        // in the cast and lead to some other block.
        if (ref >> 56 != 0) throw BinaryFailure{"a reference past any block: " + Hex(ref)};
        Item item = ParseItem(blocks.Block(static_cast<std::uint32_t>(ref >> 24)), ref);
        // An item takes at least one byte, so a sound dump cannot have more items than inflated
        // bytes. A chain that loops keeps meeting items while no new block adds to the sum, and so
        // ends here instead of running on without end.
        if (++met > blocks.BytesSeen())
            throw BinaryFailure{Where(ref) + " is met again: the references go round"};
        return item;
    };
    struct Open {
        ScanDump::Index dir;
        // Where this directory's children begin in pending; what stands before belongs to
        // directories still open above it.
        std::uint32_t pendingStart;
        std::uint64_t next;  // the child to read next (the chain runs from "sub" by "prev")
        bool more;
        // The device that children without one of their own are taken to be on.
        std::uint64_t dev;
    };
    std::vector<Open> open;
    std::vector<ScanDump::Index> pending;
    const std::uint64_t rootRef = blocks.Root();
    const Item root = parse(rootRef);
    const ScanDump::Index r = AddItem(&root, true, rootRef);
    const auto opened = [&](ScanDump::Index d, const Item& item, std::uint64_t dev) {
        bool children = item.hasSub;
        if (m_events != nullptr) {
            m_events->Directory(m_dump, d);
            Drop(d);
            // A directory the reader passes by is not read: the index finds the rest.
            if (m_events->Skipping()) children = false;
        }
        open.push_back({d, static_cast<std::uint32_t>(pending.size()), item.sub, children, dev});
    };
    opened(r, root, root.dev);
    while (!open.empty()) {
        // This reference is lost when opened pushes a new directory and the vector moves. What is
        // needed of it is therefore read and updated before that call.
        Open& o = open.back();
        if (!o.more) {
            // Copied, since the pop destroys the original.
            const Open done = o;
            open.pop_back();
            if (m_events != nullptr)
                m_events->EndDirectory(m_dump);
            else
                GiveChildren(done.dir, done.pendingStart, pending);
            continue;
        }
        const std::uint64_t ref = o.next;
        const Item item = parse(ref);
        // The step to the next child is stored before this one is entered, so the chain goes on
        // from there once the subdirectory closes.
        o.more = item.hasPrev;
        o.next = item.prev;
        const std::uint64_t parentDev = o.dev;
        const ScanDump::Index k = AddItem(&item, false, ref);
        if (item.type == bintype::Dir) {
            // The directory goes into pending before it is opened: it belongs to its parent's
            // children, and its own begin after it.
            if (m_events == nullptr) pending.push_back(k);
            // A directory without a device is on its parent's; one that names a device passes that
            // on to what is below it.
            opened(k, item, item.hasDev ? item.dev : parentDev);
            continue;
        }
        // Has to come before the next AddItem, which resets m_identity, and before the entry is
        // reported and dropped.
        KeepLink(k, parentDev);
        if (m_events == nullptr) {
            pending.push_back(k);
        } else {
            m_events->File(m_dump, k);
            Drop(k);
        }
    }
}

}  // namespace olvo
