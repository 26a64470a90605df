/*
 * Lists one Windows directory into a Listing, either its entries or an error message. ListChild
 * first looks for a cache tag and, unless it finds one, hands over to List, which turns each find
 * record into an entry and, in extended mode, a metadata record. Both build their system paths
 * through LongPath.
 */
#include "platform/win32lister.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32text.h"

namespace olvo {
namespace {

// The POSIX mode a dump expects, from what Windows tells.
std::uint32_t ModeOf(DWORD attrs) {
    // Tested first, since a junction carries the directory attribute too and would otherwise pass
    // for a plain directory.
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return 0120777;
    if (attrs & FILE_ATTRIBUTE_DIRECTORY)
        return (attrs & FILE_ATTRIBUTE_READONLY) ? 040555 : 040755;
    return (attrs & FILE_ATTRIBUTE_READONLY) ? 0100444 : 0100644;
}

std::int64_t UnixTime(const FILETIME& t) {
    // A FILETIME counts 100-nanosecond ticks from 1601; the subtracted seconds reach 1970, so
    // 116444736000000000 ticks give 0.
    const std::int64_t ticks =
        (static_cast<std::int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return ticks / 10000000 - 11644473600LL;
}

// Whether the directory at path holds a CACHEDIR.TAG that begins with the signature
// (a reparse point there is opened as itself, never followed).
bool HoldsCacheTag(std::wstring path) {
    if (!path.empty() && path.back() != L'\\') path.push_back(L'\\');
    path += win32::Widen(kCacheTagName);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char head[kCacheTagSignature.size()];
    DWORD got = 0;
    // Only a disk file is read, as a pipe or device could block. A file shorter than the signature
    // fails the length test.
    const bool read = GetFileType(file) == FILE_TYPE_DISK &&
                      ReadFile(file, head, sizeof head, &got, nullptr) && got == sizeof head;
    CloseHandle(file);
    return read && std::string_view(head, sizeof head) == kCacheTagSignature;
}

}  // namespace

void Win32Lister::ListChild(std::string_view path, const ChildRef& child, Listing& out) {
    (void)child;
    if (m_cacheTags && HoldsCacheTag(LongPath(path))) {
        out.Clear();
        out.SetCacheTagged();
        return;
    }
    List(path, out);
}

// Slashes are turned first because Windows does not convert them behind the "\\?\" prefix. That
// prefix also begins with two backslashes, so it is tested before shares: "//srv/x" becomes
// "\\?\UNC\srv\x".
std::wstring Win32Lister::LongPath(std::string_view path) {
    std::wstring w = win32::Widen(path);
    for (wchar_t& c : w)
        if (c == L'/') c = L'\\';
    if (w.starts_with(L"\\\\?\\")) return w;
    if (w.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + w.substr(2);
    if (w.size() >= 2 && w[1] == L':') return L"\\\\?\\" + w;
    return w;  // relative: as it is (the walk always has absolute paths)
}

void Win32Lister::List(std::string_view path, Listing& out) {
    out.Clear();
    // The system call would stop reading the pattern at the NUL and search some other path.
    if (path.find('\0') != std::string_view::npos) {
        out.SetError("the path holds a NUL character, which no directory name can");
        return;
    }
    std::wstring pattern = LongPath(path);
    if (!pattern.empty() && pattern.back() != L'\\') pattern.push_back(L'\\');
    pattern.push_back(L'*');
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        out.SetError(win32::ErrorMessage(GetLastError()));
        return;
    }
    do {
        const DWORD attrs = data.dwFileAttributes;
        // In a do-while, continue still evaluates the condition, so the search moves on to the
        // next entry.
        if (attrs & FILE_ATTRIBUTE_DEVICE) continue;  // the pattern never matches volume labels
        const std::int64_t size =
            (attrs & FILE_ATTRIBUTE_DIRECTORY)
                ? 0
                : static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                            data.nFileSizeLow);
        out.Add(win32::Narrow(data.cFileName), attrs, size, 0, UnixTime(data.ftLastWriteTime));
        if (m_extended) {
            // Taken from the record again, as size was forced to 0 for directories. The 512-byte
            // units are rounded up from the length: 1000 bytes give 2.
            const std::int64_t apparent = static_cast<std::int64_t>(
                (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
            out.AddMeta(EntryMeta{apparent, (apparent + 511) / 512, 0, 1,
                                  UnixTime(data.ftLastWriteTime), 0, 0, ModeOf(attrs)});
        }
    } while (FindNextFileW(find, &data));
    // Read before FindClose, which may change the last error. The loop ends the same way at the
    // end of the directory and on a failure; only this code tells them apart.
    const DWORD last = GetLastError();
    if (last != ERROR_NO_MORE_FILES) out.SetError(win32::ErrorMessage(last));
    FindClose(find);
}

}  // namespace olvo
#endif
