#pragma once
// The queries olvo-scan prints instead of the rows, over the finished tree: the rows
// found by name (--find), the files first by size or time (--top) and the tables of
// types, sizes and ages (--stats). Each writes to standard output, flushed; each stops,
// never in the middle of a line, once Ctrl-C is heard. terminal: standard output is a
// terminal, and names show as AppendTerminalSafe makes them. sources: the prefixes of
// top-level rows that read alike (ScanSession::AlikeSources).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/treewriter.h"
#include "engine/filestats.h"
#include "engine/findrows.h"
#include "engine/resulttree.h"
#include "platform/filekind.h"

namespace olvo {

// Each matching row as its size, two spaces and its full path, in the rows' order.
WriteResult WriteFound(const ResultTree& tree, const RowFinder& finder, bool terminal,
                       const std::vector<std::string>& sources);

// The first n files below the top-level rows by rank, each as its size (in the rows'
// units) and its path; ranked by time, its date first; ranked by what deleting it frees
// (from shared), that instead of its size.
WriteResult WriteTop(const ResultTree& tree, std::size_t n, FileRank by, bool terminal,
                     const std::vector<std::string>& sources, const SharedSpace* shared = nullptr);

// The table which ("types", "sizes" or "ages") of the files below the top-level rows;
// classify names the kinds of files, for types. Nothing of it is printed when Ctrl-C
// came while it was made.
WriteResult WriteStats(const ResultTree& tree, std::string_view which,
                       const std::function<FileKind(std::string_view)>& classify);

// The classifier of --stats types, from the system's MIME database; empty, with why
// said on stderr, when it cannot be had.
[[nodiscard]] std::function<FileKind(std::string_view)> LoadTypes();

}  // namespace olvo
