/*
 * Turns numeric user and group ids into text for display. Both public lookups go through one
 * routine that fills a map entry the first time an id is seen and answers from it afterwards, so a
 * number stored for a failed lookup stays too. The maps are changed without a lock, so threads
 * sharing an object must take turns.
 */
#include "platform/ownernames.h"

#include <cerrno>
#include <vector>

#include "platform/dirlister.h"  // kNoOwnerId

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#endif

namespace olvo {
namespace {

const std::string kUnknown = "(unknown)";

#ifndef _WIN32
// Calls lookup(buffer, size, result) with a buffer that grows while it is too small;
// the name it finds, else the id's number.
template <class Record, class Lookup>
std::string NameOf(std::uint32_t id, Lookup lookup, char* Record::*name) {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit; 1024 is then only a start, doubled on ERANGE up to
    // 1 MiB.
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
    Record record{};
    Record* found = nullptr;
    for (;;) {
        const int error = lookup(id, &record, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        break;
    }
    // A failed lookup also leaves found null, so errors and unknown ids alike give the number:
    // 1000 becomes "1000".
    if (found == nullptr || found->*name == nullptr || *(found->*name) == '\0')
        return std::to_string(id);
    // A name goes to terminals and tables: nothing in it may steer them.
    std::string text = found->*name;
    // Without the cast, a signed char would make UTF-8 bytes negative and turn them into '?'.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}
#endif

}  // namespace

const std::string& OwnerNames::User(std::uint32_t uid) {
    return Named(m_users, uid, false);
}

const std::string& OwnerNames::Group(std::uint32_t gid) {
    return Named(m_groups, gid, true);
}

const std::string& OwnerNames::Named(std::unordered_map<std::uint32_t, std::string>& names,
                                     std::uint32_t id, bool group) {
    if (id == kNoOwnerId) return kUnknown;
    // References to unordered_map elements survive rehashing, so names returned earlier stay valid
    // as more ids are added.
    auto [it, added] = names.try_emplace(id);
    if (!added) return it->second;
#ifdef _WIN32
    (void)group;
    it->second = std::to_string(id);
#else
    if (group)
        it->second = NameOf<struct group>(
            id,
            [](std::uint32_t n, struct group* r, char* b, std::size_t size, struct group** f) {
                return ::getgrgid_r(static_cast<gid_t>(n), r, b, size, f);
            },
            &group::gr_name);
    else
        it->second = NameOf<passwd>(
            id,
            [](std::uint32_t n, passwd* r, char* b, std::size_t size, passwd** f) {
                return ::getpwuid_r(static_cast<uid_t>(n), r, b, size, f);
            },
            &passwd::pw_name);
#endif
    return it->second;
}

}  // namespace olvo
