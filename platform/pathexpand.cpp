/*
 * Makes paths absolute and reads or changes the process's current directory. Without Windows, the
 * one-argument ExpandFileName passes the current directory and HOME to the three-argument form,
 * which works on text alone; on Windows it asks the system instead. A relative path's result
 * therefore depends on any ChangeDirectory before it.
 */
#include "platform/pathexpand.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32text.h"
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/errortext.h"

namespace olvo {

#ifdef _WIN32

std::string CurrentDirectory() {
    // The sizing call counts the closing NUL and the second does not, so the resize to n drops it.
    std::wstring buf(GetCurrentDirectoryW(0, nullptr), L'\0');
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
    buf.resize(n);
    return win32::Narrow(buf);
}

std::string ChangeDirectory(const std::string& path) {
    if (SetCurrentDirectoryW(win32::Widen(path).c_str())) return {};
    return win32::ErrorMessage(GetLastError());
}

#else

std::string CurrentDirectory() {
    std::string buf(4096, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr) {
            buf.resize(std::char_traits<char>::length(buf.c_str()));
            return buf;
        }
        // ERANGE means the buffer is too small: 4096 bytes become 8192, and so on.
        if (errno != ERANGE) return {};
        buf.resize(buf.size() * 2);
    }
}

std::string ChangeDirectory(const std::string& path) {
    if (::chdir(path.c_str()) == 0) return {};
    return ErrorText(errno);
}

#endif

std::string ExpandFileName(std::string_view path, std::string_view currentDir,
                           std::string_view homeDir) {
    if (path.empty()) return {};
    std::string joined;
    if (path == "~" || path.starts_with("~/")) {
        // With home "/home/u", "~/a" joins to "/home/u//a"; the fold drops the doubled slash.
        // "~bob" is an ordinary relative name.
        joined.append(homeDir).append("/").append(path.substr(1));
    } else if (path[0] != '/') {
        joined.append(currentDir).append("/").append(path);
    } else {
        joined.assign(path);
    }
    // Read from path, not joined: a lone "~" joins to "/home/u/", whose slash the user did not
    // write.
    const bool trailing = path.back() == '/';

    // Fold the components.
    std::vector<std::string_view> parts;
    // parts will hold views into joined, so joined must not change until out is built.
    std::string_view rest(joined);
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view comp = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (comp.empty() || comp == ".") continue;
        if (comp == "..") {
            // At the root ".." has nothing to remove: "/../a" gives "/a".
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(comp);
    }
    std::string out;
    for (std::string_view comp : parts) out.append("/").append(comp);
    // "/a/.." leaves no parts and gives "/"; "/a/b/../" gives "/a/".
    if (out.empty() || trailing) out.push_back('/');
    return out;
}

#ifdef _WIN32

// As Windows expands a path: drive-relative "C:foo", UNC "\\server\share\", "/"
// taken as "\", "." and ".." folded, a trailing separator kept.
std::string ExpandFileName(std::string_view path) {
    if (path.empty()) return {};
    const std::wstring wide = win32::Widen(path);
    std::wstring out(GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr), L'\0');
    const DWORD n =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr);
    // On failure, or when the result no longer fits the measured size, the path comes back
    // unexpanded.
    if (n == 0 || n >= out.size()) return std::string(path);
    out.resize(n);
    return win32::Narrow(out);
}

#else

std::string ExpandFileName(std::string_view path) {
    if (path.empty()) return {};
    const char* home = std::getenv("HOME");
    return ExpandFileName(path, CurrentDirectory(), home != nullptr ? home : "");
}

#endif

}  // namespace olvo
