#include "dump/remotedump.h"

#include <cstdlib>

#include "platform/childprocess.h"

namespace olvo {
namespace {

// The command line the host's login shell runs: a fixed text that every common login
// shell (sh, bash, dash, zsh, ksh, fish, csh, tcsh) reads alike. Everything else, the
// script and the path, arrives on standard input, read by /bin/sh alone.
constexpr const char* kRemoteCommand = "exec /bin/sh -s";

// What /bin/sh reads, after "p=PATH": one brace group, so that the shell has read all
// of it before any of it runs and never reads its input again (it ends with exit).
// Lines on standard error starting "olvo-remote:" tell the client what happened; the
// dump goes to standard output. The connection's end closes standard input: a watcher
// that waits for that ends the scanner, even one that is not writing (where the host
// has pkill). An asynchronous list's input is /dev/null, so it reads a copy (fd 3).
constexpr const char* kScript =
    "if [ ! -d \"$p\" ]; then echo 'olvo-remote: not a directory' >&2; exit 3; fi\n"
    "exec 3<&0 </dev/null\n"
    "w=\n"
    "if command -v pkill >/dev/null 2>&1; then\n"
    "  { cat <&3 3<&- >/dev/null 2>&1; pkill -P $$; } >/dev/null 2>&1 &\n"
    "  w=$!\n"
    "fi\n"
    "exec 3<&-\n"
    // Compressed on the way when the host can: a tenth of the bytes cross the network.
    "run() { if command -v gzip >/dev/null 2>&1; then \"$@\" | gzip -1; else \"$@\"; fi; }\n"
    "s=3\n"
    "if command -v olvo-scan >/dev/null 2>&1; then echo 'olvo-remote: scanner olvo-scan' >&2\n"
    "  run olvo-scan --export - \"$p\"; s=$?\n"
    "elif command -v ncdu >/dev/null 2>&1; then echo 'olvo-remote: scanner ncdu' >&2\n"
    "  run ncdu -o- -e -x \"$p\"; s=$?\n"
    "elif command -v gdu >/dev/null 2>&1; then echo 'olvo-remote: scanner gdu' >&2\n"
    "  run gdu -n -o- \"$p\"; s=$?\n"
    "else echo 'olvo-remote: no scanner' >&2; fi\n"
    "if [ -n \"$w\" ]; then kill \"$w\" 2>/dev/null; fi\n"
    "exit $s\n";

constexpr std::string_view kMarker = "olvo-remote: ";

// The marker's words in the host's messages ("" when none), and the rest of them.
void SplitMessages(const std::string& all, std::string& scanner, std::string& state,
                   std::string& rest) {
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        std::string_view line(all.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with(kMarker)) {
            const std::string_view what = line.substr(kMarker.size());
            if (what.starts_with("scanner "))
                scanner = what.substr(8);
            else
                state = what;
        } else if (!line.empty()) {
            if (!rest.empty()) rest += "; ";
            rest += line;
        }
        start = end + 1;
    }
}

}  // namespace

std::optional<RemoteSource> ParseRemote(std::string_view spec, std::string& error) {
    std::size_t colon;
    const std::size_t at = spec.find('@');
    const std::size_t hostStart = at == std::string_view::npos ? 0 : at + 1;
    if (hostStart < spec.size() && spec[hostStart] == '[') {
        const std::size_t close = spec.find(']', hostStart);
        colon = close == std::string_view::npos ? close : spec.find(':', close);
    } else {
        colon = spec.find(':');
    }
    if (colon == std::string_view::npos || colon == 0) {
        error = "'" + std::string(spec) + "' is not [USER@]HOST:PATH";
        return std::nullopt;
    }
    RemoteSource source{std::string(spec.substr(0, colon)), std::string(spec.substr(colon + 1))};
    // Neither an option of ssh, nor blank, nor an empty user or host ("@web1", "me@").
    if (source.host.starts_with('-') || source.host.find_first_of(" \t\n") != std::string::npos ||
        hostStart == colon || at == 0) {
        error = "'" + source.host + "' is not a host";
        return std::nullopt;
    }
    return source;
}

