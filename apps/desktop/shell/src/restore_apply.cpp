// restore_apply: the plan built once more for the accepted options, the two refusals that need the user's word,
// then the session handed to the restore job on a thread of its own.

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "zembra/selection/selection.hpp"
#include "zembra/shell/commands.hpp"
#include "zembra/shell/restore.hpp"

namespace zembra::shell {

BodyResult<JobStarted> restore_apply(ShellHandle& app, const std::shared_ptr<AppState>& state,
                                     const std::string& session_id, const RestoreOptionsIn& options) {
    auto prepared = [&]() -> std::expected<PreparedRestore, std::string> {
        // The share of the staged backup is given up before the answer.
        auto staged = find_session(*state, session_id);
        if (!staged) return std::unexpected(std::move(staged.error()));
        return build_restore_options(**staged, options);
    }();
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    if (!options.allow_redirect) {
        if (auto example = real_location_example(prepared->plan)) {
            return std::unexpected(fmt::format(
                "this restore would write configs or history to their real locations (for example {}). Confirm that "
                "in the preview, or switch configs/history off.",
                escape_for_display(*example)));
        }
    }

    if (repos_destination_exists(prepared->repos)) {
        for (const RepoPlan& repo : prepared->repos) {
            if (repo.error || repo.skip_reason || repo.policy != ConflictPolicy::Stop) continue;
            if (repo.destination_exists || path_exists(repo.destination)) {
                return std::unexpected(fmt::format(
                    "stopped before writing anything: the repository folder {} already exists and the policy for it "
                    "is 'stop'",
                    path_display(repo.destination)));
            }
        }
    }

    auto job = begin_job(*state, "restore", std::nullopt);
    if (!job) return std::unexpected(std::move(job.error()));
    std::optional<RestoreSession> session =
        state->restores.with([&](std::map<std::string, RestoreSession>& sessions) -> std::optional<RestoreSession> {
            const auto it = sessions.find(session_id);
            if (it == sessions.end()) return std::nullopt;
            RestoreSession taken = std::move(it->second);
            sessions.erase(it);
            return taken;
        });
    if (!session) {
        finish_job(*state, *job);
        return std::unexpected(std::string(session_gone_text));
    }
    (*job)->session_id.set(session_id);
    // The job owns the staging folder from here; an exit removes it whatever the job is doing, even held up.
    (*job)->work_dir.set(session->staging_dir());

    const std::string job_id = (*job)->id;
    RestoreStart start{&app, std::move(*session), std::move(*prepared), options, session_id, *job, state};
    try {
        std::thread(restore_thread_main, std::move(start)).detach();
    } catch (const std::system_error& e) {
        // The start record went with the failed thread, and the session with it (its folder removed).
        finish_job(*state, *job);
        return std::unexpected(fmt::format("cannot start the restore: {}", e.code().message()));
    }
    return JobStarted{job_id};
}

}  // namespace zembra::shell
