/*
 * Records a finished backup in the saved state through modify_state. The folder and exclusion
 * lists are replaced only when they are given, and last_backup is always set to the clock's
 * current UTC time text.
 */
#include "zembra/backup/backup.hpp"
#include "zembra/state/state.hpp"
#include "zembra/text/time_text.hpp"

namespace zembra {

std::expected<void, CoreError> remember_backup_in_state(const std::optional<std::vector<std::string>>& folders,
                                                        const std::optional<std::vector<std::string>>& excluded,
                                                        const platform::Clock& clock) {
    return modify_state([&](State& state) {
        if (folders) state.folders = *folders;
        if (excluded) state.excluded = *excluded;
        state.last_backup = now_utc_string(clock);
        return true;
    });
}

}  // namespace zembra
