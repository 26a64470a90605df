#pragma once
// A temporary directory tree for tests, removed with everything in it at the end.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace olvo::testing {

class TempTree {
public:
    TempTree() {
#ifdef _WIN32
        // A fresh folder of its own, named by the clock (no mkdtemp here).
        static unsigned serial = 0;
        for (;;) {
            const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
            const auto dir = std::filesystem::temp_directory_path() /
                             ("olvo-test-" + std::to_string(tick) + "-" + std::to_string(++serial));
            if (std::filesystem::create_directory(dir)) {
                m_root = dir.string();
                break;
            }
        }
#else
        std::string tmpl = (std::filesystem::temp_directory_path() / "olvo-test-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        m_root = tmpl;
#endif
    }
    ~TempTree() {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
#ifndef _WIN32
        // A tree deeper than a path can name: rm walks it by descriptors. The name is
        // mkdtemp's, letters and digits only.
        if (ec) {
            const int rc = std::system(("rm -rf '" + m_root + "'").c_str());
            static_cast<void>(rc);  // nothing more to be done about it here
        }
#endif
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    [[nodiscard]] const std::string& root() const {
        return m_root;
    }
    [[nodiscard]] std::string path(const std::string& rel) const {
        return m_root + "/" + rel;
    }

    void dir(const std::string& rel) const {
        std::filesystem::create_directories(path(rel));
    }
    // A file of the given apparent size (sparse beyond its first bytes).
    void file(const std::string& rel, std::int64_t size) const {
        const std::string p = path(rel);
#ifdef _WIN32
        { std::ofstream create(p, std::ios::binary); }
        std::filesystem::resize_file(p, static_cast<std::uintmax_t>(size));
#else
        const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd < 0 || ::ftruncate(fd, size) != 0) std::abort();
        ::close(fd);
#endif
    }

private:
    std::string m_root;
};

}  // namespace olvo::testing
