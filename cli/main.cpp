// olvo-scan: one scan from the command line, printed as an indented tree.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <pwd.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clihost.h"
#include "cli/config.h"
#include "cli/terminaltext.h"
#include "cli/treewriter.h"
#include "dump/remotedump.h"
#include "engine/ages.h"
#include "engine/filestats.h"
#include "engine/findrows.h"
#include "engine/resulttree.h"
#include "engine/rowtext.h"
#include "platform/filekindsloader.h"
#include "platform/mimecache.h"
#include "platform/pathexpand.h"
#include "platform/readaheadlister.h"
#include "session/scansession.h"

namespace {

// Whether the standard stream fd (1 or 2) is a terminal or console.
bool IsTerminal(int fd) {
#ifdef _WIN32
    return ::_isatty(fd) != 0;
#else
    return ::isatty(fd) != 0;
#endif
}

constexpr int kExitUsage = 2;
constexpr int kExitAborted = 130;

bool ValidClusterSize(long long size) {
    return size == 0 || (size >= 1024 && size <= 65536 && (size & (size - 1)) == 0);
}

// Numbers on the command line are decimal, always: "01024" is 1024, not octal.
std::optional<long long> ParseDecimal(std::string_view s) {
    long long v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// A validator of a decimal number in [lo, hi] that also passes test.
CLI::Validator Decimal(long long lo, long long hi, bool (*test)(long long), const char* rule) {
    return CLI::Validator(
        [=](std::string& s) -> std::string {
            const auto v = ParseDecimal(s);
            if (!v) return "not a number: " + s;
            if (*v < lo || *v > hi || (test != nullptr && !test(*v)))
                return std::string(rule) + ", not " + s;
            return {};
        },
        "", "decimal");
}

// "--mask=" gives the mask an empty value, as "-m ''" does; left to the parser, it
// would take the next argument as the value. Options after "--" are left alone.
std::vector<std::string> SplitEmptyValues(int argc, char** argv) {
    std::vector<std::string> args;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--") options = false;
        if (options && a.size() > 3 && a.starts_with("--") && a.ends_with('=')) {
            args.emplace_back(a.substr(0, a.size() - 1));
            args.emplace_back();
        } else {
            args.emplace_back(a);
        }
    }
    return args;
}

// The configuration file's lines, parsed as the command line parses its options, one at
// a time so that an error can name its line; the values they set stay, for the command
// line to override. The exit code when the file is not right.
// A file of options or patterns that cannot be used: "FILE:LINE: reason" or
// "FILE: reason", as the reader gave it.
void ReportFileError(const std::string& path, const std::string& error) {
    std::fprintf(stderr, "olvo-scan: %s:%s\n", path.c_str(),
                 (error.front() >= '0' && error.front() <= '9' ? error : " " + error).c_str());
}

std::optional<int> ApplyConfig(CLI::App& app) {
    const std::string path = olvo::ConfigPath();
    if (path.empty()) return std::nullopt;
    std::vector<olvo::ConfigLine> lines;
    std::string error, note;
    if (!olvo::ReadConfig(path, lines, error, note)) {
        ReportFileError(path, error);
        return kExitUsage;
    }
    if (!note.empty()) std::fprintf(stderr, "olvo-scan: %s: %s\n", path.c_str(), note.c_str());
    // What names the input or the output of one run, or asks something else of it.
    static const std::vector<std::string> kNotHere = {
        "export", "import", "remote", "compare", "exclude-from", "help", "version", "no-config"};
    for (const olvo::ConfigLine& l : lines) {
        const auto fail = [&](const std::string& reason) {
            std::fprintf(stderr, "olvo-scan: %s:%zu: %s\n", path.c_str(), l.line, reason.c_str());
            return kExitUsage;
        };
        const CLI::Option* opt = app.get_option_no_throw("--" + l.name);
        if (opt == nullptr) return fail("unknown option '" + l.name + "'");
        if (std::find(kNotHere.begin(), kNotHere.end(), l.name) != kNotHere.end())
            return fail("'" + l.name + "' is for the command line, not for this file");
        const bool flag = opt->get_items_expected_max() == 0;
        if (flag && l.value) return fail("'" + l.name + "' takes no value");
        if (!flag && !l.value) return fail("'" + l.name + "' needs a value: " + l.name + " = ...");
        // Taken last first, as the parser takes arguments.
        std::vector<std::string> one;
        if (l.value) one.push_back(*l.value);
        one.push_back("--" + l.name);
        try {
            app.parse(one);
        } catch (const CLI::ParseError& e) {
            return fail(e.what());
        }
    }
    return std::nullopt;
}

constexpr std::size_t kHelpColumn = 26;  // where options' descriptions begin

// The help as a person reads it: an option's value by its name alone (what it needs
// or excludes is said in its description), the argument under "Arguments".
class HelpFormatter final : public CLI::Formatter {
public:
    HelpFormatter() { label("Positionals", "Arguments"); }
    std::string make_option_opts(const CLI::Option* opt) const override {
        if (opt->get_type_size() == 0 || opt->get_type_name().empty()) return {};
        return " " + opt->get_type_name();
    }
};

// The columns help is wrapped to: the terminal's, else 80.
std::size_t HelpWidth() {
#ifndef _WIN32
    winsize ws{};
    if (IsTerminal(1) && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 40)
        return ws.ws_col;
#endif
    return 80;
}

// The first argument that looks like a long option and names none ("--exlude",
// "--exlude=x"), before a lone "--".
std::optional<std::string> UnknownOption(const CLI::App& app, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") break;
        if (!arg.starts_with("--") || arg.size() == 2) continue;
        const std::string name(arg.substr(0, arg.find('=')));
        if (app.get_option_no_throw(name) == nullptr && name != "--help" && name != "--version")
            return name;
    }
    return std::nullopt;
}

