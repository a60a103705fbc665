/*
 * Checks the strict UTC timestamp parser, the whole-day difference between two such times, and the
 * expiry warning that weighs a State's last backup and restore times against a current time. The
 * cases pin down which spellings parse and which are refused, which way the day count rounds, and
 * the exact warning texts at the 150-day and 180-day edges. Each test passes the current time in
 * as text, so no result depends on the real clock.
 */
#include "zembra/expiry/expiry.hpp"

#include <gtest/gtest.h>

namespace zembra {
namespace {

// Each case pairs a text with the seconds since 1970 it must give, or with nullopt where it must
// be refused.
TEST(ParseUtcSecondsStrict, AcceptsAndRefuses) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;
    };
    // 1900 is refused on 29 February while 2000 passes, so the century rule of leap years applies.
    // Only a zero offset, written +00:00 or -00:00, is accepted. A fraction needs digits after the
    // dot. Whitespace around the text, including U+3000, is skipped. The leap-second case gives
    // 1735776000, which is the midnight value 1735689600 plus 86400.
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2000-02-29T00:00:00Z", 951782400},
        {"2001-02-29T00:00:00Z", std::nullopt},
        {"1900-02-29T00:00:00Z", std::nullopt},
        {"2024-04-31T00:00:00Z", std::nullopt},
        {"2025-13-01T00:00:00Z", std::nullopt},
        {"2025-01-01T24:00:00Z", std::nullopt},
        {"2025-01-01T00:60:00Z", std::nullopt},
        {"2025-01-01T23:59:60Z", 1735776000},  // a leap second lands on the next minute
        {"2025-01-01t00:00:00Z", std::nullopt},
        {"2025-01-01T00:00:00z", std::nullopt},
        {"2025-01-01T00:00:00+01:00", std::nullopt},
        {"2025-01-01T00:00:00+00:00", 1735689600},
        {"2025-01-01T00:00:00-00:00", 1735689600},
        {"2025-01-01T00:00:00", std::nullopt},
        {"2025-01-01T00:00:00.Z", std::nullopt},
        {"2025-01-01T00:00:00.123456Z", 1735689600},
        {"2025-01-01T00:00:00ZZ", std::nullopt},
        {" \t2025-01-01T00:00:00Z\n", 1735689600},
        {"\u30002025-01-01T00:00:00Z", 1735689600},
        {"+025-01-01T00:00:00Z", std::nullopt},
        {"2025-01-0xT00:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    // The text is streamed after a failure so that the failing case names itself.
    for (const auto& c : cases) EXPECT_EQ(parse_utc_seconds_strict(c.text), c.seconds) << c.text;
}

// Counts whole days from the first time to the second, rounded down. One second backwards gives -1
// rather than 0, a day and 23:59:59 forward gives 1, and an unreadable time gives nullopt.
TEST(DaysBetween, RoundsTowardMinusInfinity) {
    EXPECT_EQ(days_between("2025-01-01T00:00:01Z", "2025-01-01T00:00:00Z"), -1);
    EXPECT_EQ(days_between("2025-01-01T00:00:00Z", "2025-01-01T00:00:00Z"), 0);
    EXPECT_EQ(days_between("2025-01-01T00:00:00Z", "2025-01-02T23:59:59Z"), 1);
    EXPECT_EQ(days_between("2025-01-01T00:00:00Z", "soon"), std::nullopt);
}

TEST(ExpiryWarning, Boundaries) {
    const std::string first =
        "Your backup was last used 150 days ago (backup or restore). Backups expire 180 days after they were last "
        "used (a restore or an update counts as use). Run `zembra backup --code <YOUR CODE>` to refresh it, or "
        "restore it once.";
    State state;
    state.last_backup = "2025-01-01T00:00:00Z";
    // 2025-01-01 plus 150 days is 2025-05-31; plus 180 days is 2025-06-30.
    EXPECT_EQ(expiry_warning(state, "2025-05-30T23:00:00Z"), std::nullopt);  // 149 days 23 hours
    // Exactly 150 days after the last use, the first text appears in full with the count filled
    // in.
    EXPECT_EQ(expiry_warning(state, "2025-05-31T00:00:00Z"), first);
    // One second before 180 days the count still reads 179, so whole days are rounded down here
    // too.
    EXPECT_NE(expiry_warning(state, "2025-06-29T23:59:59Z")->find("179 days ago (backup or restore). Backups"),
              std::string::npos);
    // At 180 days the wording changes and points to the list command instead of a refresh.
    EXPECT_EQ(expiry_warning(state, "2025-06-30T00:00:00Z"),
              "Your backup was last used 180 days ago (backup or restore) and may already have expired (backups "
              "expire 180 days after they were last used). Run `zembra list <YOUR CODE>` to check.");
    EXPECT_EQ(expiry_warning(state, "2024-01-01T00:00:00Z"), std::nullopt);  // last use in the future
    EXPECT_EQ(expiry_warning(state, "not a time"), std::nullopt);
}

// With now at 2025-06-01, old lies 151 days back and warns, while recent lies 31 days back and
// does not. The later readable time wins, an unreadable one is passed over like a missing one, and
// with neither time there is no warning.
TEST(ExpiryWarning, LastUseIsTheLaterReadableTime) {
    struct Case {
        std::optional<std::string> backup;
        std::optional<std::string> restore;
        bool warns;
    };
    const std::string old = "2025-01-01T00:00:00Z";
    const std::string recent = "2025-05-01T00:00:00Z";
    const Case cases[] = {
        {old, recent, false},      {recent, old, false},
        {old, std::nullopt, true}, {std::nullopt, old, true},
        {"garbage", old, true},    {"garbage", recent, false},
        {old, "garbage", true},    {std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        State state;
        state.last_backup = c.backup;
        state.last_restore = c.restore;
        EXPECT_EQ(expiry_warning(state, "2025-06-01T00:00:00Z").has_value(), c.warns)
            << c.backup.value_or("-") << " / " << c.restore.value_or("-");
    }
}

}  // namespace
}  // namespace zembra
