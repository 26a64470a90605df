#pragma once
// CliHost: the command line's side of a scan. It turns Ctrl-C into an abort request
// and, when stderr is a terminal, keeps a one-line progress display (directory being
// walked, entries seen, bytes counted, elapsed time), redrawn at most ten times a second.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/walk.h"
#include "session/scansession.h"

namespace olvo {

class CliHost final : public ScanHost {
public:
    CliHost(ScanSession& session, bool fileNames, bool showProgress);
    ~CliHost() override;
    CliHost(const CliHost&) = delete;
    CliHost& operator=(const CliHost&) = delete;

    void DirectoryEntered(std::string_view path) override;
    void BeforeEntry() override { BeforeEntries(1); }
    void BeforeEntries(std::size_t n) override;
    void Waiting() override;
    bool FileNamesOn() override { return m_fileNames; }
    bool FileNamesFixed() const override { return true; }

    // Erases the progress line.
    void Done();
    // Reads standard input (a terminal in non-canonical mode) during the scan: "q"
    // stops it, as Ctrl-C does.
    void StopOnKey(bool on) { m_stopOnKey = on; }
    // Shows text as the progress line instead (when stderr is a terminal), cut to its
    // width from the end.
    void ShowProgress(std::string_view text);
    [[nodiscard]] static bool Interrupted();

private:
    void MaybeDraw();

    ScanSession& m_session;
    bool m_fileNames;
    bool m_showProgress;
    bool m_drawn = false;
    bool m_stopOnKey = false;
    void ReadStopKey();
    std::uint64_t m_entries = 0;
    std::string m_current;
    std::string m_safe;
    std::string m_line;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastDraw;
};

}  // namespace olvo
