/*
 * Checks Unix seconds against UTC text in both directions, the civil-day count beneath them, and
 * how much the parser tolerates.
 */
#include "zembra/text/time_text.hpp"

#include <gtest/gtest.h>

#include "support/fake_clock.hpp"

namespace zembra {
namespace {

TEST(TimeText, FormatsUtcSeconds) {
    EXPECT_EQ(format_utc_seconds(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(format_utc_seconds(951782400), "2000-02-29T00:00:00Z");
    EXPECT_EQ(format_utc_seconds(1741503900), "2025-03-09T07:05:00Z");
    EXPECT_EQ(format_utc_seconds(253402300799), "9999-12-31T23:59:59Z");

    test::FakeClock clock(1741503900);
    EXPECT_EQ(now_utc_string(clock), "2025-03-09T07:05:00Z");
    // A negative time prints here as the epoch, not as the day before it.
    clock.set_unix_seconds(-86400);
    EXPECT_EQ(now_utc_string(clock), "1970-01-01T00:00:00Z");
}

TEST(TimeText, DaysFromCivil) {
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
    EXPECT_EQ(days_from_civil(2000, 2, 30), days_from_civil(2000, 3, 1));  // no range check
}

TEST(TimeText, LenientReader) {
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> seconds;
    };
    // Accepted: a missing Z, an ignored offset or fraction, signed fields and second 60. Minute +5
    // with second -1 gives one second before the first case. Refused: a leading space, a one-digit
    // field, a wrong separator, and a non-digit or lone sign.
    const Case cases[] = {
        {"2025-03-09T07:05:00Z", 1741503900},      {"2025-03-09T07:05:00", 1741503900},
        {"2025-03-09T07:05:00+02:00", 1741503900}, {"2025-03-09T07:05:00.5Z", 1741503900},
        {"2025-03-09T07:+5:-1Z", 1741503899},      {"1970-01-01T00:00:60Z", 60},
        {" 2025-03-09T07:05:00Z", std::nullopt},   {"2025-03-09T07:05:0", std::nullopt},
        {"2025/03-09T07:05:00Z", std::nullopt},    {"2025-03-09 07:05:00Z", std::nullopt},
        {"2025-0x-09T07:05:00Z", std::nullopt},    {"2025-+-09T07:05:00Z", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_utc_seconds(c.text), c.seconds) << c.text;
}

}  // namespace
}  // namespace zembra
