#include "cli/config.h"

#include <cerrno>
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include "engine/excludes.h"
#include "platform/errortext.h"
#ifndef _WIN32
#include "platform/outputfile.h"
#endif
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

// The lines of the small text file at path (without their "\n"), opened once and
// checked on what was opened: a regular file, or (pipesToo) a pipe or FIFO, read to at
// most kMaxConfigBytes. Nothing is waited for but a pipe's writer: a FIFO or a device
// opens without waiting, a file that would block (a kernel's log) is refused. A file
// that is not there, or behind a directory this user may not search, is absent (false,
// error empty) unless required. ownerCheck: when the real user is root, a file (or
// its directory) owned by another user is set aside with a note in note.
bool ReadLines(const std::string& path, bool required, bool pipesToo, bool ownerCheck,
               std::vector<std::string>& lines, std::string& error, std::string* note = nullptr) {
    lines.clear();
    error.clear();
    std::string text;
#ifdef _WIN32
    (void)pipesToo;
    (void)ownerCheck;
    (void)note;
    const std::filesystem::path file(win32::Widen(path));
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(file, ec);
    if (!required &&
        (st.type() == std::filesystem::file_type::not_found || ec == std::errc::permission_denied))
        return false;
    if (ec) {
        error = ec.message();
        return false;
    }
    if (st.type() != std::filesystem::file_type::regular) {
        error = "not a file";
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = ErrorText(errno != 0 ? errno : EACCES);
        return false;
    }
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxConfigBytes) break;
    }
    if (in.bad()) {
        error = ErrorText(EIO);
        return false;
    }
#else
    // "-": standard input, read as a pipe is (and not closed).
    const bool stdinput = pipesToo && path == "-";
    const int fd = stdinput ? STDIN_FILENO
                            : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int e = errno;
        // A directory on its way that this user may not search (another user's HOME, as
        // under setpriv or sudo -u): no file can be there for this user.
        if (!required && (e == ENOENT || e == ENOTDIR || e == EACCES)) return false;
        error = ErrorText(e);
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() {
            if (fd != STDIN_FILENO) ::close(fd);
        }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = ErrorText(errno);
        return false;
    }
    const bool pipe = S_ISFIFO(st.st_mode);
    if (!S_ISREG(st.st_mode) && !(pipesToo && pipe)) {
        error = "not a file";
        return false;
    }
    if (ownerCheck && ::getuid() == 0) {
        struct stat dir {};
        const std::size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        const bool dirOk = ::stat(folder.c_str(), &dir) == 0 && dir.st_uid == 0;
        if (st.st_uid != 0 || !dirOk) {
            if (note != nullptr)
                *note =
                    "ignored: it or its folder belongs to another user than root (run as "
                    "that user, or with --no-config)";
            return false;
        }
    }
    if (pipe && !stdinput) {
        // Its writer: a FIFO opened before any writer reads as empty, so it is waited
        // for (a writer that comes and goes without a byte ends the wait too).
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        pollfd ready{fd, POLLIN, 0};
        while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
        }
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno == EAGAIN ? std::string(
                                          "cannot be read without waiting (not a file "
                                          "of text)")
                                    : ErrorText(errno);
            return false;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > kMaxConfigBytes) break;  // read no further than the limit
    }
#endif
    if (text.size() > kMaxConfigBytes) {
        error = "larger than " + std::to_string(kMaxConfigBytes) + " bytes";
        return false;
    }
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.emplace_back(text, at, end - at);
        at = end + 1;
    }
    return true;
}

}  // namespace

bool ReadConfig(const std::string& path, std::vector<ConfigLine>& lines, std::string& error,
                std::string& note) {
    lines.clear();
    note.clear();
    std::vector<std::string> text;
    if (!ReadLines(path, false, false, true, text, error, &note))
        return error.empty();  // absent or set aside: no defaults
    for (std::size_t number = 1; number <= text.size(); ++number) {
        const std::string_view line = Trimmed(text[number - 1]);
        if (line.empty() || line.front() == '#') continue;
        const std::size_t eq = line.find('=');
        std::string_view name = Trimmed(line.substr(0, eq));
        if (name.starts_with("--")) name.remove_prefix(2);
        bool valid = !name.empty() && name.front() >= 'a' && name.front() <= 'z';
        for (const char c : name) valid = valid && IsNameChar(c);
        if (!valid) {
            // The line itself is not repeated: the file may be none of ours.
            error = std::to_string(number) + ": not an option (name or name = value)";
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
    if (!ReadLines(path, true, true, false, text, error)) return false;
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

#ifndef _WIN32
bool SetConfigValues(const std::string& path,
                     const std::vector<std::pair<std::string, std::string>>& values,
                     std::string& error) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    struct stat st {};
    if (::geteuid() == 0 && ((::stat(dir.c_str(), &st) == 0 && st.st_uid != 0) ||
                             (::lstat(path.c_str(), &st) == 0 && st.st_uid != 0))) {
        error = path + ": belongs to another user; root leaves it alone";
        return false;
    }
    // The lines as they are, or none.
    std::vector<std::string> lines;
    if (std::ifstream in(path, std::ios::binary); in) {
        std::string line;
        std::size_t bytes = 0;
        while (std::getline(in, line) && (bytes += line.size() + 1) <= kMaxConfigBytes)
            lines.push_back(line);
    }
    const auto nameOf = [](const std::string& line) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') return std::string();
        const std::size_t end = line.find_first_of(" \t=", start);
        return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    };
    for (const auto& [name, value] : values) {
        const std::string text = name + " = " + value;
        bool set = false;
        for (std::string& line : lines)
            if (nameOf(line) == name) {
                line = text;
                set = true;
            }
        if (!set) lines.push_back(text);
    }
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    OutputFile out;
    if (!out.Open(path, error)) return false;
    if (!out.Write(all.data(), all.size())) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return out.Commit(error);
}
#endif

}  // namespace olvo
