#include "platform/childprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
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
    CloseInput();
    if (m_errorReader.joinable()) m_errorReader.join();
}

bool ChildProcess::Start(const std::vector<std::string>& argv, std::string& error,
                         const std::string* input) {
    if (argv.empty()) {
        error = "no command";
        return false;
    }
    int out[2], err[2], in[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error = ErrorText(errno);
        return false;
    }
    if (::pipe2(err, O_CLOEXEC) != 0 ||
        (input != nullptr && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0)) {
        error = ErrorText(errno);
        for (int* fd : {&out[0], &out[1], &err[0], &err[1]}) CloseIfOpen(*fd);
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (input != nullptr)
        posix_spawn_file_actions_adddup2(&fa, in[1], 0);
    else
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
    CloseIfOpen(in[1]);
    if (rc != 0) {
        m_pid = -1;
        ::close(out[0]);
        ::close(err[0]);
        CloseIfOpen(in[0]);
        error = argv[0] + ": " + ErrorText(rc);
        return false;
    }
    m_out = out[0];
    if (input != nullptr) {
        m_in = in[0];
        // Written beside the output's reading: a child that reads its input late never
        // stalls this side. A child gone early is a failed send, not a signal.
        m_inputWriter = std::thread([fd = m_in, text = *input] {
            std::size_t done = 0;
            while (done < text.size()) {
                const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
        });
    }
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

void ChildProcess::CloseInput() {
    if (m_in < 0) return;
    ::shutdown(m_in, SHUT_RDWR);  // a send still waiting ends now
    if (m_inputWriter.joinable()) m_inputWriter.join();
    CloseIfOpen(m_in);
}

int ChildProcess::ReleaseOutput() {
    const int fd = m_out;
    m_out = -1;
    return fd;
}

void ChildProcess::Stop() {
    if (m_pid > 0) ::kill(-m_pid, SIGTERM);
    CloseInput();
}

int ChildProcess::Wait() {
    if (m_pid <= 0) return -1;
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    CloseIfOpen(m_out);
    CloseInput();
    if (m_errorReader.joinable()) m_errorReader.join();
    if (m_errors.size() > kKeepErrorBytes) m_errors.erase(0, m_errors.size() - kKeepErrorBytes);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace olvo
