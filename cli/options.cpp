/*
 * Turns the command line and the configuration file into CliOptions, or into the exit status that
 * ends the run. ReadOptions declares the options over a Typed, Parse applies the configuration
 * file and then the arguments to it, and Check tests the options together and moves the values
 * into CliOptions. Since both sources write the same fields, the later one, the command line,
 * wins. Several values are parsed twice by the same function, once as the option's validator and
 * once in Check, which relies on the first pass when it reads the result without a test. A new
 * option therefore needs its declaration, its field in Typed and its line in Check.
 */
#include "cli/options.h"

#ifndef _WIN32
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string_view>

#include "cli/config.h"
#include "cli/terminaltext.h"
#include "engine/ages.h"
#include "engine/excludes.h"
#include "engine/uncounted.h"
#include "platform/readaheadlister.h"

namespace olvo {
namespace {

// size & (size - 1) clears the lowest set bit, so it is 0 only for a power of two: 4096 & 4095 is
// 0, while 5000 & 4999 leaves 4992. Zero is let through on its own, as it means no clusters.
bool ValidClusterSize(long long size) {
    return size == 0 || (size >= 1024 && size <= 65536 && (size & (size - 1)) == 0);
}

// Numbers on the command line are decimal, always: "01024" is 1024, not octal.
std::optional<long long> ParseDecimal(std::string_view s) {
    // The whole text must be the number: "12K" stops at the K and is refused, as are an empty
    // text, a leading space or "+", and a value too large for long long. A minus sign is accepted,
    // so callers test the range themselves.
    long long v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// A validator of a decimal number in [lo, hi] that also passes test.
CLI::Validator Decimal(long long lo, long long hi, bool (*test)(long long), const char* rule) {
    // CLI11 takes an empty string from a validator as a pass and any other as the error to show.
    // The function keeps the pointers rule and test, not copies of what they point to, so rule
    // must outlive the parse; the callers pass string literals.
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
    // Begins at 1, so the program's name is not among the arguments; the parser is given only what
    // follows it.
    std::vector<std::string> args;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--") options = false;
        // "--mask=" becomes "--mask" and an empty argument after it. The length test leaves "--="
        // as it is, since no name would remain, and a lone "--" is itself passed on so that the
        // parser sees where the options end.
        if (options && a.size() > 3 && a.starts_with("--") && a.ends_with('=')) {
            args.emplace_back(a.substr(0, a.size() - 1));
            args.emplace_back();
        } else {
            args.emplace_back(a);
        }
    }
    return args;
}

// A file of options or patterns that cannot be used: "FILE:LINE: reason" or
// "FILE: reason", as the reader gave it.
void ReportFileError(const std::string& path, const std::string& error) {
    // A reason that begins with a digit is taken to begin with its line number and follows the
    // colon directly: "12: reason" gives "FILE:12: reason", while other text gets a space first.
    // error must not be empty, because its first character is read.
    std::fprintf(stderr, "olvo-scan: %s:%s\n", path.c_str(),
                 (error.front() >= '0' && error.front() <= '9' ? error : " " + error).c_str());
}

// The configuration file's lines, parsed as the command line parses its options, one at
// a time so that an error can name its line; the values they set stay, for the command
// line to override. The exit code when the file is not right.
std::optional<int> ApplyConfig(CLI::App& app) {
    const std::string path = ConfigPath();
    // No path means there is no file to read, which is not a mistake: the run goes on with the
    // defaults.
    if (path.empty()) return std::nullopt;
    std::vector<ConfigLine> lines;
    std::string error, note;
    if (!ReadConfig(path, lines, error, note)) {
        ReportFileError(path, error);
        return kExitUsage;
    }
    // A note, unlike an error, is only printed, and the lines are still applied.
    if (!note.empty()) std::fprintf(stderr, "olvo-scan: %s: %s\n", path.c_str(), note.c_str());
    // What names the input or the output of one run, or asks something else of it.
    static const std::vector<std::string> kNotHere = {
        "export", "import", "remote", "compare", "exclude-from", "help", "version", "no-config"};
    for (const ConfigLine& l : lines) {
        const auto fail = [&](const std::string& reason) {
            std::fprintf(stderr, "olvo-scan: %s:%zu: %s\n", path.c_str(), l.line, reason.c_str());
            return kExitUsage;
        };
        // Lines hold the long name without dashes, so a short name such as "b" is looked up as
        // "--b" and is unknown here.
        const CLI::Option* opt = app.get_option_no_throw("--" + l.name);
        if (opt == nullptr) return fail("unknown option '" + l.name + "'");
        if (std::find(kNotHere.begin(), kNotHere.end(), l.name) != kNotHere.end())
            return fail("'" + l.name + "' is for the command line, not for this file");
        // An option that takes no value at all has a maximum of 0. --devices may go without its
        // value on the command line, but its maximum is 1, so in the file it must have one.
        const bool flag = opt->get_items_expected_max() == 0;
        if (flag && l.value) return fail("'" + l.name + "' takes no value");
        if (!flag && !l.value) return fail("'" + l.name + "' needs a value: " + l.name + " = ...");
        // Taken last first, as the parser takes arguments.
        std::vector<std::string> one;
        if (l.value) one.push_back(*l.value);
        one.push_back("--" + l.name);
        try {
            // Each call is a parse of its own: CLI11 forgets the counts of the one before but
            // leaves the variables it set. What an option needs or excludes is thus judged within
            // one line, and later within the command line, never across the two.
            app.parse(one);
        } catch (const CLI::ParseError& e) {
            return fail(e.what());
        }
    }
    return std::nullopt;
}

// Used both as the formatter's column width and as the indent WrapColumns wraps to; the two must
// agree, or the wrapped lines of a description would not stand under its first.
constexpr std::size_t kHelpColumn = 26;  // where options' descriptions begin

// The help as a person reads it: an option's value by its name alone (what it needs
// or excludes is said in its description), the argument under "Arguments".
class HelpFormatter final : public CLI::Formatter {
public:
    HelpFormatter() { label("Positionals", "Arguments"); }
    std::string make_option_opts(const CLI::Option* opt) const override {
        // Flags have a type size of 0, and DIR has an empty type name; both are listed without a
        // value after them.
        if (opt->get_type_size() == 0 || opt->get_type_name().empty()) return {};
        return " " + opt->get_type_name();
    }
};

// The columns help is wrapped to: the terminal's, else 80.
std::size_t HelpWidth() {
#ifndef _WIN32
    winsize ws{};
    // A width under 40, which includes the 0 some terminals report, is not used: with descriptions
    // beginning at column 26, 40 leaves them only 14 columns.
    if (IsTerminal(1) && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 40)
        return ws.ws_col;
#endif
    return 80;
}

// The first argument that looks like a long option and names none ("--exlude",
// "--exlude=x"), before a lone "--".
std::optional<std::string> UnknownOption(const CLI::App& app, int argc, char** argv) {
    // Reads argv and not the split arguments, and only after a parse has failed: it finds a name
    // for the message and does not decide whether the arguments are right.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") break;
        if (!arg.starts_with("--") || arg.size() == 2) continue;
        // Cuts the value off, so that "--exlude=x" is looked up and reported as "--exlude";
        // without "=" the whole argument is the name.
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
        // The edit distance kept in one row. Before round i, row[j] is the distance from the first
        // i - 1 letters of a to the first j of b; the round turns it into that for i letters. From
        // "--exlude" to "--exclude" it is 1, for the added c.
        std::vector<std::size_t> row(b.size() + 1);
        for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
        for (std::size_t i = 1; i <= a.size(); ++i) {
            std::size_t diag = row[0];
            row[0] = i;
            for (std::size_t j = 1; j <= b.size(); ++j) {
                // The old row[j] is the diagonal neighbour of the next column, so it has to be
                // saved before it is overwritten.
                const std::size_t up = row[j];
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] != b[j - 1])});
                diag = up;
            }
        }
        return row[b.size()];
    };
    std::string best;
    // One more than the most edits allowed, as the comparison below is strict; for the same reason
    // the option declared first wins a tie.
    std::size_t bestDistance = 3;
    for (const CLI::Option* opt : app.get_options()) {
        for (const std::string& name : opt->get_lnames()) {
            const std::string candidate = "--" + name;
            const std::size_t d = distance(typed, candidate);
            // The 2 taken off are the dashes. "--exlude" has 6 letters, so 1 edit passes as 2 < 6;
            // with 3 letters, 2 edits fail as 4 < 3 is false. typed begins with "--", so the
            // unsigned subtraction cannot wrap.
            if (d < bestDistance && d * 2 < typed.size() - 2) {
                best = candidate;
                bestDistance = d;
            }
        }
    }
    return best;
}

