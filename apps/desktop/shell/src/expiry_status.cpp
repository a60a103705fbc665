#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "zembra/expiry/expiry.hpp"
#include "zembra/shell/commands.hpp"
#include "zembra/state/state.hpp"
#include "zembra/text/text.hpp"
#include "zembra/text/time_text.hpp"

namespace zembra::shell {

namespace {

// ZEMBRA_FAKE_NOW when it is valid UTF-8 and not blank (used untrimmed: the time reader skips blanks); else the
// clock's time.
std::string chosen_now() {
    if (const char* fake = std::getenv("ZEMBRA_FAKE_NOW")) {
        const std::string_view text(fake);
        if (is_valid_utf8(text) && !trim_whitespace(text).empty()) {
            return std::string(text);
        }
    }
    return now_utc_string();
}

// The later of the two (in byte order); the restore when they are equal.
std::optional<std::string> last_use(const State& state) {
    if (!state.last_backup) return state.last_restore;
    if (!state.last_restore) return state.last_backup;
    return *state.last_backup > *state.last_restore ? state.last_backup : state.last_restore;
}

}  // namespace

BodyResult<ExpiryInfo> expiry_status() {
    auto state = load_state();
    if (!state) return std::unexpected(fmt::format("cannot read the local state: {}", state.error().display()));
    const std::string now = chosen_now();
    ExpiryInfo info;
    if (const auto last = last_use(*state)) {
        if (const auto days = days_between(*last, now)) info.days_left = expiry_age_days - *days;
    }
    info.warning = expiry_warning(*state, now);
    info.last_backup = state->last_backup;
    return info;
}

}  // namespace zembra::shell
