#pragma once
// What find_bench and report_bench share: the time since a moment, and their result
// tree of about rows rows, as a scan with file names builds them: 500 directories of
// 500 subdirectories, each holding files, the first of them a disk image, the rest of
// a dozen kinds; times spread over twenty years, in no order.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "engine/resulttree.h"

namespace olvo::bench {

// Milliseconds since a moment.
inline double MsSince(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

inline void BuildBenchTree(ResultTree& tree, long rows) {
    constexpr int kTop = 500, kSub = 500;
    static const char* const kExts[] = {"txt",  "c",      "h",    "png",  "jpg", "pdf",
                                        "so.1", "tar.gz", "json", "html", "py",  "mp3"};
    const int filesEach = std::max(1, static_cast<int>(rows / (kTop * kSub)) - 1);
    const NodeId top = tree.InsertDirectory(kNoNode);
    char name[64];
    for (int d = 0; d < kTop; ++d) {
        const NodeId dir = tree.InsertDirectory(top);
        for (int s = 0; s < kSub; ++s) {
            const NodeId sub = tree.InsertDirectory(dir);
            for (int f = 0; f < filesEach; ++f) {
                if (f == 0)
                    std::snprintf(name, sizeof name, "disk-image-%d.iso", s);
                else
                    std::snprintf(name, sizeof name, "report_%04d_%02d.%s", d, f,
                                  kExts[(d + f) % (sizeof kExts / sizeof *kExts)]);
                const NodeId row = tree.AppendFile(sub, name, TNodeData{attr::Archive, 1000 + f});
                tree.SetFileTime(row,
                                 1200000000 + (static_cast<std::int64_t>(row) * 7919) % 630000000);
            }
            std::snprintf(name, sizeof name, "s%03d", s);
            tree.FinishDirectory(sub, name, TNodeData{attr::Directory, 0});
        }
        std::snprintf(name, sizeof name, "d%03d", d);
        tree.FinishDirectory(dir, name, TNodeData{attr::Directory, 0});
    }
    tree.FinishDirectory(top, "/bench", TNodeData{attr::Directory, 0});
}

}  // namespace olvo::bench
