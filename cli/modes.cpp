/*
 * Runs each mode of olvo-scan and turns its outcome into the exit status. The modes that print
 * from a scan hand ScanAndPrint a function that picks the writer for the finished ScannedTree, so
 * they differ in little but that function. RunDevices makes its table from the mounted file
 * systems without a scan, and RunExport has the session write the tree as a dump and then ranks
 * what went wrong. Modes that Windows lacks return the usage status there.
 */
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
#include "engine/rowtext.h"
#include "platform/pathexpand.h"
#ifndef _WIN32
#include "platform/filesystems.h"
#endif

namespace olvo {
namespace {

// Stop asking once the scan was stopped: the rows counted so far are written whole.
bool (*StopAsk(const ScannedTree& s))() {
    // The writers take a function to ask, and a null one means they do not ask. After a stop the
    // interrupt could still be reported, which would cut short the rows that were counted.
    return s.aborted ? nullptr : &CliHost::Interrupted;
}

}  // namespace

int RunRows(const CliOptions& o, ScanSession& session) {
    return ScanAndPrint(o, session, [](const ScannedTree& s) {
        // Without --max-depth the limit is SIZE_MAX, that is none; 0 is a real limit and leaves
        // DIR's own row alone.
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
    // The types are loaded before the scan, so that a failure to load them, shown by an empty
    // function, does not cost a whole scan first. For the other tables classify stays empty.
    if (o.stats == "types" && !(classify = LoadTypes())) return kExitUsage;
    return ScanAndPrint(o, session, [&classify](const ScannedTree& s) {
        return s.aborted ? WriteResult::Stopped : WriteStats(s.tree, s.options.stats, classify);
    });
}

int RunDevices(const CliOptions& o, ScanSession&) {
#ifdef _WIN32
    (void)o;
    return kExitUsage;  // refused with its reason before
#else
    const std::vector<FileSystemSpace> spaces = ListFileSystems(o.devicesAll);
    // Types and mount points are made fit for a terminal only when stdout is one; a pipe or file
    // gets their bytes as they are.
    const bool terminal = IsTerminal(1);
    const SizeUnits units{o.switches.displayKb, 1024, o.humanUnits};
    std::string out;
    const auto name = [&](std::string_view text) {
        if (terminal)
            AppendTerminalSafe(out, text);
        else
            out += text;
    };
    bool silent = false;
    if (o.tsv) {
        // Unanswered: the three fields empty.
        for (const FileSystemSpace& s : spaces) {
            // Two tabs here and the one that follows make three empty fields, so the type stays
            // the fourth field on every line.
            if (s.answered)
                out += std::to_string(s.size) + '\t' + std::to_string(s.used) + '\t' +
                       std::to_string(s.free);
            else
                out += "\t\t";
            out += '\t';
            name(s.type);
            out += '\t';
            name(s.point);
            out += '\n';
        }
    } else {
        const std::string unit = units.human ? "" : units.kb ? " (KB)" : " (bytes)";
        const auto head = [&](const std::string& text) {
            // Right-aligns a heading in 15 columns: "size (KB)" has 9 letters and gets 6 spaces. A
            // longer one is not cut.
            out.append(text.size() < 15 ? 15 - text.size() : 0, ' ');
            out += text;
        };
        head("size" + unit);
        out += "  ";
        head("used" + unit);
        out += "  ";
        head("free" + unit);
        out += "  use%  type        mounted on\n";
        for (const FileSystemSpace& s : spaces) {
            if (s.answered) {
                // The counts are unsigned and the field takes a signed number, so each is held to
                // INT64_MAX; a larger one would otherwise turn negative.
                AppendSizeField(
                    out, static_cast<std::int64_t>(std::min<std::uint64_t>(s.size, INT64_MAX)),
                    units);
                out += "  ";
                AppendSizeField(
                    out, static_cast<std::int64_t>(std::min<std::uint64_t>(s.used, INT64_MAX)),
                    units);
                out += "  ";
                AppendSizeField(
                    out, static_cast<std::int64_t>(std::min<std::uint64_t>(s.free, INT64_MAX)),
                    units);
                // As df: the used part of what users other than root can have, rounded up.
                const std::uint64_t of = s.used + s.free;
                // Adding of - 1 before dividing rounds up: 1 used and 2 free give (100 + 2) / 3 =
                // 34. A file system with neither used nor free space shows 0 and is not divided
                // by.
                const std::uint64_t pct = of == 0 ? 0 : (s.used * 100 + of - 1) / of;
                char cell[8];
                std::snprintf(cell, sizeof cell, "%5llu%%", static_cast<unsigned long long>(pct));
                out += cell;
            } else {
                silent = true;
                out += "  (not answering)";
                // Fills the place of three 15-wide sizes, two gaps of 2 and the 6 of the
                // percentage: 55 columns, less the 17 just written, leaves 38 spaces, so the type
                // lines up with the rows above.
                out.append(3 * 15 + 2 * 2 + 6 - 17, ' ');
            }
            out += "  ";
            const std::size_t at = out.size();
            name(s.type);
            // The width is taken from what name() appended, which on a terminal may differ from
            // the type itself. A type of 10 or more bytes gets the gap alone.
            if (out.size() - at < 10) out.append(10 - (out.size() - at), ' ');
            out += "  ";
            name(s.point);
            out += '\n';
        }
    }
    // The flush is part of the check, because a full disk may show only when stdio's buffer is
    // written out.
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        std::perror("olvo-scan: writing the file systems");
        return 1;
    }
    // Set only by the table; with --tsv the empty fields say it. The status stays 0 either way.
    if (silent)
        std::fputs(
            "olvo-scan: a file system did not answer within two seconds (a network "
            "mount that hangs?): its space is not known\n",
            stderr);
    return 0;
#endif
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
    // Asks about stderr, not stdout, since with "--export -" stdout carries the dump.
    CliHost host(session, false, IsTerminal(2));
    const ExportResult r =
        session.Export(ExpandFileName(o.dir), o.exportTo, host, OLVO_VERSION, true, o.exportBinary);
    host.Done();
    ReportUnreadable(r.unreadable);
    ReportLeftOut(session.LeftOut());
    // The order of these checks decides which outcome is told: an unreadable base, a failed write,
    // an abort, and last directories that could not be read, which give 1 although the dump was
    // written.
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
