#include "cli/scanrun.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "cli/clihost.h"
#include "cli/terminaltext.h"
#include "dump/remotedump.h"
#include "engine/rowtext.h"
#include "platform/pathexpand.h"

namespace olvo {
namespace {

bool IsSuperuser() {
#ifdef _WIN32
    return false;
#else
    return ::geteuid() == 0;
#endif
}

std::optional<int> Aborted() {
    std::fputs("Aborted by user !\n", stderr);
    return kExitAborted;
}

// The dump in file, loaded whole; the exit status when it could not be.
std::optional<int> Load(const std::string& file, std::shared_ptr<ScanDump>& dump) {
    dump = std::make_shared<ScanDump>();
    std::string error;
    if (dump->Load(file, error, &CliHost::Interrupted)) return std::nullopt;
    if (CliHost::Interrupted()) return Aborted();
    std::fprintf(stderr, "olvo-scan: %s\n", error.c_str());
    return 1;
}

#ifndef _WIN32
// Each host's dump, scanned there and read as it streams.
std::optional<int> LoadRemotes(const CliOptions& o, ScanSession& session) {
    for (const std::string& spec : o.remotes) {
        std::string error, scanner;
        const auto source = ParseRemote(spec, error);
        if (!source) {
            std::fprintf(stderr, "olvo-scan: %s\n", error.c_str());
            return kExitUsage;
        }
        auto dump = std::make_shared<ScanDump>();
        if (!LoadRemote(*source, *dump, scanner, error, &CliHost::Interrupted)) {
            if (CliHost::Interrupted()) return Aborted();
            std::fprintf(stderr, "olvo-scan: %s\n", error.c_str());
            return 1;
        }
        std::fprintf(stderr, "olvo-scan: %s: scanned by %s\n", spec.c_str(), scanner.c_str());
        session.AddDump(std::move(dump), source->host);
    }
    return std::nullopt;
}
#endif

// The earlier scan, for the next scan to be compared with. Without DIR or a dump, dir
// becomes the directory the earlier scan was made of, as it is now.
std::optional<int> OpenEarlierScan(const CliOptions& o, ScanSession& session, std::string& dir) {
    if (!dir.empty() || !o.imports.empty() || !o.remotes.empty()) {
        session.CompareNextWith(o.compareWith);  // opened and read as the scan starts
        return std::nullopt;
    }
    // Opened once: a file's root is read and the file read again from its start as the
    // scan starts; what is not a file is loaded whole for its root.
    std::string error;
    auto input = DumpInput::Open(o.compareWith, error);
    std::optional<std::string> root;
    if (input && input->Seekable()) {
        root = ScanDump::RootName(*input, error);
        if (root) session.CompareNextWith(std::move(input));
    } else if (input) {
        auto loaded = std::make_shared<ScanDump>();
        if (loaded->Load(*input, error, &CliHost::Interrupted)) {
            root = std::string(loaded->Name(loaded->Root()));
            session.CompareNextWith(std::shared_ptr<const ScanDump>(std::move(loaded)));
        } else if (CliHost::Interrupted()) {
            return Aborted();
        }
    }
    if (!root) {
        std::fprintf(stderr, "olvo-scan: %s\n", error.c_str());
        return 1;
    }
    dir = *root;
    return std::nullopt;
}

// Counts the tree from the sources options name. The exit status when it cannot start
// or the streamed dump fails.
std::optional<int> Scan(const CliOptions& o, ScanSession& session, CliHost& host) {
    // One dump is counted as it is read (a file, a pipe or standard input, opened once),
    // and never held whole; what needs the whole dump first (sizes on disk, links, a
    // comparison, several sources) loads it.
    const bool stream = o.imports.size() == 1 && o.remotes.empty() && o.compareWith.empty() &&
                        !o.switches.diskUsage && !o.switches.linksOnce && !o.switches.sharedSpace;
    std::shared_ptr<DumpInput> streamInput;
    if (stream) {
        std::string error;
        streamInput = DumpInput::Open(o.imports.front(), error);
        if (!streamInput) {
            std::fprintf(stderr, "olvo-scan: %s\n", error.c_str());
            return 1;
        }
    }
    for (const std::string& file : o.imports) {
        if (stream) break;
        std::shared_ptr<ScanDump> dump;
        if (const auto failed = Load(file, dump)) return failed;
        session.AddDump(std::move(dump), file);
    }
#ifndef _WIN32
    if (const auto failed = LoadRemotes(o, session)) return failed;
#endif
    std::string dir = o.dir;
    if (!o.compareWith.empty())
        if (const auto failed = OpenEarlierScan(o, session, dir)) return failed;
    // DIR names a directory of the disk, or of the dump (by default its root).
    // Streamed: known once the dump's root is read.
    const BaseOfRoot streamBase = [&dir](std::string_view root) {
        const std::string r(root);
        return dir.empty() ? r : ExpandFileName(dir, r, r);
    };
    const std::string base = stream ? std::string()
                             : dir.empty()
                                 ? std::string(session.Dump()->Name(session.Dump()->Root()))
                                 : session.ExpandBase(dir);
    session.ShowHumanUnits(o.humanUnits);
    if (const std::string note = session.DumpShortfall(o.switches); !note.empty())
        std::fprintf(stderr, "olvo-scan: %s\n", note.c_str());
    if (stream) {
        std::string error;
        if (!session.ScanDumpFile(*streamInput, streamBase, o.switches, o.mask, host, error) &&
            !session.AbortRequested()) {
            host.Done();
            std::fprintf(stderr, "olvo-scan: %s\n", error.c_str());
            return 1;
        }
    } else if (session.DumpCount() > 1) {
        session.ScanEach(dir.empty() ? std::string_view(".") : std::string_view(dir), o.switches,
                         o.mask, host);
    } else {
        session.Scan(base, o.switches, o.mask, host);
    }
    host.Done();
    return std::nullopt;
}

void ReportMounts(std::uint64_t mounts) {
    if (mounts != 0)
        std::fprintf(stderr, "olvo-scan: %s mount point%s not entered; --cross-mounts enters %s\n",
                     GroupedNumber(static_cast<std::int64_t>(mounts)).c_str(),
                     mounts == 1 ? "" : "s", mounts == 1 ? "it" : "them");
}

// What is told after the rows, and the exit status.
int Finish(ScanSession& session, WriteResult written) {
    const ResultTree& tree = session.Tree();
    ReportUnreadable(tree.Errors());
    ReportLeftOut(session.LeftOut());
    ReportMounts(session.MountsNotEntered());
    for (std::size_t t = 0; t < tree.TopLevelCount(); ++t) {
        if (tree.Flags(tree.TopLevel(t)) & rowflag::Saturated)
            std::fprintf(stderr,
                         "olvo-scan: a total exceeded %lld bytes, the largest number that can "
                         "be counted; it is shown as that number\n",
                         static_cast<long long>(kMaxTotal));
    }
    if (const ResultTree& before = session.EarlierTree();
        session.Changes().Active() && before.TopLevelCount() > 0 &&
        (before.Flags(before.TopLevel(0)) & rowflag::Saturated))
        std::fprintf(stderr,
                     "olvo-scan: in the saved scan, a total exceeded %lld bytes, the largest "
                     "number that can be counted; it is compared as that number\n",
                     static_cast<long long>(kMaxTotal));
    if (session.AbortRequested() || written == WriteResult::Stopped) return *Aborted();
    ReportUncounted(session.Uncounted());  // of a whole scan only
    if (written == WriteResult::Failed) {
        std::perror("olvo-scan: writing the tree");
        return 1;
    }
    return tree.Errors().empty() && written != WriteResult::Partial ? 0 : 1;
}

}  // namespace

void ReportUnreadable(const std::vector<ScanError>& errors) {
    for (const ScanError& e : errors)
        std::fprintf(stderr, "olvo-scan: cannot read '%s': %s\n", e.path.c_str(), e.reason.c_str());
}

void ReportLeftOut(std::uint64_t leftOut) {
    if (leftOut != 0)
        std::fprintf(stderr, "olvo-scan: %s %s left out (excluded)\n",
                     GroupedNumber(static_cast<std::int64_t>(leftOut)).c_str(),
                     leftOut == 1 ? "entry" : "entries");
}

void ReportUncounted(const Uncounted& u) {
    const std::vector<UncountedClause> clauses = DescribeUncounted(u);
    if (clauses.empty()) return;
    std::string line = "olvo-scan: not as du counts:";
    for (std::size_t k = 0; k < clauses.size(); ++k)
        line += (k == 0 ? " " : "; ") + clauses[k].text + " (" + clauses[k].options + ")";
    line += "; --everything counts all of it\n";
    std::fputs(line.c_str(), stderr);
}

int ScanAndPrint(const CliOptions& o, ScanSession& session, const TreePrinter& print) {
    // The host stays for the loading and the printing too: Ctrl-C there stops cleanly.
    CliHost host(session, o.fileNames, IsTerminal(2));
    host.StopOnKey(o.mode == CliMode::Browse);
    if (const auto failed = Scan(o, session, host)) return *failed;
    const ResultTree& tree = session.Tree();
    if (!session.CompareError().empty()) {
        std::fprintf(stderr, "olvo-scan: %s\n", session.CompareError().c_str());
        return 1;
    }
    const Comparison& changes = session.Changes();
    RowOrder order;
    if (o.largestGrowth && changes.Active())
        order.Sort(tree, [&](NodeId id) { return changes.Growth(tree, id); });
    if (o.sort) SortByKey(order, tree, o.sort->first, o.sort->second, &session.Shared());
    if (const std::uint64_t n = session.Shared().CompressedUnsized(); n != 0) {
        // btrfs tells the size on disk to root alone; to root it can still fail to
        // answer in a form that reads (the search is then given up, never repeated).
        const bool root = IsSuperuser();
        std::fprintf(stderr,
                     "olvo-scan: %s %s compressed data: %s on disk %s, so %s the bytes %s\n",
                     GroupedNumber(static_cast<std::int64_t>(n)).c_str(),
                     n == 1 ? "file holds" : "files hold", n == 1 ? "its size" : "their sizes",
                     root ? "could not be read from btrfs"
                          : (n == 1 ? "needs root (btrfs)" : "need root (btrfs)"),
                     n == 1 ? "it counts" : "they count", n == 1 ? "it holds" : "they hold");
    }
    if (const std::uint64_t n = session.Shared().Unread(); n != 0)
        std::fprintf(stderr,
                     "olvo-scan: %s %s not be read: what %s shares is not known, so none of %s "
                     "counts as exclusive, and the shared and frees of the rows above %s are at "
                     "most what they say (<=)\n",
                     GroupedNumber(static_cast<std::int64_t>(n)).c_str(),
                     n == 1 ? "file's extents could" : "files' extents could",
                     n == 1 ? "it" : "each", n == 1 ? "it" : "them", n == 1 ? "it" : "them");
    if (o.switches.sharedSpace && !session.Shared().Active() && !session.AbortRequested())
        std::fputs("olvo-scan: a dump tells no extents: exclusive, shared and frees are blank\n",
                   stderr);
    if (const std::uint64_t untimed = session.Untimed(); untimed != 0 && o.UsesTimes())
        std::fprintf(stderr,
                     "olvo-scan: %llu %s no time of last modification (a dump without "
                     "\"mtime\"): dates are blank for %s, and no bound on age counts %s\n",
                     static_cast<unsigned long long>(untimed),
                     untimed == 1 ? "file has" : "files have", untimed == 1 ? "it" : "them",
                     untimed == 1 ? "it" : "them");
    if (const std::uint64_t unowned = session.Unowned(); unowned != 0 && o.UsesOwners())
        std::fprintf(stderr,
                     "olvo-scan: %s %s no owner (a dump without \"uid\" and \"gid\", or "
                     "Windows): %s under \"(unknown)\"\n",
                     GroupedNumber(static_cast<std::int64_t>(unowned)).c_str(),
                     unowned == 1 ? "file has" : "files have",
                     unowned == 1 ? "it counts" : "they count");

#ifdef _WIN32
    // Rows go to files and pipes as the same bytes as on Linux: no "\r" added.
    ::_setmode(::_fileno(stdout), _O_BINARY);
#endif
    static char outBuf[1 << 16];
    std::setvbuf(stdout, outBuf, _IOFBF, sizeof outBuf);
    // On a terminal, names cannot act on it; into a pipe or a file they go byte for byte.
    const bool terminal = IsTerminal(1);
    // Top-level rows that read alike (two dumps of one path) say where each came from.
    const std::vector<std::string> sources = session.AlikeSources();
    const WriteResult written = print(
        ScannedTree{o, session, tree, order, terminal, sources, session.AbortRequested(), host});
    return Finish(session, written);
}

}  // namespace olvo
