#pragma once
// Win32Lister: lists a directory with FindFirstFileExW / FindNextFileW / FindClose.
//
// Paths are made long-path safe with the "\\?\" prefix (and "\\?\UNC\" for shares).
// Each entry's attribute word is its own dwFileAttributes, its size the 64-bit
// nFileSizeHigh:nFileSizeLow; names are converted from UTF-16 to UTF-8 (an unpaired
// surrogate survives in WTF-8). "." and ".." come as the system returns them. A
// reparse point (a junction, a symbolic link, a mounted folder) is never entered: the
// directory mask leaves out 0x400. A directory that cannot be listed carries the
// system's message.
#ifdef _WIN32
#include "platform/dirlister.h"

namespace olvo {

class Win32Lister final : public IDirLister {
public:
    void List(std::string_view path, Listing& out) override;
    void ListChild(std::string_view path, const ChildRef& child, Listing& out) override;
    // A subdirectory holding a CACHEDIR.TAG that starts with the signature of a cache
    // is not listed: its listing is only marked (Listing::CacheTagged).
    void SetCacheTags(bool on) { m_cacheTags = on; }
    // Listings carry each entry's metadata (for a dump), as far as Windows tells it.
    void SetExtended(bool on) { m_extended = on; }

    // The path as the system's wide calls take it: "\\?\C:\..." or "\\?\UNC\...".
    [[nodiscard]] static std::wstring LongPath(std::string_view path);

private:
    bool m_extended = false;
    bool m_cacheTags = false;
};

}  // namespace olvo
#endif
