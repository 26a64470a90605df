#pragma once
// PosixLister: lists a directory with getdents64 and fstatat.
//
// All names are read before any is stat'ed, the stats are relative to the directory's
// descriptor, and the descriptor is closed before the listing is returned, so nothing
// stays open while the walker is inside a subdirectory. Paths longer than PATH_MAX are
// opened a piece at a time. Attribute words follow DESIGN.md: symbolic links are
// reparse points (never followed), a directory on another filesystem than its parent
// is a mount point (directory + reparse point), FIFOs, sockets and devices are system
// entries, dot names are hidden, and a clear owner-write bit is read-only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dirlister.h"

namespace olvo {

class PosixLister final : public IDirLister {
public:
    PosixLister();
    ~PosixLister() override;
    PosixLister(const PosixLister&) = delete;
    PosixLister& operator=(const PosixLister&) = delete;

    void List(std::string_view path, Listing& out) override;

    // Runs between reading the names and stat'ing them (tests use it to make an
    // entry vanish in that window).
    void SetAfterNamesHook(std::function<void()> hook) { m_afterNames = std::move(hook); }

private:
    std::unique_ptr<char[]> m_buffer;  // getdents64 buffer
    std::string m_pathZ;               // path with its terminating NUL
    struct RawEntry {
        std::uint32_t nameOffset;
        unsigned char type;
    };
    std::string m_names;  // names read before the stats, NUL-terminated
    std::vector<RawEntry> m_raw;
    std::function<void()> m_afterNames;
};

// Opens a directory for reading, also when its path is longer than PATH_MAX.
// Returns a descriptor, or -1 with errno set.
int OpenDirectory(const std::string& path);

}  // namespace olvo
