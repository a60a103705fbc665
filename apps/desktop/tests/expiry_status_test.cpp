/*
 * Checks expiry_status against a state saved in a temporary home, with ZEMBRA_FAKE_NOW setting the
 * current time. Days left are 180 minus the whole days since the later of the last backup and the
 * last restore, and the warning must agree with expiry_warning for the same time.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/temp_dir.hpp"
#include "zembra/expiry/expiry.hpp"
#include "zembra/shell/commands.hpp"
#include "zembra/state/state.hpp"
#include "zembra/text/time_text.hpp"

namespace zembra::shell {
namespace {

struct ExpiryCase {
    const char* name;
    std::optional<std::string> fake_now;
    std::optional<std::string> last_backup;
    std::optional<std::string> last_restore;
    std::optional<std::int64_t> days_left;
};

TEST(ExpiryStatus, CountsTheDaysLeftFromTheLaterUse) {
    const std::string now = "2026-07-01T12:00:00Z";
    // With now on 07-01, a restore on 06-01 is 30 days back, giving 150; 200 days back gives -20;
    // 23 hours back is no whole day, giving 180. A time that cannot be read gives no count rather
    // than an error.
    const ExpiryCase cases[] = {
        {"nothing recorded", now, std::nullopt, std::nullopt, std::nullopt},
        {"only a restore", now, std::nullopt, "2026-06-01T12:00:00Z", 150},
        {"the later of the two", now, "2026-05-02T12:00:00Z", "2026-06-01T12:00:00Z", 150},
        {"exactly 180 days ago", now, "2026-01-02T12:00:00Z", std::nullopt, 0},
        {"200 days ago", now, "2025-12-13T12:00:00Z", std::nullopt, -20},
        {"later in the day, one calendar day before", now, "2026-06-30T13:00:00Z", std::nullopt, 180},
        {"a fake now with blanks around it", " " + now + " ", "2026-06-01T12:00:00Z", std::nullopt, 150},
        {"a fake now that is no time", "yesterday", "2026-06-01T12:00:00Z", std::nullopt, std::nullopt},
        {"a recorded time that is no time", now, "garbage", std::nullopt, std::nullopt},
        {"a blank fake now uses the clock", "   ", now_utc_string(), std::nullopt, 180},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zembra::test::TempDir home;
        zembra::test::EnvVar home_var("ZEMBRA_HOME", home.path().string());
        zembra::test::EnvVar now_var("ZEMBRA_FAKE_NOW", c.fake_now);
        State state;
        state.last_backup = c.last_backup;
        state.last_restore = c.last_restore;
        ASSERT_TRUE(save_state(state));
        auto info = expiry_status();
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ(info->days_left, c.days_left);
        EXPECT_EQ(info->last_backup, c.last_backup);
        // The time the command used: the fake now unless it is unset or only blanks, then the
        // clock.
        const std::string used_now =
            c.fake_now && c.fake_now->find_first_not_of(' ') != std::string::npos ? *c.fake_now : now_utc_string();
        EXPECT_EQ(info->warning, expiry_warning(state, used_now));
        // A warning comes exactly when 30 days or fewer are left, including negative counts.
        EXPECT_EQ(info->warning.has_value(), c.days_left && *c.days_left <= 30);  // from day 150 on
    }
}

TEST(ExpiryStatus, AnUnreadableStateFileIsTheCommandsError) {
    zembra::test::TempDir home;
    zembra::test::EnvVar home_var("ZEMBRA_HOME", home.path().string());
    // A state file that is not JSON makes the command fail with this prefix, rather than being
    // read as an empty state.
    zembra::test::write_file(state_file_path(), "{not json");
    auto info = expiry_status();
    ASSERT_FALSE(info);
    EXPECT_TRUE(info.error().starts_with("cannot read the local state: ")) << info.error();
}

}  // namespace
}  // namespace zembra::shell
