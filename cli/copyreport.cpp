/*
 * Finds the files with the same bytes in a finished scan and prints them in groups. WriteCopies
 * turns the scan's options into CopyOptions, has FindCopies search below the top-level rows, then
 * prints: troubles to stderr first, then each group and a summary through Printer. CliCopiesHost
 * links the search to the terminal while it runs. Printer gathers a group's text in one string and
 * writes it at once, so a failed write ends the printing at that group. A failed write decides the
 * result first, then a stopped search, then troubles.
 */
#include "cli/copyreport.h"

#include <cstdio>
#include <string>
#include <vector>

#include "cli/terminaltext.h"
#include "engine/copies.h"
#include "engine/rowtext.h"

namespace olvo {
namespace {

// The search's side of the command line: its progress on stderr, Ctrl-C as its stop.
class CliCopiesHost final : public CopiesHost {
public:
    explicit CliCopiesHost(CliHost& host) : m_host(host) {}
    void Progress(const CopiesProgress& p) override {
        std::string line = std::string("copies: ") + p.step + " " +
                           GroupedNumber(static_cast<std::int64_t>(p.files)) + " of " +
                           GroupedNumber(static_cast<std::int64_t>(p.filesOf)) + " files";
        // A step whose byte total is 0 shows its files alone, not "0 of 0".
        if (p.bytesOf != 0)
            line += ", " + HumanSize(static_cast<std::int64_t>(p.bytes)) + " of " +
                    HumanSize(static_cast<std::int64_t>(p.bytesOf));
        m_host.ShowProgress(line);
    }
    bool StopRequested() override { return CliHost::Interrupted(); }

private:
    CliHost& m_host;
};

// bytes in the rows' units, with the unit's name.
std::string Amount(const ResultTree& tree, std::int64_t bytes) {
    const SizeUnits& units = tree.Units();
    std::string text = tree.SizeWords(bytes);
    if (!units.human) text += units.kb ? " KB" : (bytes == 1 ? " byte" : " bytes");
    return text;
}

// Only 1 takes the singular, so none reads "0 files".
std::string Count(std::uint64_t n, const char* one, const char* many) {
    return GroupedNumber(static_cast<std::int64_t>(n)) + " " + (n == 1 ? one : many);
}

// What a person reads beside a copy's path.
std::string Note(const CopyFile& copy) {
    std::string note;
    if (copy.nlink > 1) {
        note = GroupedNumber(static_cast<std::int64_t>(copy.nlink)) + " links";
        // With 3 links of which the scan met 2 paths, this reads "3 links, 1 not in this scan:
        // frees nothing", as the link elsewhere keeps the data. The subtraction is unsigned, so it
        // needs nlink to be above the number of paths.
        if (copy.LinksElsewhere())
            note += ", " +
                    GroupedNumber(static_cast<std::int64_t>(copy.nlink - copy.paths.size())) +
                    " not in this scan: frees nothing";
    }
    if (copy.views)
        note +=
            std::string(note.empty() ? "" : "; ") + "one file, seen through more than one mount";
    if (copy.sharesData)
        note += std::string(note.empty() ? "" : "; ") + "shares its data: frees nothing";
    return note.empty() ? note : "  (" + note + ")";
}

class Printer {
public:
    // m_end closes the records for scripts alone; the form for a person ends its lines with a line
    // end whatever -0 says.
    Printer(const ScannedTree& s) : m_s(s), m_end(s.options.nullEnds ? '\0' : '\n') {}

