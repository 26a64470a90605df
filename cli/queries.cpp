/*
 * Turns a finished result tree into text on standard output: found rows, ranked files, or one
 * table. The two list writers build and write a line at a time, looking for Ctrl-C between lines,
 * so what is already out stays. The table writer gathers its whole text first and looks once, just
 * before writing. All three flush before they report Written, because stdout is buffered and a
 * full disk may show only then. LoadTypes makes the classifier that the types table is given, and
 * is called before it.
 */
#include "cli/queries.h"

#ifdef OLVO_FILE_KINDS
#include <pwd.h>
#include <stdlib.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "cli/clihost.h"
#include "cli/terminaltext.h"
#include "engine/ages.h"
#include "engine/findrows.h"
#include "engine/rowtext.h"
#include "platform/ownernames.h"
#ifdef OLVO_FILE_KINDS
#include "platform/filekindsloader.h"
#include "platform/mimecache.h"
#endif

namespace olvo {
namespace {

// Writes text whole; false when the stream failed.
bool Put(const std::string& text) {
    // A short count is how fwrite reports failure. The length is passed, so a text is not cut at a
    // NUL, and an empty text succeeds.
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

}  // namespace

WriteResult WriteFound(const ResultTree& tree, const RowFinder& finder, bool terminal,
                       const std::vector<std::string>& sources) {
    // Both strings live outside the loop to reuse their memory. AppendSize adds to line, so
    // without the clear() each row would repeat those before it.
    std::string line, path;
    for (const NodeId id : FindRows(tree, kNoNode, finder)) {
        if (CliHost::Interrupted()) {
            std::fflush(stdout);
            return WriteResult::Stopped;
        }
        line.clear();
        tree.AppendSize(line, tree.Size(id));
        line += "  ";
        // The source prefix is joined before the terminal check, so it goes through
        // AppendTerminalSafe together with the path.
        path = SourcePrefix(tree, id, sources) + tree.FullPath(id);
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

// shared may be null for every rank but Frees, which reads it for each file.
WriteResult WriteTop(const ResultTree& tree, std::size_t n, FileRank by, bool terminal,
                     const std::vector<std::string>& sources, const SharedSpace* shared) {
    std::string line;
    for (const NodeId id : TopFiles(tree, kNoNode, n, by, shared)) {
        if (CliHost::Interrupted()) {  // never mid-line
            std::fflush(stdout);
            return WriteResult::Stopped;
        }
        line.clear();
        if (by == FileRank::Newest || by == FileRank::Oldest) {
            line += IsoDate(tree.Time(id));
            line += "  ";
        }
        tree.AppendSize(line, by == FileRank::Frees ? shared->Frees(id) : tree.Size(id));
        line += "  ";
        const std::string path = SourcePrefix(tree, id, sources) + tree.FullPath(id);
        if (terminal)
            AppendTerminalSafe(line, path);
        else
            line += path;
        line += '\n';
        if (!Put(line)) return WriteResult::Failed;
    }
    return std::fflush(stdout) == 0 ? WriteResult::Written : WriteResult::Failed;
}

// Any name other than types, sizes and owners gives the table of ages. Without OLVO_FILE_KINDS
// classify goes unused and types adds no text.
WriteResult WriteStats(const ResultTree& tree, std::string_view which,
                       [[maybe_unused]] const std::function<FileKind(std::string_view)>& classify) {
    std::string out;
    // Each of the three headings is 17 characters wide, so the headings after it keep their place
    // whatever the units.
    const std::string spaceHeader = tree.Units().human ? "            space"
                                    : tree.Units().kb  ? "       space (KB)"
                                                       : "    space (bytes)";
    // A size in the rows' units, in a field of 17.
    const auto space = [&](std::int64_t bytes) {
        out += "  ";
        tree.AppendSize(out, bytes);
    };
    // Aligns to the right: "12.5%" in a width of 8 gets three spaces. Longer text is kept whole
    // and pushes the rest of its row along.
    const auto cell = [&out](const std::string& text, std::size_t width) {
        if (text.size() < width) out.append(width - text.size(), ' ');
        out += text;
    };
    const auto number = [&](std::int64_t n, std::size_t width) { cell(GroupDigits(n), width); };
    const auto share = [](std::uint64_t part, std::uint64_t whole) {
        char buf[16];
        // An empty whole gives 0.0% instead of dividing zero by zero. Each share is rounded alone,
        // so a column need not add up to 100: three equal parts show 33.3% each.
        std::snprintf(
            buf, sizeof buf, "%.1f%%",
            whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
        return std::string(buf);
    };
    const auto files = [](std::uint64_t n) {
        // GroupDigits is given a signed number; a count above INT64_MAX would turn negative in the
        // cast, so it is held at that limit.
        return static_cast<std::int64_t>(std::min<std::uint64_t>(n, INT64_MAX));
    };
    if (which == "types") {
#ifdef OLVO_FILE_KINDS
        const std::vector<TypeLine> lines = TypesOf(tree, kNoNode, classify);
        std::int64_t all = 0;
        // The total needs a pass of its own, as the first row's share already depends on it. The
        // sum stops at its limit, since signed overflow is undefined.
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
        // These figures are in bytes whatever units the tree shows; only the space column below
        // follows the tree's units.
        out += "Sizes of " + GroupedNumber(files(h.files)) + (h.files == 1 ? " file" : " files") +
               ", in bytes: smallest " + GroupedNumber(h.min) + ", first quartile " +
               GroupedNumber(h.q1) + ", median " + GroupedNumber(h.median) + ", third quartile " +
               GroupedNumber(h.q3) + ", largest " + GroupedNumber(h.max) + "\n";
        out += "           from              to          files   share  ";
        out += spaceHeader + "\n";
        for (std::size_t b = 0; b < SizeHistogram::kBuckets; ++b) {
            // Empty buckets are skipped, so one row's upper end and the next row's start may lie
            // apart.
            if (h.count[b] == 0) continue;
            const std::int64_t from = SizeHistogram::From(b);
            const std::int64_t to = SizeHistogram::To(b);
            number(from, 15);
            number(to, 16);
            number(files(h.count[b]), 15);
            // The share here is of the number of files, not of their bytes as for types and
            // owners.
            cell(share(h.count[b], h.files), 8);
            space(h.bytes[b]);
            out += '\n';
        }
    } else if (which == "owners") {
        const OwnerTable table = OwnersOf(tree, kNoNode);
        OwnerNames names;
        for (const bool group : {false, true}) {
            const std::vector<OwnerLine>& lines = group ? table.groups : table.users;
            // The total starts again for each table, so a group's share is of the groups' bytes
            // alone.
            std::int64_t all = 0;
            for (const OwnerLine& l : lines) all = SaturatingAdd(all, l.bytes);
            if (group) out += '\n';
            out += spaceHeader + "   share          files  " + (group ? "group\n" : "user\n");
            for (const OwnerLine& l : lines) {
                space(l.bytes);
                cell(share(static_cast<std::uint64_t>(l.bytes), static_cast<std::uint64_t>(all)),
                     8);
                number(files(l.files), 15);
                const std::string& name = group ? names.Group(l.id) : names.User(l.id);
                // Id 0 named root reads "root (0)"; a name that is already the number is not
                // repeated, and kNoOwnerId shows its name alone.
                out += "  " + name;
                // The number too, unless the name is it.
                if (l.id != kNoOwnerId && name != std::to_string(l.id))
                    out += " (" + std::to_string(l.id) + ")";
                out += '\n';
            }
        }
    } else {
        const std::vector<AgeLine> lines = AgesOf(tree, kNoNode, NowSeconds());
        std::uint64_t all = 0;
        for (const AgeLine& l : lines) all += l.files;
        out += "last modified          files   share  " + spaceHeader + "\n";
        for (const AgeLine& l : lines) {
            // Room for the longest text two ints can give: 11 characters, a dash, 11 more and the
            // ending NUL make 24.
            char period[24];
            // Year 0 marks files without a time and month 0 a whole year: 2023 with month 0 gives
            // "2023", 2024 with month 3 gives "2024-03".
            if (l.year == 0)
                std::snprintf(period, sizeof period, "(no time)");
            else if (l.month == 0)
                std::snprintf(period, sizeof period, "%d", l.year);
            else
                std::snprintf(period, sizeof period, "%d-%02d", l.year, l.month);
            out += period;
            // Pads to the 13 characters of "last modified", so "2024-03" gets six spaces. The min
            // keeps the unsigned subtraction from wrapping on a longer period.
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

// The kinds of files come from a module that loads Qt: loaded only when asked for.
std::function<FileKind(std::string_view)> LoadTypes() {
#ifdef OLVO_FILE_KINDS
    std::string why;
    // Root with another user's data folder (sudo -E): the system's database alone.
    if (const std::string foreign = ForeignMimeFolder(); !foreign.empty()) {
        // The home comes from the account database because HOME can still be the other user's
        // under sudo -E. The lookup may find nothing, hence /root.
        const passwd* root = ::getpwuid(0);
        const std::string own =
            std::string(root != nullptr && root->pw_dir != nullptr ? root->pw_dir : "/root") +
            "/.local/share";
        // The variable is replaced before the cache check and the classifier's loading, so both
        // run with root's folder in the environment. It stays changed for the whole process.
        std::fprintf(stderr,
                     "olvo-scan: %s belongs to another user than root: not read (%s "
                     "instead)\n",
                     foreign.c_str(), own.c_str());
        ::setenv("XDG_DATA_HOME", own.c_str(), 1);
    }
    std::function<FileKind(std::string_view)> classify;
    if (const std::string damaged = DamagedMimeCache(); !damaged.empty()) {
        // Never handed to the database, which would map it: no types, said so.
        std::fprintf(stderr,
                     "olvo-scan: the MIME database is not read, its cache is damaged: %s; "
                     "every file counts as unknown\n",
                     damaged.c_str());
        // A working function, not an empty one, so the test below passes and the table is still
        // made.
        classify = [](std::string_view) {
            return FileKind{"application/octet-stream", "unknown", "Unknown"};
        };
    } else {
        classify = LoadKindClassifier(why);
    }
    if (!classify)
        std::cerr << "olvo-scan: --stats types needs the system's MIME database, which "
                     "olvo-scan could not reach: "
                  << why << "\n";
    return classify;
#else
    std::cerr << "olvo-scan: --stats types needs the system's MIME database, which this "
                 "build of olvo-scan does not read\n";
    // An empty function is the sign of failure; callers must test for it before calling it.
    return {};
#endif
}

}  // namespace olvo
