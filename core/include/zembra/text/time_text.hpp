#pragma once

// The time text: the one way a point in time is written (UTC, "YYYY-MM-DDTHH:MM:SSZ", exactly 20 characters).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zembra/platform/clock.hpp"

namespace zembra {

// The time text of the clock's wall time (whole seconds; a time before 1970 gives the epoch).
std::string now_utc_string(const platform::Clock& clock = platform::system_clock());
// The time text of a moment in Unix seconds (0 or later).
std::string format_utc_seconds(std::int64_t unix_seconds);
// Lenient reader of time texts the application wrote itself: Unix seconds, or none. Needs "-" at bytes 4 and 7,
// "T" at 10 and ":" at 13 and 16; fields are signed decimals, not range-checked; anything from byte 19 is ignored.
std::optional<std::int64_t> parse_utc_seconds(std::string_view text);
// Days since 1970-01-01 in the proleptic Gregorian calendar; arguments are not range-checked.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);

}  // namespace zembra
