#include "dump/dumpinput.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>

#include "platform/errortext.h"

namespace olvo {

std::shared_ptr<DumpInput> DumpInput::Open(const std::string& path, std::string& error) {
    const bool stdinput = path == "-";
    const std::string shown = stdinput ? std::string("standard input") : path;
    int fd = 0;
    if (!stdinput) {
#ifdef _WIN32
        // A directory does not open here at all; stat takes it without a trailing "\".
        std::string bare = path;
        while (bare.size() > 3 && (bare.back() == '/' || bare.back() == '\\')) bare.pop_back();
        struct _stat64 pre {};
        if (::_stat64(bare.c_str(), &pre) == 0 && (pre.st_mode & _S_IFDIR) != 0) {
            error = shown + ": cannot be read: " + ErrorText(EISDIR);
            return nullptr;
        }
        fd = ::_open(path.c_str(), _O_RDONLY | _O_BINARY);
#else
        // A FIFO is not waited for here: its reads wait, where an abort is heard.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
#endif
        if (fd < 0) {
            error = shown + ": " + ErrorText(errno);
            return nullptr;
        }
    }
    auto input = std::shared_ptr<DumpInput>(new DumpInput(fd, !stdinput, shown));
    // A directory opens on some systems and not on others: said the same everywhere.
#ifdef _WIN32
    struct _stat64 st {};
    const bool known = ::_fstat64(fd, &st) == 0;
    const bool isDir = known && (st.st_mode & _S_IFDIR) != 0;
    input->m_seekable = known && (st.st_mode & _S_IFREG) != 0;
#else
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    const bool isDir = known && S_ISDIR(st.st_mode);
    input->m_seekable = known && S_ISREG(st.st_mode);
    // A file reads as any file does; what is not one keeps reading without waiting.
    if (input->m_seekable && !stdinput) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
#endif
    if (isDir) {
        error = shown + ": cannot be read: " + ErrorText(EISDIR);
        return nullptr;
    }
    return input;
}

DumpInput::~DumpInput() {
    if (!m_own) return;
#ifdef _WIN32
    ::_close(m_fd);
#else
    ::close(m_fd);
#endif
}

bool DumpInput::Take(std::string& error) {
    if (m_read && !m_seekable) {
        error = m_shown + ": cannot be read twice (not a file)";
        return false;
    }
#ifdef _WIN32
    const bool rewound = ::_lseeki64(m_fd, 0, SEEK_SET) == 0;
#else
    const bool rewound = ::lseek(m_fd, 0, SEEK_SET) == 0;
#endif
    if (m_read && !rewound) {
        error = m_shown + ": cannot be read again: " + ErrorText(errno);
        return false;
    }
    m_read = true;
    return true;
}

}  // namespace olvo
