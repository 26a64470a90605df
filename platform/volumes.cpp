/*
 * Turns the system's mount table into a short list of volumes and tells which of them holds a
 * path. ListVolumes keeps the lines that IsUserVolume accepts, and holds index 0 for the root,
 * which is also the index VolumeOf returns when nothing matches.
 */
#include "platform/volumes.h"

#include <mntent.h>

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
    return type.starts_with("fuse.gvfs");
}

// The byte after folder must be a slash, so "/mnt2" is not under "/mnt", nor is "/mnt" under
// itself.
bool Under(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

}  // namespace

bool IsUserVolume(std::string_view mountPoint, std::string_view type) {
    if (IsPseudoType(type)) return false;
    return mountPoint == "/home" || Under(mountPoint, "/media") || Under(mountPoint, "/mnt") ||
           Under(mountPoint, "/run/media");
}

std::vector<Volume> ListVolumes() {
    // Placed before the table is opened, so a failed open still returns the root, with empty
    // device and type.
    std::vector<Volume> volumes{{"/", "", ""}};
    std::FILE* table = ::setmntent("/proc/self/mounts", "r");
    if (table == nullptr) return volumes;
    mntent entry{};
    char buf[4096];
    while (::getmntent_r(table, &entry, buf, sizeof buf) != nullptr) {
        const std::string_view dir = entry.mnt_dir;
        if (dir == "/") {
            // A later line for "/" overwrites an earlier one, while for other mount points the
            // first line stays.
            volumes[0].device = entry.mnt_fsname;
            volumes[0].type = entry.mnt_type;
            continue;
        }
        if (!IsUserVolume(dir, entry.mnt_type)) continue;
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
        const bool holds = path == m || m == "/" || Under(path, m);
        // For "/mnt/usb/a", "/" matches with length 1, then "/mnt/usb" with 8 takes over.
        if (holds && m.size() >= bestLen) {
            best = i;
            bestLen = m.size();
        }
    }
    return best;
}

}  // namespace olvo
