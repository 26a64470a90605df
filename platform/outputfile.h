#pragma once
// OutputFile: where a file the program writes goes, made so that a write that fails or
// stops never damages what the name held before.
//
// "-" is standard output. A regular file, or a name that does not exist yet, is written
// to a new temporary file in the same directory (created exclusively, never through a
// symbolic link) and renamed over the name only by Commit, after it reached the disk:
// until then the old file is untouched, and a failure removes only the temporary file.
// A file the user may not write is refused before anything is written, as a shell's
// redirection would refuse it; a replaced file keeps its permission bits, a new one has
// those the umask allows. A symbolic link at the name is replaced like a file, whatever
// it points to, and what it points to is never opened: only what the user named is
// written. A FIFO, a terminal or a device named directly (not through a link) is written
// in place. "/dev/stdin", "/dev/stdout", "/dev/stderr" and "/dev/fd/N" name the
// process's own open descriptors, as a shell's redirection takes them: the descriptor is
// written, nothing on disk is looked up (and no link under /dev is ever replaced).
//
// Waiting never shuts out an abort: stop, when given, is asked while a FIFO waits for
// its reader and while a FIFO or a device has no room for more; when it says true the
// open or the write fails with ECANCELED (Cancelled()).
#include <functional>
#include <string>

namespace olvo {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // discards what was not committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // False, with error "PATH: reason", when the output cannot be made.
    bool Open(const std::string& path, std::string& error, std::function<bool()> stop = {});
    // The descriptor to write to; it stays the OutputFile's.
    [[nodiscard]] int Fd() const { return m_fd; }
    // Writes all of size bytes; false (errno set) when that fails.
    bool Write(const char* data, std::size_t size);
    // Puts the output in place; false, with error, when that fails (nothing is replaced).
    bool Commit(std::string& error);
    // Leaves the name as it was: a temporary file is removed.
    void Discard();
    // Whether the last Open or Write failed because stop said so.
    [[nodiscard]] bool Cancelled() const { return m_cancelled; }

private:
    bool OpenInPlace(unsigned mode, std::string& error);
    bool WaitWritable();

    std::function<bool()> m_stop;
    bool m_cancelled = false;
    std::string m_path;
    std::string m_temp;  // empty: written in place
    int m_fd = -1;
    bool m_own = false;  // m_fd is ours to close
    unsigned m_keepMode = 0;
    bool m_hasMode = false;
};

}  // namespace olvo
