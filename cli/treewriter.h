#pragma once
// Writes a result tree as indented text: each row on its own line, in tree order (a
// node, then its children in their order), two spaces per level below the top.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/comparison.h"
#include "engine/resulttree.h"
#include "engine/roworder.h"
#include "engine/sharedspace.h"

namespace olvo {

// Partial: written whole, but something was left out and said (exit status 1).
enum class WriteResult { Written, Failed, Stopped, Partial };

// Columns a row may have beyond its text: the files counted at and below it, and the
// date of the newest of them (a file row: its own), as YYYY-MM-DD in local time, blank
// when not known.
// With the extents read (--shared): the bytes the row's files hold alone, the bytes they
// share (each counted once), and what deleting the row frees, in the rows' units;
// blank where they are not known (a dump).
// owner: the name of the user who owns the row's files ("several" for a directory whose
// files have more than one), blank when not known.
enum class RowColumn { Files, Newest, Exclusive, Shared, Frees, Owner };

// Failed when the stream reported a write error. stop (when given) is asked after
// every row: once it says yes, the rows written so far are flushed (no row is ever
// cut) and the result is Stopped. terminal: out is a terminal, and every character a
// terminal would act on shows as "?"; otherwise rows are written byte for byte.
// changes (when active): each row it covers is followed by two spaces and its change
// column. order (when not empty): each directory's children in that order. columns:
// appended to each row, in this order, two spaces before each (before the change).
// maxDepth: rows deeper than that many levels below a top-level row are not written
// (their totals are in the rows above them); WriteTsv takes it too.
WriteResult WriteTree(const ResultTree& tree, std::FILE* out, bool (*stop)(), bool terminal = false,
                      const Comparison* changes = nullptr, const RowOrder* order = nullptr,
                      const std::vector<RowColumn>& columns = {},
                      const std::vector<std::string>& sources = {},
                      const SharedSpace* shared = nullptr, std::size_t maxDepth = SIZE_MAX);

// Writes the rows for scripts (olvo-scan --tsv): one record a row, in the order
// WriteTree writes them, of five fields parted by tabs: the size in bytes, the files
// counted at and below it, the newest time among them (seconds since 1970; empty when
// not known), the depth (0 for a top-level row) and the full path (a summary row's:
// its directory's, then "/" and its label, "<N files>"). The path is last, so that a
// tab in a name never moves a field. Each record ends with end ('\n', or '\0' for -0,
// as names may hold line ends). stop and terminal as for WriteTree.
WriteResult WriteTsv(const ResultTree& tree, std::FILE* out, bool (*stop)(), bool terminal,
                     const RowOrder* order, char end, const std::vector<std::string>& sources = {},
                     std::size_t maxDepth = SIZE_MAX);

// Top-level rows that read alike (ScanSession::AlikeSources): in WriteTree a line
// "From SOURCE:" above each such row; in a path (--tsv, --find, --top), "SOURCE:" in
// front of it. SourcePrefix is that prefix for the row id ("" when its top has none).
[[nodiscard]] std::string SourcePrefix(const ResultTree& tree, NodeId id,
                                       const std::vector<std::string>& sources);

// Appends the columns of row id to out, each after two spaces: files right-aligned in
// 13 places, the date in 10 (blank when not known); trailing blanks left out.
void AppendColumns(std::string& out, const ResultTree& tree, NodeId id,
                   const std::vector<RowColumn>& columns, const SharedSpace* shared = nullptr);

}  // namespace olvo
