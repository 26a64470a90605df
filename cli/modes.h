#pragma once
// The modes of olvo-scan: one function each, given the checked options and the session
// (its source and excludes set), returning the exit status. main picks one by
// CliOptions::mode; a new mode is a function here and a line in main's table.
#include "cli/options.h"
#include "session/scansession.h"

namespace olvo {

using ModeRun = int (*)(const CliOptions& options, ScanSession& session);

// The rows as an indented tree, with the columns and changes asked for.
int RunRows(const CliOptions& options, ScanSession& session);
// The rows for scripts, one record a row (--tsv).
int RunTsv(const CliOptions& options, ScanSession& session);
// The rows whose name matches (--find).
int RunFind(const CliOptions& options, ScanSession& session);
// The files first by size or time (--top).
int RunTop(const CliOptions& options, ScanSession& session);
// A table of types, sizes or ages (--stats).
int RunStats(const CliOptions& options, ScanSession& session);
// --devices: the mounted file systems with their size, used and free space; no scan.
int RunDevices(const CliOptions& options, ScanSession& session);
// The files that hold the same bytes (--duplicates).
int RunCopies(const CliOptions& options, ScanSession& session);
// The tree browsed in the terminal (--browse).
int RunBrowse(const CliOptions& options, ScanSession& session);
// The tree as it is on disk, written as a dump (--export).
int RunExport(const CliOptions& options, ScanSession& session);

}  // namespace olvo
