#pragma once
// Copies: the files below some rows that hold the same bytes as one another, found on
// the disk after a scan that listed files (their rows are the candidates, so the mask,
// the switches and the excludes of the scan decide what is looked at).
//
// Files are candidates only when their sizes match (empty files and those below the
// least size never). Each is looked at again (a link's own stat, relative to its
// directory, opened from the top-level row's path down, never through a link): one
// that is no longer a regular file, or whose size or time is not the scan's, is left
// out and told. Paths of one inode are one file, never a copy of themselves, and so are
// paths of one file seen through two mounts (an overlay and its lower layer: the same
// inode number, length and times on two devices, one of a kind that shows another's
// files). Then the first and last block of each are hashed, and where those match the
// whole content (XXH3, 128 bits, of the blocks that are not zeros: holes are not read);
// a file whose size or times move while it is read is left out and told. Copies whose
// bytes are the very same extents on the device (reflinks) share
// their data: deleting one frees nothing.
//
// Files are read on several threads; those on a rotating disk by one, in the order of
// their places on it. The host hears of progress about ten times a second on the
// calling thread, and may stop the search: what was found whole by then is kept.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/resulttree.h"

namespace olvo {

struct CopyOptions {
    std::int64_t minSize = 1;  // smaller files are no candidates (never below 1)
    unsigned jobs = 0;         // threads that read (0: as many as the scan's read-ahead)
    // The rows hold the files' apparent sizes (no rounding to clusters, not the space
    // on disk): they are then compared before any file is looked at again.
    bool rowSizesExact = true;
    // What could be freed is counted as the space the copies take on the device (the
    // scan counts space on disk); else as their length, but never more than that space.
    bool spaceOnDisk = false;
    std::size_t endBlock = 4096;  // bytes hashed at each end first
};

// One inode of a group: the paths of it the scan met, and how many it has.
struct CopyFile {
    std::vector<std::string> paths;  // in the order of their bytes
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::uint64_t nlink = 1;
    std::int64_t mtime = 0;      // seconds since 1970
    std::int64_t occupied = -1;  // bytes it takes on the device (-1: not known)
    // Its bytes are the same extents as a copy's before it in the group: moving it
    // away frees nothing.
    bool sharesData = false;
    // Its paths are of one file seen through more than one mount (an overlay and its
    // lower layer, a network mount of a local folder): one copy, however many paths.
    bool views = false;
    // Links beyond the paths met: deleting those paths frees nothing.
    [[nodiscard]] bool LinksElsewhere() const { return nlink > paths.size(); }
};

struct CopyGroup {
    std::int64_t size = 0;
    bool spaceOnDisk = false;      // as CopyOptions::spaceOnDisk
    std::vector<CopyFile> copies;  // two or more inodes, by their first paths
    std::int64_t waste = 0;        // GroupWaste
};

// A file left out, and why.
struct CopyTrouble {
    std::string path;
    std::string reason;
    bool changed = false;  // it changed (since the scan, or while read); else unreadable
};

struct CopiesFound {
    std::vector<CopyGroup> groups;      // largest waste first, then largest size, then path
    std::vector<CopyTrouble> troubles;  // in the order of the rows
    std::uint64_t candidates = 0;       // files of a size another file has
    std::uint64_t hashed = 0;           // files read (each inode once)
    std::uint64_t bytesRead = 0;
    bool stopped = false;  // the host stopped the search

    [[nodiscard]] std::int64_t Waste() const;
    // The copies beyond one a group.
    [[nodiscard]] std::uint64_t ExtraCopies() const;
};

// What deleting every copy of group but one would free: a copy that shares its data
// with another, or has links outside the paths met, frees nothing; the others each
// their length or the space they take (CopyOptions::spaceOnDisk), never more than that
// space (a sparse file's holes take none), and the one kept is the one that takes least.
[[nodiscard]] std::int64_t GroupWaste(const CopyGroup& group);

// Why path, one of copy's, may not go now with kept staying: "" when both are still
// the files found (the same inodes, of size bytes) and hold the same bytes, compared
// byte for byte (a hash is not enough to delete on). Asked right before the move.
[[nodiscard]] std::string WhyCopyMustStay(const std::string& path, const CopyFile& copy,
                                          const CopyFile& kept, std::int64_t size);

struct CopiesProgress {
    const char* step;  // "looking at", "hashing", "reading"
    std::uint64_t files = 0, filesOf = 0;
    std::uint64_t bytes = 0, bytesOf = 0;
};

class CopiesHost {
public:
    virtual ~CopiesHost() = default;
    virtual void Progress(const CopiesProgress& progress) { (void)progress; }
    [[nodiscard]] virtual bool StopRequested() { return false; }
};

// The copies among the file rows at and below rows (directories or files; a row below
// another of them counts once). The tree must not change while they are found; it is
// read from several threads.
[[nodiscard]] CopiesFound FindCopies(const ResultTree& tree, std::span<const NodeId> rows,
                                     const CopyOptions& options, CopiesHost& host);

// A row of one of several trees (a directory walked again into a tree of its own).
struct CopySource {
    const ResultTree* tree;
    NodeId row;
};
// The copies among the file rows at and below each source's row, across the trees.
[[nodiscard]] CopiesFound FindCopies(std::span<const CopySource> sources,
                                     const CopyOptions& options, CopiesHost& host);

}  // namespace olvo
