#pragma once
// Uncounted: what a scan's rules left out, or counted otherwise, that a count of
// everything as du makes it would take in: dot directories and hidden directories
// entered, hidden files counted, a file with several links counted once, each file
// charged the space it occupies. The rows never change for it; front ends say it after
// the scan, and offer the switches that count it.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/scanoptions.h"

namespace olvo {

struct Uncounted {
    std::uint64_t dirsNotEntered = 0;  // for a leading dot or the hidden or system bit
    std::uint64_t hiddenFiles = 0;     // that pass the matcher and the dates, not counted
    std::int64_t hiddenBytes = 0;      // what they would have counted under the same rules
    std::uint64_t pathsAgain = 0;      // paths of a file the scan counted at another path too
    std::int64_t bytesAgain = 0;       // what those paths counted
    std::uint64_t largerThanHeld = 0;  // counted files whose length passes what they occupy
    std::int64_t bytesNotHeld = 0;     // by how much, in all

    [[nodiscard]] bool Any() const {
        return dirsNotEntered != 0 || hiddenFiles != 0 || pathsAgain != 0 || largerThanHeld != 0;
    }
    void Add(const Uncounted& more);
};

// One thing a scan left out, in a short clause ("3 dot directories not entered"), with
// the command line's options that count it.
struct UncountedClause {
    std::string text;
    std::string options;
};
[[nodiscard]] std::vector<UncountedClause> DescribeUncounted(const Uncounted& u);

// The switches that count everything, as du does (where the platform can tell links and
// the space on disk), the others as they were.
void CountEverything(ScanSwitches& s);
// Whether they count everything already.
[[nodiscard]] bool CountsEverything(const ScanSwitches& s);

}  // namespace olvo
