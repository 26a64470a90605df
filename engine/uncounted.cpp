/*
 * Adds up what a scan's rules left out or counted otherwise, and words it for the user.
 * DescribeUncounted makes one clause for each count that is not zero, paired with the options that
 * would take it in; the byte sums alone never bring a clause. CountEverything turns on the
 * matching switches, and CountsEverything applies it to a copy to see whether anything would
 * change.
 */
#include "engine/uncounted.h"

#include "engine/rowtext.h"

namespace olvo {
namespace {

#ifdef _WIN32
// False keeps CountEverything off linksOnce and diskUsage, so CountsEverything can be true here
// with both switches off.
constexpr bool kLinksAndBlocks = false;  // the Win32 listing tells neither
#else
constexpr bool kLinksAndBlocks = true;
#endif

void Saturating(std::int64_t& a, std::int64_t b) {
    a = SaturatingAdd(a, b);
}

std::string Count(std::uint64_t n, const char* one, const char* many) {
    return GroupedNumber(static_cast<std::int64_t>(n)) + ' ' + (n == 1 ? one : many);
}

}  // namespace

// Byte sums are signed, where plain overflow would be undefined, so they go through SaturatingAdd;
// the unsigned counts add plainly.
void Uncounted::Add(const Uncounted& more) {
    dirsNotEntered += more.dirsNotEntered;
    hiddenFiles += more.hiddenFiles;
    Saturating(hiddenBytes, more.hiddenBytes);
    pathsAgain += more.pathsAgain;
    Saturating(bytesAgain, more.bytesAgain);
    largerThanHeld += more.largerThanHeld;
    Saturating(bytesNotHeld, more.bytesNotHeld);
}

std::vector<UncountedClause> DescribeUncounted(const Uncounted& u) {
    std::vector<UncountedClause> out;
    if (u.dirsNotEntered != 0) {
#ifdef _WIN32
        // One tally covers both reasons for not entering, so both options are offered.
        out.push_back(
            {Count(u.dirsNotEntered, "hidden or dot directory", "hidden or dot directories") +
                 " not entered",
             "--hidden-dirs --dot-dirs"});
#else
        out.push_back({Count(u.dirsNotEntered, "dot directory", "dot directories") + " not entered",
                       "--dot-dirs"});
#endif
    }
    if (u.hiddenFiles != 0)
        out.push_back({Count(u.hiddenFiles, "hidden file", "hidden files") + " not counted, " +
                           HumanSize(u.hiddenBytes),
                       "--hidden"});
    if (u.pathsAgain != 0)
        out.push_back({Count(u.pathsAgain, "hard link", "hard links") + " counted again, " +
                           HumanSize(u.bytesAgain),
                       "--links-once"});
    if (u.largerThanHeld != 0)
        out.push_back({Count(u.largerThanHeld, "file", "files") + " counted at " +
                           HumanSize(u.bytesNotHeld) + " more than " +
                           (u.largerThanHeld == 1 ? "it occupies" : "they occupy"),
                       "--disk-usage"});
    return out;
}

void CountEverything(ScanSwitches& s) {
    s.hiddenFiles = true;
    s.hiddenDirs = true;
    s.dotDirs = true;
    if (kLinksAndBlocks) {
        s.linksOnce = true;
        s.diskUsage = true;
    }
}

bool CountsEverything(const ScanSwitches& s) {
    ScanSwitches all = s;
    CountEverything(all);
    // A switch added to CountEverything must be compared here too, or its being off goes
    // unnoticed.
    return all.hiddenFiles == s.hiddenFiles && all.hiddenDirs == s.hiddenDirs &&
           all.dotDirs == s.dotDirs && all.linksOnce == s.linksOnce && all.diskUsage == s.diskUsage;
}

}  // namespace olvo
