#pragma once
// FileIdentity: a file as the file system knows it, its device and inode, whichever of
// its paths (hard links) it is met by; hashable, for sets and maps of files.
#include <cstdint>
#include <functional>

namespace olvo {

struct FileIdentity {
    std::uint64_t dev, ino;
    bool operator==(const FileIdentity&) const = default;
};

struct FileIdentityHash {
    std::size_t operator()(const FileIdentity& k) const noexcept {
        return std::hash<std::uint64_t>()(k.ino * 0x9E3779B97F4A7C15ull ^ k.dev);
    }
};

}  // namespace olvo
