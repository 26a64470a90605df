#pragma once
// OwnerNames: the names of users and groups, from the system's user database
// (getpwuid_r, getgrgid_r), each id looked up once; an id without a name, or on Windows
// any, is its number.
#include <cstdint>
#include <string>
#include <unordered_map>

namespace olvo {

class OwnerNames {
public:
    // The name of user uid; kNoOwnerId: "(unknown)".
    [[nodiscard]] const std::string& User(std::uint32_t uid);
    [[nodiscard]] const std::string& Group(std::uint32_t gid);

private:
    const std::string& Named(std::unordered_map<std::uint32_t, std::string>& names,
                             std::uint32_t id, bool group);
    std::unordered_map<std::uint32_t, std::string> m_users, m_groups;
};

}  // namespace olvo
