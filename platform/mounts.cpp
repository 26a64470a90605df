/*
 * Turns the kernel's text table of mounts into MountEntry records and answers questions about
 * them. ReadMountTable gathers each line and hands it to ParseMountLine, which cuts it into
 * fields, checks the numbers and unescapes the names. The other functions search a table the
 * caller passes in, so nothing is kept between calls and one reading can serve many questions.
 * MountOf returns a pointer into that table, which must therefore outlive it unchanged.
 */
#include "platform/mounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>
#include <cstdio>
#include <memory>

namespace olvo {
namespace {

// A field of the table: spaces, tabs, newlines and backslashes in it come as \OOO.
std::string Unescaped(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A first digit of at most 3 keeps the value within a byte: "\040" gives 0 * 64 + 4 * 8 +
        // 0 = 32, a space. A backslash without three such digits after it is kept as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool Number(std::string_view text, std::uint64_t& out) {
    if (text.empty()) return false;
    out = 0;
    for (const char c : text) {
        // Checked before multiplying, so that out * 10 + 9 cannot wrap around.
        if (c < '0' || c > '9' || out > (UINT64_MAX - 9) / 10) return false;
        out = out * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// One line of the table; false when it does not read as one.
bool ParseMountLine(std::string_view line, MountEntry& out) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    // id parent major:minor root point options [optional...] - type source super
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    // Type and source must follow the dash: without optional fields it is field 6, so at least 9
    // are needed. When no dash is found, dash is at least fields.size() and the line is refused
    // too.
    if (fields.size() < 6 || dash + 3 > fields.size()) return false;
    std::uint64_t major = 0, minor = 0;
    const std::size_t colon = fields[2].find(':');
    if (!Number(fields[0], out.id) || colon == std::string_view::npos ||
        !Number(fields[2].substr(0, colon), major) || !Number(fields[2].substr(colon + 1), minor))
        return false;
    out.dev = static_cast<std::uint64_t>(
        makedev(static_cast<unsigned>(major), static_cast<unsigned>(minor)));
    // Unescaped only after the split, as a decoded space would have cut the name in two.
    out.point = Unescaped(fields[4]);
    out.type = Unescaped(fields[dash + 1]);
    out.source = Unescaped(fields[dash + 2]);
    return true;
}

}  // namespace

std::vector<MountEntry> ReadMountTable() {
    std::vector<MountEntry> table;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(
        std::fopen("/proc/self/mountinfo", "re"), &std::fclose);
    if (!in) return table;
    std::string line;
    // c is an int so that the byte 0xFF is not taken for EOF.
    for (int c; (c = std::fgetc(in.get())) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        MountEntry e;
        if (ParseMountLine(line, e)) table.push_back(std::move(e));
        line.clear();
    }
    return table;
}

const MountEntry* MountOf(int fd, const std::vector<MountEntry>& table) {
#ifdef STATX_MNT_ID
    struct statx st {};
    // The empty path with AT_EMPTY_PATH asks about fd itself. A kernel that does not know the
    // mount id can still succeed, so the mask tells whether it was filled in.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &st) != 0 || (st.stx_mask & STATX_MNT_ID) == 0)
        return nullptr;
    for (const MountEntry& e : table)
        if (e.id == st.stx_mnt_id) return &e;
#else
    (void)fd;
    (void)table;
#endif
    return nullptr;
}

std::vector<std::string> MountsBelow(std::string_view path, const std::vector<MountEntry>& table) {
    std::string folder(path);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // The closing slash keeps "/home" from matching "/homework"; the root already ends in one.
    if (folder != "/") folder += '/';
    std::vector<std::string> below;
    for (const MountEntry& e : table)
        if (e.point.size() > folder.size() && e.point.starts_with(folder)) below.push_back(e.point);
    return below;
}

bool ShowsFilesOfOthers(std::string_view type) {
    static constexpr std::array<std::string_view, 12> kViews = {
        "overlay", "aufs", "unionfs",  "nfs",  "nfs4",    "cifs",
        "smb3",    "9p",   "virtiofs", "fuse", "fuseblk", "ceph"};
    for (const std::string_view v : kViews)
        if (type == v) return true;
    return type.starts_with("fuse.");
}

bool MayShowOneFile(std::uint64_t a, std::uint64_t b, const std::vector<MountEntry>& table) {
    if (a == b) return false;
    const MountEntry* ma = nullptr;
    const MountEntry* mb = nullptr;
    for (const MountEntry& e : table) {
        if (e.dev == a && ma == nullptr) ma = &e;
        if (e.dev == b && mb == nullptr) mb = &e;
    }
    // One of a kind that shows others' files is enough: the other may be mounted where
    // this process cannot see (outside its root).
    if ((ma != nullptr && ShowsFilesOfOthers(ma->type)) ||
        (mb != nullptr && ShowsFilesOfOthers(mb->type)))
        return true;
    if (ma == nullptr || mb == nullptr) return false;
    // Btrfs subvolumes, for example, can have different device numbers but one source. "none" or
    // an empty source names nothing, so equality there proves nothing.
    return ma->source == mb->source && ma->type == mb->type && ma->source != "none" &&
           !ma->source.empty();
}

}  // namespace olvo
