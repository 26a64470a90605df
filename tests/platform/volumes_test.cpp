/*
 * Checks which mounts are offered as user volumes, that the running system's list starts with the
 * root, and which volume a path belongs to.
 */
#include "platform/volumes.h"

#include <gtest/gtest.h>

using namespace olvo;

TEST(Volumes, WhichMountsAreOffered) {
    struct Case {
        const char* mountPoint;
        const char* type;
        bool offered;
    };
    const Case cases[] = {
        {"/home", "ext4", true},
        {"/media/usb", "vfat", true},
        {"/mnt/data", "xfs", true},
        {"/run/media/me/DISK", "exfat", true},
        {"/mnt/tools", "tmpfs", false},
        {"/proc", "proc", false},
        {"/sys/fs/cgroup", "cgroup2", false},
        {"/media/snap", "squashfs", false},
        {"/boot", "ext4", false},
        {"/mnt", "ext4", false},
        {"/run/user/1000/gvfs", "fuse.gvfsd-fuse", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsUserVolume(c.mountPoint, c.type), c.offered) << c.mountPoint;

    const std::vector<Volume> volumes = ListVolumes();
    ASSERT_FALSE(volumes.empty());
    EXPECT_EQ(volumes.front().mountPoint, "/");
    const std::vector<Volume> table = {{"/", "", ""}, {"/mnt/a", "", ""}, {"/mnt/ab", "", ""}};
    // The longest mount point that matches whole path components wins. "/mnt/ab/x" also starts
    // with the text "/mnt/a" but gets index 2, while "/mnt/abc" lies under neither and falls back
    // to the root, index 0.
    EXPECT_EQ(VolumeOf(table, "/mnt/ab/x"), 2u);
    EXPECT_EQ(VolumeOf(table, "/mnt/a"), 1u);
    EXPECT_EQ(VolumeOf(table, "/mnt/abc"), 0u);
}
