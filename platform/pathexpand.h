#pragma once
// Expansion of a path to its absolute form, lexically, the way Windows does it:
// a relative path is joined to the process's current directory, "." and ".."
// components and doubled separators are folded, symbolic links are not resolved,
// and a trailing separator stays. A leading "~/" (or a lone "~") is the home
// directory. An empty path stays empty.
#include <string>
#include <string_view>

namespace olvo {

[[nodiscard]] std::string ExpandFileName(std::string_view path);
// The same with the current and home directories given (for tests).
[[nodiscard]] std::string ExpandFileName(std::string_view path, std::string_view currentDir,
                                         std::string_view homeDir);

// The process's current directory ("" when it cannot be read).
[[nodiscard]] std::string CurrentDirectory();
// Makes path the process's current directory; "" on success, else the reason.
[[nodiscard]] std::string ChangeDirectory(const std::string& path);

}  // namespace olvo
