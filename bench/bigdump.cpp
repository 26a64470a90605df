// Writes one synthetic tree as two dumps, ncdu's JSON and ncdu's binary, for measuring
// dumps far larger than a disk tree here could be: DIRS directories of SUBS directories
// of FILES files each (50,000,000 files by default), each entry with the keys olvo-scan
// --export writes.
//
//   build/bench/bigdump OUT.json OUT.ncdu [DIRS SUBS FILES]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dump/binarydump.h"
#include "dump/cbor.h"

using namespace olvo;

namespace {

// Builds one made-up tree in a single pass and writes it both ways: JSON text opens a directory
// before its children, while the binary side adds a directory after them. That order is needed
// because a binary directory points to its last child, and each entry to the sibling before it, by
// the references Add returned. One binary entry is made by Item, then a directory's extra keys,
// then Extended, then Add, all in one reused string.
struct Meta {
    std::uint64_t asize, dsize, mtime;
    std::uint32_t mode;
};

// Appends one complete object. The name goes in unescaped, so it must hold no quote, backslash or
// control character; the names made here have none.
void Json(std::string& out, const char* name, const Meta& m) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "{\"name\":\"%s\",\"asize\":%llu,\"dsize\":%llu,\"uid\":1000,\"gid\":1000,"
                  "\"mode\":%u,\"mtime\":%llu}",
                  name, static_cast<unsigned long long>(m.asize),
                  static_cast<unsigned long long>(m.dsize), m.mode,
                  static_cast<unsigned long long>(m.mtime));
    out += buf;
}

// Starts an entry over and leaves its CBOR map open, so that a directory can add keys before
// Extended closes it. hasPrev, not the value of prev, says whether a sibling came before: a first
// child gets no Prev key.
void Item(std::string& out, std::int64_t type, const std::string& name, const Meta& m, bool hasPrev,
          std::uint64_t prev) {
    out.clear();
    out.push_back(static_cast<char>(0xBF));
    cbor::PutSigned(out, binkey::Type, type);
    cbor::PutBytes(out, binkey::Name, name);
    if (hasPrev) cbor::PutUnsigned(out, binkey::Prev, prev);
    cbor::PutUnsigned(out, binkey::Asize, m.asize);
    cbor::PutUnsigned(out, binkey::Dsize, m.dsize);
}

void Extended(std::string& out, const Meta& m) {
    cbor::PutUnsigned(out, binkey::Uid, 1000);
    cbor::PutUnsigned(out, binkey::Gid, 1000);
    cbor::PutUnsigned(out, binkey::Mode, m.mode);
    cbor::PutUnsigned(out, binkey::Mtime, m.mtime);
    // The break byte ends the indefinite-length map that Item opened with 0xBF; no key may follow
    // it.
    out.push_back(static_cast<char>(0xFF));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 6) {
        std::fprintf(stderr, "usage: bigdump OUT.json OUT.ncdu [DIRS SUBS FILES]\n");
        return 2;
    }
    const long dirs = argc == 6 ? std::atol(argv[3]) : 100;
    const long subs = argc == 6 ? std::atol(argv[4]) : 100;
    const long files = argc == 6 ? std::atol(argv[5]) : 5000;
    std::FILE* json = std::fopen(argv[1], "wb");
    std::FILE* bin = std::fopen(argv[2], "wb");
    if (json == nullptr || bin == nullptr) {
        std::perror("bigdump");
        return 1;
    }
    BinaryItems items(
        [bin](std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), bin); });
    std::string text = "[1,2,{\"progname\":\"bigdump\",\"timestamp\":1700000000},\n[";
    const Meta dir{4096, 4096, 1700000000, 040755};
    Json(text, "/big", dir);
    std::string item;
    char name[32];
    // The fixed start gives the same sizes and times on each run with the same counts.
    std::uint64_t seed = 1;
    std::uint64_t lastDir = 0;
    std::uint64_t total = 0;
    for (long d = 0; d < dirs; ++d) {
        std::snprintf(name, sizeof name, "d%04ld", d);
        text += ",\n[";
        Json(text, name, dir);
        std::uint64_t lastSub = 0, dirTotal = 0;
        for (long s = 0; s < subs; ++s) {
            char sub[32];
            std::snprintf(sub, sizeof sub, "s%04ld", s);
            text += ",\n[";
            Json(text, sub, dir);
            std::uint64_t lastFile = 0, subTotal = 0;
            for (long f = 0; f < files; ++f) {
                seed = seed * 6364136223846793005ull + 1442695040888963407ull;
                // Unsigned overflow wraps here by design. The high bits are taken because the low
                // ones of such a generator repeat soon; sizes run from 0 to 199999.
                const std::uint64_t size = (seed >> 40) % 200000;
                // The disk size is rounded up to whole 4096-byte blocks: 5000 gives 9095 / 4096 =
                // 2 blocks, 8192 bytes, and 0 stays 0. The shift leaves 20 bits, so the times span
                // about twelve days.
                const Meta m{size, (size + 4095) / 4096 * 4096, 1600000000 + (seed >> 44), 0100644};
                char file[32];
                std::snprintf(file, sizeof file, "f%06ld.dat", f);
                text += ",\n";
                Json(text, file, m);
                Item(item, bintype::Reg, file, m, f != 0, lastFile);
                Extended(item, m);
                lastFile = items.Add(item);
                subTotal += m.asize;
            }
            text += "]";
            Item(item, bintype::Dir, sub, dir, s != 0, lastSub);
            cbor::PutUnsigned(item, binkey::Cumasize, subTotal);
            cbor::PutUnsigned(item, binkey::Items, static_cast<std::uint64_t>(files));
            // With no files lastFile refers to nothing, so the key is left out.
            if (files != 0) cbor::PutUnsigned(item, binkey::Sub, lastFile);
            Extended(item, dir);
            lastSub = items.Add(item);
            dirTotal += subTotal;
            // Tested once a subdirectory, so the text can outgrow 1 MiB by what one subdirectory
            // adds.
            if (text.size() > (1 << 20)) {
                std::fwrite(text.data(), 1, text.size(), json);
                text.clear();
            }
        }
        text += "]";
        Item(item, bintype::Dir, name, dir, d != 0, lastDir);
        cbor::PutUnsigned(item, binkey::Cumasize, dirTotal);
        if (subs != 0) cbor::PutUnsigned(item, binkey::Sub, lastSub);
        Extended(item, dir);
        lastDir = items.Add(item);
        total += dirTotal;
    }
    text += "]]\n";
    std::fwrite(text.data(), 1, text.size(), json);
    Item(item, bintype::Dir, "/big", dir, false, 0);
    cbor::PutUnsigned(item, binkey::Dev, 2049);
    cbor::PutUnsigned(item, binkey::Cumasize, total);
    if (dirs != 0) cbor::PutUnsigned(item, binkey::Sub, lastDir);
    Extended(item, dir);
    // The root goes in last, and its reference ends the binary dump while bin is still open for
    // the writes.
    items.Finish(items.Add(item));
    std::fclose(json);
    std::fclose(bin);
    std::printf("%ld entries\n", 1 + dirs + dirs * subs + dirs * subs * files);
    return 0;
}
