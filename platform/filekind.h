#pragma once
// FileKind: what a classifier says a file is from its name.
#include <string>

namespace olvo {

// A kind of file, as a classifier names it from a file's name: its type (a MIME type's
// name), what to show for it, and the category it belongs to.
struct FileKind {
    std::string type;
    std::string description;
    std::string category;
};

}  // namespace olvo
