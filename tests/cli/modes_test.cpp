// Every mode of olvo-scan and its usage errors on one fixed tree, against the golden
// output in tests/cli/modes.golden: its rows, its messages and its exit status, byte for
// byte. A change in any of them shows here first. After a change that is meant, write
// the file anew: OLVO_UPDATE_GOLDEN=1 ctest -R ModesGiveTheirGoldenOutput.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/mimedb.h"
#include "tests/support/process.h"
#include "tests/support/temptree.h"

using namespace olvo::testing;

namespace {

// 2018 to 2021, so that no file is of this year or the last (which go by months).
constexpr std::int64_t kDay = 86400;
// Midnight UTC on 1 January 2018, in seconds since the epoch. File times are whole days added to
// it: day 800 is 2020-03-11, and the latest, day 1220, is 2021-05-05.
constexpr std::int64_t k2018 = 1514764800;

// A regular file to make before the scans run. Links, the empty directory and the dumps are made
// by hand in the test, as this struct cannot describe them.
struct FileSpec {
    // Relative to the tree's root, not to d; the test makes the parent directories.
    const char* rel;
    std::int64_t size;
    // Whole seconds since the epoch, set as both access and modification time.
    std::int64_t mtime;
};

// The times fall on both sides of the dates the cases pass. 2020-01-01 is day 730, so b.log (555)
// is before it and a.txt (800) after; 2021-01-01 is day 1096, and c.txt alone is later. d/pair/one
// gets two more hard links in the test.
constexpr FileSpec kFiles[] = {
    {"d/a.txt", 1000, k2018 + 800 * kDay},          {"d/b.log", 5000, k2018 + 555 * kDay},
    {"d/.hidden", 300, k2018 + 10 * kDay},          {"d/sub/c.txt", 70000, k2018 + 1220 * kDay},
    {"d/sub/deep/e.bin", 123456, k2018 + 2 * kDay}, {"d/.dot/f.txt", 10, k2018 + 900 * kDay},
    {"d/pair/one", 4096, k2018 + 300 * kDay},
};

// An ncdu dump written by hand: a root elsewhere, a file with two links, an excluded
// directory, a directory that could not be read.
constexpr const char* kDump =
    R"([1,2,{"progname":"ncdu","progver":"1.19","timestamp":1700000000},
[{"name":"/srv/data","asize":4096,"dsize":4096,"dev":7,"ino":1,"mtime":1600000000},
{"name":"x.txt","asize":1500,"dsize":4096,"ino":2,"mtime":1600000100},
[{"name":"logs","asize":4096,"ino":3,"mtime":1600000200},
{"name":"big.log","asize":900000,"dsize":901120,"ino":4,"nlink":2,"mtime":1600000300},
{"name":"same.log","asize":900000,"dsize":901120,"ino":4,"nlink":2,"mtime":1600000300}],
[{"name":"locked","asize":4096,"read_error":true}],
{"name":"mnt","asize":0,"excluded":"othfs"},
{"name":"tmp.txt","asize":77,"excluded":"pattern"}]]
)";

