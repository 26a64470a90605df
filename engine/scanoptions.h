#pragma once
// The options of one scan and the record attached to each directory node and file row.
#include <cstdint>

namespace olvo {

// Attribute bits of a directory entry (the Windows attribute word; DESIGN.md tells
// how a POSIX entry maps onto it).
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

inline constexpr std::uint16_t kFileAttrMaskBase = 0x00E1;
inline constexpr std::uint16_t kDirAttrMaskBase = 0x00D1;
inline constexpr std::uint16_t kHiddenAndSystem = 0x0006;

// One instance per window (or command line), filled at Start. Every field is fixed
// for the scan except AbortRequested, which the front end sets while the walk runs
// (the walker polls it after every entry).
struct TScanOptions {
    std::uint16_t FileAttrMask = kFileAttrMaskBase;  // bits a counted file may carry
    std::uint16_t DirAttrMask = kDirAttrMaskBase;    // bits an entered directory may carry
    bool Recurse = true;                             // "Subdirectories"
    bool DisplayKb = true;                           // "Display Kb"
    std::int32_t KbDivisor = 1024;
    bool ClusterRounding = false;  // on when ClusterSize is not 0 at Start
    std::int32_t ClusterSize = 0;  // 0 or a power of two from 1024 to 65536
    bool AbortRequested = false;
};

// Attached to every directory node and file row; summary rows carry none.
// Size is the counted size in bytes (before conversion to kilobytes), 64-bit so that
// files of 2 GiB and more and large totals count correctly.
struct TNodeData {
    std::uint32_t Attr = 0;
    std::int64_t Size = 0;
    std::int32_t Reserved = 0;  // always 0
};

}  // namespace olvo
