#pragma once
// Runs olvo-scan as a process, its output in files, for the command-line tests.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temptree.h"

extern char** environ;

namespace olvo::testing {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
    // The line after the rows that says what the rules left out that du counts, moved
    // out of err: the tests' trees are full of sparse files and dot entries.
    std::string uncounted;
};

// Moves the line that says what the rules left out from r.err to r.uncounted.
inline void SetUncountedApart(Result& r) {
    static constexpr std::string_view kStart = "olvo-scan: not as du counts:";
    for (std::size_t at = 0; at < r.err.size();) {
        const std::size_t end = r.err.find('\n', at);
        const std::size_t next = end == std::string::npos ? r.err.size() : end + 1;
        if (std::string_view(r.err).substr(at).starts_with(kStart)) {
            r.uncounted += r.err.substr(at, next - at);
            r.err.erase(at, next - at);
        } else {
            at = next;
        }
    }
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Starts olvo-scan (or program, a copy of it) with args and the file actions fa; its
// pid, or -1.
inline pid_t Spawn(const std::vector<std::string>& args, const posix_spawn_file_actions_t* fa,
                   const std::string& program = OLVO_SCAN_BIN) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), fa, nullptr, cargv.data(), environ) != 0) return -1;
    return pid;
}

// Starts olvo-scan (or program) with its output in files; the caller waits.
inline pid_t Start(const std::vector<std::string>& args, const TempTree& io,
                   const std::string& cwd = "", const std::string& program = OLVO_SCAN_BIN) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, io.path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&fa, 2, io.path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    const pid_t pid = Spawn(args, &fa, program);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Waits for pid, at most limit; a program that has not ended by then is killed, so that
// a test that hangs fails, never holds the run. False when it was killed (or was no
// child); st is its wait status.
inline bool WaitOrKill(pid_t pid, int& st, std::chrono::seconds limit = std::chrono::seconds(240)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &st, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (ended != 0) return ended == pid;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
    return false;
}

// The end of a program started with its output in files (Start), waited for as
// WaitOrKill waits: one that was killed has status -1 and says so first on err.
inline Result Finish(pid_t pid, const TempTree& io,
                     std::chrono::seconds limit = std::chrono::seconds(240)) {
    Result r;
    int st = 0;
    if (!WaitOrKill(pid, st, limit))
        r.err = "(killed: it had not ended after " + std::to_string(limit.count()) + " s)\n";
    else if (WIFEXITED(st))
        r.status = WEXITSTATUS(st);
    r.out = ReadFile(io.path("out"));
    r.err += ReadFile(io.path("err"));
    SetUncountedApart(r);
    return r;
}

// Waits (up to 20 s) until process pid catches signal sig: from then on the signal is
// heard by the program, not its default end. False when it never does.
inline bool WaitUntilCatching(pid_t pid, int sig) {
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    for (int i = 0; i < 2000; ++i) {
        std::ifstream in(status);
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("SigCgt:") &&
                (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1) & 1) != 0)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// args with more after them: an option set and the arguments of one case.
inline std::vector<std::string> With(std::vector<std::string> args,
                                     std::initializer_list<std::string> more) {
    args.insert(args.end(), more);
    return args;
}

// The lines of text, sorted: rows whose order is not the point.
inline std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    std::sort(lines.begin(), lines.end());
    return lines;
}

inline Result RunScan(const std::vector<std::string>& args, const std::string& cwd = "") {
    TempTree io;
    return Finish(Start(args, io, cwd), io);
}

// Runs olvo-scan with its standard output into a pipe that nobody reads until it is
// full (the program is then writing, and waits), sends it SIGINT, then reads the rest.
// status is -1 unless the program exited.
inline Result InterruptWhileWriting(const std::vector<std::string>& args) {
    Result r;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return r;
    TempTree io;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipeFds[0]);
    posix_spawn_file_actions_addopen(&fa, 2, io.path("err").c_str(), O_WRONLY | O_CREAT, 0644);
    const pid_t pid = Spawn(args, &fa);
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        return r;
    }
    for (int i = 0, queued = 0; i < 10000 && queued < 65536; ++i) {
        ::ioctl(pipeFds[0], FIONREAD, &queued);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid, SIGINT);
    char buf[65536];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) r.out.append(buf, n);
    ::close(pipeFds[0]);
    int st = 0;
    if (WaitOrKill(pid, st) && WIFEXITED(st)) r.status = WEXITSTATUS(st);
    r.err = ReadFile(io.path("err"));
    SetUncountedApart(r);
    return r;
}

}  // namespace olvo::testing
