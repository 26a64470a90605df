#include "platform/mimecache.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace olvo {
namespace {

// Big enough for any real cache (the system's is about 150 KiB); a larger one is not
// read whole to be checked.
constexpr std::size_t kMaxCacheBytes = 64u << 20;

class Cache {
public:
    explicit Cache(std::string_view data) : m_data(data) {}

    // The big-endian word at offset; false when it does not lie in the file.
    bool Word(std::uint64_t offset, std::uint32_t& out) const {
        if (offset + 4 > m_data.size()) return false;
        const auto* p = reinterpret_cast<const unsigned char*>(m_data.data() + offset);
        out = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
              (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
        return true;
    }
    // A NUL-terminated string starts at offset, within the file.
    [[nodiscard]] bool String(std::uint32_t offset) const {
        return offset < m_data.size() && m_data.find('\0', offset) != std::string_view::npos;
    }
    // count records of size bytes from offset, within the file.
    [[nodiscard]] bool Fits(std::uint64_t offset, std::uint64_t count, std::uint64_t size) const {
        return offset <= m_data.size() && count <= (m_data.size() - offset) / size;
    }
    // A list: a count, then count records of fields words each, whose words at
    // stringFields (a bit each) are string offsets.
    bool List(std::uint32_t at, unsigned fields, unsigned stringFields, std::string& why) const {
        std::uint32_t n = 0;
        if (!Word(at, n) || !Fits(std::uint64_t{at} + 4, n, 4ull * fields)) {
            why = "a list runs past the end";
            return false;
        }
        for (std::uint32_t i = 0; i < n; ++i)
            for (unsigned f = 0; f < fields; ++f) {
                if ((stringFields & (1u << f)) == 0) continue;
                std::uint32_t s = 0;
                Word(std::uint64_t{at} + 4 + (std::uint64_t{i} * fields + f) * 4, s);
                if (!String(s)) {
                    why = "a name lies outside the file";
                    return false;
                }
            }
        return true;
    }
    // n records of words each from first, each a tree node whose children are
    // (count word, first word) at childAt; leaf(record) checks what a leaf holds. Every
    // node visited counts against a budget of what the file can hold, so that a cycle
    // ends.
    template <class Check>
    bool Tree(std::uint32_t n, std::uint32_t first, unsigned words, unsigned childAt, Check check,
              std::string& why) const {
        struct Run {
            std::uint32_t n, first;
        };
        std::vector<Run> todo{{n, first}};
        std::uint64_t budget = m_data.size() / (4ull * words) + 1;
        while (!todo.empty()) {
            const Run run = todo.back();
            todo.pop_back();
            if (!Fits(run.first, run.n, 4ull * words)) {
                why = "a tree runs past the end";
                return false;
            }
            for (std::uint32_t i = 0; i < run.n; ++i) {
                if (budget-- == 0) {
                    why = "a tree does not end";
                    return false;
                }
                const std::uint64_t at = std::uint64_t{run.first} + std::uint64_t{i} * words * 4;
                std::uint32_t kids = 0, firstKid = 0;
                Word(at + childAt * 4, kids);
                Word(at + childAt * 4 + 4, firstKid);
                bool leaf = false;
                if (!check(at, leaf)) {
                    why = "a tree's entry lies outside the file";
                    return false;
                }
                if (!leaf && kids != 0) todo.push_back({kids, firstKid});
            }
        }
        return true;
    }

private:
    std::string_view m_data;
};

}  // namespace

std::vector<std::string> MimeFolders() {
    std::vector<std::string> folders;
    const char* home = std::getenv("HOME");
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && *dataHome != '\0')
        folders.push_back(std::string(dataHome) + "/mime");
    else if (home != nullptr && *home != '\0')
        folders.push_back(std::string(home) + "/.local/share/mime");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string_view list =
        dirs != nullptr && *dirs != '\0' ? dirs : "/usr/local/share/:/usr/share/";
    while (!list.empty()) {
        const std::size_t colon = list.find(':');
        const std::string_view dir = list.substr(0, colon);
        if (!dir.empty()) folders.push_back(std::string(dir) + "/mime");
        list.remove_prefix(colon == std::string_view::npos ? list.size() : colon + 1);
    }
    return folders;
}

