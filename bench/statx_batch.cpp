// statx_batch [DIR] [RUNS]: whether io_uring pays for the per-file statx calls of a
// listing. Walks DIR (default /usr) as the lister does: each directory opened relative
// to its parent, its names read with getdents64, then every name stat'ed relative to the
// directory's descriptor, either with one statx call each (as the lister does today) or
// submitted as one batch a directory to an io_uring (up to 256 at a time). One thread;
// the best of RUNS (default 5) walks of each, warm, in turn. Prints both times, the
// entries and the calls into the kernel each made.
#include <dirent.h>
#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr unsigned kMask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME;
constexpr unsigned kRing = 256;

struct Counts {
    std::size_t entries = 0;
    std::size_t calls = 0;  // system calls for the stats (statx, or io_uring_enter)
};

// The names of the open directory fd (but "." and "..") and which are directories.
void ReadNames(int fd, std::vector<std::string>& names, std::vector<bool>& dirs) {
    names.clear();
    dirs.clear();
    alignas(8) char buf[32768];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n <= 0) return;
        for (long at = 0; at < n;) {
            auto* d = reinterpret_cast<dirent64*>(buf + at);
            at += d->d_reclen;
            if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
            names.emplace_back(d->d_name);
            dirs.push_back(d->d_type == DT_DIR);
        }
    }
}

// Walks the tree below fd; stats every name with one statx each, or through ring.
void Walk(int fd, io_uring* ring, Counts& c) {
    std::vector<std::string> names;
    std::vector<bool> dirs;
    ReadNames(fd, names, dirs);
    std::vector<struct statx> st(names.size());
    if (ring == nullptr) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            ::statx(fd, names[i].c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kMask, &st[i]);
            ++c.calls;
        }
    } else {
        for (std::size_t from = 0; from < names.size(); from += kRing) {
            const std::size_t to = std::min(names.size(), from + kRing);
            for (std::size_t i = from; i < to; ++i) {
                io_uring_sqe* sqe = io_uring_get_sqe(ring);
                io_uring_prep_statx(sqe, fd, names[i].c_str(),
                                    AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kMask, &st[i]);
            }
            io_uring_submit_and_wait(ring, static_cast<unsigned>(to - from));
            ++c.calls;
            io_uring_cqe* cqe;
            for (std::size_t i = from; i < to; ++i) {
                io_uring_wait_cqe(ring, &cqe);
                io_uring_cqe_seen(ring, cqe);
            }
        }
    }
    c.entries += names.size();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!dirs[i]) continue;
        const int child =
            ::openat(fd, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) continue;
        Walk(child, ring, c);
        ::close(child);
    }
}

double Ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    const char* dir = argc > 1 ? argv[1] : "/usr";
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    io_uring ring;
    if (const int r = io_uring_queue_init(kRing, &ring, 0); r < 0) {
        std::fprintf(stderr, "statx_batch: io_uring is not available here: %s\n",
                     std::strerror(-r));
        return 1;
    }
    double best[2] = {1e18, 1e18};
    Counts counts[2];
    for (int run = 0; run < runs + 1; ++run) {  // the first of each warms the cache
        for (int mode = 0; mode < 2; ++mode) {
            const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) {
                std::perror(dir);
                return 1;
            }
            Counts c;
            const auto start = std::chrono::steady_clock::now();
            Walk(fd, mode == 0 ? nullptr : &ring, c);
            const double ms = Ms(start);
            ::close(fd);
            if (run > 0) best[mode] = std::min(best[mode], ms);
            counts[mode] = c;
        }
    }
    std::printf("%s: %zu entries\n", dir, counts[0].entries);
    std::printf("statx, one call each       %8.1f ms  %zu calls\n", best[0], counts[0].calls);
    std::printf("io_uring, a batch each dir %8.1f ms  %zu calls  (%.2fx)\n", best[1],
                counts[1].calls, best[1] / best[0]);
    io_uring_queue_exit(&ring);
    return 0;
}
