#pragma once
// Text for a terminal. A name may hold characters that a terminal acts on instead of
// showing (escape sequences, a bell, a carriage return, C1 controls that some
// terminals read as escapes, bidirectional overrides that reorder the line); shown
// raw, a crafted name could rewrite the screen or the terminal's title. As ls does,
// each such character, and each byte that is not UTF-8, is shown as "?".
#include <cstddef>
#include <string>
#include <string_view>

namespace olvo {

// Whether the standard stream fd (1 or 2) is a terminal or console.
[[nodiscard]] bool IsTerminal(int fd);

// Appends text with every unsafe character replaced by "?". One character stays one
// character, so padded columns keep their width.
void AppendTerminalSafe(std::string& out, std::string_view text);

// Columns that text (already safe) takes on a terminal: wide East Asian characters
// and emoji take two, combining marks none, the rest one.
[[nodiscard]] std::size_t TerminalColumns(std::string_view text);

// The end of text (already safe) that fits in columns, with "..." in front when cut.
[[nodiscard]] std::string TailColumns(std::string_view text, std::size_t columns);

// The start of text (already safe) that fits in columns, with "..." after it when cut.
[[nodiscard]] std::string HeadColumns(std::string_view text, std::size_t columns);

// Text of lines (a help page) wrapped at spaces so that no line is wider than width,
// never inside a word (a word wider than a line stays whole on a line of its own). A
// line that is wrapped goes on at hang columns when it holds text from there on (an
// option's description), else at its own indentation.
[[nodiscard]] std::string WrapColumns(std::string_view text, std::size_t width, std::size_t hang);

}  // namespace olvo
