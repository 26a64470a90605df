#pragma once
// The mounted filesystems a user would pick a directory from: the root, /home, and
// removable or extra media under /media, /mnt and /run/media. Pseudo filesystems
// (proc, sysfs, cgroup, the system's tmpfs, container overlays, ...) are left out.
// On Windows: the machine's drives, "C:\" and the others, each with its kind.
#include <string>
#include <string_view>
#include <vector>

namespace olvo {

struct Volume {
    std::string mountPoint;
    std::string device;
    std::string type;
};

// From the system's mount table, in its order; the root always comes first.
[[nodiscard]] std::vector<Volume> ListVolumes();

// Whether a mount table line names a volume to offer.
[[nodiscard]] bool IsUserVolume(std::string_view mountPoint, std::string_view type);

// The volume holding path: the longest mount point that is a prefix of it.
[[nodiscard]] std::size_t VolumeOf(const std::vector<Volume>& volumes, std::string_view path);

}  // namespace olvo
