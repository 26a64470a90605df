// The extent reader built against kernel headers that give the tree search's answer
// buffer another element type than a byte (this program's build copies the system's
// header with that one line changed): the answer still reads right, and the search ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/extents.h"
#include "tests/support/loopimage.h"
#include "tests/support/shell.h"
#include "tests/support/temptree.h"

using namespace olvo;
using namespace olvo::testing;

TEST(ExtentHeaders, CompressedSizesReadWhateverTheBufferType) {
    if (::geteuid() != 0) GTEST_SKIP() << "loop mounts and the tree search need root";
    if (!Have("mkfs.btrfs")) GTEST_SKIP() << "btrfs-progs is not installed";
    TempTree t;
    Image image(t, "mkfs.btrfs -q", ",compress-force=zstd");
    if (!image.Ok()) GTEST_SKIP() << "a btrfs image could not be mounted on a loop device here";
    // Zeros compress to a few bytes an extent; 4 MiB makes 32 extents of 128 KiB.
    const std::string file = image.Path() + "/z";
    ASSERT_EQ(Shell("head -c 4194304 /dev/zero > " + Quoted(file) +
                    " && sync && btrfs filesystem "
                    "sync " +
                    Quoted(image.Path()) + " >/dev/null"),
              0);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    std::vector<FileExtent> extents;
    ASSERT_TRUE(ReadExtents(fd, extents));
    ASSERT_GE(extents.size(), 2u);
    ASSERT_TRUE(IdentifyBtrfsExtents(fd, st.st_ino, extents)) << errno;
    ::close(fd);
    // Each reference the search read names its extent; a compressed one has its bytes
    // on the device. (What btrfs had not written out yet stays as FIEMAP told it.)
    std::uint64_t disk = 0, compressed = 0;
    for (const FileExtent& e : extents) {
        if (e.extentStart == 0) continue;
        EXPECT_GT(e.length, 0u);
        if (!e.encoded) continue;
        ++compressed;
        EXPECT_TRUE(e.diskSized);
        EXPECT_LE(e.length, 128u * 1024u);
        disk += e.length;
    }
    EXPECT_GE(compressed, 2u);
    EXPECT_LT(disk, 4194304u / 4);
}