// The cases, in order: later ones read what earlier ones wrote. T is the tree's root.
const std::vector<std::vector<std::string>> kCases = {
    {"-b", "--sort", "name", "d"},
    {"--sort", "name", "-f", "d"},
    {"-f", "-H", "-b", "--sort", "name", "d"},
    {"--dot-dirs", "-f", "-b", "--sort", "name", "d"},
    {"-D", "-H", "-f", "-b", "--sort", "name", "d"},
    {"-c", "4096", "-f", "--sort", "name", "d"},
    {"-m", "*.txt", "-f", "-b", "--sort", "name", "d"},
    {"--mask=", "-b", "--sort", "name", "d"},
    {"--no-subdirs", "-b", "-f", "--sort", "name", "d"},
    {"--links-once", "-b", "--sort", "name", "d"},
    {"-j", "1", "-b", "-f", "--sort", "name", "d"},
    {"--units", "human", "-f", "--sort", "name", "d"},
    {"--units", "bytes", "--sort", "-name", "d"},
    {"--columns", "files,newest", "-f", "-b", "--sort", "name", "d"},
    {"--columns", "newest", "--sort", "newest", "d"},
    {"--sort", "-size", "-b", "d"},
    {"--sort", "files", "-b", "d"},
    {"--tsv", "-f", "--sort", "name", "d"},
    {"--tsv", "-0", "--sort", "name", "d"},
    {"--find", "C.T", "d"},
    {"--find", "*.BIN", "-b", "d"},
    {"--max-depth", "1", "-f", "-b", "--sort", "size", "d"},
    {"--max-depth", "0", "--tsv", "d"},
    {"--top", "3", "d"},
    {"--top", "2", "--top-by", "newest", "d"},
    {"--top", "2", "--top-by", "oldest", "-H", "-b", "d"},
    {"--stats", "sizes", "d"},
    {"--stats", "ages", "-b", "d"},
    {"--stats", "types", "d"},
    {"--duplicates", "-b", "d"},
    {"--duplicates", "--tsv", "-0", "--min-size", "1K", "d"},
    {"--older-than", "2020-01-01", "-f", "-b", "--sort", "name", "d"},
    {"--newer-than", "2019-01-01", "--older-than", "2021-01-01", "-f", "-b", "--sort", "name", "d"},
    {"--exclude", "*.log", "--exclude", "/sub/deep/", "-f", "-b", "--sort", "name", "d"},
    {"--exclude-from", "patterns", "-f", "-b", "--sort", "name", "d"},
    {"--export", "out.json", "d"},
    {"--import", "out.json", "-f", "-b", "--sort", "name"},
    {"--import", "out.json", "-f", "-b", "--sort", "name", "sub"},
    {"--import", "out.json", "--links-once", "-b", "--sort", "name"},
    {"--import", "dump.json", "-f", "-b"},
    {"--import", "dump.json", "--disk-usage", "-f", "-b"},
    {"--import", "dump.json", "--links-once", "-f", "-b"},
    {"--import", "dump.json", "--import", "dump.json", "-b"},
    {"--import", "dump.json", "--find", "log"},
    {"--import", "dump.json", "--columns", "newest", "-f", "-b"},
    {"--import", "out.json", "--export", "again.json"},
    {"--compare", "out.json", "-b", "--sort", "name", "d"},
    {"--compare", "was.json", "--largest-growth", "-b", "d"},
    {"--compare", "was.json", "--units", "human", "--sort", "name", "-f", "d"},
    {"--compare", "dump.json", "-b"},
    {"--compare", "dump.json", "--import", "out.json", "-b", "--sort", "name"},
    {"--export", "-", "--import", "out.json"},
    {},
    {"--exlude", "x", "d"},
    {"--bogus", "d"},
    {"-c", "1000", "d"},
    {"-c", "x", "d"},
    {"-j", "0", "d"},
    {"--newer-than", "2021-01-01", "--older-than", "2020-01-01", "d"},
    {"--older-than", "soon", "d"},
    {"--tsv", "--compare", "out.json", "d"},
    {"-0", "d"},
    {"--import", "-", "--compare", "-"},
    {"--import", "out.json", "--import", "out.json", "--compare", "out.json"},
    {"--top", "0", "d"},
    {"--top-by", "newest", "d"},
    {"--units", "kb", "-b", "d"},
    {"--units", "mb", "d"},
    {"--sort", "bogus", "d"},
    {"--sort", "size", "--largest-growth", "--compare", "out.json", "d"},
    {"--largest-growth", "d"},
    {"--columns", "files,files", "d"},
    {"--columns", "size", "d"},
    {"--stats", "colours", "d"},
    {"--exclude", "", "d"},
    {"--exclude-from", "missing", "d"},
    {"--find", "x", "--top", "2", "d"},
    {"--duplicates", "--import", "out.json"},
    {"--min-size", "0", "--duplicates", "d"},
    {"--min-size", "1K", "d"},
    {"--duplicates", "--top", "2", "d"},
    {"--browse", "d"},
    {"-i", "--tsv", "d"},
    {"nope"},
    {"d", "extra"},
    {""},
    {"--import", "missing.json"},
    {"--import", "bad.json"},
    {"--import", "d"},
    {"--help"},
    {"--version"},
};

