#include "cli/modes.h"

#include <csignal>
#include <cstdio>

#include "cli/clihost.h"
#ifndef _WIN32
#include "cli/browser.h"
#include "cli/copyreport.h"
#endif
#include "cli/queries.h"
#include "cli/scanrun.h"
#include "cli/terminaltext.h"
#include "platform/pathexpand.h"

namespace olvo {
namespace {

// Stop asking once the scan was stopped: the rows counted so far are written whole.
bool (*StopAsk(const ScannedTree& s))() {
    return s.aborted ? nullptr : &CliHost::Interrupted;
}

}  // namespace

int RunRows(const CliOptions& o, ScanSession& session) {
    return ScanAndPrint(o, session, [](const ScannedTree& s) {
        return WriteTree(s.tree, stdout, StopAsk(s), s.terminal, &s.session.Changes(), &s.order,
                         s.options.columns, s.sources, &s.session.Shared(),
                         s.options.maxDepth.value_or(SIZE_MAX));
    });
}

int RunTsv(const CliOptions& o, ScanSession& session) {
    return ScanAndPrint(o, session, [](const ScannedTree& s) {
        return WriteTsv(s.tree, stdout, StopAsk(s), s.terminal, &s.order,
                        s.options.nullEnds ? '\0' : '\n', s.sources,
                        s.options.maxDepth.value_or(SIZE_MAX));
    });
}

// The queries print nothing of a scan that was stopped.
int RunFind(const CliOptions& o, ScanSession& session) {
    return ScanAndPrint(o, session, [](const ScannedTree& s) {
        return s.aborted ? WriteResult::Stopped
                         : WriteFound(s.tree, RowFinder(s.options.findText), s.terminal, s.sources);
    });
}

int RunTop(const CliOptions& o, ScanSession& session) {
    return ScanAndPrint(o, session, [](const ScannedTree& s) {
        return s.aborted ? WriteResult::Stopped
                         : WriteTop(s.tree, s.options.topCount, s.options.topBy, s.terminal,
                                    s.sources, &s.session.Shared());
    });
}

int RunStats(const CliOptions& o, ScanSession& session) {
    std::function<FileKind(std::string_view)> classify;
    if (o.stats == "types" && !(classify = LoadTypes())) return kExitUsage;
    return ScanAndPrint(o, session, [&classify](const ScannedTree& s) {
        return s.aborted ? WriteResult::Stopped : WriteStats(s.tree, s.options.stats, classify);
    });
}

int RunCopies(const CliOptions& o, ScanSession& session) {
#ifdef _WIN32
    (void)o;
    (void)session;
    return kExitUsage;  // refused with its reason before
#else
    return ScanAndPrint(o, session, [](const ScannedTree& s) { return WriteCopies(s); });
#endif
}

int RunBrowse(const CliOptions& o, ScanSession& session) {
#ifdef _WIN32
    (void)o;
    (void)session;
    return kExitUsage;  // refused with its reason before
#else
    return RunBrowseMode(o, session);
#endif
}

int RunExport(const CliOptions& o, ScanSession& session) {
#ifdef SIGPIPE
    // A closed pipe is a failed write, told as such, not a silent end.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    CliHost host(session, false, IsTerminal(2));
    const ExportResult r = session.Export(ExpandFileName(o.dir), o.exportTo, host, OLVO_VERSION);
    host.Done();
    ReportUnreadable(r.unreadable);
    ReportLeftOut(session.LeftOut());
    if (r.baseUnreadable) return 1;  // said above, as a scan of it says it
    if (!r.written && !r.writeError.empty()) {
        // What the name held before is untouched: the dump is put in place only whole.
        std::fprintf(stderr, "olvo-scan: writing the dump: %s\n", r.writeError.c_str());
        return 1;
    }
    if (session.AbortRequested()) {
        std::fputs("Aborted by user !\n", stderr);
        return kExitAborted;
    }
    if (!r.written) return 1;
    return r.unreadable.empty() ? 0 : 1;
}

}  // namespace olvo
