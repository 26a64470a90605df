#include "platform/childprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errortext.h"

extern char** environ;

namespace olvo {
namespace {

constexpr std::size_t kKeepErrorBytes = 64 * 1024;

void CloseIfOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

ChildProcess::~ChildProcess() {
    if (m_pid > 0) {
        Stop();
        Wait();
    }
    CloseIfOpen(m_out);
    if (m_errorReader.joinable()) m_errorReader.join();
}

bool ChildProcess::Start(const std::vector<std::string>& argv, std::string& error) {
    if (argv.empty()) {
        error = "no command";
        return false;
    }
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error = ErrorText(errno);
        return false;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        error = ErrorText(errno);
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    // Signals this program ignores (a closed pipe) are the child's own again.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A process group of its own: Stop ends whatever it started too (a proxy command,
    // a shell's children), which would otherwise hold its pipes open.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = ::posix_spawnp(&m_pid, args[0], &fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        m_pid = -1;
        ::close(out[0]);
        ::close(err[0]);
        error = argv[0] + ": " + ErrorText(rc);
        return false;
    }
    m_out = out[0];
    // Its messages are drained beside the output, so that neither pipe fills and stalls it.
    m_errorReader = std::thread([this, fd = err[0]] {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            m_errors.append(buf, static_cast<std::size_t>(n));
            if (m_errors.size() > 2 * kKeepErrorBytes)
                m_errors.erase(0, m_errors.size() - kKeepErrorBytes);
        }
        ::close(fd);
    });
    return true;
}

int ChildProcess::ReleaseOutput() {
    const int fd = m_out;
    m_out = -1;
    return fd;
}

void ChildProcess::Stop() {
    if (m_pid > 0) ::kill(-m_pid, SIGTERM);
}

int ChildProcess::Wait() {
    if (m_pid <= 0) return -1;
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    CloseIfOpen(m_out);
    if (m_errorReader.joinable()) m_errorReader.join();
    if (m_errors.size() > kKeepErrorBytes) m_errors.erase(0, m_errors.size() - kKeepErrorBytes);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace olvo
