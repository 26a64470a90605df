// The classifier of platform/filekinds as a module olvo-scan loads only when it needs
// kinds (--stats types), so that no other run pays for loading Qt Core.
#include <cstring>

#include "platform/filekinds.h"
#include "platform/filekindsloader.h"

extern "C" __attribute__((visibility("default"))) std::size_t olvo_kind_of_name(const char* name,
                                                                                std::size_t size,
                                                                                char* out,
                                                                                std::size_t room) {
    const olvo::FileKind kind = olvo::KindOfName(std::string_view(name, size));
    return olvo::PackKind(kind, out, room);
}
