#include "cli/clihost.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "cli/terminaltext.h"

namespace olvo {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnSigint(int) {
    g_interrupted = 1;
}

std::size_t TerminalWidth() {
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

}  // namespace

CliHost::CliHost(TScanOptions& options, bool fileNames, bool showProgress)
    : m_options(options),
      m_fileNames(fileNames),
      m_showProgress(showProgress),
      m_start(std::chrono::steady_clock::now()),
      m_lastDraw(m_start) {
    g_interrupted = 0;
    struct sigaction sa {};
    sa.sa_handler = OnSigint;
    sigemptyset(&sa.sa_mask);
    // A second Ctrl-C ends the program at once.
    sa.sa_flags = SA_RESTART | SA_RESETHAND;
    ::sigaction(SIGINT, &sa, nullptr);
}

CliHost::~CliHost() {
    Done();
    std::signal(SIGINT, SIG_DFL);
}

bool CliHost::Interrupted() {
    return g_interrupted != 0;
}

void CliHost::DirectoryEntered(std::string_view path) {
    if (!m_showProgress) return;
    m_current.assign(path);
    MaybeDraw();
}

void CliHost::PumpEvents() {
    if (g_interrupted) m_options.AbortRequested = true;
    ++m_entries;
    if (m_showProgress && (m_entries & 1023) == 0) MaybeDraw();
}

void CliHost::MaybeDraw() {
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastDraw < std::chrono::milliseconds(100)) return;
    m_lastDraw = now;
    const double secs = std::chrono::duration<double>(now - m_start).count();
    char stats[64];
    std::snprintf(stats, sizeof stats, "  %llu entries  %.1f s",
                  static_cast<unsigned long long>(m_entries), secs);
    const std::size_t width = TerminalWidth();
    const std::size_t statsLen = std::char_traits<char>::length(stats);
    const std::size_t room = width > statsLen + 2 ? width - statsLen - 1 : 1;
    // A name could hold terminal control sequences; they are not the terminal's business.
    m_safe.clear();
    AppendTerminalSafe(m_safe, m_current);
    m_line = "\r\033[K" + TailColumns(m_safe, room) + stats;
    std::fwrite(m_line.data(), 1, m_line.size(), stderr);
    std::fflush(stderr);
    m_drawn = true;
}

void CliHost::Done() {
    if (!m_drawn) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_drawn = false;
}

}  // namespace olvo
