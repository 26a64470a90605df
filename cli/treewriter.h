#pragma once
// Writes a result tree as indented text: each row on its own line, in tree order (a
// node, then its children in their order), two spaces per level below the top.
#include <cstdio>

#include "engine/comparison.h"
#include "engine/resulttree.h"
#include "engine/roworder.h"

namespace olvo {

enum class WriteResult { Written, Failed, Stopped };

// Failed when the stream reported a write error. stop (when given) is asked after
// every row: once it says yes, the rows written so far are flushed (no row is ever
// cut) and the result is Stopped. terminal: out is a terminal, and every character a
// terminal would act on shows as "?"; otherwise rows are written byte for byte.
// changes (when active): each row it covers is followed by two spaces and its change
// column. order (when not empty): each directory's children in that order.
WriteResult WriteTree(const ResultTree& tree, std::FILE* out, bool (*stop)(), bool terminal = false,
                      const Comparison* changes = nullptr, const RowOrder* order = nullptr);

}  // namespace olvo
