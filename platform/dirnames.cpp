/*
 * Makes one pass over a directory and sorts each name it keeps into dirs or files, with one
 * implementation per platform. A directory that cannot be opened gives two empty lists, just as an
 * empty one does.
 */
#include "platform/dirnames.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32text.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <cstring>

namespace olvo {

#ifdef _WIN32
DirNames ReadDirNames(const std::string& path) {
    // Hidden and system entries left out, as Explorer leaves them out by default.
    DirNames names;
    std::string pattern = path;
    // "C:\a" becomes "C:\a\*"; an empty path becomes "*", the current directory, where "\*" would
    // mean the drive's root.
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAW data;
    const HANDLE find = ::FindFirstFileW(win32::Widen(pattern).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    // The find call has already filled data with the first entry, so the test comes last.
    do {
        const std::string name = win32::Narrow(data.cFileName);
        if (name == "." || name == ".." ||
            (data.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
            continue;
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? names.dirs : names.files)
            .push_back(name);
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    return names;
}
#else
DirNames ReadDirNames(const std::string& path) {
    DirNames names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return names;
    // Owned by dir: closedir closes it.
    const int fd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        if (n[0] == '.') continue;  // ".", ".." and hidden names
        bool isDir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st;
            // Flags 0 follow a link to its target; a dangling link fails here and lands in files.
            isDir = ::fstatat(fd, n, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        (isDir ? names.dirs : names.files).emplace_back(n, std::strlen(n));
    }
    ::closedir(dir);
    return names;
}

#endif

}  // namespace olvo
