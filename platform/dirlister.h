#pragma once
// The lister interface: the entries of one directory, as the walker needs them.
//
// Entries come in the order the filesystem returns them, "." and ".." included (as
// directories), each with its name, attribute word and size. A listing that cannot be
// opened has no entries and carries the reason. Entries that vanish between listing
// and stat are left out quietly.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace olvo {

// Attribute bits of a directory entry: the Windows attribute word. DESIGN.md tells how
// a POSIX entry maps onto it; on Windows the word is the entry's own.
namespace attr {
inline constexpr std::uint32_t ReadOnly = 0x01;
inline constexpr std::uint32_t Hidden = 0x02;
inline constexpr std::uint32_t System = 0x04;
inline constexpr std::uint32_t VolumeLabel = 0x08;
inline constexpr std::uint32_t Directory = 0x10;
inline constexpr std::uint32_t Archive = 0x20;
inline constexpr std::uint32_t Normal = 0x80;
inline constexpr std::uint32_t ReparsePoint = 0x400;
inline constexpr std::uint32_t Compressed = 0x800;
}  // namespace attr

struct DirEntry {
    std::uint32_t NameOffset = 0;  // into Listing::names
    std::uint32_t NameLen = 0;
    std::uint32_t Attr = 0;  // attr:: bits
    std::int64_t Size = 0;
};

// One directory's entries. Reused from one directory to the next, so that listing
// allocates nothing once the buffers have grown.
class Listing {
public:
    void Clear() {
        m_names.clear();
        m_entries.clear();
        m_error.clear();
    }
    void Add(std::string_view name, std::uint32_t attr, std::int64_t size) {
        m_entries.push_back(DirEntry{static_cast<std::uint32_t>(m_names.size()),
                                     static_cast<std::uint32_t>(name.size()), attr, size});
        m_names.append(name);
    }
    void SetError(std::string reason) { m_error = std::move(reason); }

    [[nodiscard]] std::size_t Count() const noexcept { return m_entries.size(); }
    [[nodiscard]] const DirEntry& Entry(std::size_t i) const { return m_entries[i]; }
    [[nodiscard]] std::string_view Name(std::size_t i) const {
        return std::string_view(m_names).substr(m_entries[i].NameOffset, m_entries[i].NameLen);
    }
    [[nodiscard]] bool Failed() const noexcept { return !m_error.empty(); }
    [[nodiscard]] const std::string& Error() const noexcept { return m_error; }

private:
    std::string m_names;
    std::vector<DirEntry> m_entries;
    std::string m_error;  // empty: listed
};

class IDirLister {
public:
    virtual ~IDirLister() = default;
    // Lists the directory at path (which ends with a separator) into out.
    virtual void List(std::string_view path, Listing& out) = 0;
};

}  // namespace olvo
