#include "platform/pathexpand.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/errortext.h"

namespace olvo {

std::string CurrentDirectory() {
    std::string buf(4096, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr) {
            buf.resize(std::char_traits<char>::length(buf.c_str()));
            return buf;
        }
        if (errno != ERANGE) return {};
        buf.resize(buf.size() * 2);
    }
}

std::string ChangeDirectory(const std::string& path) {
    if (::chdir(path.c_str()) == 0) return {};
    return ErrorText(errno);
}

std::string ExpandFileName(std::string_view path, std::string_view currentDir,
                           std::string_view homeDir) {
    if (path.empty()) return {};
    std::string joined;
    if (path == "~" || path.starts_with("~/")) {
        joined.append(homeDir).append("/").append(path.substr(1));
    } else if (path[0] != '/') {
        joined.append(currentDir).append("/").append(path);
    } else {
        joined.assign(path);
    }
    const bool trailing = path.back() == '/';

    // Fold the components.
    std::vector<std::string_view> parts;
    std::string_view rest(joined);
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view comp = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (comp.empty() || comp == ".") continue;
        if (comp == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(comp);
    }
    std::string out;
    for (std::string_view comp : parts) out.append("/").append(comp);
    if (out.empty() || trailing) out.push_back('/');
    return out;
}

std::string ExpandFileName(std::string_view path) {
    if (path.empty()) return {};
    const char* home = std::getenv("HOME");
    return ExpandFileName(path, CurrentDirectory(), home != nullptr ? home : "");
}

}  // namespace olvo