// "files,newest": the columns, in the order named; nullopt, with why, when one is not a
// column or is named twice.
std::optional<std::vector<RowColumn>> ParseColumns(std::string_view text, std::string& why) {
    std::vector<RowColumn> out;
    while (true) {
        // Without a further comma the rest of the text is the last name. An empty name is not a
        // column, so "files,", ",files" and an empty text are all refused; Check calls this only
        // when the text is not empty.
        const std::size_t comma = text.find(',');
        const std::string_view name = text.substr(0, comma);
        RowColumn c;
        if (name == "files") {
            c = RowColumn::Files;
        } else if (name == "newest") {
            c = RowColumn::Newest;
        } else if (name == "exclusive") {
            c = RowColumn::Exclusive;
        } else if (name == "shared") {
            c = RowColumn::Shared;
        } else if (name == "frees") {
            c = RowColumn::Frees;
        } else if (name == "owner") {
            c = RowColumn::Owner;
        } else {
            why = "not a column: '" + std::string(name) +
                  "' (files, newest, owner, exclusive, shared, frees)";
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
std::optional<std::pair<RowKey, bool>> ParseSort(std::string_view text) {
    // Only one dash is taken off, so "--size" is not a key. An empty text gives nullopt too, which
    // Check uses for rows that keep their usual order.
    const bool reversed = text.starts_with('-');
    if (reversed) text.remove_prefix(1);
    if (text == "size") return std::pair{RowKey::Size, reversed};
    if (text == "name") return std::pair{RowKey::Name, reversed};
    if (text == "files") return std::pair{RowKey::Files, reversed};
    if (text == "newest") return std::pair{RowKey::Newest, reversed};
    if (text == "frees") return std::pair{RowKey::Frees, reversed};
    if (text == "exclusive") return std::pair{RowKey::Exclusive, reversed};
    if (text == "shared") return std::pair{RowKey::Shared, reversed};
    return std::nullopt;
}

// "4096", "64K", "1M", "2G", "1T" (powers of 1024): a number of bytes from 1.
std::optional<std::int64_t> ParseByteCount(std::string_view text) {
    // The suffix is a shift: K is 10 bits, so "64K" becomes 64 << 10 = 65536. Without a suffix the
    // shift is 0 and the number stands as it is.
    int shift = 0;
    if (!text.empty()) {
        switch (text.back()) {
            case 'K':
            case 'k':
                shift = 10;
                break;
            case 'M':
            case 'm':
                shift = 20;
                break;
            case 'G':
            case 'g':
                shift = 30;
                break;
            case 'T':
            case 't':
                shift = 40;
                break;
            default:
                break;
        }
        // The default case leaves the last character in place, so "12X" reaches ParseDecimal whole
        // and is refused there. A lone "K" leaves an empty text, refused as well.
        if (shift != 0) text.remove_suffix(1);
    }
    const auto v = ParseDecimal(text);
    // The limit is shifted down instead of the value up, so the test itself cannot overflow: with
    // T, 8388607 is the largest number taken and 8388608 is refused.
    if (!v || *v < 1 || *v > (INT64_MAX >> shift)) return std::nullopt;
    return *v << shift;
}

// The options as the parser fills them: values as typed, before they are checked
// together and given their meaning.
struct Typed {
    // An empty text means the option was not given, except for the fields that begin with a
    // default: mask, clusterText and topByText. Numbers that Check must tell from "not given" are
    // kept as text for that reason.
    std::string dir;
    std::string mask = "*.*";
    bool noSubdirs = false, bytes = false, files = false, hidden = false, hiddenDirs = false;
    bool linksOnce = false, diskUsage = false, dotDirs = false, crossMounts = false;
    bool tsv = false, nullEnds = false, noConfig = false, shared = false, everything = false;
    std::string clusterText = "0", jobsText, unitsText, devicesText;
    bool devices = false;
    // Owned by the CLI::App, which must still exist when Check reads it. Its count is needed
    // because "--devices" alone leaves devicesText empty, just as no --devices does.
    CLI::Option* devicesOption = nullptr;  // given, with or without "all"
    std::string exportTo, formatText;
    std::vector<std::string> imports;
    std::vector<std::string> remotes;
    std::string compareWith;
    bool largestGrowth = false;
    std::optional<std::string> findText;
    // Every --exclude and --exclude-from, the configuration file's first: they add up.
    std::vector<std::string> excludes, excludeFiles, ignored;
    bool excludeCaches = false;
    std::string columnsText, sortText, topByText = "largest", statsText, olderText, newerText;
    // 0 means no --top, which is unambiguous because the option takes only numbers from 1.
    std::size_t topCount = 0;
    // Optional, as 0 is a depth of its own and cannot stand for "not given".
    std::optional<std::size_t> maxDepth;
    bool duplicates = false, browse = false;
    std::string browseOrder, browseColumns, browseUnits;
    std::string minSizeText;
};

// The options, in the order the help lists them. Each group declares its own; an option
// that excludes or needs another names one declared before it.

// DIR, and what counts: the mask, the switches, the excludes, how sizes show, the jobs.
void DeclareScan(CLI::App& app, Typed& t) {
    // The parser does not require DIR, because a dump, a remote or an earlier scan can take its
    // place; Check decides that. The validator refuses an empty DIR, so there an empty t.dir can
    // only mean that none was given.
    app.add_option("DIR", t.dir,
                   "Base directory (with --import: a directory of the dump, by default its root; "
                   "with --compare alone: by default the directory the earlier scan was of)")
        ->check(CLI::Validator(
            [](std::string& s) { return s.empty() ? std::string("DIR is empty") : std::string(); },
            "", "non-empty"))
        ->type_name("");
    app.add_option("-m,--mask", t.mask, "File mask, used as typed (default *.*)")
        ->type_name("MASK");
    app.add_flag("--no-subdirs", t.noSubdirs, "Do not descend into subdirectories");
    // Kept so that --units can exclude it. Option objects and option names serve equally in
    // excludes and needs.
    auto* bytesFlag = app.add_flag("-b,--bytes", t.bytes, "Show bytes instead of kilobytes");
    app.add_option("--units", t.unitsText,
                   "How sizes show: kb (kilobytes, the default), bytes (as -b), or human (KiB, "
                   "MiB, GiB... with one decimal: 1.2 MiB) in the rows, --find, --top, --stats and "
                   "the changes of --compare")
        ->type_name("kb|bytes|human")
        ->check(CLI::IsMember({"kb", "bytes", "human"}).description(""))
        ->excludes(bytesFlag);
    // The validator covers the conversion in Check: whatever passes is a number no greater than
    // 65536, so it can be read without a test and fits 32 bits.
    app.add_option("-c,--cluster", t.clusterText,
                   "Charge each file whole clusters of SIZE bytes: 0 (none) or a power of "
                   "two from 1024 to 65536")
        ->type_name("SIZE")
        ->check(Decimal(0, 65536, ValidClusterSize,
                        "cluster size must be 0 or a power of two from 1024 to 65536"));
    app.add_flag("-f,--files", t.files, "List file names");
    app.add_flag("-H,--hidden", t.hidden, "Count hidden and system files");
    app.add_flag("-D,--hidden-dirs", t.hiddenDirs,
                 "Enter hidden and system directories. On Windows: directories marked hidden "
                 "or system. On Linux (and in dumps) a hidden directory is one whose name "
                 "starts with \".\", and those are never entered: there this changes nothing");
    app.add_flag("--dot-dirs", t.dotDirs,
                 "Enter directories whose name begins with \".\" (~/.cache, .git), under the "
                 "other switches' rules; on Linux their leading dot does not make them hidden. "
                 "On Windows a dot directory marked hidden or system still needs -D");
    app.add_flag("--everything", t.everything,
#ifdef _WIN32
                 "Count everything: -H, -D and --dot-dirs"
#else
                 "Count everything, as du does: -H, -D, --dot-dirs, --links-once and "
                 "--disk-usage"
#endif
    );
    app.add_flag("--cross-mounts", t.crossMounts,
                 "Enter the file systems mounted below DIR (not /proc, /sys, /dev or /run, "
                 "unless DIR is one of them), each once: a bind mount of a file system "
                 "already walked is not walked again. Without it, a mount point shows as a "
                 "directory of 0 bytes");
    // The bound list t.ignored is filled anew by each parse and is shared with --exclude-from, so
    // it is never read. each() appends to t.excludes instead, and there the patterns of the
    // configuration file and the command line add up. expected(1) without extra arguments takes
    // one value per --exclude; otherwise the list would swallow a DIR that follows it.
    app.add_option("--exclude", t.ignored,
                   "Leave out entries that PATTERN names (repeatable): a shell pattern (*, ?, "
                   "[...]) matched against each name, or, when it holds a /, against the path "
                   "below DIR (there * stops at /); a trailing / names directories only. Left "
                   "out means not counted, entered or shown; an export writes each with "
                   "\"excluded\":\"pattern\"")
        ->type_name("PATTERN")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(CLI::Validator([](std::string& s) { return ExcludePattern::Problem(s); }, "",
                               "pattern"))
        ->each([&t](const std::string& s) { t.excludes.push_back(s); });
    // Only the names are gathered here. Check reads the files, once it has made sure that standard
    // input is asked for just once.
    app.add_option("--exclude-from", t.ignored,
                   "Leave out what the patterns in FILE name: one a line, as --exclude takes "
                   "it; blank lines and lines that begin with # are passed by")
        ->type_name("FILE")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->each([&t](const std::string& s) { t.excludeFiles.push_back(s); });
    app.add_flag("--exclude-caches", t.excludeCaches,
                 "Leave out directories that hold a CACHEDIR.TAG beginning with the cache "
                 "signature (on the disk; a dump says nothing of the tags)");
    app.add_flag("--links-once", t.linksOnce,
                 "Count a file with several hard links once, at the first path the walk meets");
    app.add_flag("--disk-usage", t.diskUsage,
                 "Count the space files occupy on disk (blocks of 512 bytes), as du does, "
                 "instead of their length; --cluster does not apply then");
    app.add_flag("--shared", t.shared,
                 "Read where each file's bytes lie (FIEMAP) and show beside each row what its "
                 "files hold alone (exclusive), what they share with other files or snapshots "
                 "(shared: reflinks, snapshots, deduplication; each byte once), and what "
                 "deleting it frees (frees: exclusive, and the shared bytes all of whose "
                 "references the scan met lie below it; exact when the scan covers every file "
                 "that shares them, an upper bound otherwise, but exact as root on btrfs, which "
                 "tells of references outside the scan). A file with hard links outside "
                 "the row frees nothing. Where the file system shares nothing (ext4, tmpfs) the "
                 "three equal the row's size. The columns: --columns exclusive,shared,frees");
    // Left as text, so that an empty one can become kAutoJobs in Check; the lowest number
    // accepted, 1, means no threads ahead of the walk.
    app.add_option("-j,--jobs", t.jobsText,
                   "Threads that list directories ahead of the walk: 1 for none (the plain "
                   "sequential walk); by default 4 to 8 as the processors allow, and up to 16 "
                   "while the disk is slow")
        ->type_name("N")
        ->check(Decimal(1, 256, nullptr, "jobs must be from 1 to 256"));
}

// Where the tree comes from and where a dump of it goes.
void DeclareSources(CLI::App& app, Typed& t) {
    // Comes first because the options after it name "--export" as text: CLI11 looks such a name up
    // at once and throws when it is not declared. For the same reason DeclareSources has to run
    // before DeclareOutputs.
    app.add_option("--export", t.exportTo,
                   "Write the tree under DIR, as it is on disk, to FILE as a dump that ncdu and "
                   "gdu read (- for standard output; a name ending in .gz is compressed); no "
                   "rows are printed. A name ending in .ncdu, or --format ncdu-binary, writes "
                   "ncdu's binary dump instead (ncdu 2.6 and later read it; so does --import)")
        ->type_name("FILE");
    app.add_option("--format", t.formatText,
                   "With --export: json (ncdu's JSON dump, the default) or ncdu-binary (ncdu's "
                   "binary dump, zstd blocks with an index)")
        ->type_name("json|ncdu-binary")
        ->check(CLI::IsMember({"json", "ncdu-binary"}).description(""))
        ->needs("--export");
    // One value for each --import, so that a DIR after it is not taken for a second dump, while
    // the policy keeps all the values when the option is repeated. --remote is set up the same
    // way.
    app.add_option("--import", t.imports,
                   "Scan the dump FILE (written by olvo-scan --export, ncdu -o or gdu -o; - for "
                   "standard input) instead of the disk; every option applies. Given more than "
                   "once, each dump is its own top-level row, the first on top, and DIR (if "
                   "any) is taken in each")
        ->type_name("FILE")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->excludes("--export");
    app.add_option("--remote", t.remotes,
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
    // CLI11 records an exclusion on both options, so it is written once, on the later one, and
    // holds whichever comes first on the command line.
    app.add_option("--compare", t.compareWith,
                   "Compare the scan with the dump FILE of an earlier scan of the same tree "
                   "(olvo-scan --export, ncdu -o or gdu -o), counted with the same options: "
                   "each row is followed by its change since then (+1 234, -56, 0), new rows "
                   "say \"new\", and what is no longer there keeps a row that says \"gone\"")
        ->type_name("FILE")
        ->excludes("--export");
}

// What is printed instead of the rows, and how the rows are ordered and followed.
void DeclareOutputs(CLI::App& app, Typed& t) {
    app.add_option("--find", t.findText,
                   "Print only the rows whose name matches PATTERN, each as its number and its "
                   "full path: a file mask when it holds * or ? (as -m), else a part of the name; "
                   "the case of letters does not matter. Files are listed (as -f) so that they "
                   "are found too")
        ->type_name("PATTERN")
        ->excludes("--export");
    // needs() returns the option, which is kept so that --sort can exclude it: both set the order
    // of the rows.
    auto* growth = app.add_flag("--largest-growth", t.largestGrowth,
                                "With --compare: each directory's rows by their change, largest "
                                "growth first")
                       ->needs("--compare");
    // The validator only tests the list and drops the result; Check parses the text again to fill
    // the options. A column added to ParseColumns is thus accepted in both places at once.
    app.add_option("--columns", t.columnsText,
                   "Append columns to each row, in the order named: files (the files counted "
                   "at and below it), newest (the date its newest file was last modified, "
                   "YYYY-MM-DD, local time; a file row: its own), owner (the user who owns its "
                   "files, or \"several\"), and with --shared exclusive, shared and frees (as "
                   "--shared tells them); blank where a dump has no times, owners or extents")
        ->type_name("files,newest,...")
        ->check(CLI::Validator(
            [](std::string& s) {
                std::string why;
                return ParseColumns(s, why) ? std::string() : why;
            },
            "", "columns"));
    app.add_option("--sort", t.sortText,
                   "Order each directory's rows by KEY: size (largest first), name (A to Z), "
                   "files (most first), newest (newest first), or with --shared frees, "
                   "exclusive or shared (most first); -KEY reverses it. A summary row "
                   "stays last")
        ->type_name("KEY")
        ->check(CLI::Validator(
            [](std::string& s) {
                return ParseSort(s) ? std::string()
                                    : "not a sort key: " + s +
                                          " (size, name, files, newest, frees, exclusive, "
                                          "shared, or one of them after -)";
            },
            "", "key"))
        ->excludes(growth);
    // The range matters beyond the message: it keeps 0 out, which Check reads as no --top. The
    // pointer serves the options below that need or exclude --top.
    auto* top = app.add_option("--top", t.topCount,
                               "Print only the N largest files below DIR (counted as the rows "
                               "count them), each as its size and its path")
                    ->type_name("N")
                    ->check(Decimal(1, 10000000, nullptr, "N must be from 1 to 10 000 000"))
                    ->excludes("--export")
                    ->excludes("--find");
    app.add_option("--top-by", t.topByText,
                   "With --top: the newest or oldest files instead (by their last "
                   "modification), each as its date, size and path; or those whose deletion "
                   "frees the most (as --shared counts it), each as what it frees and its path")
        ->type_name("newest|oldest|frees")
        ->check(CLI::IsMember({"largest", "newest", "oldest", "frees"}).description(""))
        ->needs(top);
    app.add_option("--stats", t.statsText,
                   "Print a table of the files below DIR instead of the rows: types (space and "
                   "files by type, from the system's MIME database by name, with its category), "
                   "sizes (how many and how much in each power of two, with the quartiles) or "
                   "ages (by year of last modification, by month for this year and the last) "
                   "or owners (space and files by user, then by group)")
        ->type_name("types|sizes|ages|owners")
        ->check(CLI::IsMember({"types", "sizes", "ages", "owners"}).description(""))
        ->excludes("--export")
        ->excludes("--find")
        ->excludes(top);
    // --tsv is not among the exclusions, since the two together ask for the groups in the form for
    // scripts; Check turns the pair into copiesForScripts.
    auto* duplicates =
        app.add_flag("--duplicates", t.duplicates,
                     "Print the files below DIR that hold the same bytes as another instead of "
                     "the rows (of the files the rows count): each group with its size, its "
                     "copies and what deleting all but one frees, largest first, then each "
                     "path; then how much could be freed. Paths of one file (hard links) are "
                     "one copy; copies that already share their data (reflinks) free "
                     "nothing. A file that cannot be read, or that changes while it is read, "
                     "is said and left out. With --tsv for scripts: each group a line of its "
                     "size, copies and bytes freed in bytes, then a line a path of its copy's "
                     "number, links, \"shares\" or \"-\" and the path, then an empty line")
            ->excludes("--export")
            ->excludes("--find")
            ->excludes(top)
            ->excludes("--stats")
            ->excludes("--compare")
            ->excludes("--columns")
            ->excludes("--sort");
    // Not excluded with --tsv, as the tree and the lines for scripts both take the depth limit.
    app.add_option("--max-depth", t.maxDepth,
                   "Print the rows only down to N levels below DIR (0: DIR's own row alone), as "
                   "du -d does; every total still counts all that is below it. With --tsv too")
        ->type_name("N")
        ->check(Decimal(0, 1000000000, nullptr, "N must be from 0 to 1 000 000 000"))
        ->excludes("--export")
        ->excludes("--find")
        ->excludes(top)
        ->excludes("--stats")
        ->excludes(duplicates);
    app.add_flag("-i,--browse", t.browse,
                 "After the scan, browse the tree in the terminal instead of printing the "
                 "rows: one directory at a time, largest first, sizes in KiB, MiB, GiB; the "
                 "arrows and Enter move, / finds, Space marks, d moves to the Trash (asked "
                 "first), r rescans, ? lists every key, q quits. During the scan q (or "
                 "Ctrl-C) stops it, and what was counted is browsed. Standard input and "
                 "output must be a terminal")
        ->excludes("--export")
        ->excludes("--find")
        ->excludes(top)
        ->excludes("--stats")
        ->excludes(duplicates);
    // What the browser starts with; S in the browser saves them in the configuration
    // file, where they change nothing else.
    app.add_option("--browse-order", t.browseOrder,
                   "The browser's order at first: size, name, files or newest (-KEY reversed)")
        ->type_name("KEY")
        ->check(CLI::IsMember(
                    {"size", "name", "files", "newest", "-size", "-name", "-files", "-newest"})
                    .description(""));
    // The text is tested here but handed on as typed, so what the names mean is left to its
    // reader.
    app.add_option("--browse-columns", t.browseColumns,
                   "The browser's columns at first: none, or files, newest, change and "
                   "shared, parted by commas")
        ->type_name("LIST")
        ->check(CLI::Validator(
            [](std::string& s) -> std::string {
                // "none" counts only as the whole text. In a list such as "none,files" it reaches
                // the loop below and is refused as not a column.
                if (s == "none") return {};
                std::string_view rest = s;
                while (true) {
                    const std::size_t comma = rest.find(',');
                    const std::string_view c = rest.substr(0, comma);
                    if (c != "files" && c != "newest" && c != "change" && c != "shared")
                        return "not a column of the browser: '" + std::string(c) +
                               "' (files, newest, change, shared)";
                    if (comma == std::string_view::npos) return {};
                    rest.remove_prefix(comma + 1);
                }
            },
            "", "columns"));
    app.add_option("--browse-units", t.browseUnits,
                   "The browser's units at first: human (KiB, MiB...), bytes or kb")
        ->type_name("UNITS")
        ->check(CLI::IsMember({"human", "bytes", "kb"}).description(""));
    app.add_option("--min-size", t.minSizeText,
                   "With --duplicates: look only at files of at least SIZE bytes (a number, "
                   "or with K, M, G or T: 1024 bytes, 1024 K...; default 1: empty files are "
                   "never copies)")
        ->type_name("SIZE")
        ->check(CLI::Validator(
            [](std::string& s) {
                return ParseByteCount(s) ? std::string() : "not a size of at least 1 byte: " + s;
            },
            "", "size"))
        ->needs(duplicates);
    // --duplicates, --max-depth and --sort are left out of the exclusions, as each has a meaning
    // together with --tsv. The option is kept because --null needs it.
    auto* tsvOption =
        app.add_flag(
               "--tsv", t.tsv,
               "Print the rows for scripts instead: one line a row, as the tree orders them, of "
               "five fields parted by tabs: the size in bytes, the files counted at and below it, "
               "the newest time among them (seconds since 1970, empty when not known), the depth "
               "(0 for DIR) and the full path (a summary row: its directory's, then /<N files>). "
               "Sizes are in bytes whatever -b or --units says; every option that decides what "
               "counts applies")
            ->excludes("--export")
            ->excludes("--browse")
            ->excludes("--find")
            ->excludes(top)
            ->excludes("--stats")
            ->excludes("--compare")
            ->excludes("--columns");
    app.add_flag("-0,--null", t.nullEnds,
                 "With --tsv: end each line with a NUL byte instead of a line end (names may "
                 "hold line ends)")
        ->needs(tsvOption);
}

// The age bounds, the configuration file and the version.
void DeclareAgesAndFiles(CLI::App& app, Typed& t) {
    // One validator for both age options. It reads the clock by itself, and the bound it finds is
    // dropped; Check works both bounds out again from a single moment.
    const auto ageCheck = CLI::Validator(
        [](std::string& s) {
            std::string why;
            return ParseAgeBound(s, NowSeconds(), why) ? std::string() : why;
        },
        "", "age");
    // expected(0, 1) makes the value optional, which is why the empty string is among those
    // accepted. --remote and DIR are not excluded here; Check refuses them with a message of its
    // own.
    t.devicesOption =
        app.add_option("--devices", t.devicesText,
                       "Print the mounted file systems instead of a scan: each one's size, what is "
                       "used and what is free (for users other than root, as df's Avail), in the "
                       "rows' units, its type and mount point; a file system that does not answer "
                       "within two seconds says so. Kernel file systems (proc, sysfs, cgroup...), "
                       "those of size 0 and a device's second mount point are left out; --devices "
                       "all lists every mount. With --tsv: size, used and free in bytes, the type "
                       "and the mount point, parted by tabs")
            ->expected(0, 1)
            ->type_name("[all]")
            ->check(CLI::IsMember({"", "all"}).description(""))
            ->excludes("--export")
            ->excludes("--import")
            ->excludes("--compare")
            ->excludes("--stats");
    app.add_option("--older-than", t.olderText,
                   "Count only files last modified before AGE ago: a number and d, w, m or y "
                   "(30d, 2w, 6m, 2y: days, weeks, calendar months, years), or a date "
                   "(YYYY-MM-DD, its start in local time); files without a time are not counted. "
                   "Times count from 1970 to 2106: a file dated outside counts as dated at the "
                   "nearer of the two, here, in --newer-than and in every table and column")
        ->type_name("AGE")
        ->check(ageCheck);
    app.add_option("--newer-than", t.newerText,
                   "Count only files last modified after AGE ago (as --older-than takes it)")
        ->type_name("AGE")
        ->check(ageCheck);
    // Parse looks for this flag among the arguments itself, because the configuration file is
    // applied before they are parsed. The bound value is only passed on in CliOptions.
    app.add_flag("--no-config", t.noConfig,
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
}

// Parses argv over the configuration file's values. nullopt when the run goes on.
std::optional<int> Parse(CLI::App& app, int argc, char** argv) {
    try {
        std::vector<std::string> args = SplitEmptyValues(argc, argv);
        // Arguments from a lone "--" on are not options, so a directory named "--help" after it
        // does not count as a request for help.
        const auto options = std::find(args.begin(), args.end(), "--");
        // Help and the version need no defaults, and are given whatever the file holds.
        const auto given = [&](const char* option) {
            return std::find(args.begin(), options, option) != options;
        };
        if (!given("--no-config") && !given("--help") && !given("-h") && !given("--version"))
            if (const auto failed = ApplyConfig(app)) return *failed;
        // Both the search for "--" and given() read the arguments in their typed order, so the
        // reversal comes after them.
        std::reverse(args.begin(), args.end());  // the parser takes them last first
        app.parse(args);
    } catch (const CLI::CallForHelp&) {
        // Help and version are exceptions derived from ParseError, so their handlers must stand
        // before the general one, or asking for help would be told as a mistake.
        std::cout << WrapColumns(app.help(), HelpWidth(), kHelpColumn);
        return 0;
    } catch (const CLI::CallForVersion& e) {
        // Prints the version text and gives the status that goes with it.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // The mistake, a near miss named, and where the help is: not the whole help.
        const std::optional<std::string> unknown = UnknownOption(app, argc, argv);
        // When an unknown option is found it is named instead of the parser's own message, which
        // may speak of something that only follows from it. NearestOption adds a suggestion when
        // one is close enough.
        if (unknown) {
            std::cerr << "olvo-scan: unknown option '" << *unknown << "'";
            if (const std::string nearest = NearestOption(app, *unknown); !nearest.empty())
                std::cerr << "; did you mean " << nearest << "?";
            std::cerr << "\n";
        } else {
            std::cerr << "olvo-scan: " << e.what() << "\n";
        }
        std::cerr << "Try 'olvo-scan --help' for the options.\n";
        return kExitUsage;
    }
    return std::nullopt;
}

// What no single option's check can see: options together, the files of patterns.
// Fills options from t; nullopt when the run goes on.
std::optional<int> Check(Typed& t, CliOptions& o) {
    // Asks the option and not its text, which is empty both when --devices stands alone and when
    // it is absent.
    t.devices = t.devicesOption != nullptr && t.devicesOption->count() > 0;
    if (t.devices) {
        // "--devices all" may be read as the option and DIR: no DIR is taken here.
        if (t.dir == "all" && t.devicesText.empty()) {
            // Moves the word to where it belongs, so that the test for DIR just below does not
            // refuse "--devices all".
            t.devicesText = "all";
            t.dir.clear();
        }
        // The file systems, not a tree: nothing else to read.
#ifdef _WIN32
        std::cerr << "olvo-scan: --devices is not available on Windows\n";
        return kExitUsage;
#endif
        // The parser has already refused --import and --compare beside --devices, so only these
        // two are left to test.
        if (!t.dir.empty() || !t.remotes.empty()) {
            std::cerr << "olvo-scan: --devices lists the mounted file systems: it takes no DIR "
                         "and no --remote\n";
            return kExitUsage;
        }
    } else if (t.dir.empty() && t.imports.empty() && t.remotes.empty() && t.compareWith.empty()) {
        // Any one of --import, --remote and --compare makes DIR optional, so this is reached only
        // when all of them are absent too.
        std::cerr << "olvo-scan: DIR is required\nTry 'olvo-scan --help' for the options.\n";
        return kExitUsage;
    }
    // Adds up the uses of "-" among the dumps, the earlier scan and the pattern files: "--import -
    // --compare -" makes 2 and is refused. The test has to come before any of them is read.
    if (std::count(t.imports.begin(), t.imports.end(), "-") + (t.compareWith == "-" ? 1 : 0) +
            std::count(t.excludeFiles.begin(), t.excludeFiles.end(), "-") >
        1) {
        std::cerr << "olvo-scan: standard input (-) can be read once\n";
        return kExitUsage;
    }
    // The patterns join the list that --exclude has filled, and the first file that cannot be used
    // ends the run.
    for (const std::string& file : t.excludeFiles) {
        std::string error;
        if (!ReadExcludeFile(file, t.excludes, error)) {
            ReportFileError(file, error);
            return kExitUsage;
        }
    }
#ifdef _WIN32
    // The Win32 listing tells neither the space a file occupies nor its links.
    if (t.linksOnce || t.diskUsage) {
        std::cerr << "olvo-scan: --links-once and --disk-usage are not available on Windows\n";
        return kExitUsage;
    }
    if (!t.remotes.empty()) {
        std::cerr << "olvo-scan: --remote is not available on Windows\n";
        return kExitUsage;
    }
    if (t.shared) {
        std::cerr << "olvo-scan: --shared is not available on Windows\n";
        return kExitUsage;
    }
    if (t.duplicates) {
        std::cerr << "olvo-scan: --duplicates is not available on Windows\n";
        return kExitUsage;
    }
    if (t.browse) {
        std::cerr << "olvo-scan: --browse is not available on Windows\n";
        return kExitUsage;
    }
#endif
#ifndef OLVO_HAVE_ZSTD
    if (t.formatText == "ncdu-binary" || (t.formatText.empty() && t.exportTo.ends_with(".ncdu"))) {
        std::cerr << "olvo-scan: this build writes no binary dumps (no zstd): --format json\n";
        return kExitUsage;
    }
#endif
    // A binary dump is asked for by --format or, without a format, by a name ending in .ncdu;
    // "--format json --export x.ncdu" is therefore JSON. The same condition sets o.exportBinary
    // below, and the two must change together.
    if ((t.formatText == "ncdu-binary" ||
         (t.formatText.empty() && t.exportTo.ends_with(".ncdu"))) &&
        (t.shared || t.exportTo.ends_with(".gz"))) {
        std::cerr << "olvo-scan: a binary dump is compressed already, and keeps no extents: "
                     "no .gz, no --shared (a JSON dump keeps them)\n";
        return kExitUsage;
    }
    if (t.duplicates && (!t.imports.empty() || !t.remotes.empty())) {
        std::cerr << "olvo-scan: --duplicates compares the files' bytes, and a dump holds "
                     "none: scan DIR on this machine\n";
        return kExitUsage;
    }
    // The earlier scan is of one tree, so two sources of any kind, even one --import and one
    // --remote, are refused.
    if (t.exportTo.empty() && !t.compareWith.empty() && t.imports.size() + t.remotes.size() > 1) {
        std::cerr << "olvo-scan: --compare compares one tree: DIR or one --import\n";
        return kExitUsage;
    }
    // A reference into the result, so the switches are written there at once. When a later check
    // fails they stay partly filled, and the caller has to go by the returned status.
    ScanSwitches& s = o.switches;
    s.recurse = !t.noSubdirs;
    // "human" leaves this true and is told by o.humanUnits alone, so code that names a unit has to
    // ask for human first.
    s.displayKb = !t.bytes && t.unitsText != "bytes";
    s.hiddenFiles = t.hidden;
    s.hiddenDirs = t.hiddenDirs;
    s.clusterSize = static_cast<std::int32_t>(*ParseDecimal(t.clusterText));
    s.linksOnce = t.linksOnce;
    s.diskUsage = t.diskUsage;
    s.dotDirs = t.dotDirs;
    s.crossMounts = t.crossMounts;
    // Comes after the single switches are copied, so that one left off cannot undo what this turns
    // on.
    if (t.everything) CountEverything(s);
    {
        std::string why;  // checked as typed
        // One moment for both bounds, so that they are measured from the same point and can be
        // compared with each other.
        const std::int64_t now = NowSeconds();
        if (!t.olderText.empty())
            s.modifiedBefore = ParseAgeBound(t.olderText, now, why).value_or(kNoTime);
        if (!t.newerText.empty())
            s.modifiedAfter = ParseAgeBound(t.newerText, now, why).value_or(kNoTime);
    }
    // With --newer-than 1w and --older-than 2w, a file would have to be dated after 7 days ago and
    // before 14 days ago, which none can be. Equal bounds leave nothing between them either. The
    // test is made only when both are set, as kNoTime is not a time to compare.
    if (s.modifiedBefore != kNoTime && s.modifiedAfter != kNoTime &&
        s.modifiedAfter >= s.modifiedBefore) {
        std::fprintf(stderr,
                     "olvo-scan: --newer-than %s and --older-than %s leave no time between "
                     "them: no file could count\nTry 'olvo-scan --help' for the options.\n",
                     t.newerText.c_str(), t.olderText.c_str());
        return kExitUsage;
    }

    // From here on the texts are moved out of t. What is still needed after its move must be read
    // from o, as the choice of the mode below does with o.exportTo and o.stats.
    o.dir = std::move(t.dir);
    o.imports = std::move(t.imports);
    o.remotes = std::move(t.remotes);
    o.compareWith = std::move(t.compareWith);
    // Has to stand before the next statement, which moves t.exportTo away and with it the ending
    // this looks at.
    o.exportBinary =
        t.formatText == "ncdu-binary" || (t.formatText.empty() && t.exportTo.ends_with(".ncdu"));
    o.exportTo = std::move(t.exportTo);
    o.mask = std::move(t.mask);
    o.excludes = std::move(t.excludes);
    o.excludeCaches = t.excludeCaches;
    o.olderText = std::move(t.olderText);
    o.newerText = std::move(t.newerText);
    o.jobs = t.jobsText.empty() ? kAutoJobs : static_cast<unsigned>(*ParseDecimal(t.jobsText));
    o.humanUnits = t.unitsText == "human";
    std::string why;
    // The option's validator has accepted the same text, so the result is read without a test and
    // why stays unused.
    if (!t.columnsText.empty()) o.columns = *ParseColumns(t.columnsText, why);
    // The sharing's columns read the extents; --shared alone shows all three.
    const auto sharing = [](RowColumn c) {
        return c == RowColumn::Exclusive || c == RowColumn::Shared || c == RowColumn::Frees;
    };
    // Only when no columns were named: a list given with --columns is kept as it is, even if it
    // holds none of the three.
    if (t.shared && t.columnsText.empty())
        o.columns = {RowColumn::Exclusive, RowColumn::Shared, RowColumn::Frees};
    // Extents are read when anything needs them: --shared, one of their columns, a sort key or the
    // ranking by what is freed. The endings also catch reversed keys such as "-frees", and no
    // other valid key ends in these words.
    s.sharedSpace = t.shared || std::any_of(o.columns.begin(), o.columns.end(), sharing) ||
                    t.sortText.ends_with("frees") || t.sortText.ends_with("exclusive") ||
                    t.sortText.ends_with("shared") || t.topByText == "frees";
    // nullopt when no --sort was given; a wrong key cannot reach this point.
    o.sort = ParseSort(t.sortText);
    o.largestGrowth = t.largestGrowth;
    o.nullEnds = t.nullEnds;
    o.copiesForScripts = t.duplicates && t.tsv;
    o.browseOrder = std::move(t.browseOrder);
    o.browseColumns = std::move(t.browseColumns);
    o.browseUnits = std::move(t.browseUnits);
    o.noConfig = t.noConfig;
    o.findText = t.findText.value_or(std::string());
    o.topCount = t.topCount;
    o.maxDepth = t.maxDepth;
    o.topBy = t.topByText == "newest"   ? FileRank::Newest
              : t.topByText == "oldest" ? FileRank::Oldest
              : t.topByText == "frees"  ? FileRank::Frees
                                        : FileRank::Largest;
    o.stats = std::move(t.statsText);
    // Without --min-size the default that CliOptions itself holds stays in force.
    if (!t.minSizeText.empty()) o.minSize = *ParseByteCount(t.minSizeText);
    o.devicesAll = t.devicesText == "all";
    o.tsv = t.tsv;
    // The first match wins, which matters for options that may be given together: --devices with
    // --tsv lists devices, and --duplicates with --tsv prints copies, so both stand before the
    // test of t.tsv.
    o.mode = t.devices             ? CliMode::Devices
             : !o.exportTo.empty() ? CliMode::Export
             : t.duplicates        ? CliMode::Copies
             : t.browse            ? CliMode::Browse
             : t.tsv               ? CliMode::Tsv
             : t.findText          ? CliMode::Find
             : o.topCount != 0     ? CliMode::Top
             : !o.stats.empty()    ? CliMode::Stats
                                   : CliMode::Rows;
    // A file row is found, ranked or counted in a table only where it is made.
    o.fileNames = t.files || o.mode == CliMode::Find || o.mode == CliMode::Top ||
                  o.mode == CliMode::Stats || o.mode == CliMode::Copies ||
                  o.mode == CliMode::Browse;
    return std::nullopt;
}

}  // namespace

bool CliOptions::UsesTimes() const {
    // Each part names one way in which times enter the output: an age bound, a ranking, the table
    // of ages, the sort key or the column. An absent sort is tested before its key is read. An
    // option that comes to depend on times has to be added here.
    return !olderText.empty() || !newerText.empty() || topBy != FileRank::Largest ||
           stats == "ages" || (sort && sort->first == RowKey::Newest) ||
           std::find(columns.begin(), columns.end(), RowColumn::Newest) != columns.end();
}

// True when the table of owners or the owner column was asked for, the places where the user of a
// file is shown.
bool CliOptions::UsesOwners() const {
    return stats == "owners" ||
           std::find(columns.begin(), columns.end(), RowColumn::Owner) != columns.end();
}

// Returns the exit status when the run ends here, be it after help, the version or a mistake, and
// nullopt when options is filled and the run goes on. After a mistake options may be partly filled
// and is not to be used.
std::optional<int> ReadOptions(int argc, char** argv, CliOptions& options) {
    CLI::App app{
        "Shows where the space under a directory goes, as a tree of directories "
        "with their totals.",
        "olvo-scan"};
    auto formatter = std::make_shared<HelpFormatter>();
    formatter->column_width(kHelpColumn);
    app.formatter(formatter);
    // The declared options write into this object and their callbacks hold a reference to it, so
    // it must stay in place until the parse is over.
    Typed typed;
    DeclareScan(app, typed);
    DeclareSources(app, typed);
    DeclareOutputs(app, typed);
    DeclareAgesAndFiles(app, typed);
    // Check runs only after a parse that went well, since it counts on each option's own validator
    // having passed.
    if (const auto done = Parse(app, argc, argv)) return done;
    return Check(typed, options);
}

}  // namespace olvo
