/*
 * Finds the module beside the running program, binds its one C function and wraps it in a callable
 * that turns a name into a FileKind. A failure returns an empty callable with the reason in why,
 * so test the result before calling it. On Windows that is the only outcome.
 */
#include "platform/filekindsloader.h"

#include <cstring>
#include <vector>

#ifndef _WIN32
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace olvo {

#ifdef _WIN32
std::function<FileKind(std::string_view)> LoadKindClassifier(std::string& why) {
    why = "this build of olvo-scan has no module of kinds";
    return {};
}
#else
std::function<FileKind(std::string_view)> LoadKindClassifier(std::string& why) {
    // The folder of the program itself, as the kernel knows it (not argv[0]).
    std::string self(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
    // readlink adds no NUL and cuts a long path without an error, so a result that fills the
    // buffer counts as a failure.
    if (n <= 0 || static_cast<std::size_t>(n) >= self.size()) {
        why = "the program's own folder is not known";
        return {};
    }
    self.resize(static_cast<std::size_t>(n));
    const std::string folder = self.substr(0, self.rfind('/') + 1);
    void* module = nullptr;
    std::string tried;
    for (const char* place : {"olvo-kinds.so", OLVO_KINDS_MODULE_FROM_BIN}) {
        const std::string path = folder + place;
        module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module != nullptr) break;
        // Only the first place's error is kept for why; a later one does not replace it.
        if (const char* error = ::dlerror(); error != nullptr && tried.empty()) tried = error;
    }
    if (module == nullptr) {
        why = tried.empty() ? "its module of kinds was not found" : tried;
        return {};
    }
    using Classify = std::size_t (*)(const char*, std::size_t, char*, std::size_t);
    auto* classify = reinterpret_cast<Classify>(::dlsym(module, "olvo_kind_of_name"));
    if (classify == nullptr) {
        why = "its module of kinds has no classifier";
        return {};
    }
    // The module stays loaded for the rest of the run.
    return [classify](std::string_view name) {
        std::vector<char> out(256);
        std::size_t need = classify(name.data(), name.size(), out.data(), out.size());
        // need is the full size even when nothing was written: an answer of 300 bytes grows out to
        // 300 and is asked for again.
        if (need > out.size()) {
            out.resize(need);
            need = classify(name.data(), name.size(), out.data(), out.size());
        }
        FileKind kind;
        // The size test comes first, so that UnpackKind never reads past out.
        if (need > out.size() || !UnpackKind(out.data(), need, kind))
            kind = FileKind{"application/octet-stream", "unknown", "Unknown"};
        return kind;
    };
}
#endif

}  // namespace olvo
