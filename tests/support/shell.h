#pragma once
// Shell commands for the tests that drive peers (ncdu, gdu, sshd) beside olvo-scan.
#include <sys/wait.h>

#include <cstdlib>
#include <string>

namespace olvo::testing {

// Runs a shell command; its exit status (-1 when it did not exit).
inline int Shell(const std::string& command) {
    const int st = std::system(command.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

inline bool Have(const char* tool) {
    return Shell(std::string("command -v ") + tool + " >/dev/null 2>&1") == 0;
}

// s as one word of a shell command, whatever it holds.
inline std::string Quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace olvo::testing
