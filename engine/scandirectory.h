#pragma once
// ScanDirectory: the depth-first walk that builds the result tree.
//
// The walk is sequential: entries are handled in the order the lister returns them,
// subdirectories are descended into as they are met, and each directory's rows go
// where the walk puts them (subdirectory nodes first, newest on top; then file rows;
// then the summary row). It runs on an explicit stack, so a tree thousands of levels
// deep costs no machine stack; the order of rows is exactly that of a recursive walk.
//
// The outside is reached through the lister, the result tree and ScanHost; the
// options and the matcher are passed in. The walk stops after the current entry of
// every active directory once Options.AbortRequested is set, and finishes each of
// those directories with what it counted so far.
#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/resulttree.h"
#include "engine/scanoptions.h"
#include "engine/wildunit.h"
#include "platform/dirlister.h"

namespace olvo {

// What the walker asks of its front end.
class ScanHost {
public:
    virtual ~ScanHost() = default;
    // A directory is being entered; path is exactly the path the walk was given.
    virtual void DirectoryEntered(std::string_view path) = 0;
    // Called before each entry: let pending events run (cheap when nothing is due).
    virtual void PumpEvents() = 0;
    // The current state of "Filenames", read at every use.
    [[nodiscard]] virtual bool FileNamesOn() = 0;
};

struct ScanContext {
    TScanOptions& Options;
    const TWild& Wild;
    IDirLister& Lister;
    ResultTree& Tree;
    ScanHost& Host;
};

// Whether the walk descends into a directory entry: "Subdirectories" on, no attribute
// bit outside DirAttrMask, and a name that does not begin with ".".
[[nodiscard]] inline bool DescendsInto(const TScanOptions& options, std::uint32_t attr,
                                       std::string_view name) {
    return options.Recurse && (attr & ~std::uint32_t{options.DirAttrMask}) == 0 &&
           !name.starts_with('.');
}

// The same test as a callable for a lister that lists ahead of the walk. It reads the
// options when called, so they must outlive the lister.
[[nodiscard]] inline std::function<bool(std::uint32_t, std::string_view)> DescentTest(
    const TScanOptions& options) {
    return [&options](std::uint32_t attr, std::string_view name) {
        return DescendsInto(options, attr, name);
    };
}

// Walks Path (non-empty, absolute, with or without a trailing separator) under
// Parent (kNoNode for a top-level node); Attr is the directory's attribute word
// (16 for the base). Returns the total counted beneath it, in bytes.
std::int64_t ScanDirectory(std::string_view Path, NodeId Parent, std::uint32_t Attr,
                           ScanContext& ctx);

}  // namespace olvo
