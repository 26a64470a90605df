#pragma once
// A terminal for a test: a tmux server of the test's own, one pane of 80x24 running a
// command; keys are sent to it and its screen read as text.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/shell.h"

namespace olvo::testing {

// A tmux server of its own with one pane running command.
class Pane {
public:
    explicit Pane(const std::string& command)
        : m_tmux("tmux -L olvo-pane-" + std::to_string(::getpid()) + "-" +
                 std::to_string(Serial()) + " ") {
        m_ok = Shell(m_tmux + "-f /dev/null new-session -d -x 80 -y 24 " + Quoted(command)) == 0;
    }
    ~Pane() { Shell(m_tmux + "kill-server 2>/dev/null"); }
    [[nodiscard]] bool Ok() const { return m_ok; }
    // Keys as tmux names them ("Down", "Enter", "q").
    void Keys(const std::string& keys) const { Shell(m_tmux + "send-keys " + keys); }
    // Any other tmux command, for this pane's server ("resize-window -x 30").
    void Tmux(const std::string& args) const { Shell(m_tmux + args); }
    // Literal text.
    void Type(const std::string& text) const { Shell(m_tmux + "send-keys -l " + Quoted(text)); }
    [[nodiscard]] std::string Screen() const {
        const std::string file = "/tmp/" + m_tmux.substr(8, m_tmux.size() - 9) + ".screen";
        Shell(m_tmux + "capture-pane -p >" + Quoted(file));
        std::string s = ReadFile(file);
        std::remove(file.c_str());
        return s;
    }
    // Waits until the screen holds text; the screen then.
    std::string WaitFor(const std::string& text) const {
        std::string s;
        for (int i = 0; i < 100; ++i) {
            s = Screen();
            if (s.find(text) != std::string::npos) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "never shown: " << text << "\n" << s;
        return s;
    }

private:
    // A server of its own for each pane: one that is ending is never met again.
    static int Serial() {
        static int serial = 0;
        return ++serial;
    }
    std::string m_tmux;
    bool m_ok = false;
};

}  // namespace olvo::testing