    bool Group(const CopyGroup& g) {
        const ResultTree& tree = m_s.tree;
        m_line.clear();
        if (m_s.options.copiesForScripts) {
            m_line += std::to_string(g.size) + '\t' + std::to_string(g.copies.size()) + '\t' +
                      std::to_string(g.waste) + m_end;
            for (std::size_t c = 0; c < g.copies.size(); ++c) {
                // Copies are numbered from 1 within their group, and the hard links of a copy
                // repeat its number: two lines that begin with 2 are two paths of one file.
                const CopyFile& copy = g.copies[c];
                for (const std::string& path : copy.paths) {
                    m_line += std::to_string(c + 1) + '\t' + std::to_string(copy.nlink) + '\t' +
                              (copy.sharesData ? "shares" : "-") + '\t';
                    // The path is the last field, so a reader that splits off the first three is
                    // not misled by a tab in a name.
                    Path(path);
                    m_line += m_end;
                }
            }
            // The empty record that parts groups; with -0 it shows as a second NUL in a row.
            m_line += m_end;
            return Put();
        }
        m_line += Count(g.copies.size(), "copy", "copies") + " of " + Amount(tree, g.size) +
                  (g.copies.size() > 1 ? " each" : "") + "; " +
                  (g.waste == 0 ? std::string("nothing") : Amount(tree, g.waste)) +
                  " could be freed\n";
        for (const CopyFile& copy : g.copies) {
            const std::string note = Note(copy);
            for (const std::string& path : copy.paths) {
                m_line += "  ";
                Path(path);
                m_line += note;
                m_line += '\n';
            }
        }
        m_line += '\n';
        return Put();
    }

    bool Summary(const CopiesFound& found) {
        const ResultTree& tree = m_s.tree;
        std::string text = found.groups.empty()
                               ? std::string("No copies")
                               : "Copies: " + Count(found.groups.size(), "group", "groups") + ", " +
                                     Count(found.ExtraCopies(), "file", "files") +
                                     " beyond the first of each";
        text += "; " + Amount(tree, found.Waste()) + " could be freed. Read " +
                Amount(tree, static_cast<std::int64_t>(found.bytesRead)) + " of " +
                Count(found.hashed, "file", "files") + " (of " +
                Count(found.candidates, "candidate", "candidates") + ") to find them.\n";
        if (m_s.options.copiesForScripts) {
            // For scripts stdout holds groups alone, so the summary goes to stderr and does not
            // affect the result.
            std::fputs(("olvo-scan: " + text).c_str(), stderr);
            return true;
        }
        m_line = text;
        return Put();
    }

private:
    void Path(const std::string& path) {
        if (m_s.terminal)
            AppendTerminalSafe(m_line, path);
        else
            m_line += path;
    }
    // A short write is a failure. stdio may still hold the bytes after a full one, so WriteCopies
    // flushes before it reports success.
    bool Put() { return std::fwrite(m_line.data(), 1, m_line.size(), stdout) == m_line.size(); }

    const ScannedTree& m_s;
    const char m_end;
    std::string m_line;
};

}  // namespace

WriteResult WriteCopies(const ScannedTree& s) {
    if (s.aborted) return WriteResult::Stopped;
    const ResultTree& tree = s.tree;
    std::vector<NodeId> tops;
    for (std::size_t t = 0; t < tree.TopLevelCount(); ++t) tops.push_back(tree.TopLevel(t));
    CopyOptions options;
    options.minSize = s.options.minSize;
    options.jobs = s.options.jobs;
    // A row's size is the file's length only without both switches. With clusters of 4096 a file
    // of 10 bytes is a row of 4096, so equal rows would not mean equal lengths.
    options.rowSizesExact = s.options.switches.clusterSize == 0 && !s.options.switches.diskUsage;
    options.spaceOnDisk = s.options.switches.diskUsage;
    CliCopiesHost host(s.host);
    const CopiesFound found = FindCopies(tree, tops, options, host);
    s.host.Done();
    for (const CopyTrouble& t : found.troubles) {
        std::string path;
        AppendTerminalSafe(path, t.path);  // stderr is read by a person
        if (t.changed)
            std::fprintf(stderr, "olvo-scan: left out '%s': %s\n", path.c_str(), t.reason.c_str());
        else
            std::fprintf(stderr, "olvo-scan: cannot read '%s': %s\n", path.c_str(),
                         t.reason.c_str());
    }
    Printer printer(s);
    for (const CopyGroup& g : found.groups)
        if (!printer.Group(g)) return WriteResult::Failed;
    if (!printer.Summary(found)) return WriteResult::Failed;
    if (std::fflush(stdout) != 0) return WriteResult::Failed;
    // Tested only after the printing, so that the groups found before the stop are still shown.
    if (found.stopped) return WriteResult::Stopped;
    return found.troubles.empty() ? WriteResult::Written : WriteResult::Partial;
}

}  // namespace olvo