// The long option nearest to typed, when it is a near miss (two edits at most, fewer
// than half its letters); "" when none is.
std::string NearestOption(const CLI::App& app, const std::string& typed) {
    const auto distance = [](std::string_view a, std::string_view b) {
        std::vector<std::size_t> row(b.size() + 1);
        for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
        for (std::size_t i = 1; i <= a.size(); ++i) {
            std::size_t diag = row[0];
            row[0] = i;
            for (std::size_t j = 1; j <= b.size(); ++j) {
                const std::size_t up = row[j];
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] != b[j - 1])});
                diag = up;
            }
        }
        return row[b.size()];
    };
    std::string best;
    std::size_t bestDistance = 3;
    for (const CLI::Option* opt : app.get_options()) {
        for (const std::string& name : opt->get_lnames()) {
            const std::string candidate = "--" + name;
            const std::size_t d = distance(typed, candidate);
            if (d < bestDistance && d * 2 < typed.size() - 2) {
                best = candidate;
                bestDistance = d;
            }
        }
    }
    return best;
}

// olvo-scan --find: each matching row as its number, two spaces and its full path, in
// the order the rows are shown. Stops (flushed, never mid-line) when stop says so.
olvo::WriteResult WriteFound(const olvo::ResultTree& tree, const olvo::RowFinder& finder,
                             bool terminal, const std::vector<std::string>& sources) {
    using namespace olvo;
    std::string line, path;
    for (const NodeId id : FindRows(tree, kNoNode, finder)) {
        if (CliHost::Interrupted()) {
            std::fflush(stdout);
            return WriteResult::Stopped;
        }
        line.clear();
        tree.AppendSize(line, tree.Size(id));
        line += "  ";
        path = olvo::SourcePrefix(tree, id, sources) + tree.FullPath(id);
        if (terminal)
            AppendTerminalSafe(line, path);
        else
            line += path;
        line += '\n';
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size())
            return WriteResult::Failed;
    }
    return std::fflush(stdout) == 0 ? WriteResult::Written : WriteResult::Failed;
}

void ReportUnreadable(const std::vector<olvo::ScanError>& errors) {
    for (const olvo::ScanError& e : errors)
        std::fprintf(stderr, "olvo-scan: cannot read '%s': %s\n", e.path.c_str(), e.reason.c_str());
}

// olvo-scan --export: the dump of the tree under base.
// How many entries the exclude rules left out, when they left out any.
void ReportLeftOut(std::uint64_t leftOut) {
    if (leftOut != 0)
        std::fprintf(stderr, "olvo-scan: %s %s left out (excluded)\n",
                     olvo::GroupedNumber(static_cast<std::int64_t>(leftOut)).c_str(),
                     leftOut == 1 ? "entry" : "entries");
}

void ReportMounts(std::uint64_t mounts) {
    if (mounts != 0)
        std::fprintf(stderr, "olvo-scan: %s mount point%s not entered; --cross-mounts enters %s\n",
                     olvo::GroupedNumber(static_cast<std::int64_t>(mounts)).c_str(),
                     mounts == 1 ? "" : "s", mounts == 1 ? "it" : "them");
}

int Export(olvo::ScanSession& session, const std::string& base, const std::string& out) {
    using namespace olvo;
#ifdef SIGPIPE
    // A closed pipe is a failed write, told as such, not a silent end.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    CliHost host(session, false, IsTerminal(2));
    const ExportResult r = session.Export(base, out, host, OLVO_VERSION);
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

// "files,newest": the columns, in the order named; nullopt, with why, when one is not a
// column or is named twice.
std::optional<std::vector<olvo::RowColumn>> ParseColumns(std::string_view text, std::string& why) {
    std::vector<olvo::RowColumn> out;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view name = text.substr(0, comma);
        olvo::RowColumn c;
        if (name == "files") {
            c = olvo::RowColumn::Files;
        } else if (name == "newest") {
            c = olvo::RowColumn::Newest;
        } else {
            why = "not a column: '" + std::string(name) + "' (files, newest)";
            return std::nullopt;
        }
        if (std::find(out.begin(), out.end(), c) != out.end()) {
            why = "a column named twice: " + std::string(name);
            return std::nullopt;
        }
        out.push_back(c);
        if (comma == std::string_view::npos) return out;
        text.remove_prefix(comma + 1);
    }
}