// The configuration file's cases: its text, then the command line.
const std::vector<std::pair<std::string, std::vector<std::string>>> kConfigCases = {
    {"bytes\nfiles\nsort = name\n", {"d"}},
    {"bytes\nfiles\nsort = name\n", {"--no-config", "--sort", "name", "d"}},
    {"# a comment\n\nmask = *.txt\n", {"-b", "-f", "--mask", "*.log", "--sort", "name", "d"}},
    {"export = x.json\n", {"d"}},
    {"colour = red\n", {"d"}},
    {"bytes = yes\n", {"d"}},
    {"cluster\n", {"d"}},
    {"cluster = 3\n", {"d"}},
    {"bytes\n", {"--version"}},
};

// Bytes a reader of the golden file could not see (NUL, other control bytes) as \xHH.
std::string Visible(const std::string& text) {
    // Newline and tab stay as they are, to keep rows and columns readable. A backslash is escaped
    // too, as \x5C, so that a printed "\x1B" cannot be mistaken for the escaped control byte.
    // Bytes from 0x80 up pass unchanged, which leaves UTF-8 names legible.
    std::string out;
    for (const char c : text) {
        // Where plain char is signed, a byte from 0x80 up would be negative: it would pass the
        // test for < 0x20 and print as more than two hex digits.
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7f || b == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// Replaces from left to right and goes on after the inserted text, so a replacement that itself
// holds the searched text is not replaced again. The searched text must not be empty: it would
// match at each position and the loop would never end.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// One block of the golden file: a "### " title line, the exit status, then both streams under
// their own headings. The comparison later cuts the text at those title lines, so their form must
// stay in step with the split there.
std::string Entry(const std::string& title, const Result& r, const std::string& root) {
    // The temporary root is replaced by T because its path may differ from run to run. This comes
    // before the escaping, so that the root is still matched byte for byte.
    const auto clean = [&](const std::string& s) { return Visible(Replaced(s, root, "T")); };
    std::string out = "### " + title + "\nstatus " + std::to_string(r.status) + "\n";
    out += "--- out\n" + clean(r.out);
    // Records that the last newline was absent, and puts the next heading at the start of a line,
    // where the split looks for it. Empty output gets no such mark.
    if (!r.out.empty() && r.out.back() != '\n') out += "\n(no line end)\n";
    out += "--- err\n" + clean(r.err);
    if (!r.err.empty() && r.err.back() != '\n') out += "\n(no line end)\n";
    return out;
}

// The quotes keep an empty argument visible: {""} gives '' while {} gives (no arguments).
std::string Title(const std::vector<std::string>& args) {
    std::string title;
    for (const std::string& a : args) title += (title.empty() ? "" : " ") + ("'" + a + "'");
    return title.empty() ? "(no arguments)" : title;
}

// The rows of --stats types with each type's description as this machine's MIME
// database has it: a row ends "CATEGORY: DESCRIPTION (TYPE)".
std::string WithTheseMimeComments(const std::string& part) {
    std::istringstream in(part);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        const std::size_t open = line.rfind(" (");
        const std::size_t colon = line.find(": ");
        if (open != std::string::npos && colon != std::string::npos && colon < open &&
            line.ends_with(")")) {
            const std::string type = line.substr(open + 2, line.size() - open - 3);
            if (const std::string comment = MimeComment(type); !comment.empty())
                line = line.substr(0, colon + 2) + comment + line.substr(open);
        }
        out += line + "\n";
    }
    if (!part.ends_with("\n") && !out.empty()) out.pop_back();
    return out;
}

// text with every run of blanks and line ends as one space.
std::string Words(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const bool blank = c == ' ' || c == '\n' || c == '\t';
        if (!blank)
            out += c;
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    return out;
}

}  // namespace

