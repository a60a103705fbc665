/*
 * Turns strict UTC timestamps of the form YYYY-MM-DDTHH:MM:SS, with an optional fraction and a
 * zone of Z, +00:00 or -00:00, into a count of seconds built from days_from_civil. A text that
 * breaks the form or holds an impossible date yields nothing. days_between and expiry_warning
 * count whole days from two such counts by flooring. expiry_warning measures from the later of the
 * state's last backup and last restore. It returns no text below expiry_warning_days, a refresh
 * reminder below expiry_age_days, and a possibly-expired notice from there on.
 */
#include "zembra/expiry/expiry.hpp"

#include <fmt/format.h>

#include "zembra/text/text.hpp"
#include "zembra/text/time_text.hpp"

namespace zembra {
namespace {

constexpr std::int64_t seconds_per_day = 86400;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The unsigned decimal number of an all-digit field; none when any byte is not an ASCII digit.
std::optional<std::int64_t> digits_field(std::string_view field) {
    // Only fixed four- and two-digit slices are passed in, so the running value stays far below
    // overflow.
    std::int64_t value = 0;
    for (char c : field) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool is_leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::int64_t days_in_month(std::int64_t year, std::int64_t month) {
    static constexpr std::int64_t lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The caller checks that month is 1..12 before calling, so the index into lengths stays in
    // range.
    if (month == 2 && is_leap_year(year)) return 29;
    return lengths[month - 1];
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    // Rounds toward negative infinity, unlike plain division: for a = -1 and b = 86400, q starts
    // at 0 and the remainder -1 has the other sign, so q becomes -1.
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::optional<std::int64_t> last_use(const State& state) {
    std::optional<std::int64_t> backup;
    if (state.last_backup) backup = parse_utc_seconds_strict(*state.last_backup);
    std::optional<std::int64_t> restore;
    if (state.last_restore) restore = parse_utc_seconds_strict(*state.last_restore);
    // A timestamp that does not parse counts as absent; when both parse and are equal, the restore
    // is returned, which is the same value.
    if (backup && restore && *restore >= *backup) return restore;
    if (backup) return backup;
    return restore;
}

}  // namespace

std::optional<std::int64_t> parse_utc_seconds_strict(std::string_view text) {
    text = trim_whitespace(text);
    // 19 characters of date and time plus at least one zone character.
    if (text.size() < 20) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    std::size_t zone = 19;
    // The fraction is skipped but not counted: in "…:SS.123Z" zone moves from 20 to 23 and the
    // rest is "Z"; a dot with no digits after it fails.
    if (text[19] == '.') {
        zone = 20;
        while (zone < text.size() && is_digit(text[zone])) ++zone;
        if (zone == 20) return std::nullopt;
    }
    const std::string_view rest = text.substr(zone);
    if (rest != "Z" && rest != "+00:00" && rest != "-00:00") return std::nullopt;

    const auto year = digits_field(text.substr(0, 4));
    const auto month = digits_field(text.substr(5, 2));
    const auto day = digits_field(text.substr(8, 2));
    const auto hour = digits_field(text.substr(11, 2));
    const auto minute = digits_field(text.substr(14, 2));
    const auto second = digits_field(text.substr(17, 2));
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (*month < 1 || *month > 12) return std::nullopt;
    if (*day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
    // A second of 60 is accepted and simply adds 60 seconds, landing on the same count as second 0
    // of the next minute.
    if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

    return days_from_civil(*year, *month, *day) * seconds_per_day + *hour * 3600 + *minute * 60 + *second;
}

std::optional<std::int64_t> days_between(std::string_view earlier, std::string_view later) {
    const auto from = parse_utc_seconds_strict(earlier);
    const auto to = parse_utc_seconds_strict(later);
    if (!from || !to) return std::nullopt;
    return floor_div(*to - *from, seconds_per_day);
}

std::optional<std::string> expiry_warning(const State& state, std::string_view now) {
    const auto now_seconds = parse_utc_seconds_strict(now);
    if (!now_seconds) return std::nullopt;
    const auto used = last_use(state);
    if (!used) return std::nullopt;
    // Flooring makes a last use one second in the future count as -1 days, which falls below the
    // warning threshold.
    const std::int64_t days = floor_div(*now_seconds - *used, seconds_per_day);
    if (days < expiry_warning_days) return std::nullopt;
    if (days < expiry_age_days) {
        return fmt::format(
            "Your backup was last used {} days ago (backup or restore). Backups expire {} days after they were last "
            "used (a restore or an update counts as use). Run `zembra backup --code <YOUR CODE>` to refresh it, or "
            "restore it once.",
            days, expiry_age_days);
    }
    return fmt::format(
        "Your backup was last used {} days ago (backup or restore) and may already have expired (backups expire {} "
        "days after they were last used). Run `zembra list <YOUR CODE>` to check.",
        days, expiry_age_days);
}

}  // namespace zembra
