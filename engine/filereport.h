#pragma once
// FileReport: what the Statistics window shows of the files below a row, made in one
// query over the result tree and kept as plain data (paths and numbers), so that it
// stays readable whatever happens to the tree afterwards (a rescan, Move to Trash, a
// new scan). Rows are found again by their paths (RowOfPath).
//
// Per type (as the classifier names it, grouped into categories by the window): space,
// files, a size histogram with its quartiles, the largest files of that type and the
// directories whose own files of that type take the most space. For all files: the
// size histogram and the ages by year and month (AgesOf).
//
// Memory beyond the report: 4 bytes a file while it is made. The quartiles need no
// list of every size: a second walk counts the bucket where each falls in finer parts,
// and only where such a part holds more than one size does a third walk keep the sizes
// of that part.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/filestats.h"
#include "engine/resulttree.h"

namespace olvo {

struct ListedFile {
    std::string path;
    std::int64_t bytes = 0;
    std::int64_t time = kNoTime;
};

struct ListedDir {
    std::string path;
    std::uint64_t files = 0;  // of the type, its own (not below it)
    std::int64_t bytes = 0;
};

// The files of one extension (a TypeKey: "png", "tar.gz"); "" for the names without one.
struct ExtensionLine {
    std::string extension;
    std::uint64_t files = 0;
    std::int64_t bytes = 0;
};

struct TypeReport {
    TypeLine line;
    // The extensions its files have, the most space first (equal: by extension); at
    // most kMaxExtensions, the files of the rest (moreExtensions of them) added up in
    // otherExtensions.
    std::vector<ExtensionLine> extensions;
    ExtensionLine otherExtensions;
    std::size_t moreExtensions = 0;
    SizeHistogram sizes;
    std::vector<ListedFile> largest;  // the largest first; equal ones in the order shown
    std::vector<ListedDir> holders;   // the most space first; equal ones in the order shown
};

inline constexpr std::size_t kMaxExtensions = 50;

struct FileReport {
    std::string top;  // the path of the row reported on ("" for every top-level row)
    std::uint64_t files = 0;
    std::int64_t bytes = 0;
    std::vector<TypeReport> types;  // the most space first (equal: by type)
    SizeHistogram sizes;
    std::vector<AgeLine> ages;
    std::int64_t now = 0;  // the moment the ages were placed against
    OwnerTable owners;     // space and files by user, then by group
};

// The report of the file rows at and below top (every top-level row when top is
// kNoNode), listing up to listed files and directories a type. classify is asked once
// for each distinct TypeKey; now places the ages' months.
[[nodiscard]] FileReport MakeFileReport(
    const ResultTree& tree, NodeId top,
    const std::function<FileKind(std::string_view name)>& classify, std::int64_t now,
    std::size_t listed = 20);

// The row on the way to path: the row whose full path it is, or failing that the
// deepest row whose path leads to it (a file's directory when the scan kept no file
// rows); kNoNode when no top-level row leads to it. Among top-level rows holding the
// same path the one at position preferTop wins. Gone rows are passed by.
[[nodiscard]] NodeId RowOfPath(const ResultTree& tree, std::string_view path,
                               std::size_t preferTop = 0);

}  // namespace olvo
