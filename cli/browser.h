#pragma once
// --browse: the scanned tree in the terminal, drawn with ncurses (engine/browseview.h
// holds what it shows and how it moves): a header with the path and the totals, the
// rows of one directory with their sizes and a share bar, the columns asked for, and a
// footer with the keys. Move to Trash, rescan, details and the excludes act from it.
// The terminal is given back as it was on quitting, on Ctrl-C, SIGTERM or SIGHUP, and
// after a crash.
#include "cli/options.h"
#include "cli/scanrun.h"
#include "session/scansession.h"

namespace olvo {

// Whether standard input and output are terminals; else says why on stderr.
[[nodiscard]] bool CanBrowse();

// Browses the scanned tree until the user quits.
[[nodiscard]] WriteResult BrowseTree(const ScannedTree& scanned);

// The mode: the terminal checked, the scan (q stops it), then the browser.
int RunBrowseMode(const CliOptions& options, ScanSession& session);

}  // namespace olvo
