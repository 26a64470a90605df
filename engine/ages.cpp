/*
 * Turns typed ages and dates into moments, and moments into local calendar dates. ParseAgeBound
 * tries the date form first, then a number with a unit; days and weeks are plain subtraction of
 * seconds, while months and years go through the local calendar. ToLocal and FromLocal wrap the C
 * library's conversions and report failure, which the callers turn into a reason, an empty string
 * or false.
 */
#include "engine/ages.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>

#include "platform/dirlister.h"  // kNoTime

namespace olvo {
namespace {

// A span longer than this many units is no age anything on a disk has.
constexpr long long kMaxUnits = 100000;

bool ToLocal(std::int64_t t, std::tm& out) {
    if (t == kNoTime) return false;
    const auto tt = static_cast<std::time_t>(t);
    // Where time_t is narrower than 64 bits, a moment that does not survive the cast is refused
    // instead of becoming another date.
    if (static_cast<std::int64_t>(tt) != t) return false;
#ifdef _WIN32
    return ::localtime_s(&out, &tt) == 0;
#else
    return ::localtime_r(&tt, &out) != nullptr;
#endif
}

// month0 runs from 0 to 11 and indexes the table unchecked, so callers bring it into range first.
// February has 29 days in 2000 but 28 in 1900.
int DaysIn(int year, int month0) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month0 == 1 && leap ? 29 : kDays[month0];
}

// The moment of a local date and time; nullopt when the system cannot make it.
std::optional<std::int64_t> FromLocal(std::tm tm) {
    // Fields taken from now carry the daylight saving flag of today, which could shift a date in
    // another season by an hour.
    tm.tm_isdst = -1;  // whatever holds on that day
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

}  // namespace

std::int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<std::int64_t> ParseAgeBound(std::string_view text, std::int64_t now,
                                          std::string& why) {
    const auto number = [](std::string_view s, long long& v) {
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
        // from_chars stops at the first character that is no digit, so the end must be reached
        // too: "3x" fails, as does a number too large for v.
        return !s.empty() && ec == std::errc{} && end == s.data() + s.size() && s[0] != '-' &&
               s[0] != '+';
    };
    // A date: YYYY-MM-DD, its first moment.
    if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
        long long y = 0, m = 0, d = 0;
        // The month is checked before DaysIn uses it as an index. "2023-02-29" is refused because
        // that February has 28 days.
        if (!number(text.substr(0, 4), y) || !number(text.substr(5, 2), m) ||
            !number(text.substr(8, 2), d) || m < 1 || m > 12 || d < 1 ||
            d > DaysIn(static_cast<int>(y), static_cast<int>(m - 1)) || y < 1900) {
            why = "not a date: " + std::string(text) + " (YYYY-MM-DD)";
            return std::nullopt;
        }
        std::tm tm{};
        tm.tm_year = static_cast<int>(y - 1900);
        tm.tm_mon = static_cast<int>(m - 1);
        tm.tm_mday = static_cast<int>(d);
        if (const auto t = FromLocal(tm)) return t;
        why = "a date this system cannot place: " + std::string(text);
        return std::nullopt;
    }
    long long n = 0;
    // The limit also keeps the products below small: 100000 weeks are about 6 * 10^10 seconds.
    if (text.size() < 2 || !number(text.substr(0, text.size() - 1), n) || n > kMaxUnits) {
        why = "not an age: " + std::string(text) +
              " (a number and d, w, m or y, as 30d or 6m; or a date, YYYY-MM-DD)";
        return std::nullopt;
    }
    const char unit = text.back();
    constexpr std::int64_t kDay = 86400;
    // A day is a flat 86400 seconds whatever the clocks did: "30d" is now less 2592000.
    if (unit == 'd') return now - n * kDay;
    if (unit == 'w') return now - n * 7 * kDay;
    if (unit != 'm' && unit != 'y') {
        why = "not an age: " + std::string(text) +
              " (a number and d, w, m or y, as 30d or 6m; or a date, YYYY-MM-DD)";
        return std::nullopt;
    }
    // Calendar months and years: the same day and time that many months back, the
    // month's last day when it has fewer days.
    std::tm tm{};
    if (!ToLocal(now, tm)) {
        why = "the system cannot tell the date";
        return std::nullopt;
    }
    // Months are counted from January 1900. March 2024 is 124 * 12 + 2 = 1490; "6m" gives 1484,
    // which splits into year 123 and month 8, September 2023.
    long long months =
        static_cast<long long>(tm.tm_year) * 12 + tm.tm_mon - (unit == 'y' ? 12 * n : n);
    tm.tm_year = static_cast<int>(months / 12);
    tm.tm_mon = static_cast<int>(months % 12);
    // Division truncates toward zero, so a count before 1900 leaves a negative month: -1 becomes
    // month 11 of year -1, December 1899.
    if (tm.tm_mon < 0) {
        tm.tm_mon += 12;
        --tm.tm_year;
    }
    // Without this mktime would roll the surplus days over: 31 March 2024 less one month is 29
    // February, not 2 March.
    tm.tm_mday = std::min(tm.tm_mday, DaysIn(tm.tm_year + 1900, tm.tm_mon));
    if (const auto t = FromLocal(tm)) return t;
    why = "an age this system cannot place: " + std::string(text);
    return std::nullopt;
}

std::string IsoDate(std::int64_t t) {
    std::tm tm{};
    if (!ToLocal(t, tm)) return {};
    char buf[32];
    const auto n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return std::string(buf, n);
}

bool LocalYearMonth(std::int64_t t, int& year, int& month) {
    std::tm tm{};
    // On failure year and month are left as they were.
    if (!ToLocal(t, tm)) return false;
    year = tm.tm_year + 1900;
    month = tm.tm_mon + 1;
    return true;
}

}  // namespace olvo
