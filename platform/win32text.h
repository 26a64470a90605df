#pragma once
// Text between Windows and the rest of the program: UTF-16 names and paths to UTF-8
// and back, and the system's message for an error code. A name holding an unpaired
// surrogate (Windows allows it) becomes its WTF-8 form and converts back exactly.
#ifdef _WIN32
#include <string>
#include <string_view>

namespace olvo::win32 {

[[nodiscard]] std::wstring Widen(std::string_view utf8);
[[nodiscard]] std::string Narrow(std::wstring_view utf16);
// The system's text for a Win32 error code (FormatMessageW), without its line end.
[[nodiscard]] std::string ErrorMessage(unsigned long code);

}  // namespace olvo::win32
#endif
