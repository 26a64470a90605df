#pragma once
// ScanDirectory: the scan that builds the result tree, as a consumer of the walk.
//
// Each directory the walk enters becomes a node, inserted as the first child of its
// parent's node (so subdirectories stand newest on top); files that pass the attribute
// mask and the matcher are counted, charged RoundToCluster of their size, and appended
// as file rows while "Filenames" is on; when a directory is left, a summary row "<N
// files>" is appended where the rules want one and the node gets its name and total.
// Directories that could not be listed are recorded with their reason. Totals saturate
// at kMaxTotal, and a directory whose total did is flagged (rowflag::Saturated).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "engine/resulttree.h"
#include "engine/scanoptions.h"
#include "engine/sharedspace.h"
#include "engine/uncounted.h"
#include "engine/walk.h"
#include "engine/wildunit.h"
#include "platform/dirlister.h"
#include "platform/readaheadlister.h"

namespace olvo {

// What a scan under way has counted so far, for a progress line: asked about ten times
// a second, it adds up the open directories' totals then, and costs the scan nothing
// per entry.
class ScanProgress {
public:
    virtual ~ScanProgress() = default;
    [[nodiscard]] virtual std::int64_t CountedSoFar() const = 0;
};

struct ScanContext {
    const TScanOptions& options;
    const TWild& wild;
    IDirLister& lister;
    ResultTree& tree;
    ScanHost& host;
    const std::atomic<bool>& abort;      // set while the walk runs: it stops after the entry
    std::uint64_t leftOut = 0;           // entries the exclude rules left out, counted here
    std::uint64_t untimed = 0;           // files that pass the masks without a time of their own
    std::uint64_t unowned = 0;           // counted files whose owner is not known
    std::uint64_t mountsNotEntered = 0;  // mount points given a row of their own, not entered
    Uncounted uncounted = {};            // told when the walk ends
    SharedSpace* shared = nullptr;       // told of every counted file, when extents are read
    const ScanProgress* progress = nullptr;  // the scan of the walk under way, set by it
};

// Whether the walk descends into a directory entry: "Subdirectories" on, no attribute
// bit outside DirAttrMask, and a name that does not begin with "." (unless dot
// directories are asked for: then one is entered under the same rules as any other,
// and where hidden means a leading dot, as on POSIX, the dot does not count as hidden).
[[nodiscard]] inline bool DescendsInto(const TScanOptions& options, std::uint32_t attr,
                                       std::string_view name) {
    if (!options.recurse) return false;
    if (name.starts_with('.')) {
        // Never entered, unless dot directories are asked for ("." and ".." never).
        if (!options.dotDirs || name == "." || name == "..") return false;
#ifndef _WIN32
        // Here a hidden directory is a dot directory: the dot alone does not hide it.
        attr &= ~attr::Hidden;
#endif
    }
    return (attr & ~std::uint32_t{options.dirAttrMask}) == 0;
}

// The same test for a lister that lists ahead of the walk, with the exclude rules'
// answer: what the walk leaves out is never listed. It reads the options when called,
// so they must outlive the lister; it reads the directory's path only when a rule
// matches paths.
[[nodiscard]] inline ReadAheadLister::DescentTest DescentTest(const TScanOptions& options) {
    return {[&options](std::uint32_t attr, std::string_view name, std::string_view dirPath) {
                return DescendsInto(options, attr, name) &&
                       (!options.excludes || !options.excludes->Excludes(dirPath, name, true));
            },
            options.excludes && options.excludes->ReadsPaths()};
}

// The consumer ScanDirectory gives the walk, for a walk of another kind (a dump read
// as it streams): rows go under parent (kNoNode: a new top-level row); ctx.lister is
// not used.
[[nodiscard]] std::unique_ptr<WalkConsumer> MakeTreeScan(ScanContext& ctx, NodeId parent);

// Walks path (non-empty, absolute, with or without a trailing separator) under parent
// (kNoNode for a top-level node); attr is the directory's attribute word (16 for the
// base). Returns the total counted beneath it, in bytes.
std::int64_t ScanDirectory(std::string_view path, NodeId parent, std::uint32_t attr,
                           ScanContext& ctx);

}  // namespace olvo
