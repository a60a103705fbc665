#pragma once

// The working-tree share of a repository rebuild: the captured files laid over the checkout, the recorded
// deletions, the executable bits put into the index, and the whole working-tree, index and settings step.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "zembra/manifest/manifest.hpp"
#include "zembra/repo/repo_outcome.hpp"
#include "zembra/repo/repo_plan.hpp"

namespace zembra {

struct OverlayReport {
    std::vector<std::string> links_not_created;  // recorded paths, in the order met
    std::vector<std::string> warnings;           // at most 20, then "further skipped files are not listed"
    std::uint64_t files_written = 0;
    std::uint64_t links_written = 0;
    std::uint64_t folders_created = 0;
    std::uint64_t skipped = 0;
};

struct DeletionReport {
    std::uint64_t removed = 0;
    std::vector<std::string> warnings;  // at most 20
};

struct ParentAbsent {};
struct ParentRefused {
    std::string text;
};
using ParentResult = std::variant<std::filesystem::path, ParentAbsent, ParentRefused>;

// Walks the folders above `rel` inside `root` without passing through a link; creates missing ones (mode) when
// `create` is set. The folder reached, absent (a folder is missing and may not be made), or why not.
ParentResult ensure_parent_folders(const std::filesystem::path& root, std::string_view rel, bool create,
                                   std::uint32_t folder_mode = 0755);

// What the overlay is given: the destination, the staged copies, the captured entries and their fate in staging.
struct OverlayInput {
    const std::filesystem::path& destination;
    const std::filesystem::path& files_dir;
    const std::vector<Entry>& entries;
    const std::unordered_set<std::string>& not_staged;
    bool secret = false;  // paths are shown as "[SECRET]" and modes kept to the owner
};

// Writes the captured files and links over the working tree: files and folders first, then links, each checked,
// never through a link, files through a temporary name with their recorded permission bits.
OverlayReport overlay_repository_files(const OverlayInput& input, const CancelFlag& cancel);

// Removes the recorded deleted paths that are files or links.
DeletionReport remove_deleted_paths(const std::filesystem::path& destination, const std::vector<std::string>& deleted,
                                    bool secret, const CancelFlag& cancel);

// Whether a recorded link target stays inside the repository: not empty, no NUL, not absolute, no drive letter,
// no ".." component (split at '/' and '\').
bool is_safe_link_target(std::string_view target);

// The executable bits wanted for the staged paths, from the staged diff's mode lines.
std::unordered_map<std::string, bool> mode_changes_from_diff(const std::filesystem::path& diff,
                                                             const std::unordered_set<std::string>& staged);
// Stages the recorded executable-bit changes of the staged paths with "update-index --chmod"; records the step
// "modes" and a warning when there was something to stage.
void stage_mode_changes(RepoRun& run, const RepoPlan& plan, const std::vector<std::string>& staged_paths);

// The working tree, index and settings steps of a rebuild, after its history steps.
void restore_working_tree(RepoRun& run, const RepoPlan& plan, bool history_ready);

}  // namespace zembra
