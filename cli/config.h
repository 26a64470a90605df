#pragma once
// The configuration file of olvo-scan: defaults the user always wants, read before the
// command line (which wins). $XDG_CONFIG_HOME/olvo/olvo-scan.conf, else
// ~/.config/olvo/olvo-scan.conf; on Windows %APPDATA%\olvo\olvo-scan.conf.
//
// One long option a line, without its dashes: "bytes", "cluster = 4096", "mask = *.log".
// Blank lines and lines whose first character that is not blank is "#" are passed by;
// blanks around the name and around the value are not part of them. A file that does
// not exist, or that this user cannot reach (a directory on its way not searchable), is
// no error; one that is there and cannot be read, or is larger than kMaxConfigBytes, is. What each
// line means is the command line's business (ApplyConfig in cli/options.cpp).
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace olvo {

struct ConfigLine {
    std::size_t line = 0;              // 1 for the first
    std::string name;                  // the option's long name, without "--"
    std::optional<std::string> value;  // after "=", when there is one
};

inline constexpr std::size_t kMaxConfigBytes = 1 << 20;

// The file's path; empty when neither variable says where it is.
[[nodiscard]] std::string ConfigPath();

// The lines of the file at path. False, with error ("reason" or "LINE: reason"), when
// it cannot be read or a line is not "name" or "name = value" (the line is not quoted).
// Run by root, a file that another user owns, or in a folder another user owns, is set
// aside (true, no lines) with note saying so: sudo -E keeps that user's HOME.
bool ReadConfig(const std::string& path, std::vector<ConfigLine>& lines, std::string& error,
                std::string& note);

// Sets each of values (an option's long name, its value) in the file at path: a line of
// that name is rewritten in place, one not there yet is added at the end; every other
// line stays as it was. The file is written beside its name and put in place whole;
// its folder is made when missing. Run by root, a file or folder another user owns is
// left alone. False, with error, when nothing was written.
bool SetConfigValues(const std::string& path,
                     const std::vector<std::pair<std::string, std::string>>& values,
                     std::string& error);

// The patterns in the file at path (--exclude-from; a file, a pipe or a FIFO, read once
// to at most kMaxConfigBytes), appended to patterns: one a line,
// exactly as written (but for a "\r" before the line's end), blank lines and lines
// that begin with "#" passed by. False, with error ("reason" or "LINE: reason"), when
// the file cannot be read or a line is no pattern.
bool ReadExcludeFile(const std::string& path, std::vector<std::string>& patterns,
                     std::string& error);

}  // namespace olvo
