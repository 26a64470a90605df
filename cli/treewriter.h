#pragma once
// Writes a result tree as indented text: each row on its own line, in tree order (a
// node, then its children in their order), two spaces per level below the top.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/comparison.h"
#include "engine/resulttree.h"
#include "engine/roworder.h"

namespace olvo {

enum class WriteResult { Written, Failed, Stopped };

// Columns a row may have beyond its text: the files counted at and below it, and the
// date of the newest of them (a file row: its own), as YYYY-MM-DD in local time, blank
// when not known.
enum class RowColumn { Files, Newest };

// Failed when the stream reported a write error. stop (when given) is asked after
// every row: once it says yes, the rows written so far are flushed (no row is ever
// cut) and the result is Stopped. terminal: out is a terminal, and every character a
// terminal would act on shows as "?"; otherwise rows are written byte for byte.
// changes (when active): each row it covers is followed by two spaces and its change
// column. order (when not empty): each directory's children in that order. columns:
// appended to each row, in this order, two spaces before each (before the change).
WriteResult WriteTree(const ResultTree& tree, std::FILE* out, bool (*stop)(), bool terminal = false,
                      const Comparison* changes = nullptr, const RowOrder* order = nullptr,
                      const std::vector<RowColumn>& columns = {});

// Appends the columns of row id to out, each after two spaces: files right-aligned in
// 13 places, the date in 10 (blank when not known); trailing blanks left out.
void AppendColumns(std::string& out, const ResultTree& tree, NodeId id,
                   const std::vector<RowColumn>& columns);

}  // namespace olvo
