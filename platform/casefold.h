#pragma once
// Letters in either case, as the system's Unicode tables have them: a name folded so
// that "ÉTÉ" and "été", "ΣΟΦΟΣ" and "σοφος" read alike. Each character is taken to its
// lower case after its upper case (so that a final sigma is a sigma), one character
// for one; bytes that are not UTF-8 stay as they are. Where the system has no Unicode
// tables, only ASCII letters fold.
#include <string>
#include <string_view>

namespace olvo {

// Appends s, folded, to out.
void AppendFolded(std::string& out, std::string_view s);

}  // namespace olvo
