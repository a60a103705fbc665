#pragma once

#include <chrono>
#include <optional>

#include "zembra/repo/repo_outcome.hpp"
#include "zembra/repo/repo_plan.hpp"

namespace zembra {

// Rebuilds one repository in the run's empty destination: clone or local creation, bundle, branches, tags, checkout
// with its upstream, then the working tree. Every git line runs in the destination, bound to the repository there.
// Every step is recorded in the run; a failure or a cancel sets the status and ends the rebuild.
void restore_repository(RepoRun& run, const RepoPlan& plan, const RepoMeta& meta,
                        std::optional<std::chrono::seconds> clone_limit);

}  // namespace zembra