// "size", "-name": the key and whether it is reversed.
std::optional<std::pair<olvo::RowKey, bool>> ParseSort(std::string_view text) {
    const bool reversed = text.starts_with('-');
    if (reversed) text.remove_prefix(1);
    if (text == "size") return std::pair{olvo::RowKey::Size, reversed};
    if (text == "name") return std::pair{olvo::RowKey::Name, reversed};
    if (text == "files") return std::pair{olvo::RowKey::Files, reversed};
    if (text == "newest") return std::pair{olvo::RowKey::Newest, reversed};
    return std::nullopt;
}

// Writes text whole; false when the stream failed.
bool Put(const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

// olvo-scan --top: the first n files below the tree's top-level rows by rank, each as
// its size (in the rows' units) and its path; by time, its date first.
olvo::WriteResult WriteTop(const olvo::ResultTree& tree, std::size_t n, olvo::FileRank by,
                           bool terminal, const std::vector<std::string>& sources) {
    using namespace olvo;
    std::string line;
    for (const NodeId id : TopFiles(tree, kNoNode, n, by)) {
        if (CliHost::Interrupted()) {  // never mid-line
            std::fflush(stdout);
            return WriteResult::Stopped;
        }
        line.clear();
        if (by != FileRank::Largest) {
            line += IsoDate(tree.Time(id));
            line += "  ";
        }
        tree.AppendSize(line, tree.Size(id));
        line += "  ";
        const std::string path = olvo::SourcePrefix(tree, id, sources) + tree.FullPath(id);
        if (terminal)
            AppendTerminalSafe(line, path);
        else
            line += path;
        line += '\n';
        if (!Put(line)) return WriteResult::Failed;
    }
    return std::fflush(stdout) == 0 ? WriteResult::Written : WriteResult::Failed;
}

// olvo-scan --stats types|sizes|ages: the tables of the files below the top-level rows.
// classify: the kinds of files, for types.
olvo::WriteResult WriteStats(const olvo::ResultTree& tree, std::string_view which,
                             const std::function<olvo::FileKind(std::string_view)>& classify) {
    using namespace olvo;
    std::string out;
    const std::string spaceHeader = tree.Units().human ? "            space"
                                    : tree.Units().kb  ? "       space (KB)"
                                                       : "    space (bytes)";
    // A size in the rows' units, in a field of 17.
    const auto space = [&](std::int64_t bytes) {
        out += "  ";
        tree.AppendSize(out, bytes);
    };
    const auto cell = [&out](const std::string& text, std::size_t width) {
        if (text.size() < width) out.append(width - text.size(), ' ');
        out += text;
    };
    const auto number = [&](std::int64_t n, std::size_t width) { cell(GroupDigits(n), width); };
    const auto share = [](std::uint64_t part, std::uint64_t whole) {
        char buf[16];
        std::snprintf(
            buf, sizeof buf, "%.1f%%",
            whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
        return std::string(buf);
    };
    const auto files = [](std::uint64_t n) {
        return static_cast<std::int64_t>(std::min<std::uint64_t>(n, INT64_MAX));
    };
    if (which == "types") {
#ifdef OLVO_FILE_KINDS
        const std::vector<TypeLine> lines = TypesOf(tree, kNoNode, classify);
        std::int64_t all = 0;
        for (const TypeLine& l : lines) all = SaturatingAdd(all, l.bytes);
        out += spaceHeader + "   share          files  category: type\n";
        for (const TypeLine& l : lines) {
            space(l.bytes);
            cell(share(static_cast<std::uint64_t>(l.bytes), static_cast<std::uint64_t>(all)), 8);
            number(files(l.files), 15);
            out += "  " + l.kind.category + ": " + l.kind.description + " (" + l.kind.type + ")\n";
        }
#endif
    } else if (which == "sizes") {
        const SizeHistogram h = SizesOf(tree, kNoNode);
        out += "Sizes of " + GroupedNumber(files(h.files)) + (h.files == 1 ? " file" : " files") +
               ", in bytes: smallest " + GroupedNumber(h.min) + ", first quartile " +
               GroupedNumber(h.q1) + ", median " + GroupedNumber(h.median) + ", third quartile " +
               GroupedNumber(h.q3) + ", largest " + GroupedNumber(h.max) + "\n";
        out += "           from              to          files   share  ";
        out += spaceHeader + "\n";
        for (std::size_t b = 0; b < SizeHistogram::kBuckets; ++b) {
            if (h.count[b] == 0) continue;
            const std::int64_t from = SizeHistogram::From(b);
            const std::int64_t to = SizeHistogram::To(b);
            number(from, 15);
            number(to, 16);
            number(files(h.count[b]), 15);
            cell(share(h.count[b], h.files), 8);
            space(h.bytes[b]);
            out += '\n';
        }
    } else {
        const std::vector<AgeLine> lines = AgesOf(tree, kNoNode, NowSeconds());
        std::uint64_t all = 0;
        for (const AgeLine& l : lines) all += l.files;
        out += "last modified          files   share  " + spaceHeader + "\n";
        for (const AgeLine& l : lines) {
            char period[24];
            if (l.year == 0)
                std::snprintf(period, sizeof period, "(no time)");
            else if (l.month == 0)
                std::snprintf(period, sizeof period, "%d", l.year);
            else
                std::snprintf(period, sizeof period, "%d-%02d", l.year, l.month);
            out += period;
            out.append(13 - std::min<std::size_t>(13, std::strlen(period)), ' ');
            number(files(l.files), 15);
            cell(share(l.files, all), 8);
            space(l.bytes);
            out += '\n';
        }
    }
    // Ctrl-C while the table was made: nothing of it printed.
    if (CliHost::Interrupted()) return WriteResult::Stopped;
    if (!Put(out)) return WriteResult::Failed;
    return std::fflush(stdout) == 0 ? WriteResult::Written : WriteResult::Failed;
}

}  // namespace

// The whole of olvo-scan, but for what main adds.
static int Run(int argc, char** argv) {
    CLI::App app{
        "Shows where the space under a directory goes, as a tree of directories "
        "with their totals.",
        "olvo-scan"};
    auto formatter = std::make_shared<HelpFormatter>();
    formatter->column_width(kHelpColumn);
    app.formatter(formatter);
    std::string dir;
    std::string mask = "*.*";
    bool noSubdirs = false, bytes = false, files = false, hidden = false, hiddenDirs = false;
    bool linksOnce = false, diskUsage = false, dotDirs = false, crossMounts = false;
    bool tsv = false, nullEnds = false;
    std::string clusterText = "0", jobsText, unitsText;
    std::string exportTo;
    std::vector<std::string> imports;
    std::vector<std::string> remotes;
    std::string compareWith;
    bool largestGrowth = false;
    std::optional<std::string> findText;
    // Every --exclude and --exclude-from, the configuration file's first: they add up.
    std::vector<std::string> excludes, excludeFiles, ignored;
    bool excludeCaches = false;
    std::string columnsText, sortText, topByText = "largest", statsText, olderText, newerText;
    std::size_t topCount = 0;
    app.add_option("DIR", dir,
                   "Base directory (with --import: a directory of the dump, by default its root; "
                   "with --compare alone: by default the directory the earlier scan was of)")
        ->check(CLI::Validator(
            [](std::string& s) { return s.empty() ? std::string("DIR is empty") : std::string(); },
            "", "non-empty"))
        ->type_name("");
    app.add_option("-m,--mask", mask, "File mask, used as typed (default *.*)")->type_name("MASK");
    app.add_flag("--no-subdirs", noSubdirs, "Do not descend into subdirectories");
    auto* bytesFlag = app.add_flag("-b,--bytes", bytes, "Show bytes instead of kilobytes");
    app.add_option("--units", unitsText,
                   "How sizes show: kb (kilobytes, the default), bytes (as -b), or human (KiB, "
                   "MiB, GiB... with one decimal: 1.2 MiB) in the rows, --find, --top, --stats and "
                   "the changes of --compare")
        ->type_name("kb|bytes|human")
        ->check(CLI::IsMember({"kb", "bytes", "human"}).description(""))
        ->excludes(bytesFlag);
    app.add_option("-c,--cluster", clusterText,
                   "Charge each file whole clusters of SIZE bytes: 0 (none) or a power of "
                   "two from 1024 to 65536")
        ->type_name("SIZE")
        ->check(Decimal(0, 65536, ValidClusterSize,
                        "cluster size must be 0 or a power of two from 1024 to 65536"));
    app.add_flag("-f,--files", files, "List file names");
    app.add_flag("-H,--hidden", hidden, "Count hidden and system files");
    app.add_flag("-D,--hidden-dirs", hiddenDirs,
                 "Enter hidden and system directories. On Windows: directories marked hidden "
                 "or system. On Linux (and in dumps) a hidden directory is one whose name "
                 "starts with \".\", and those are never entered: there this changes nothing");
    app.add_flag("--dot-dirs", dotDirs,
                 "Enter directories whose name begins with \".\" (~/.cache, .git), under the "
                 "other switches' rules; on Linux their leading dot does not make them hidden. "
                 "On Windows a dot directory marked hidden or system still needs -D");
    app.add_flag("--cross-mounts", crossMounts,
                 "Enter the file systems mounted below DIR (not /proc, /sys, /dev or /run, "
                 "unless DIR is one of them), each once: a bind mount of a file system "
                 "already walked is not walked again. Without it, a mount point shows as a "
                 "directory of 0 bytes");
    app.add_option("--exclude", ignored,
                   "Leave out entries that PATTERN names (repeatable): a shell pattern (*, ?, "
                   "[...]) matched against each name, or, when it holds a /, against the path "
                   "below DIR (there * stops at /); a trailing / names directories only. Left "
                   "out means not counted, entered or shown; an export writes each with "
                   "\"excluded\":\"pattern\"")
        ->type_name("PATTERN")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(CLI::Validator([](std::string& s) { return olvo::ExcludePattern::Problem(s); }, "",
                               "pattern"))
        ->each([&excludes](const std::string& s) { excludes.push_back(s); });
    app.add_option("--exclude-from", ignored,
                   "Leave out what the patterns in FILE name: one a line, as --exclude takes "
                   "it; blank lines and lines that begin with # are passed by")
        ->type_name("FILE")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->each([&excludeFiles](const std::string& s) { excludeFiles.push_back(s); });
    app.add_flag("--exclude-caches", excludeCaches,
                 "Leave out directories that hold a CACHEDIR.TAG beginning with the cache "
                 "signature (on the disk; a dump says nothing of the tags)");
    app.add_flag("--links-once", linksOnce,
                 "Count a file with several hard links once, at the first path the walk meets");
    app.add_flag("--disk-usage", diskUsage,
                 "Count the space files occupy on disk (blocks of 512 bytes), as du does, "
                 "instead of their length; --cluster does not apply then");
    app.add_option("-j,--jobs", jobsText,
                   "Threads that list directories ahead of the walk: 1 for none (the plain "
                   "sequential walk); by default 4, and up to 16 while the disk is slow")
        ->type_name("N")
        ->check(Decimal(1, 256, nullptr, "jobs must be from 1 to 256"));
    app.add_option("--export", exportTo,
                   "Write the tree under DIR, as it is on disk, to FILE as a dump that ncdu and "
                   "gdu read (- for standard output; a name ending in .gz is compressed); no "
                   "rows are printed")
        ->type_name("FILE");
    app.add_option("--import", imports,
                   "Scan the dump FILE (written by olvo-scan --export, ncdu -o or gdu -o; - for "
                   "standard input) instead of the disk; every option applies. Given more than "
                   "once, each dump is its own top-level row, the first on top, and DIR (if "
                   "any) is taken in each")
        ->type_name("FILE")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->excludes("--export");
    app.add_option("--remote", remotes,
                   "Scan [USER@]HOST:PATH over ssh (batch mode, your own keys and configuration; "
                   "the environment variable OLVO_SSH replaces the ssh command, e.g. \"ssh -F "
                   "my_config\"): the host runs olvo-scan --export, else ncdu or gdu, and the "
                   "dump is read as it streams. Repeatable, beside --import: each is its own "
                   "top-level row")
        ->type_name("[USER@]HOST:PATH")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->excludes("--export");
    auto* compare =
        app.add_option("--compare", compareWith,
                       "Compare the scan with the dump FILE of an earlier scan of the same tree "
                       "(olvo-scan --export, ncdu -o or gdu -o), counted with the same options: "
                       "each row is followed by its change since then (+1 234, -56, 0), new rows "
                       "say \"new\", and what is no longer there keeps a row that says \"gone\"")
            ->type_name("FILE")
            ->excludes("--export");
    app.add_option("--find", findText,
                   "Print only the rows whose name matches PATTERN, each as its number and its "
                   "full path: a file mask when it holds * or ? (as -m), else a part of the name; "
                   "the case of letters does not matter. Files are listed (as -f) so that they "
                   "are found too")
        ->type_name("PATTERN")
        ->excludes("--export");
    auto* growth = app.add_flag("--largest-growth", largestGrowth,
                                "With --compare: each directory's rows by their change, largest "
                                "growth first")
                       ->needs(compare);
    app.add_option("--columns", columnsText,
                   "Append columns to each row, in the order named: files (the files counted "
                   "at and below it) and newest (the date its newest file was last modified, "
                   "YYYY-MM-DD, local time; a file row: its own); blank where a dump has no times")
        ->type_name("files,newest")
        ->check(CLI::Validator(
            [](std::string& s) {
                std::string why;
                return ParseColumns(s, why) ? std::string() : why;
            },
            "", "columns"));
    app.add_option("--sort", sortText,
                   "Order each directory's rows by KEY: size (largest first), name (A to Z), "
                   "files (most first) or newest (newest first); -KEY reverses it. A summary row "
                   "stays last")
        ->type_name("KEY")
        ->check(CLI::Validator(
            [](std::string& s) {
                return ParseSort(s) ? std::string()
                                    : "not a sort key: " + s +
                                          " (size, name, files, newest, "
                                          "or one of them after -)";
            },
            "", "key"))
        ->excludes(growth);
    auto* top = app.add_option("--top", topCount,
                               "Print only the N largest files below DIR (counted as the rows "
                               "count them), each as its size and its path")
                    ->type_name("N")
                    ->check(Decimal(1, 10000000, nullptr, "N must be from 1 to 10 000 000"))
                    ->excludes("--export")
                    ->excludes("--find");
    app.add_option("--top-by", topByText,
                   "With --top: the newest or oldest files instead (by their last "
                   "modification), each as its date, size and path")
        ->type_name("newest|oldest")
        ->check(CLI::IsMember({"largest", "newest", "oldest"}).description(""))
        ->needs(top);
    app.add_option("--stats", statsText,
                   "Print a table of the files below DIR instead of the rows: types (space and "
                   "files by type, from the system's MIME database by name, with its category), "
                   "sizes (how many and how much in each power of two, with the quartiles) or "
                   "ages (by year of last modification, by month for this year and the last)")
        ->type_name("types|sizes|ages")
        ->check(CLI::IsMember({"types", "sizes", "ages"}).description(""))
        ->excludes("--export")
        ->excludes("--find")
        ->excludes(top);
    const auto ageCheck = CLI::Validator(
        [](std::string& s) {
            std::string why;
            return olvo::ParseAgeBound(s, olvo::NowSeconds(), why) ? std::string() : why;
        },
        "", "age");
    auto* tsvOption =
        app.add_flag(
               "--tsv", tsv,
               "Print the rows for scripts instead: one line a row, as the tree orders them, of "
               "five fields parted by tabs: the size in bytes, the files counted at and below it, "
               "the newest time among them (seconds since 1970, empty when not known), the depth "
               "(0 for DIR) and the full path (a summary row: its directory's, then /<N files>). "
               "Sizes are in bytes whatever -b or --units says; every option that decides what "
               "counts applies")
            ->excludes("--export")
            ->excludes("--find")
            ->excludes(top)
            ->excludes("--stats")
            ->excludes("--compare")
            ->excludes("--columns");
    app.add_flag("-0,--null", nullEnds,
                 "With --tsv: end each line with a NUL byte instead of a line end (names may "
                 "hold line ends)")
        ->needs(tsvOption);
    app.add_option("--older-than", olderText,
                   "Count only files last modified before AGE ago: a number and d, w, m or y "
                   "(30d, 2w, 6m, 2y: days, weeks, calendar months, years), or a date "
                   "(YYYY-MM-DD, its start in local time); files without a time are not counted. "
                   "Times count from 1970 to 2106: a file dated outside counts as dated at the "
                   "nearer of the two, here, in --newer-than and in every table and column")
        ->type_name("AGE")
        ->check(ageCheck);
    app.add_option("--newer-than", newerText,
                   "Count only files last modified after AGE ago (as --older-than takes it)")
        ->type_name("AGE")
        ->check(ageCheck);
    bool noConfig = false;
    app.add_flag("--no-config", noConfig,
                 "Ignore the configuration file (" +
#ifdef _WIN32
                     std::string("%APPDATA%\\olvo\\olvo-scan.conf") +
#else
                     std::string("$XDG_CONFIG_HOME/olvo/olvo-scan.conf, else "
                                 "~/.config/olvo/olvo-scan.conf") +
#endif
                     "), whose lines (long options without dashes: \"bytes\", \"cluster = "
                     "4096\") are read before the command line, which wins");
    app.set_version_flag("--version", std::string("olvo-scan ") + OLVO_VERSION);

    try {
        std::vector<std::string> args = SplitEmptyValues(argc, argv);
        const auto options = std::find(args.begin(), args.end(), "--");
        // Help and the version need no defaults, and are given whatever the file holds.
        const auto given = [&](const char* option) {
            return std::find(args.begin(), options, option) != options;
        };
        if (!given("--no-config") && !given("--help") && !given("-h") && !given("--version"))
            if (const auto failed = ApplyConfig(app)) return *failed;
        std::reverse(args.begin(), args.end());  // the parser takes them last first
        app.parse(args);
    } catch (const CLI::CallForHelp&) {
        std::cout << olvo::WrapColumns(app.help(), HelpWidth(), kHelpColumn);
        return 0;
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // The mistake, a near miss named, and where the help is: not the whole help.
        const std::optional<std::string> unknown = UnknownOption(app, argc, argv);
        if (unknown) {
            std::cerr << "olvo-scan: unknown option '" << *unknown << "'";
            if (const std::string near = NearestOption(app, *unknown); !near.empty())
                std::cerr << "; did you mean " << near << "?";
            std::cerr << "\n";
        } else {
            std::cerr << "olvo-scan: " << e.what() << "\n";
        }
        std::cerr << "Try 'olvo-scan --help' for the options.\n";
        return kExitUsage;
    }

    // The kinds of files come from a module that loads Qt: only when asked for.
    std::function<olvo::FileKind(std::string_view)> classify;
    if (statsText == "types") {
#ifdef OLVO_FILE_KINDS
        std::string why;
        // Root with another user's data folder (sudo -E): the system's database alone.
        if (const std::string foreign = olvo::ForeignMimeFolder(); !foreign.empty()) {
            const passwd* root = ::getpwuid(0);
            const std::string own =
                std::string(root != nullptr && root->pw_dir != nullptr ? root->pw_dir : "/root") +
                "/.local/share";
            std::fprintf(stderr,
                         "olvo-scan: %s belongs to another user than root: not read (%s "
                         "instead)\n",
                         foreign.c_str(), own.c_str());
            ::setenv("XDG_DATA_HOME", own.c_str(), 1);
        }
        if (const std::string damaged = olvo::DamagedMimeCache(); !damaged.empty()) {
            // Never handed to the database, which would map it: no types, said so.
            std::fprintf(stderr,
                         "olvo-scan: the MIME database is not read, its cache is damaged: %s; "
                         "every file counts as unknown\n",
                         damaged.c_str());
            classify = [](std::string_view) {
                return olvo::FileKind{"application/octet-stream", "unknown", "Unknown"};
            };
        } else {
            classify = olvo::LoadKindClassifier(why);
        }
        if (!classify) {
            std::cerr << "olvo-scan: --stats types needs the system's MIME database, which "
                         "olvo-scan could not reach: "
                      << why << "\n";
            return kExitUsage;
        }
#else
        std::cerr << "olvo-scan: --stats types needs the system's MIME database, which this "
                     "build of olvo-scan does not read\n";
        return kExitUsage;
#endif
    }
    if (dir.empty() && imports.empty() && remotes.empty() && compareWith.empty()) {
        std::cerr << "olvo-scan: DIR is required\nTry 'olvo-scan --help' for the options.\n";
        return kExitUsage;
    }

    if (std::count(imports.begin(), imports.end(), "-") + (compareWith == "-" ? 1 : 0) +
            std::count(excludeFiles.begin(), excludeFiles.end(), "-") >
        1) {
        std::cerr << "olvo-scan: standard input (-) can be read once\n";
        return kExitUsage;
    }
    using namespace olvo;
    for (const std::string& file : excludeFiles) {
        std::string error;
        if (!ReadExcludeFile(file, excludes, error)) {
            ReportFileError(file, error);
            return kExitUsage;
        }
    }
#ifdef _WIN32
    // The Win32 listing tells neither the space a file occupies nor its links.
    if (linksOnce || diskUsage) {
        std::cerr << "olvo-scan: --links-once and --disk-usage are not available on Windows\n";
        return kExitUsage;
    }
    if (!remotes.empty()) {
        std::cerr << "olvo-scan: --remote is not available on Windows\n";
        return kExitUsage;
    }
#endif
    const unsigned jobs =
        jobsText.empty() ? kAutoJobs : static_cast<unsigned>(*ParseDecimal(jobsText));
    ScanSession session;
    session.UseDisk(jobs);
    if (std::string why; !session.SetExcludes(excludes, excludeCaches, why)) {
        std::fprintf(stderr, "olvo-scan: --exclude %s\n", why.c_str());  // checked above
        return kExitUsage;
    }
    session.SetExportCrossesMounts(crossMounts);
    if (!exportTo.empty()) return Export(session, ExpandFileName(dir), exportTo);

    // A file row is found, ranked or counted in a table only where it is made.
    if (findText || topCount != 0 || !statsText.empty()) files = true;
    // The host stays for the loading and the printing too: Ctrl-C there stops cleanly.
    CliHost host(session, files, IsTerminal(2));
    if (!compareWith.empty() && imports.size() + remotes.size() > 1) {
        std::cerr << "olvo-scan: --compare compares one tree: DIR or one --import\n";
        return kExitUsage;
    }
    // Returns the exit code when the dump could not be loaded.
    const auto load = [&](const std::string& file,
                          std::shared_ptr<ScanDump>& dump) -> std::optional<int> {
        dump = std::make_shared<ScanDump>();
        std::string error;
        if (dump->Load(file, error, &CliHost::Interrupted)) return std::nullopt;
        if (CliHost::Interrupted()) {
            std::fputs("Aborted by user !\n", stderr);
            return kExitAborted;
        }
        std::fprintf(stderr, "olvo-scan: %s\n", error.c_str());
        return 1;
    };
    // One dump is counted as it is read (a file, a pipe or standard input, opened once),
    // and never held whole; what needs the whole dump first (sizes on disk, links, a
    // comparison, several sources) loads it.
    const bool stream =
        imports.size() == 1 && remotes.empty() && compareWith.empty() && !diskUsage && !linksOnce;
    std::shared_ptr<DumpInput> streamInput;
    if (stream) {
        std::string error;
        streamInput = DumpInput::Open(imports.front(), error);
        if (!streamInput) {
            std::fprintf(stderr, "olvo-scan: %s\n", error.c_str());
            return 1;
        }
    }
    for (const std::string& file : imports) {
        if (stream) break;
        std::shared_ptr<ScanDump> dump;
        if (const auto failed = load(file, dump)) return *failed;
        session.AddDump(std::move(dump), file);
    }
#ifndef _WIN32
    for (const std::string& spec : remotes) {
        std::string error, scanner;
        const auto source = ParseRemote(spec, error);
        if (!source) {
            std::fprintf(stderr, "olvo-scan: %s\n", error.c_str());
            return kExitUsage;
        }
        auto dump = std::make_shared<ScanDump>();
        if (!LoadRemote(*source, *dump, scanner, error, &CliHost::Interrupted)) {
            if (CliHost::Interrupted()) {
                std::fputs("Aborted by user !\n", stderr);
                return kExitAborted;
            }
            std::fprintf(stderr, "olvo-scan: %s\n", error.c_str());
            return 1;
        }
        std::fprintf(stderr, "olvo-scan: %s: scanned by %s\n", spec.c_str(), scanner.c_str());
        session.AddDump(std::move(dump), source->host);
    }
#endif
    if (!compareWith.empty()) {
        // Without DIR: the directory the earlier scan was made of, as it is now.
        if (dir.empty() && imports.empty() && remotes.empty()) {
            // Opened once: a file's root is read and the file read again from its
            // start as the scan starts; what is not a file is loaded whole for its root.
            std::string error;
            auto input = DumpInput::Open(compareWith, error);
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
                    std::fputs("Aborted by user !\n", stderr);
                    return kExitAborted;
                }
            }
            if (!root) {
                std::fprintf(stderr, "olvo-scan: %s\n", error.c_str());
                return 1;
            }
            dir = *root;
        } else {
            session.CompareNextWith(compareWith);  // opened and read as the scan starts
        }
    }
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
    const auto cluster = static_cast<std::int32_t>(*ParseDecimal(clusterText));
    if (unitsText == "bytes") bytes = true;
    session.ShowHumanUnits(unitsText == "human");
    ScanSwitches switches{!noSubdirs, !bytes,    hidden,  hiddenDirs, cluster,
                          linksOnce,  diskUsage, dotDirs, crossMounts};
    {
        std::string why;  // checked as typed
        const std::int64_t now = NowSeconds();
        if (!olderText.empty())
            switches.modifiedBefore = ParseAgeBound(olderText, now, why).value_or(kNoTime);
        if (!newerText.empty())
            switches.modifiedAfter = ParseAgeBound(newerText, now, why).value_or(kNoTime);
    }
    if (switches.modifiedBefore != kNoTime && switches.modifiedAfter != kNoTime &&
        switches.modifiedAfter >= switches.modifiedBefore) {
        std::fprintf(stderr,
                     "olvo-scan: --newer-than %s and --older-than %s leave no time between "
                     "them: no file could count\nTry 'olvo-scan --help' for the options.\n",
                     newerText.c_str(), olderText.c_str());
        return kExitUsage;
    }
    if (const std::string note = session.DumpShortfall(switches); !note.empty())
        std::fprintf(stderr, "olvo-scan: %s\n", note.c_str());
    if (stream) {
        std::string error;
        if (!session.ScanDumpFile(*streamInput, streamBase, switches, mask, host, error) &&
            !session.AbortRequested()) {
            host.Done();
            std::fprintf(stderr, "olvo-scan: %s\n", error.c_str());
            return 1;
        }
    } else if (session.DumpCount() > 1)
        session.ScanEach(dir.empty() ? std::string_view(".") : std::string_view(dir), switches,
                         mask, host);
    else
        session.Scan(base, switches, mask, host);
    host.Done();
    const ResultTree& tree = session.Tree();
    if (!session.CompareError().empty()) {
        std::fprintf(stderr, "olvo-scan: %s\n", session.CompareError().c_str());
        return 1;
    }
    const Comparison& changes = session.Changes();
    RowOrder order;
    if (largestGrowth && changes.Active())
        order.Sort(tree, [&](NodeId id) { return changes.Growth(tree, id); });
    if (const auto sort = ParseSort(sortText)) SortByKey(order, tree, sort->first, sort->second);
    std::string why;
    const std::vector<RowColumn> columns =
        columnsText.empty() ? std::vector<RowColumn>{} : *ParseColumns(columnsText, why);
    const bool timesUsed =
        !olderText.empty() || !newerText.empty() || topByText != "largest" || statsText == "ages" ||
        sortText.ends_with("newest") ||
        std::find(columns.begin(), columns.end(), RowColumn::Newest) != columns.end();
    if (const std::uint64_t untimed = session.Untimed(); untimed != 0 && timesUsed)
        std::fprintf(stderr,
                     "olvo-scan: %llu %s no time of last modification (a dump without "
                     "\"mtime\"): dates are blank for %s, and no bound on age counts %s\n",
                     static_cast<unsigned long long>(untimed),
                     untimed == 1 ? "file has" : "files have", untimed == 1 ? "it" : "them",
                     untimed == 1 ? "it" : "them");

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
    const FileRank rank = topByText == "newest"   ? FileRank::Newest
                          : topByText == "oldest" ? FileRank::Oldest
                                                  : FileRank::Largest;
    const WriteResult written =
        tsv ? WriteTsv(tree, stdout, session.AbortRequested() ? nullptr : &CliHost::Interrupted,
                       terminal, &order, nullEnds ? '\0' : '\n', sources)
        : findText
            ? (session.AbortRequested() ? WriteResult::Stopped
                                        : WriteFound(tree, RowFinder(*findText), terminal, sources))
        : topCount != 0
            ? (session.AbortRequested() ? WriteResult::Stopped
                                        : WriteTop(tree, topCount, rank, terminal, sources))
        : !statsText.empty()
            ? (session.AbortRequested() ? WriteResult::Stopped
                                        : WriteStats(tree, statsText, classify))
            : WriteTree(tree, stdout, session.AbortRequested() ? nullptr : &CliHost::Interrupted,
                        terminal, &changes, &order, columns, sources);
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
        changes.Active() && before.TopLevelCount() > 0 &&
        (before.Flags(before.TopLevel(0)) & rowflag::Saturated))
        std::fprintf(stderr,
                     "olvo-scan: in the saved scan, a total exceeded %lld bytes, the largest "
                     "number that can be counted; it is compared as that number\n",
                     static_cast<long long>(kMaxTotal));
    if (session.AbortRequested() || written == WriteResult::Stopped) {
        std::fputs("Aborted by user !\n", stderr);
        return kExitAborted;
    }
    if (written == WriteResult::Failed) {
        std::perror("olvo-scan: writing the tree");
        return 1;
    }
    return tree.Errors().empty() ? 0 : 1;
}

int main(int argc, char** argv) {
    // Running out of memory anywhere is said as such, never an abort without a word.
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("olvo-scan: not enough memory for this scan\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "olvo-scan: %s\n", e.what());
    }
    return 1;
}