bool MimeCacheSound(const std::string& path, std::string& why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return true;  // nothing to map
    std::string data;
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        data.append(buf, static_cast<std::size_t>(in.gcount()));
        if (data.size() > kMaxCacheBytes) {
            why = "larger than any cache";
            return false;
        }
    }
    const Cache c(data);
    std::uint32_t major = 0;
    if (!c.Word(0, major) || (major >> 16) != 1) {
        why = "not a cache of version 1";
        return false;
    }
    std::uint32_t off[9] = {};
    for (unsigned i = 0; i < 9; ++i)
        if (!c.Word(4 + i * 4, off[i])) {
            why = "its header is cut short";
            return false;
        }
    const auto [alias, parents, literals, suffixes, globs, magic, namespaces, icons, genericIcons] =
        off;
    // Aliases, literals, globs, namespaces and icons: lists of records.
    if (!c.List(alias, 2, 0b11, why) || !c.List(literals, 3, 0b011, why) ||
        !c.List(globs, 3, 0b011, why) || !c.List(namespaces, 3, 0b111, why) ||
        !c.List(icons, 2, 0b11, why) || !c.List(genericIcons, 2, 0b11, why))
        return false;
    // Parents: (type, offset of its own list of parents).
    if (!c.List(parents, 2, 0b01, why)) return false;
    std::uint32_t n = 0;
    c.Word(parents, n);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t own = 0;
        c.Word(std::uint64_t{parents} + 4 + std::uint64_t{i} * 8 + 4, own);
        if (!c.List(own, 1, 0b1, why)) return false;
    }
    // The reverse suffix tree: nodes of (character, children, first child); a leaf
    // (character 0) holds (type, weight) instead.
    std::uint32_t roots = 0, firstRoot = 0;
    if (!c.Word(suffixes, roots) || !c.Word(std::uint64_t{suffixes} + 4, firstRoot)) {
        why = "the suffix tree is cut short";
        return false;
    }
    const auto suffixNode = [&c](std::uint64_t at, bool& leaf) {
        std::uint32_t ch = 0, type = 0;
        c.Word(at, ch);
        leaf = ch == 0;
        if (!leaf) return true;
        c.Word(at + 4, type);
        return c.String(type);
    };
    if (!c.Tree(roots, firstRoot, 3, 1, suffixNode, why)) return false;
    // Magic: matches of (priority, type, matchlets, first matchlet); matchlets of
    // (start, length, word size, value length, value, mask, children, first child).
    std::uint32_t matches = 0, firstMatch = 0;
    if (!c.Word(magic, matches) || !c.Word(std::uint64_t{magic} + 8, firstMatch) ||
        !c.Fits(firstMatch, matches, 16)) {
        why = "the magic list runs past the end";
        return false;
    }
    const auto matchlet = [&c](std::uint64_t at, bool& leaf) {
        leaf = false;
        std::uint32_t length = 0, value = 0, mask = 0;
        c.Word(at + 12, length);
        c.Word(at + 16, value);
        c.Word(at + 20, mask);
        return c.Fits(value, length, 1) && (mask == 0 || c.Fits(mask, length, 1));
    };
    for (std::uint32_t i = 0; i < matches; ++i) {
        const std::uint64_t at = std::uint64_t{firstMatch} + std::uint64_t{i} * 16;
        std::uint32_t type = 0, count = 0, first = 0;
        c.Word(at + 4, type);
        c.Word(at + 8, count);
        c.Word(at + 12, first);
        if (!c.String(type)) {
            why = "a name lies outside the file";
            return false;
        }
        if (!c.Tree(count, first, 8, 6, matchlet, why)) return false;
    }
    return true;
}

std::string ForeignMimeFolder() {
#ifdef _WIN32
    return {};
#else
    if (::getuid() != 0) return {};
    const std::vector<std::string> folders = MimeFolders();
    if (folders.empty()) return {};
    const std::string& mime = folders.front();
    for (const std::string& path : {mime, mime.substr(0, mime.size() - 5)}) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && st.st_uid != 0) return mime;
    }
    return {};
#endif
}

std::string DamagedMimeCache() {
    if (const std::string foreign = ForeignMimeFolder(); !foreign.empty())
        return foreign + ": belongs to another user than root";
    for (const std::string& folder : MimeFolders()) {
        const std::string path = folder + "/mime.cache";
        if (std::string why; !MimeCacheSound(path, why)) return path + ": " + why;
    }
    return {};
}

}  // namespace olvo
