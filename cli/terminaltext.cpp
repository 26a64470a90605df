/*
 * Turns names and help text into what a terminal can show: unsafe characters replaced, widths
 * measured, ends cut off, lines wrapped. Each pass steps through the text with utf8::Decode, which
 * gives a code point and sets next to where the following one starts. Widths come from Columns,
 * which counts a control character as one, so a name must go through AppendTerminalSafe before it
 * is measured or cut.
 */
#include "cli/terminaltext.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "platform/utf8.h"

namespace olvo {
namespace {

bool Unsafe(long cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) ||  // C0, DEL, C1; -1: not UTF-8
           (cp >= 0x202A && cp <= 0x202E) ||           // bidirectional embeddings, overrides
           (cp >= 0x2066 && cp <= 0x2069);             // bidirectional isolates
}

struct Range {
    long first, last;
};

// Zero-width: combining marks and the joiners.
constexpr Range kZero[] = {{0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD},
                           {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0E31, 0x0E31},
                           {0x0E34, 0x0E3A}, {0x200B, 0x200F}, {0x20D0, 0x20FF},
                           {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0x1F3FB, 0x1F3FF}};
// Two columns: East Asian wide and full-width characters, emoji.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x2600, 0x27BF},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
    {0x1F000, 0x1F02F}, {0x1F0A0, 0x1F0FF}, {0x1F100, 0x1F1FF}, {0x1F200, 0x1F2FF},
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};

bool In(const Range* begin, const Range* end, long cp) {
    for (const Range* r = begin; r != end; ++r)
        if (cp >= r->first && cp <= r->last) return true;
    return false;
}

// The order of the tests matters: 0x1F3FB to 0x1F3FF lies in both tables and counts as zero only
// because kZero is asked first. Nothing below 0x300 is in either table, so plain text needs no
// search.
std::size_t Columns(long cp) {
    if (cp < 0x300) return 1;
    if (In(std::begin(kZero), std::end(kZero), cp)) return 0;
    if (In(std::begin(kWide), std::end(kWide), cp)) return 2;
    return 1;
}

}  // namespace

void AppendTerminalSafe(std::string& out, std::string_view text) {
    std::size_t start = 0;  // of the safe stretch not yet copied
    for (std::size_t i = 0, next = 0; i < text.size(); i = next) {
        if (!Unsafe(utf8::Decode(text, i, next))) continue;
        out.append(text.substr(start, i - start));
        out.push_back('?');
        // Goes on after the whole character: the two bytes C2 9B are one C1 control and become one
        // "?".
        start = next;
    }
    out.append(text.substr(start));
}

std::size_t TerminalColumns(std::string_view text) {
    std::size_t cols = 0;
    for (std::size_t i = 0, next = 0; i < text.size(); i = next)
        cols += Columns(utf8::Decode(text, i, next));
    return cols;
}

std::string TailColumns(std::string_view text, std::size_t columns) {
    if (TerminalColumns(text) <= columns) return std::string(text);
    // No room for a character beside the dots, so dots alone fill the columns; 0 gives an empty
    // string.
    if (columns <= 3) return std::string(columns, '.');
    // Drop characters from the front until the rest and "..." fit.
    std::size_t cols = TerminalColumns(text);
    std::size_t i = 0;
    // Ten letters cut to 8 columns: letters are dropped until 5 + 3 fits, giving "...fghij".
    // Dropping a wide character can leave the result one column short.
    for (std::size_t next = 0; i < text.size() && cols + 3 > columns; i = next)
        cols -= Columns(utf8::Decode(text, i, next));
    return "..." + std::string(text.substr(i));
}

std::string HeadColumns(std::string_view text, std::size_t columns) {
    if (TerminalColumns(text) <= columns) return std::string(text);
    if (columns <= 3) return std::string(columns, '.');
    // Keep characters from the front while they and "..." fit.
    std::size_t cols = 0, end = 0;
    for (std::size_t i = 0, next = 0; i < text.size(); i = next) {
        const std::size_t c = Columns(utf8::Decode(text, i, next));
        // Six wide characters cut to 8 columns: two make 4 + 3 = 7, a third would make 9, so the
        // result takes 7. A combining mark adds 0 and so stays with its character.
        if (cols + c + 3 > columns) break;
        cols += c;
        end = next;
    }
    return std::string(text.substr(0, end)) + "...";
}

namespace {

void WrapLine(std::string& out, std::string_view line, std::size_t width, std::size_t hang) {
    const std::size_t own = line.find_first_not_of(' ');
    if (own == std::string_view::npos || TerminalColumns(line) <= width) {
        out.append(line);
        return;
    }
    // A line whose text reaches the hang column is an option: its description goes
    // on there; any other goes on at its own indentation.
    const bool option =
        own > 0 && own < hang && line.size() > hang && line[hang - 1] == ' ' && line[hang] != ' ';
    // With hang 13, "  --top N    text" has a blank at 12 and text from 13, so its further lines
    // start at column 13. The tests on own and line.size() keep both indexes inside the line.
    const std::size_t indent = option ? hang : own;
    out.append(line.substr(0, own));
    std::size_t cols = own;
    bool hasWord = false;
    std::size_t gapStart = own;
    while (gapStart < line.size()) {
        const std::size_t wordStart = line.find_first_not_of(' ', gapStart);
        if (wordStart == std::string_view::npos) break;
        std::size_t wordEnd = line.find(' ', wordStart);
        if (wordEnd == std::string_view::npos) wordEnd = line.size();
        const std::string_view word = line.substr(wordStart, wordEnd - wordStart);
        const std::size_t gap = wordStart - gapStart;
        const std::size_t wordCols = TerminalColumns(word);
        // hasWord keeps the first word where it starts, however wide, so no line is left empty. A
        // break drops the gap for the indent; otherwise the gap keeps its full width, so aligned
        // text stays aligned.
        if (hasWord && cols + gap + wordCols > width) {
            out += '\n';
            out.append(indent, ' ');
            cols = indent;
        } else {
            out.append(gap, ' ');
            cols += gap;
        }
        out.append(word);
        cols += wordCols;
        hasWord = true;
        gapStart = wordEnd;
    }
}

}  // namespace

std::string WrapColumns(std::string_view text, std::size_t width, std::size_t hang) {
    std::string out;
    // Text ending in a line feed gives one last empty line, which adds nothing, so the line feed
    // is kept and none is added.
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        WrapLine(out, text.substr(start, end == std::string_view::npos ? end : end - start), width,
                 hang);
        if (end == std::string_view::npos) break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

bool IsTerminal(int fd) {
#ifdef _WIN32
    return ::_isatty(fd) != 0;
#else
    return ::isatty(fd) != 0;
#endif
}

}  // namespace olvo
