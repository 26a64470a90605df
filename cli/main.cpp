// olvo-scan: one scan from the command line. The options are read and checked once
// (cli/options.h); each mode is a function of its own (cli/modes.h), picked here.
#include <cstdio>
#include <new>

#include "cli/modes.h"
#include "cli/options.h"
#include "session/scansession.h"

namespace {

using namespace olvo;

constexpr struct {
    CliMode mode;
    ModeRun run;
} kModes[] = {
    {CliMode::Rows, RunRows},     {CliMode::Tsv, RunTsv},       {CliMode::Find, RunFind},
    {CliMode::Top, RunTop},       {CliMode::Stats, RunStats},   {CliMode::Export, RunExport},
    {CliMode::Copies, RunCopies}, {CliMode::Browse, RunBrowse}, {CliMode::Devices, RunDevices},
};

// The whole of olvo-scan, but for what main adds.
int Run(int argc, char** argv) {
    CliOptions options;
    if (const auto done = ReadOptions(argc, argv, options)) return *done;
    ScanSession session;
    session.UseDisk(options.jobs);
    if (std::string why; !session.SetExcludes(options.excludes, options.excludeCaches, why)) {
        std::fprintf(stderr, "olvo-scan: --exclude %s\n", why.c_str());  // checked as read
        return kExitUsage;
    }
    session.SetExportCrossesMounts(options.switches.crossMounts);
    session.SetExportExtents(options.switches.sharedSpace);
    for (const auto& m : kModes)
        if (m.mode == options.mode) return m.run(options, session);
    return kExitUsage;
}

}  // namespace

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
