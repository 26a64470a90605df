// olvo-scan: one scan from the command line, printed as an indented tree.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <string>

#include "cli/clihost.h"
#include "cli/treewriter.h"
#include "engine/resulttree.h"
#include "engine/rowtext.h"
#include "engine/scandirectory.h"
#include "engine/wildunit.h"
#include "platform/pathexpand.h"
#include "platform/readaheadlister.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitAborted = 130;

bool ValidClusterSize(int size) {
    return size == 0 || (size >= 1024 && size <= 65536 && (size & (size - 1)) == 0);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Shows where the space under a directory goes, as a tree of directories "
        "with their totals.",
        "olvo-scan"};
    std::string dir;
    std::string mask = "*.*";
    bool noSubdirs = false, bytes = false, files = false, hidden = false, hiddenDirs = false;
    int cluster = 0;
    app.add_option("DIR", dir, "Base directory")
        ->required()
        ->check(CLI::Validator(
            [](std::string& s) { return s.empty() ? std::string("DIR is empty") : std::string(); },
            "", "non-empty"));
    app.add_option("-m,--mask", mask, "File mask, used as typed (default *.*)");
    app.add_flag("--no-subdirs", noSubdirs, "Do not descend into subdirectories");
    app.add_flag("-b,--bytes", bytes, "Show bytes instead of kilobytes");
    app.add_option("-c,--cluster", cluster,
                   "Charge each file whole clusters of SIZE bytes: 0 (none) or a power of "
                   "two from 1024 to 65536")
        ->check(CLI::Validator(
            [](std::string& s) -> std::string {
                int v = 0;
                try {
                    std::size_t used = 0;
                    v = std::stoi(s, &used);
                    if (used != s.size()) return "not a number: " + s;
                } catch (const std::exception&) {
                    return "not a number: " + s;
                }
                return ValidClusterSize(v) ? std::string{}
                                           : "cluster size must be 0 or a power of two from "
                                             "1024 to 65536, not " +
                                                 s;
            },
            "SIZE", "cluster size"));
    app.add_flag("-f,--files", files, "List file names");
    app.add_flag("-H,--hidden", hidden, "Count hidden and system files");
    app.add_flag("-D,--hidden-dirs", hiddenDirs, "Enter hidden and system directories");
    unsigned jobs = olvo::kAutoJobs;
    app.add_option("-j,--jobs", jobs,
                   "Threads that list directories ahead of the walk: 1 for none (the plain "
                   "sequential walk); by default 4, and up to 16 while the disk is slow")
        ->check(CLI::Range(1u, 256u));
    app.set_version_flag("--version", std::string("olvo-scan ") + OLVO_VERSION);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "olvo-scan: " << e.what() << "\n\n" << app.help();
        return kExitUsage;
    }

    using namespace olvo;
    TScanOptions options =
        MakeScanOptions(ScanSwitches{!noSubdirs, !bytes, hidden, hiddenDirs, cluster});

    TWild wild;
    wild.SetMask(mask);  // an over-long mask is used in its cut form, as the window does

    const std::string base = ExpandFileName(dir);
    const auto lister = MakeScanLister(jobs, DescentTest(options));
    ResultTree tree;
    // The host stays for the printing too: Ctrl-C there stops after the current row.
    CliHost host(options, files, ::isatty(STDERR_FILENO) != 0);
    ScanContext ctx{options, wild, *lister, tree, host};
    ScanDirectory(base, kNoNode, attr::Directory, ctx);
    host.Done();

    static char outBuf[1 << 16];
    std::setvbuf(stdout, outBuf, _IOFBF, sizeof outBuf);
    const WriteResult written = options.AbortRequested
                                    ? WriteTree(tree, stdout, nullptr)
                                    : WriteTree(tree, stdout, &CliHost::Interrupted);
    for (const ScanError& e : tree.Errors())
        std::fprintf(stderr, "olvo-scan: cannot read '%s': %s\n", e.Path.c_str(), e.Reason.c_str());
    for (std::size_t t = 0; t < tree.TopLevelCount(); ++t) {
        if (tree.NodeData(tree.TopLevel(t))->Size == kMaxTotal)
            std::fprintf(stderr,
                         "olvo-scan: a total exceeded %lld bytes, the largest number that can "
                         "be counted; it is shown as that number\n",
                         static_cast<long long>(kMaxTotal));
    }
    if (options.AbortRequested || written == WriteResult::Stopped) {
        std::fputs("Aborted by user !\n", stderr);
        return kExitAborted;
    }
    if (written == WriteResult::Failed) {
        std::perror("olvo-scan: writing the tree");
        return 1;
    }
    return tree.Errors().empty() ? 0 : 1;
}
