#pragma once
// CliOptions: what one run of olvo-scan was asked for, read once from the configuration
// file and the command line (which wins) and checked whole before anything runs: each
// value, each combination of options, an age range that leaves no time. The modes
// (cli/modes.h) take it as it is; none of them parses or checks an option again.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/treewriter.h"
#include "engine/filestats.h"
#include "engine/roworder.h"
#include "engine/scanoptions.h"

namespace olvo {

inline constexpr int kExitUsage = 2;
inline constexpr int kExitAborted = 130;

// What a run prints or writes; each is one function in cli/modes.h.
enum class CliMode { Rows, Tsv, Find, Top, Stats, Export, Copies, Browse, Devices };

struct CliOptions {
    CliMode mode = CliMode::Rows;

    // What is scanned: DIR (empty: the dump's root, or the earlier scan's), the dumps,
    // the hosts, and the earlier scan compared with.
    std::string dir;
    std::vector<std::string> imports;
    std::vector<std::string> remotes;
    std::string compareWith;
    std::string exportTo;  // CliMode::Export

    // What counts: the switches (age bounds among them), the mask, what is left out.
    ScanSwitches switches;
    bool fileNames = false;  // rows for files too: -f, and whatever looks at files
    std::string mask = "*.*";
    std::vector<std::string> excludes;  // the patterns of --exclude and --exclude-from
    bool excludeCaches = false;
    std::string olderText, newerText;  // the age bounds as typed, for messages
    unsigned jobs = 0;                 // kAutoJobs

    // How the rows show.
    bool humanUnits = false;
    std::vector<RowColumn> columns;
    std::optional<std::pair<RowKey, bool>> sort;  // the key, and whether reversed
    bool largestGrowth = false;
    bool nullEnds = false;  // --tsv -0

    // What the queries ask.
    std::string findText;  // CliMode::Find
    std::size_t topCount = 0;
    // The rows printed: down to this many levels below DIR (none: all).
    std::optional<std::size_t> maxDepth;
    FileRank topBy = FileRank::Largest;
    std::string stats;              // CliMode::Stats: "types", "sizes" or "ages"
    std::int64_t minSize = 1;       // CliMode::Copies: the least size of a file looked at
    bool copiesForScripts = false;  // CliMode::Copies with --tsv
    // CliMode::Browse: the view's order, columns and units as saved (or given), checked.
    std::string browseOrder, browseColumns, browseUnits;
    bool noConfig = false;  // --no-config: the browser saves nothing either

    // Whether anything shown depends on the files' times (a dump may lack them).
    [[nodiscard]] bool UsesTimes() const;
    // Whether anything shown depends on the files' owners (a dump may lack them).
    [[nodiscard]] bool UsesOwners() const;
    // --devices: the file systems instead of a scan; all of them (--devices all).
    bool devicesAll = false;
    bool tsv = false;           // --tsv
    bool exportBinary = false;  // --export writes ncdu's binary dump
};

// Fills options from the configuration file and argv, and checks them. nullopt when
// the run goes on; else its exit status, with what was asked for printed (the help,
// the version) or what is wrong said on stderr.
[[nodiscard]] std::optional<int> ReadOptions(int argc, char** argv, CliOptions& options);

}  // namespace olvo
