#pragma once
// The text of a path as the window shows it, lets it be typed, and stores it in the
// settings. File names on Linux are bytes: valid UTF-8 shows as its characters, and
// each byte that is not part of valid UTF-8 shows as the escape \xHH (two hex
// digits). A backslash that would read as such an escape is itself written \x5C, so
// PathBytes(PathText(b)) == b for every path b. Typed text follows the same rule:
// "\xFF" is the byte 0xFF. On Windows, where names are Unicode and "\" separates
// directories, the text is the UTF-8 path as it is.
#include <QString>
#include <string>
#include <string_view>

namespace olvo::ui {

[[nodiscard]] QString PathText(std::string_view bytes);
[[nodiscard]] std::string PathBytes(const QString& text);

}  // namespace olvo::ui
