#pragma once
// The scan that every mode but --export runs before it prints: the sources the options
// name (the disk, dumps, hosts over ssh, an earlier scan to compare with) loaded or
// opened, the tree counted as the options say, and after the printing what the user
// is told on stderr (unreadable directories, what was left out, mount points not
// entered, totals that saturated) and the exit status: 0, 1 when something could not be
// read or written, 130 after Ctrl-C.
#include <functional>
#include <string>
#include <vector>

#include "cli/clihost.h"
#include "cli/options.h"
#include "cli/treewriter.h"
#include "engine/resulttree.h"
#include "engine/roworder.h"
#include "engine/uncounted.h"
#include "session/scansession.h"

namespace olvo {

// What a mode prints from, once the scan is done.
struct ScannedTree {
    const CliOptions& options;
    ScanSession& session;
    const ResultTree& tree;
    const RowOrder& order;  // each directory's rows as --sort or --largest-growth orders them
    bool terminal;          // standard output is a terminal
    const std::vector<std::string>& sources;  // prefixes of top-level rows that read alike
    bool aborted;                             // Ctrl-C stopped the scan
    CliHost& host;                            // its progress line, for a printer's work
};

using TreePrinter = std::function<WriteResult(const ScannedTree&)>;

// Scans as options say, prints the result with print, tells what there is to tell;
// the exit status.
[[nodiscard]] int ScanAndPrint(const CliOptions& options, ScanSession& session,
                               const TreePrinter& print);

// What every run tells on stderr: each directory that could not be read, how many
// entries the excludes left out.
void ReportUnreadable(const std::vector<ScanError>& errors);
void ReportLeftOut(std::uint64_t leftOut);
// What the scan's rules left out that du would count, in one line, with the options
// that count it; nothing when there is none.
void ReportUncounted(const Uncounted& u);

}  // namespace olvo
