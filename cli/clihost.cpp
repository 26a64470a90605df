/*
 * Links a running scan to the terminal it was started from. A signal or console handler sets only
 * a flag, and the scan's callbacks turn that flag, or a typed q, into RequestAbort on the session.
 * The same callbacks count entries and remember the current directory, from which MaybeDraw
 * composes a status line on stderr. The flag is shared by the whole process and cleared by each
 * constructor, so two hosts alive at once would disturb each other.
 */
#include "cli/clihost.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdio>

#include "cli/terminaltext.h"
#include "engine/rowtext.h"
#include "platform/utf8.h"

namespace olvo {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;

#ifdef _WIN32
// Ctrl-C and Ctrl-Break: the first asks the walk to stop; a second ends the program.
BOOL WINAPI OnConsoleCtrl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    // FALSE hands the event to the next handler, by default the one that ends the process.
    if (g_interrupted) return FALSE;
    g_interrupted = 1;
    return TRUE;
}

std::size_t TerminalWidth() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    // The window's edges are both inclusive, hence the + 1: columns 0 to 79 make 80.
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    return 80;
}
#else
extern "C" void OnSigint(int) {
    g_interrupted = 1;
}

std::size_t TerminalWidth() {
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}
#endif

}  // namespace

CliHost::CliHost(ScanSession& session, bool fileNames, bool showProgress)
    : m_session(session),
      m_fileNames(fileNames),
      m_showProgress(showProgress),
      m_start(std::chrono::steady_clock::now()),
      m_lastDraw(m_start) {
    g_interrupted = 0;
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleCtrl, TRUE);
#else
    struct sigaction sa {};
    sa.sa_handler = OnSigint;
    sigemptyset(&sa.sa_mask);
    // A second Ctrl-C ends the program at once.
    sa.sa_flags = SA_RESTART | SA_RESETHAND;
    ::sigaction(SIGINT, &sa, nullptr);
#endif
}

CliHost::~CliHost() {
    Done();
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleCtrl, FALSE);
#else
    std::signal(SIGINT, SIG_DFL);
#endif
}

bool CliHost::Interrupted() {
    return g_interrupted != 0;
}

void CliHost::DirectoryEntered(std::string_view path) {
    if (!m_showProgress) return;
    // The line shows the path's end: a deep path costs no more than a short one.
    constexpr std::size_t kKeepBytes = 4096;
    // The cut moves back to a character boundary, so a multibyte character is never split.
    m_current.assign(path.size() <= kKeepBytes
                         ? path
                         : path.substr(utf8::BoundaryAtOrBefore(path, path.size() - kKeepBytes)));
    MaybeDraw();
}

void CliHost::ReadStopKey() {
#ifndef _WIN32
    pollfd in{STDIN_FILENO, POLLIN, 0};
    char key = 0;
    // Polling with a zero timeout before each one-byte read keeps the scan from blocking; other
    // pending keys are consumed and dropped.
    while (::poll(&in, 1, 0) == 1 && (in.revents & POLLIN) && ::read(STDIN_FILENO, &key, 1) == 1)
        if (key == 'q' || key == 'Q') m_session.RequestAbort();
#endif
}

void CliHost::BeforeEntries(std::size_t n) {
    if (g_interrupted) m_session.RequestAbort();
    // The key is read, and the line drawn, once every 1024 entries, where a run of n
    // passes such a count as one entry at a time would.
    const std::uint64_t first = m_entries, last = m_entries + n - 1;
    // With 1000 entries seen and n = 100, first is 1000 and last 1099; the shifted values 0 and 1
    // differ, so the key is read.
    if (m_stopOnKey && ((first & 1023) == 0 || (first >> 10) != (last >> 10))) ReadStopKey();
    m_entries += n;
    if (m_showProgress && (first >> 10) != (m_entries >> 10)) MaybeDraw();
}

// No entry count advances here, so the flag and key are checked on each call.
void CliHost::Waiting() {
    if (g_interrupted) m_session.RequestAbort();
    if (m_stopOnKey) ReadStopKey();
}

void CliHost::MaybeDraw() {
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastDraw < std::chrono::milliseconds(100)) return;
    m_lastDraw = now;
    const double secs = std::chrono::duration<double>(now - m_start).count();
    char stats[96];
    std::snprintf(stats, sizeof stats, "  %s entries  %s  %.1f s",
                  GroupedNumber(static_cast<std::int64_t>(m_entries)).c_str(),
                  HumanSize(m_session.CountedSoFar()).c_str(), secs);
    const std::size_t width = TerminalWidth();
    const std::size_t statsLen = std::char_traits<char>::length(stats);
    // One column stays free to prevent wrapping: width 80 and 30 bytes of stats leave 49 for the
    // path.
    const std::size_t room = width > statsLen + 2 ? width - statsLen - 1 : 1;
    // A name could hold terminal control sequences; they are not the terminal's business.
    m_safe.clear();
    AppendTerminalSafe(m_safe, m_current);
    m_line = "\r\033[K" + TailColumns(m_safe, room) + stats;
    std::fwrite(m_line.data(), 1, m_line.size(), stderr);
    std::fflush(stderr);
    m_drawn = true;
}

// Unlike MaybeDraw, this has no time limit and draws at once.
void CliHost::ShowProgress(std::string_view text) {
    if (!m_showProgress) return;
    m_safe.clear();
    AppendTerminalSafe(m_safe, text);
    m_line = "\r\033[K" + TailColumns(m_safe, TerminalWidth() > 1 ? TerminalWidth() - 1 : 1);
    std::fwrite(m_line.data(), 1, m_line.size(), stderr);
    std::fflush(stderr);
    m_drawn = true;
}

void CliHost::Done() {
    // Makes a repeated call harmless, as when the destructor follows an explicit Done.
    if (!m_drawn) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_drawn = false;
}

}  // namespace olvo
