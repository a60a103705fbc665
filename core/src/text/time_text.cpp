/*
 * Converts between Unix seconds and UTC text of the form YYYY-MM-DDTHH:MM:SSZ, using day counts on
 * the Gregorian calendar. days_from_civil and format_utc_seconds invert each other over 400-year
 * cycles of 146097 days. Their years start in March, so February's leap day is the last day of a
 * year. floor_div keeps instants before 1970 on the correct day.
 */
#include "zembra/text/time_text.hpp"

#include <fmt/format.h>

namespace zembra {
namespace {

// floor(a / b) for b > 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// One fixed field: an optional sign, then digits filling the rest of the field.
std::optional<std::int64_t> signed_field(std::string_view field) {
    // field must not be empty, because field[0] is read first. Callers pass fixed slices of 4 or 2
    // bytes, so "-001" gives -1 and "+5" gives 5, while a lone sign gives nullopt.
    std::size_t i = 0;
    bool negative = false;
    if (field[0] == '+' || field[0] == '-') {
        negative = field[0] == '-';
        i = 1;
    }
    if (i == field.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; i < field.size(); ++i) {
        if (field[i] < '0' || field[i] > '9') return std::nullopt;
        value = value * 10 + (field[i] - '0');
    }
    return negative ? -value : value;
}

}  // namespace

std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
    // Counting months from March puts January and February in the previous year: 1970-01-01
    // becomes year 1969 with m = 10.
    if (month <= 2) year -= 1;
    const std::int64_t era = floor_div(year, 400);
    const std::int64_t yoe = year - era * 400;
    const std::int64_t m = month >= 3 ? month - 3 : month + 9;
    const std::int64_t doy = (153 * m + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01: era 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

std::string format_utc_seconds(std::int64_t unix_seconds) {
    // floor_div keeps rest in 0..86399. -1 gives days = -1 and rest = 86399, which formats as
    // 1969-12-31T23:59:59Z.
    const std::int64_t days = floor_div(unix_seconds, 86400);
    const std::int64_t rest = unix_seconds - days * 86400;
    // The inverse of days_from_civil.
    const std::int64_t z = days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, rest / 3600, rest % 3600 / 60,
                       rest % 60);
}

std::string now_utc_string(const platform::Clock& clock) {
    const std::int64_t seconds = clock.unix_seconds();
    // A clock reading before 1970 is shown as 1970-01-01T00:00:00Z.
    return format_utc_seconds(seconds < 0 ? 0 : seconds);
}

std::optional<std::int64_t> parse_utc_seconds(std::string_view text) {
    // Only the separator positions are checked. Anything after the 19th character, such as the Z
    // that format_utc_seconds writes, is ignored.
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    const auto year = signed_field(text.substr(0, 4));
    const auto month = signed_field(text.substr(5, 2));
    const auto day = signed_field(text.substr(8, 2));
    const auto hour = signed_field(text.substr(11, 2));
    const auto minute = signed_field(text.substr(14, 2));
    const auto second = signed_field(text.substr(17, 2));
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // The fields are not range-checked here; days_from_civil receives them exactly as parsed.
    return days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

}  // namespace zembra
