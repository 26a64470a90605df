#pragma once
// Ages as a user types them, and dates as rows show them.
//
// A bound on age is a span back from now, a number and a unit: "30d" (days), "2w"
// (weeks), "6m" (calendar months), "2y" (calendar years), or a date, "2024-03-31" (its
// start, local time). It comes out as a moment in seconds since 1970.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace olvo {

// The moment text names, counted back from now (seconds since 1970); nullopt, with why,
// when text names none.
[[nodiscard]] std::optional<std::int64_t> ParseAgeBound(std::string_view text, std::int64_t now,
                                                        std::string& why);

// The local date of a moment as YYYY-MM-DD; "" for kNoTime or a moment the system
// cannot place.
[[nodiscard]] std::string IsoDate(std::int64_t t);

// The local calendar year and month (1-12) of a moment; false when the system cannot
// place it.
bool LocalYearMonth(std::int64_t t, int& year, int& month);

// Now, in seconds since 1970.
[[nodiscard]] std::int64_t NowSeconds();

}  // namespace olvo