std::string ShellQuoted(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::optional<std::vector<std::string>> SplitWords(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\'') {
            const std::size_t end = line.find('\'', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            word.append(line.substr(i + 1, end - i - 1));
            i = end;
        } else if (c == '"') {
            std::size_t j = i + 1;
            for (; j < line.size() && line[j] != '"'; ++j) {
                // Inside double quotes a backslash quotes only these.
                if (line[j] == '\\' && j + 1 < line.size() &&
                    std::string_view("\"\\$`").find(line[j + 1]) != std::string_view::npos)
                    ++j;
                word += line[j];
            }
            if (j >= line.size()) return std::nullopt;
            i = j;
        } else if (c == '\\') {
            if (i + 1 < line.size()) word += line[++i];
        } else {
            word += c;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

std::vector<std::string> RemoteCommand(const RemoteSource& source, const char* olvoSsh) {
    std::vector<std::string> argv;
    if (olvoSsh != nullptr)
        if (auto words = SplitWords(olvoSsh)) argv = std::move(*words);
    if (argv.empty()) argv = {"ssh"};
    for (const char* a : {"-o", "BatchMode=yes", "--"}) argv.emplace_back(a);
    argv.push_back(source.host);
    argv.emplace_back(kRemoteCommand);
    return argv;
}

std::string RemoteScript(const RemoteSource& source) {
    // A path that looks like an option is made one that cannot.
    std::string path = source.path.empty() ? std::string(".") : source.path;
    if (path.starts_with('-')) path = "./" + path;
    return "{\np=" + ShellQuoted(path) + "\n" + kScript + "}\n";
}

bool LoadRemote(const RemoteSource& source, ScanDump& dump, std::string& scanner,
                std::string& error, std::function<bool()> stop) {
    const std::string shown = source.host + ":" + source.path;
    const char* olvoSsh = std::getenv("OLVO_SSH");
    if (olvoSsh != nullptr && !SplitWords(olvoSsh)) {
        error = "OLVO_SSH: a quote is not closed";
        return false;
    }
    ChildProcess ssh;
    std::string startError;
    const std::string script = RemoteScript(source);
    if (!ssh.Start(RemoteCommand(source, olvoSsh), startError, &script)) {
        error = shown + ": ssh could not be run: " + startError;
        return false;
    }
    bool stopped = false;
    const auto stopAsked = [&] {
        if (!stopped && stop && stop()) {
            stopped = true;
            ssh.Stop();
        }
        return stopped;
    };
    std::string readError;
    const bool read = dump.Read(ssh.ReleaseOutput(), true, shown, readError, stopAsked);
    if (!read) ssh.Stop();  // a dump that went wrong: nothing more is wanted from it
    ssh.CloseInput();       // the host's watcher: the scan is over
    const int status = ssh.Wait();
    std::string state, messages;
    SplitMessages(ssh.ErrorOutput(), scanner, state, messages);
    if (read) return true;
    if (stopped) {
        error = shown + ": loading stopped";
        return false;
    }
    const auto with = [&](std::string what) {
        error = shown + ": " + what + (messages.empty() ? std::string() : " (" + messages + ")");
        return false;
    };
    // The host said what is wrong: what its shell said besides is beside the point.
    if (!state.empty()) messages.clear();
    if (state == "not a directory") return with("not a directory on the host");
    if (state == "no scanner") return with("no scanner on the host: olvo-scan, ncdu or gdu");
    if (status == 255 && scanner.empty()) {
        // ssh's own failure: it says which.
        if (messages.find("Permission denied") != std::string::npos ||
            messages.find("Too many authentication failures") != std::string::npos)
            return with("authentication refused");
        if (messages.find("Host key verification failed") != std::string::npos)
            return with("the host's key could not be verified");
        return with("host not reached");
    }
    if (scanner.empty())
        return with("the scan could not be started (exit status " + std::to_string(status) + ")");
    // The reader names the input: the reason alone follows.
    const std::string prefix = shown + ":";
    if (readError.starts_with(prefix)) readError.erase(0, prefix.size());
    while (readError.starts_with(' ')) readError.erase(0, 1);
    return with(scanner + " on the host gave no dump that could be read: " + readError);
}

}  // namespace olvo
