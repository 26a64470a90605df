#pragma once
// ChildProcess: a program run beside this one, its standard output read through a
// pipe as it comes and its standard error kept (the last 64 KiB) for the messages.
// Its standard input is /dev/null, or the text given to Start followed by nothing
// until CloseInput, Stop or Wait: the child sees its input end then (a socket, so that
// a child gone early is no SIGPIPE here). It runs in a process group of its own, which
// a terminal's Ctrl-C does not reach: its parent stops it. POSIX only.
#include <sys/types.h>

#include <string>
#include <thread>
#include <vector>

namespace olvo {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // ends a process still running, and waits for it
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0], found on PATH, with the arguments as they are (no shell). False
    // with the reason when it could not start. With input, that is its standard input.
    bool Start(const std::vector<std::string>& argv, std::string& error,
               const std::string* input = nullptr);
    // Ends its standard input (after the text given to Start).
    void CloseInput();
    // The read end of its standard output; the reader closes it (Release).
    [[nodiscard]] int ReleaseOutput();
    // Asks it and every process it started in its group to end (SIGTERM).
    void Stop();
    // Waits for it to end: its exit status, or 128 + the signal that ended it.
    int Wait();
    // What it wrote to its standard error (after Wait).
    [[nodiscard]] const std::string& ErrorOutput() const { return m_errors; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_in = -1;
    std::thread m_errorReader;
    std::thread m_inputWriter;
    std::string m_errors;
};

}  // namespace olvo
