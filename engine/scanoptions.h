#pragma once
// The options of one scan and the record attached to each directory node and file row.
#include <cstdint>
#include <memory>

#include "engine/excludes.h"
#include "platform/dirlister.h"  // the attr:: bits

namespace olvo {

inline constexpr std::uint16_t kFileAttrMaskBase = 0x00E1;
inline constexpr std::uint16_t kDirAttrMaskBase = 0x00D1;
inline constexpr std::uint16_t kHiddenAndSystem = 0x0006;

// One instance per scan session, filled at Start and fixed for the scan (the abort
// request lives beside it, in the session).
struct TScanOptions {
    std::uint16_t fileAttrMask = kFileAttrMaskBase;  // bits a counted file may carry
    std::uint16_t dirAttrMask = kDirAttrMaskBase;    // bits an entered directory may carry
    bool recurse = true;                             // "Subdirectories"
    bool displayKb = true;                           // "Display Kb"
    std::int32_t kbDivisor = 1024;
    bool clusterRounding = false;  // on when ClusterSize is not 0 at Start
    std::int32_t clusterSize = 0;  // 0 or a power of two from 1024 to 65536
    // Beyond the classic switches, off by default:
    bool linksOnce = false;    // a file with several links counts once, at its first path
    bool diskUsage = false;    // a file counts the blocks it occupies, not its length
    bool dotDirs = false;      // directories whose name begins with "." are entered
    bool crossMounts = false;  // mount points are entered (but /proc, /sys, /dev, /run)
    bool sharedSpace = false;  // files' extents are read: what each row holds alone, shares, frees
    // What the scan leaves out on purpose (null: nothing), its base set to the walk's.
    std::shared_ptr<const ExcludeRules> excludes;
    // Only files last modified before / after these times count (seconds since 1970;
    // kNoTime: no bound). A file whose time is not known passes no bound.
    std::int64_t modifiedBefore = kNoTime;
    std::int64_t modifiedAfter = kNoTime;
};

// Whether a file last modified at mtime passes the options' bounds on age.
//
// Times count from 1970 to 2106, as the result tree keeps them: a file dated outside
// counts as dated at the nearer of the two, here too, so that a bound gives the same
// answer on the disk and on a dump of it (which carries no time before 1970).
[[nodiscard]] inline bool PassesAge(const TScanOptions& o, std::int64_t mtime) {
    if (o.modifiedBefore == kNoTime && o.modifiedAfter == kNoTime) return true;
    if (mtime == kNoTime) return false;
    mtime = mtime < 0 ? 0 : mtime > std::int64_t{UINT32_MAX} ? std::int64_t{UINT32_MAX} : mtime;
    return (o.modifiedBefore == kNoTime || mtime < o.modifiedBefore) &&
           (o.modifiedAfter == kNoTime || mtime > o.modifiedAfter);
}

// Whether the scan needs each entry's metadata (its blocks, device and link count)
// from the lister, beyond its attribute word and length.
[[nodiscard]] inline bool NeedsEntryMeta(const TScanOptions& o) {
    return o.linksOnce || o.diskUsage || o.sharedSpace;
}

// The inputs a user sets for a scan: the switches and the cluster size, as the window's
// boxes and stepper or the command line's options give them.
struct ScanSwitches {
    bool recurse = true;           // "Subdirectories"
    bool displayKb = true;         // "Display Kb"
    bool hiddenFiles = false;      // "Hidden files": hidden and system files count
    bool hiddenDirs = false;       // "Hidden dirs": hidden and system directories are entered
    std::int32_t clusterSize = 0;  // 0 (none) or a power of two from 1024 to 65536
    bool linksOnce = false;        // "Count hard links once"
    bool diskUsage = false;        // "Space on disk": blocks x 512; no cluster rounding then
    bool dotDirs = false;          // "Enter dot directories"
    bool crossMounts = false;
    bool sharedSpace = false;  // "Shared space": read extents, for exclusive, shared and frees //
                               // "Enter other file systems"
    // Only files last modified before / after these moments count (kNoTime: no bound).
    std::int64_t modifiedBefore = kNoTime;
    std::int64_t modifiedAfter = kNoTime;
};

// The options of a scan that starts now: masks from the hidden switches, kilobytes of
// 1024 bytes, rounding on when a cluster size is set.
[[nodiscard]] inline TScanOptions MakeScanOptions(const ScanSwitches& s) {
    TScanOptions o;
    o.fileAttrMask = kFileAttrMaskBase | (s.hiddenFiles ? kHiddenAndSystem : 0);
    o.dirAttrMask = kDirAttrMaskBase | (s.hiddenDirs ? kHiddenAndSystem : 0);
    o.recurse = s.recurse;
    o.displayKb = s.displayKb;
    o.clusterSize = s.clusterSize;
    o.clusterRounding = s.clusterSize != 0 && !s.diskUsage;
    o.linksOnce = s.linksOnce;
    o.diskUsage = s.diskUsage;
    o.dotDirs = s.dotDirs;
    o.crossMounts = s.crossMounts;
    o.sharedSpace = s.sharedSpace;
    o.modifiedBefore = s.modifiedBefore;
    o.modifiedAfter = s.modifiedAfter;
    return o;
}

// Attached to every directory node and file row; summary rows carry none.
// Size is the counted size in bytes (before conversion to kilobytes), 64-bit so that
// files of 2 GiB and more and large totals count correctly.
struct TNodeData {
    std::uint32_t attr = 0;
    std::int64_t size = 0;
};

}  // namespace olvo
