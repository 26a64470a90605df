/*
 * Builds the list of volumes offered to a user and finds which of them holds a given path. On
 * Windows the list comes from the drive letters; elsewhere it comes from the process's mount
 * table, where lines other than the root's must pass IsUserVolume. VolumeOf returns an index into
 * the list it is given, so that index holds only while the list stays unchanged.
 */
#include "platform/volumes.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <mntent.h>
#endif

#include <array>
#include <cstdio>

namespace olvo {
namespace {

bool IsPseudoType(std::string_view type) {
    static constexpr std::array<std::string_view, 26> kPseudo = {
        "proc",      "sysfs",      "devtmpfs",    "devpts",    "cgroup",     "cgroup2",  "mqueue",
        "debugfs",   "tracefs",    "securityfs",  "pstore",    "bpf",        "configfs", "fusectl",
        "hugetlbfs", "autofs",     "binfmt_misc", "nsfs",      "overlay",    "squashfs", "tmpfs",
        "ramfs",     "rpc_pipefs", "efivarfs",    "selinuxfs", "fuse.portal"};
    for (std::string_view p : kPseudo)
        if (type == p) return true;
    // A prefix match, so a longer type such as "fuse.gvfsd-fuse" is caught too.
    return type.starts_with("fuse.gvfs");
}

// Strictly below folder: the byte after the prefix must be '/', so "/mnt/usb" is under "/mnt", but
// "/mnt" itself and "/mnt2" are not.
bool Under(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

}  // namespace

bool IsUserVolume(std::string_view mountPoint, std::string_view type) {
    if (IsPseudoType(type)) return false;
    return mountPoint == "/home" || Under(mountPoint, "/media") || Under(mountPoint, "/mnt") ||
           Under(mountPoint, "/run/media");
}

#ifdef _WIN32
// The drives the machine has, as the picker's box lists them: "C:\", each with its kind.
std::vector<Volume> ListVolumes() {
    std::vector<Volume> volumes;
    // Bit 0 stands for A:, bit 2 for C:; the mask is 0 when the call fails, which leaves the list
    // empty.
    const DWORD mask = ::GetLogicalDrives();
    for (int d = 0; d < 26; ++d) {
        if (!(mask & (1u << d))) continue;
        const std::string root = std::string(1, static_cast<char>('A' + d)) + ":\\";
        const wchar_t wide[] = {static_cast<wchar_t>(L'A' + d), L':', L'\\', 0};
        const UINT kind = ::GetDriveTypeW(wide);
        const char* type = kind == DRIVE_REMOVABLE ? "removable"
                           : kind == DRIVE_REMOTE  ? "network"
                           : kind == DRIVE_CDROM   ? "cd-rom"
                           : kind == DRIVE_RAMDISK ? "ram disk"
                                                   : "fixed";
        volumes.push_back({root, "", type});
    }
    return volumes;
}

std::size_t VolumeOf(const std::vector<Volume>& volumes, std::string_view path) {
    // A drive letter of either case; a path on none (a UNC path): the first.
    for (std::size_t i = 0; i < volumes.size(); ++i)
        if (path.size() >= 2 && path[1] == ':' &&
            (path[0] | 0x20) == (volumes[i].mountPoint[0] | 0x20))
            return i;
    return 0;
}
#else
std::vector<Volume> ListVolumes() {
    // The root's slot is made before the table is read, so index 0 is valid even when the table
    // cannot be opened.
    std::vector<Volume> volumes{{"/", "", ""}};
    std::FILE* table = ::setmntent("/proc/self/mounts", "r");
    if (table == nullptr) return volumes;
    mntent entry{};
    char buf[4096];
    while (::getmntent_r(table, &entry, buf, sizeof buf) != nullptr) {
        // Points into buf, which the next getmntent_r overwrites; what is kept must be copied into
        // strings.
        const std::string_view dir = entry.mnt_dir;
        // Handled before the type filter, so a root on "overlay" is still listed.
        if (dir == "/") {
            volumes[0].device = entry.mnt_fsname;
            volumes[0].type = entry.mnt_type;
            continue;
        }
        if (!IsUserVolume(dir, entry.mnt_type)) continue;
        // The first line for a mount point wins; later ones are dropped.
        bool seen = false;
        for (const Volume& v : volumes) seen = seen || v.mountPoint == dir;
        if (!seen) volumes.push_back({std::string(dir), entry.mnt_fsname, entry.mnt_type});
    }
    ::endmntent(table);
    return volumes;
}

std::size_t VolumeOf(const std::vector<Volume>& volumes, std::string_view path) {
    std::size_t best = 0, bestLen = 0;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        const std::string& m = volumes[i].mountPoint;
        // The root needs its own test, since Under("/home", "/") looks for a second '/' and fails.
        const bool holds = path == m || m == "/" || Under(path, m);
        // For "/mnt/usb/a", "/" matches with length 1, then "/mnt/usb" replaces it with 8.
        if (holds && m.size() >= bestLen) {
            best = i;
            bestLen = m.size();
        }
    }
    return best;
}

#endif

}  // namespace olvo
