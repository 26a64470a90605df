#pragma once
// A dump made on another machine over ssh, read as it streams.
//
// The system's ssh client runs in batch mode (the user's own keys and configuration;
// never a password prompt). The command line it sends, which the user's login shell on
// the host parses, is the fixed text "exec /bin/sh -s": it holds no byte of the user's
// input, so it means the same to every login shell (sh, bash, zsh, fish, csh, ...). The
// script and PATH travel on ssh's standard input, read by /bin/sh alone, PATH as one
// single-quoted word, so no name can run a command there. The script checks that PATH
// is a directory and runs the first scanner it finds: `olvo-scan --export - PATH`, else
// `ncdu -o- -e -x PATH`, else `gdu -n -o- PATH`, its output compressed on the way
// (gzip -1) when the host has gzip; when the connection ends (the scan stopped here),
// the scanner is ended with it where the host has pkill. The command is "ssh", or the
// words of the environment variable OLVO_SSH (split as a shell splits words, quotes
// honoured, nothing expanded and no local shell run), for example
// OLVO_SSH="ssh -F my_config". POSIX only.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dump/scandump.h"

namespace olvo {

struct RemoteSource {
    std::string host;  // [USER@]HOST, as ssh takes it
    std::string path;  // on the host; "" is the login directory
};

// "[USER@]HOST:PATH" (an IPv6 address in brackets); nullopt with the reason when the
// text is not one.
[[nodiscard]] std::optional<RemoteSource> ParseRemote(std::string_view spec, std::string& error);

// s as one word of a POSIX shell command: in single quotes.
[[nodiscard]] std::string ShellQuoted(std::string_view s);

// The words of a command line as a POSIX shell splits them (blanks; '...', "..." and
// \ quote), without any expansion; nullopt when a quote is left open.
[[nodiscard]] std::optional<std::vector<std::string>> SplitWords(std::string_view line);

// The whole command run locally: the client's words (from olvoSsh when it is set and
// not blank), then batch mode, "--", the host and the fixed command for its shell.
[[nodiscard]] std::vector<std::string> RemoteCommand(const RemoteSource& source,
                                                     const char* olvoSsh);
// What the host's /bin/sh reads on its standard input: the path, then the script.
[[nodiscard]] std::string RemoteScript(const RemoteSource& source);

// Runs the scan on the host and reads its dump into dump. On success scanner names the
// scanner that ran ("olvo-scan", "ncdu" or "gdu"). On failure error says what failed,
// in the user's terms, with ssh's own message. stop is asked while the dump streams:
// true ends the ssh process and the load ("loading stopped").
bool LoadRemote(const RemoteSource& source, ScanDump& dump, std::string& scanner,
                std::string& error, std::function<bool()> stop = {});

}  // namespace olvo
