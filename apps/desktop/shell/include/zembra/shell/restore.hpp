#pragma once

// The restore road of the shell: an opened backup's options turned into one checked plan (shared by the preview
// and the apply, so that what is applied is what was previewed), and the restore job that carries it out.

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zembra/repo/repo_outcome.hpp"
#include "zembra/repo/repo_plan.hpp"
#include "zembra/restore/apply.hpp"
#include "zembra/restore/extension_restore.hpp"
#include "zembra/restore/plan.hpp"
#include "zembra/shell/app_state.hpp"
#include "zembra/shell/host.hpp"
#include "zembra/shell/records.hpp"
#include "zembra/shell/requests.hpp"

namespace zembra::shell {

// The checked plan of one set of restore options.
struct PreparedRestore {
    RestorePlan plan;
    std::vector<RepoPlan> repos;  // empty when repositories are switched off
    ExtensionLists extensions;    // empty when configs are switched off
    std::map<std::string, ConflictPolicy> item_policies;
    ConflictPolicy default_policy = ConflictPolicy::Backup;
};

inline constexpr std::string_view session_gone_text =
    "this restore session is no longer available; enter the code again";

// A new share of the session's staged backup; the session stays in the map.
std::expected<std::shared_ptr<const StagedBackup>, std::string> find_session(AppState& state,
                                                                             const std::string& session_id);

// Checks the options and plans the restore of the staged backup for them. Reads only; the error is the text the
// page shows.
std::expected<PreparedRestore, std::string> build_restore_options(const StagedBackup& staged,
                                                                  const RestoreOptionsIn& options);

// "backup", "skip" or "stop" in any ASCII letter case; none for anything else.
std::optional<ConflictPolicy> parse_policy(std::string_view text);
std::string_view policy_name(ConflictPolicy policy);

// The real location (as text, not yet escaped) outside the target folder of the first entry of a redirected item
// that would be written; none when nothing would be written outside the target folder.
std::optional<std::string> real_location_example(const RestorePlan& plan);

inline constexpr std::string_view hidden_reason = "details hidden for a secret item";
inline constexpr std::string_view hidden_warning =
    "A message about a secret item was hidden because it names one of its files.";

// What of a plan's secret items must never be shown: a text that names anything below the folder a secret item is
// written into (its real location, or its own folder below the target), or below the item's own name
// ("configs/ssh/..."), names one of its files.
class SecretNames {
public:
    // The plan's secret items, and the repositories whose captured files are secret (anything below their folder).
    explicit SecretNames(const RestorePlan& plan, const std::vector<RepoPlan>& repos = {});
    // The text, or `generic` when it names a file of a secret item.
    std::string hide(std::string text, std::string_view generic) const;
    // Appends the warning as the page shows it: escaped, or hidden_warning when it names a secret file, which a
    // list carries once however many warnings it stands for.
    void add_warning(std::vector<std::string>& warnings, const std::string& warning) const;

private:
    std::vector<std::string> prefixes_;
};

// What restore_apply hands to the restore thread; the thread owns it.
struct RestoreStart {
    ShellHandle* app = nullptr;  // outlives every job (shutdown waits for it)
    RestoreSession session;
    PreparedRestore prepared;
    RestoreOptionsIn options;
    std::string session_id;
    std::shared_ptr<RunningJob> job;
    std::shared_ptr<AppState> state;
};

// The body of the thread "restore-job": runs the job, sends its one done or error event, then gives the slot back.
void restore_thread_main(RestoreStart start);

// Writes the files, rebuilds the repositories, removes the staging folder and installs the extensions; the report,
// or the error text of a refused apply (nothing written then). Consumes the session.
std::expected<RestoreReport, std::string> run_restore_job(ShellHandle& app, RunningJob& job, RestoreSession session,
                                                          PreparedRestore prepared, const RestoreOptionsIn& options);

// How the report names the destinations of a plan: an ordinary entry by where it went (a folder with a '/' after
// it), an entry of a secret item only by its item. Paths are compared as lexically normal paths, component by
// component.
class ReportedDestinations {
public:
    explicit ReportedDestinations(const RestorePlan& plan);
    // The name the user reads for the secret item whose entry went to the path; none for any other path.
    std::optional<std::string> secret_item(const std::filesystem::path& dest) const;
    // The printable path; a folder entry's with a '/' after it.
    std::string shown(const std::filesystem::path& dest) const;

private:
    struct Known {
        std::optional<std::string> secret_item;
        bool folder = false;
    };
    std::map<std::filesystem::path, Known> known_;
};

// The report of one repository rebuild, and of one of its steps; texts that name a secret file are replaced.
RepoReport make_repo_report(const RepoOutcome& outcome, const SecretNames& secrets);
RepoStep make_repo_step(const RestoreStep& step, const SecretNames& secrets);

// The printable form of a path.
std::string path_display(const std::filesystem::path& path);

}  // namespace zembra::shell
