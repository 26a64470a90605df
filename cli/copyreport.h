#pragma once
// --duplicates: the copies among the files a scan counted (engine/copies.h), found with
// progress on stderr and Ctrl-C as its stop, and printed for a person or for scripts.
#include "cli/scanrun.h"
#include "cli/treewriter.h"

namespace olvo {

// Finds and prints the copies below the scanned tree's top-level rows; what was left
// out goes to stderr (then Partial).
[[nodiscard]] WriteResult WriteCopies(const ScannedTree& scanned);

}  // namespace olvo
