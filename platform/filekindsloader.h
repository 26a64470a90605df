#pragma once
// Loads the classifier of platform/filekinds from its module (olvo-kinds.so), which
// links Qt Core: olvo-scan loads it only when it needs kinds, so that no other run
// pays for Qt. The module is looked for beside the program (a build tree) and in the
// program's own library folder (an installed one), never on a search path: root runs
// olvo-scan, and a library from anywhere else would run as root.
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "platform/filekind.h"

namespace olvo {

// The classifier, or an empty function with why set.
[[nodiscard]] std::function<FileKind(std::string_view name)> LoadKindClassifier(std::string& why);

// The module's answer: type, description and category, each ending in a NUL, one after
// the other. Writes them to out when they fit in room; returns the bytes they take.
inline std::size_t PackKind(const FileKind& kind, char* out, std::size_t room) {
    const std::size_t need = kind.type.size() + kind.description.size() + kind.category.size() + 3;
    if (need <= room) {
        for (const std::string* s : {&kind.type, &kind.description, &kind.category}) {
            std::memcpy(out, s->data(), s->size());
            out += s->size();
            *out++ = '\0';
        }
    }
    return need;
}

// Reads back what PackKind wrote (size bytes); false when it is not three texts.
inline bool UnpackKind(const char* in, std::size_t size, FileKind& kind) {
    std::string* parts[] = {&kind.type, &kind.description, &kind.category};
    std::size_t at = 0;
    for (std::string* part : parts) {
        const void* end = at < size ? std::memchr(in + at, '\0', size - at) : nullptr;
        if (end == nullptr) return false;
        const auto len = static_cast<std::size_t>(static_cast<const char*>(end) - (in + at));
        part->assign(in + at, len);
        at += len + 1;
    }
    return at == size;
}

}  // namespace olvo
