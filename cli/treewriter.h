#pragma once
// Writes a result tree as indented text: each row on its own line, in tree order (a
// node, then its children in their order), two spaces per level below the top.
#include <cstdio>

#include "engine/resulttree.h"

namespace olvo {

// Returns false when the stream reported a write error.
bool WriteTree(const ResultTree& tree, std::FILE* out);

}  // namespace olvo
