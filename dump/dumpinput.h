#pragma once
// DumpInput: where a dump is read from, opened once.
#include <memory>
#include <string>
#include <utility>

namespace olvo {

// A dump's input, opened once: a file, or what is not one (a pipe, a FIFO, a device,
// standard input as "-"), which is read as it comes, once. A FIFO is opened without
// waiting for its writer; its reads wait, asking whether to stop.
class DumpInput {
public:
    // Opens path ("-": standard input); null with error ("FILE: reason") when it cannot
    // be opened or is a directory.
    static std::shared_ptr<DumpInput> Open(const std::string& path, std::string& error);
    ~DumpInput();
    DumpInput(const DumpInput&) = delete;
    DumpInput& operator=(const DumpInput&) = delete;

    [[nodiscard]] int Fd() const { return m_fd; }
    // How errors name it: the path, or "standard input".
    [[nodiscard]] const std::string& Shown() const { return m_shown; }
    // A regular file, which can be read from its start again; anything else is read
    // once.
    [[nodiscard]] bool Seekable() const { return m_seekable; }
    // Before each read: at its start again (a file), or false with error when it was
    // read already (not a file) or cannot be rewound.
    bool Take(std::string& error);

private:
    DumpInput(int fd, bool own, std::string shown)
        : m_fd(fd), m_own(own), m_shown(std::move(shown)) {}
    int m_fd;
    bool m_own;
    std::string m_shown;
    bool m_seekable = false;
    bool m_read = false;
};

}  // namespace olvo
