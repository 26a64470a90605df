#include "cli/config.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include "engine/excludes.h"
#include "platform/errortext.h"
#ifdef _WIN32
#include "platform/win32text.h"
#endif

namespace olvo {
namespace {

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

std::string ConfigPath() {
#ifdef _WIN32
    const char* appData = std::getenv("APPDATA");
    if (appData != nullptr && *appData != '\0')
        return std::string(appData) + "\\olvo\\olvo-scan.conf";
    return {};
#else
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && *xdg == '/') return std::string(xdg) + "/olvo/olvo-scan.conf";
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return std::string(home) + "/.config/olvo/olvo-scan.conf";
    return {};
#endif
}

namespace {

// The lines of the small text file at path (without their "\n"). A file that is not
// there, or behind a directory this user may not search, is absent (false, error
// empty) unless required.
bool ReadLines(const std::string& path, bool required, std::vector<std::string>& lines,
               std::string& error) {
    lines.clear();
    error.clear();
#ifdef _WIN32
    const std::filesystem::path file(win32::Widen(path));
#else
    const std::filesystem::path file(path);
#endif
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(file, ec);
    if (!required) {
        if (st.type() == std::filesystem::file_type::not_found) return false;
        // A directory on its way that this user may not search (another user's HOME, as
        // under setpriv or sudo -u): no file can be there for this user.
        if (ec == std::errc::permission_denied) return false;
    }
    if (ec) {
        error = ec.message();
        return false;
    }
    if (st.type() != std::filesystem::file_type::regular) {
        error = "not a file";
        return false;
    }
    const auto size = std::filesystem::file_size(file, ec);
    if (!ec && size > kMaxConfigBytes) {
        error = "larger than " + std::to_string(kMaxConfigBytes) + " bytes";
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = ErrorText(errno != 0 ? errno : EACCES);
        return false;
    }
    std::string text;
    std::size_t total = 0;
    while (std::getline(in, text)) {
        total += text.size() + 1;
        if (total > kMaxConfigBytes) {  // grew since it was measured
            error = "larger than " + std::to_string(kMaxConfigBytes) + " bytes";
            return false;
        }
        lines.push_back(std::move(text));
    }
    if (in.bad()) {
        error = ErrorText(EIO);
        return false;
    }
    return true;
}

}  // namespace

bool ReadConfig(const std::string& path, std::vector<ConfigLine>& lines, std::string& error) {
    lines.clear();
    std::vector<std::string> text;
    if (!ReadLines(path, false, text, error)) return error.empty();  // absent: no defaults
    for (std::size_t number = 1; number <= text.size(); ++number) {
        const std::string_view line = Trimmed(text[number - 1]);
        if (line.empty() || line.front() == '#') continue;
        const std::size_t eq = line.find('=');
        std::string_view name = Trimmed(line.substr(0, eq));
        if (name.starts_with("--")) name.remove_prefix(2);
        bool valid = !name.empty() && name.front() >= 'a' && name.front() <= 'z';
        for (const char c : name) valid = valid && IsNameChar(c);
        if (!valid) {
            error = std::to_string(number) + ": not an option: \"" + std::string(line) + "\"";
            return false;
        }
        ConfigLine l{number, std::string(name), std::nullopt};
        if (eq != std::string_view::npos) l.value = std::string(Trimmed(line.substr(eq + 1)));
        lines.push_back(std::move(l));
    }
    return true;
}

bool ReadExcludeFile(const std::string& path, std::vector<std::string>& patterns,
                     std::string& error) {
    std::vector<std::string> text;
    if (!ReadLines(path, true, text, error)) return false;
    for (std::size_t number = 1; number <= text.size(); ++number) {
        std::string& line = text[number - 1];
        if (line.ends_with('\r')) line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        if (std::string why = ExcludePattern::Problem(line); !why.empty()) {
            error = std::to_string(number) + ": " + why;
            return false;
        }
        patterns.push_back(std::move(line));
    }
    return true;
}

}  // namespace olvo
