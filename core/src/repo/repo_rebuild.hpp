#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "zembra/repo/repo_outcome.hpp"
#include "zembra/repo/repo_plan.hpp"

namespace zembra {

// Rebuilds one repository in the run's empty destination, below `work_folder` (the absolute target): clone or
// local creation, bundle, branches, tags, checkout with its upstream, then the working tree. Every step is
// recorded in the run; a failure or a cancel sets the status and ends the rebuild.
void restore_repository(RepoRun& run, const RepoPlan& plan, const RepoMeta& meta,
                        std::optional<std::chrono::seconds> clone_limit, const std::filesystem::path& work_folder);

}  // namespace zembra