TEST(OlvoScan, ModesGiveTheirGoldenOutput) {
    TempTree t;
    for (const FileSpec& f : kFiles) {
        std::filesystem::create_directories(std::filesystem::path(t.path(f.rel)).parent_path());
        t.file(f.rel, f.size);
        const timespec times[2] = {{f.mtime, 0}, {f.mtime, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, t.path(f.rel).c_str(), times, 0), 0);
    }
    t.dir("d/empty");
    // An earlier scan of d: a.txt has grown, c.txt has shrunk, gone.txt is gone.
    std::ofstream(t.path("was.json"))
        << "[1,0,{},\n[{\"name\":\"" << t.path("d") << "\",\"asize\":4096},\n"
        << "{\"name\":\"a.txt\",\"asize\":500},{\"name\":\"gone.txt\",\"asize\":10},\n"
        << "[{\"name\":\"sub\",\"asize\":4096},{\"name\":\"c.txt\",\"asize\":80000}]]]\n";
    ASSERT_EQ(::symlink("a.txt", t.path("d/link").c_str()), 0);
    ASSERT_EQ(::link(t.path("d/pair/one").c_str(), t.path("d/pair/two").c_str()), 0);
    ASSERT_EQ(::link(t.path("d/pair/one").c_str(), t.path("d/pair/three").c_str()), 0);
    std::ofstream(t.path("dump.json")) << kDump;
    std::ofstream(t.path("bad.json")) << "[1,0,{},\n[{\"name\":\"/x\"},\n{\"name\":1}]]\n";
    std::ofstream(t.path("patterns")) << "# leave out\n*.bin\n\nsub/c.txt\n";

    // Times show in local time: the zone is fixed, as the golden file was written in it.
    ::setenv("TZ", "UTC", 1);
    const std::string config = t.path("config");
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    std::string got;
    for (const auto& args : kCases) got += Entry(Title(args), RunScan(args, t.root()), t.root());
    for (const auto& [text, args] : kConfigCases) {
        std::filesystem::create_directories(config + "/olvo");
        std::ofstream(config + "/olvo/olvo-scan.conf") << text;
        got += Entry("config " + Title({text}) + ": " + Title(args), RunScan(args, t.root()),
                     t.root());
    }
    ::unsetenv("XDG_CONFIG_HOME");

    const std::string golden = std::string(OLVO_SOURCE_DIR) + "/tests/cli/modes.golden";
    if (std::getenv("OLVO_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(golden, std::ios::binary) << got;
        GTEST_SKIP() << "wrote " << golden;
    }
    const std::string want = ReadFile(golden);
    ASSERT_FALSE(want.empty()) << golden << " is missing";
    // Case by case, so that a failure names the case.
    const auto split = [](const std::string& text) {
        std::vector<std::string> parts;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t next = text.find("\n### ", at);
            next = next == std::string::npos ? text.size() : next + 1;
            parts.push_back(text.substr(at, next - at));
            at = next;
        }
        return parts;
    };
    std::vector<std::string> wantParts = split(want), gotParts = split(got);
#ifndef OLVO_TESTS_HAVE_KINDS
    // A build without the window has no kinds of files: --stats types says so instead.
    for (auto* parts : {&wantParts, &gotParts})
        std::erase_if(*parts, [](const std::string& p) {
            return p.starts_with("### '--stats' 'types' 'd'\n");
        });
#endif
    // What comes from the system, not from Olvo: what the MIME database calls each type
    // is taken from this machine's database, and the help's words are compared, not how
    // CLI11 lays them out.
    for (std::string& part : wantParts)
        if (part.starts_with("### '--stats' 'types'")) part = WithTheseMimeComments(part);
    for (auto* parts : {&wantParts, &gotParts})
        for (std::string& part : *parts)
            if (part.starts_with("### '--help'\n")) part = Words(part);
    ASSERT_EQ(gotParts.size(), wantParts.size());
    for (std::size_t i = 0; i < wantParts.size(); ++i) EXPECT_EQ(gotParts[i], wantParts[i]);
}
