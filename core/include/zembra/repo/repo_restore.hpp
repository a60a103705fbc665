#pragma once

// Restoring the planned repositories: the preview lines of the plans, the rebuild of one planned repository with
// git, and the one-line summary of its outcome.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "zembra/repo/repo_outcome.hpp"
#include "zembra/repo/repo_plan.hpp"

namespace zembra {

// The preview lines of every plan, in order. With all_notes false a plan's own notes are shown only while the
// list holds at most 11 lines.
std::vector<std::string> describe_repository_plan(const std::vector<RepoPlan>& plans, bool all_notes);
// What a repository restore never brings back for this record (stashes, submodules, LFS objects, ...).
std::vector<std::string> repo_not_restored_notes(const RepoMeta& meta);

// Restores one planned repository below its target under its conflict policy: moves an existing destination
// aside (Backup) or leaves it (Skip, Stop), creates the destination, rebuilds it with git, and after a failure or
// a cancel removes what it made and puts a moved-aside folder back where it can. Never fails as a whole.
RepoOutcome restore_planned_repository(const RepoPlan& plan, std::optional<std::chrono::seconds> clone_limit,
                                       const RepoProgressFn& progress, const CancelFlag& cancel);

// "{dir}: restored; branch {} at {}; {} file(s) overlaid, {} deleted, {} staged", "{dir}: skipped: {}", ...
std::string describe_repository_result(const RepoOutcome& outcome);

}  // namespace zembra
