// floor: the least work any size scan must do, to measure olvo-scan against. Lists
// each directory with getdents64 and stats each entry that is not a directory with
// fstatat; adds up the apparent sizes of regular files and counts the entries.
//
//   floor DIR [THREADS]
//
// THREADS 1 (the default) walks depth-first, each directory opened relative to its
// parent. More threads share a stack of directories to list: each thread lists one
// directory at a time and pushes the subdirectories it finds.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Tally {
    long long bytes = 0;
    long long entries = 0;
};

constexpr std::size_t kBufSize = 1 << 16;

// Calls visit(name, type) for each entry of the open directory dfd, "." and ".."
// left out. buf (kBufSize bytes) must stay untouched until it returns.
template <typename Visit>
void ForEachEntry(int dfd, char* buf, Visit&& visit) {
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dfd, buf, kBufSize);
        if (n <= 0) return;
        for (long off = 0; off < n;) {
            const char* d = buf + off;
            unsigned short reclen;
            std::memcpy(&reclen, d + 16, sizeof reclen);
            off += reclen;
            const unsigned char type = static_cast<unsigned char>(d[18]);
            const char* name = d + 19;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            visit(name, type);
        }
    }
}

void Count(int dfd, const char* name, unsigned char type, Tally& t) {
    ++t.entries;
    if (type != DT_REG) return;
    struct stat st;
    if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) t.bytes += st.st_size;
}

// One getdents buffer per level of the walk, made once.
void WalkSequential(int dfd, Tally& t, std::vector<std::unique_ptr<char[]>>& bufs,
                    std::size_t depth) {
    if (depth == bufs.size()) bufs.push_back(std::make_unique<char[]>(kBufSize));
    ForEachEntry(dfd, bufs[depth].get(), [&](const char* name, unsigned char type) {
        if (type == DT_DIR) {
            ++t.entries;
            const int child = ::openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) return;
            WalkSequential(child, t, bufs, depth + 1);
            ::close(child);
        } else {
            Count(dfd, name, type, t);
        }
    });
}

class SharedStack {
public:
    explicit SharedStack(std::string root) { m_dirs.push_back(std::move(root)); }

    // The next directory to list; false when every directory has been listed.
    bool Pop(std::string& out) {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return !m_dirs.empty() || m_busy == 0; });
        if (m_dirs.empty()) return false;
        out = std::move(m_dirs.back());
        m_dirs.pop_back();
        ++m_busy;
        return true;
    }
    void Push(std::vector<std::string>& found) {
        const std::lock_guard lock(m_mutex);
        for (std::string& d : found) m_dirs.push_back(std::move(d));
        found.clear();
        --m_busy;
        m_ready.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::vector<std::string> m_dirs;
    int m_busy = 0;
};

void Worker(SharedStack& stack, Tally& t) {
    std::string path;
    std::vector<std::string> found;
    const auto buf = std::make_unique<char[]>(kBufSize);
    while (stack.Pop(path)) {
        const int dfd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dfd >= 0) {
            ForEachEntry(dfd, buf.get(), [&](const char* name, unsigned char type) {
                if (type == DT_DIR) {
                    ++t.entries;
                    found.push_back(path + '/' + name);
                } else {
                    Count(dfd, name, type, t);
                }
            });
            ::close(dfd);
        }
        stack.Push(found);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: floor DIR [THREADS]\n");
        return 2;
    }
    const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
    Tally total;
    if (threads <= 1) {
        const int fd = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            std::perror(argv[1]);
            return 1;
        }
        std::vector<std::unique_ptr<char[]>> bufs;
        WalkSequential(fd, total, bufs, 0);
        ::close(fd);
    } else {
        SharedStack stack(argv[1]);
        std::vector<Tally> tallies(static_cast<std::size_t>(threads));
        std::vector<std::thread> pool;
        for (Tally& t : tallies) pool.emplace_back([&stack, &t] { Worker(stack, t); });
        for (std::thread& th : pool) th.join();
        for (const Tally& t : tallies) {
            total.bytes += t.bytes;
            total.entries += t.entries;
        }
    }
    std::printf("%lld bytes %lld entries\n", total.bytes, total.entries);
    return 0;
}
