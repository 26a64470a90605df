/*
 * Splits a directory's entries by the type readdir reports, with a stat only where that type is
 * unknown or a link.
 */
#include "platform/dirnames.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

namespace olvo {

DirNames ReadDirNames(const std::string& path) {
    DirNames names;
    DIR* dir = ::opendir(path.c_str());
    // A directory that cannot be opened looks the same as an empty one.
    if (dir == nullptr) return names;
    const int fd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        if (n[0] == '.') continue;  // ".", ".." and hidden names
        bool isDir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st;
            // Flag 0 follows a link; a dangling one fails here and is listed as a file.
            isDir = ::fstatat(fd, n, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        (isDir ? names.dirs : names.files).emplace_back(n, std::strlen(n));
    }
    ::closedir(dir);
    return names;
}

}  // namespace olvo
