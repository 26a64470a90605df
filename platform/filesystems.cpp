#include "platform/filesystems.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/statvfs.h>
#endif

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#ifndef _WIN32
#include "platform/mounts.h"
#endif

namespace olvo {
namespace {

// What the threads asking the file systems share with the one waiting for them: it
// outlives whichever of them ends last.
struct Answers {
    std::mutex lock;
    std::condition_variable done;
    std::size_t left = 0;
    std::vector<FileSystemSpace> spaces;
};

void Ask(const std::shared_ptr<Answers>& answers, std::size_t i, std::string point) {
#ifdef _WIN32
    // The drive's root, as UTF-16.
    std::wstring wide(point.size() + 1, L'\0');
    wide.resize(static_cast<std::size_t>(
        ::MultiByteToWideChar(CP_UTF8, 0, point.data(), static_cast<int>(point.size()), wide.data(),
                              static_cast<int>(wide.size()))));
    ULARGE_INTEGER avail{}, total{}, freeAll{};
    const bool ok = ::GetDiskFreeSpaceExW(wide.c_str(), &avail, &total, &freeAll) != 0;
    std::lock_guard hold(answers->lock);
    FileSystemSpace& s = answers->spaces[i];
    if (ok) {
        s.answered = true;
        s.size = total.QuadPart;
        s.used = total.QuadPart - std::min(freeAll.QuadPart, total.QuadPart);
        s.free = avail.QuadPart;
    }
#else
    struct statvfs st {};
    const bool ok = ::statvfs(point.c_str(), &st) == 0;
    std::lock_guard hold(answers->lock);
    FileSystemSpace& s = answers->spaces[i];
    if (ok) {
        const std::uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
        s.answered = true;
        s.size = static_cast<std::uint64_t>(st.f_blocks) * unit;
        s.used = static_cast<std::uint64_t>(st.f_blocks - std::min(st.f_bfree, st.f_blocks)) * unit;
        s.free = static_cast<std::uint64_t>(st.f_bavail) * unit;
    }
#endif
    if (--answers->left == 0) answers->done.notify_all();
}

// Asks each of spaces at once, each on a thread of its own, and waits for all of them
// up to wait; those that did not answer stay unanswered.
std::vector<FileSystemSpace> AskAll(std::vector<FileSystemSpace> spaces,
                                    std::chrono::milliseconds wait) {
    auto answers = std::make_shared<Answers>();
    answers->spaces = spaces;
    answers->left = spaces.size();
    for (std::size_t i = 0; i < spaces.size(); ++i) {
        try {
            std::thread(Ask, answers, i, spaces[i].point).detach();
        } catch (const std::system_error&) {
            std::lock_guard hold(answers->lock);
            --answers->left;  // no thread: not asked, not answered
        }
    }
    std::unique_lock hold(answers->lock);
    answers->done.wait_for(hold, wait, [&] { return answers->left == 0; });
    return answers->spaces;  // a copy: a late answer writes only the shared one
}

}  // namespace

bool IsKernelFileSystem(std::string_view type) {
    static constexpr std::array<std::string_view, 20> kKernel = {
        "proc",    "sysfs",       "devpts", "cgroup",     "cgroup2",  "mqueue",   "debugfs",
        "tracefs", "securityfs",  "pstore", "bpf",        "configfs", "fusectl",  "hugetlbfs",
        "autofs",  "binfmt_misc", "nsfs",   "rpc_pipefs", "efivarfs", "selinuxfs"};
    for (const std::string_view k : kKernel)
        if (type == k) return true;
    return false;
}

std::vector<FileSystemSpace> ListFileSystems(bool all, std::chrono::milliseconds wait) {
#ifdef _WIN32
    (void)all;
    (void)wait;
    return {};  // no mount table here (the drives are the picker's)
#else
    std::vector<FileSystemSpace> asked;
    const std::vector<MountEntry> table = ReadMountTable();
    // A mount over another at one place hides it: only the last one there is seen (and
    // statvfs asks that one).
    std::unordered_map<std::string_view, std::size_t> lastAt;
    for (std::size_t k = 0; k < table.size(); ++k) lastAt[table[k].point] = k;
    std::unordered_set<std::uint64_t> devices;
    for (std::size_t k = 0; k < table.size(); ++k) {
        const MountEntry& m = table[k];
        if (lastAt[m.point] != k) continue;
        if (!all && (IsKernelFileSystem(m.type) || !devices.insert(m.dev).second)) continue;
        asked.push_back(FileSystemSpace{m.point, m.type, m.source});
    }
    std::vector<FileSystemSpace> spaces = AskAll(std::move(asked), wait);
    if (!all)
        std::erase_if(spaces, [](const FileSystemSpace& s) { return s.answered && s.size == 0; });
    return spaces;
#endif
}

FileSystemSpace SpaceOf(const std::string& point, std::chrono::milliseconds wait) {
    return AskAll({FileSystemSpace{point, {}, {}}}, wait).front();
}

}  // namespace olvo
