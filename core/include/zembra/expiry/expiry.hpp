#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zembra/state/state.hpp"

namespace zembra {

// A stored backup expires this many days after it was last used (backed up, updated or restored from) ...
inline constexpr std::int64_t expiry_age_days = 180;
// ... and the application warns from this many days on.
inline constexpr std::int64_t expiry_warning_days = 150;

// Reads a UTC time text strictly: checked digits and calendar ranges, an optional ignored fraction, and a zone
// of exactly "Z", "+00:00" or "-00:00". Blanks around the text are allowed. None for anything else.
std::optional<std::int64_t> parse_utc_seconds_strict(std::string_view text);

// Whole days from earlier to later (rounded toward minus infinity); none when either text does not read strictly.
std::optional<std::int64_t> days_between(std::string_view earlier, std::string_view later);

// The warning to show when the backup's last use (the later of last backup and last restore) lies 150 days or
// more before now; none otherwise, also when now or both times do not read.
std::optional<std::string> expiry_warning(const State& state, std::string_view now);

}  // namespace zembra
