// olvo-scan --devices against df, and on file systems the test mounts itself.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temptree.h"

using namespace olvo::testing;

namespace {

struct Space {
    long long size = -1, used = -1, free = -1;
    std::string type;
};

// --devices --tsv as a map from each mount point.
std::map<std::string, Space> Listed(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"--devices", "--tsv"};
    args.insert(args.end(), more.begin(), more.end());
    const Result r = RunScan(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, Space> out;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Space s;
        std::string point;
        fields >> s.size >> s.used >> s.free;
        fields.ignore(1);
        std::getline(fields, s.type, '\t');
        std::getline(fields, point);
        out[point] = s;
    }
    return out;
}

// What df says of each mount point it lists, in bytes.
std::map<std::string, Space> Df() {
    std::map<std::string, Space> out;
    std::FILE* p = ::popen("df -B1 --output=size,used,avail,fstype,target 2>/dev/null", "r");
    if (p == nullptr) return out;
    char line[4096];
    for (bool first = true; std::fgets(line, sizeof line, p) != nullptr; first = false) {
        if (first) continue;
        std::istringstream fields(line);
        Space s;
        std::string point;
        fields >> s.size >> s.used >> s.free >> s.type >> point;
        out[point] = s;
    }
    ::pclose(p);
    return out;
}

}  // namespace

// Every file system df shows is listed with the same size and type, and used and free
// as df has them (within what other programs write meanwhile); a tmpfs the test mounts
// shows what it holds, a mount hidden under another is not listed, and "all" lists the
// kernel's file systems too.
TEST(Devices, AsDfHasThemAndWhatTheTestMounts) {
    TempTree t;
    t.dir("m");
    const bool mounted =
        ::geteuid() == 0 && ::mount("tmpfs", t.path("m").c_str(), "tmpfs", 0, "size=4m") == 0;
    struct Unmount {
        std::string at;
        int times;
        ~Unmount() {
            for (int k = 0; k < times; ++k) ::umount2(at.c_str(), MNT_DETACH);
        }
    } unmount{t.path("m"), mounted ? 1 : 0};
    if (mounted) {
        std::ofstream(t.path("m/f"), std::ios::binary) << std::string(1 << 20, 'x');
        // Over it, a second one: the first is hidden, and not listed.
        if (::mount("tmpfs", t.path("m").c_str(), "tmpfs", 0, "size=8m") == 0) unmount.times = 2;
    }
    const std::map<std::string, Space> listed = Listed();
    const std::map<std::string, Space> df = Df();
    ASSERT_FALSE(df.empty());
    // Other tests mount and unmount their fixtures meanwhile: those come and go between
    // the two looks.
    const std::string fixtures = (std::filesystem::temp_directory_path() / "olvo-test-").string();
    const auto passing = [&](const std::string& point) {
        return point.starts_with(fixtures) && !point.starts_with(t.root());
    };
    for (const auto& [point, d] : df) {
        if (passing(point)) continue;
        SCOPED_TRACE(point);
        const auto it = listed.find(point);
        ASSERT_NE(it, listed.end());
        EXPECT_EQ(it->second.type, d.type);
        EXPECT_EQ(it->second.size, d.size);
        // Others write while the two look: a few megabytes either way.
        EXPECT_NEAR(static_cast<double>(it->second.used), static_cast<double>(d.used), 64 << 20);
        EXPECT_NEAR(static_cast<double>(it->second.free), static_cast<double>(d.free), 64 << 20);
    }
    for (const auto& [point, s] : listed) {
        if (passing(point)) continue;
        EXPECT_NE(df.count(point), 0u) << point << " not in df";
    }
    if (mounted) {
        const Space m = listed.at(t.path("m"));
        EXPECT_EQ(m.type, "tmpfs");
        EXPECT_EQ(m.size, unmount.times == 2 ? 8 << 20 : 4 << 20);
        EXPECT_EQ(m.used, unmount.times == 2 ? 0 : 1 << 20);
    }
    const std::map<std::string, Space> all = Listed({"all"});
    EXPECT_EQ(all.count("/proc"), 1u);
    EXPECT_EQ(listed.count("/proc"), 0u);
    EXPECT_EQ(all.at("/proc").type, "proc");
    // It takes no tree.
    const Result dir = RunScan({"--devices", t.root()});
    EXPECT_EQ(dir.status, 2);
    EXPECT_NE(dir.err.find("not in {all}"), std::string::npos) << dir.err;
}
