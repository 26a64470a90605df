#pragma once
// ReadDirNames: the names in one directory, as a picker shows them: subdirectories
// (a symbolic link to a directory among them, as a file manager shows it) and other
// entries, each as its bytes, unsorted. Hidden names (a leading dot, "." and ".."
// among them) are left out, as file managers leave them out. For browsing only; the
// scan lists with PosixLister.
#include <string>
#include <vector>

namespace olvo {

struct DirNames {
    std::vector<std::string> dirs;
    std::vector<std::string> files;
};

[[nodiscard]] DirNames ReadDirNames(const std::string& path);

}  // namespace olvo
