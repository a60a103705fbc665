#pragma once

// The working-tree steps of a repository capture: status, ignored files, agent files, paths below links, and the
// choice of the raw files that travel beside the git data.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zembra/repo/capture_error.hpp"
#include "zembra/repo/capture_git.hpp"

namespace zembra::capture {

// The status listing as read, before the existence filters and the sorting.
struct StatusLists {
    std::vector<std::string> staged;
    std::vector<std::string> deleted;
    std::vector<std::string> intent_to_add;
    std::vector<std::string> changed;
    std::vector<std::string> untracked;
    std::size_t unsupported = 0;  // paths that are not valid UTF-8 or not capturable
    std::size_t nested = 0;       // nested repositories or submodule folders ("dir/")
    bool conflict = false;
};

// Reads "status --porcelain=v1 -z" output.
StatusLists parse_status(std::string_view porcelain);

// What steps 1 to 4 learn of the working tree.
struct WorktreeLists {
    std::vector<std::string> staged;  // stored in the repository record
    std::vector<std::string> deleted;
    std::vector<std::string> intent_to_add;
    std::vector<std::string> changed;  // raw-file candidates, in list order 0..3
    std::vector<std::string> agent;
    std::vector<std::string> untracked;
    std::vector<std::string> ignored;
    std::vector<std::string> raw_warnings;  // travel with the raw-files item
};

// Steps 1 to 4. Notes are appended in step order.
std::expected<WorktreeLists, CaptureError> capture_worktree_lists(const CaptureGitContext& ctx,
                                                                  const std::vector<std::string>& agent_files,
                                                                  const std::vector<std::string>& excluded_dirs,
                                                                  std::vector<std::string>& notes);

// The git pathspec arguments that keep ignored files below excluded folders out of the listing.
std::vector<std::string> ignored_listing_args(const std::vector<std::string>& excluded_dirs);

struct RawCandidate {
    std::string path;
    std::uint64_t size = 0;
    std::uint8_t priority = 0;  // 0 agent, 1 small (<= 1 MiB), 2 other
    std::uint8_t list = 0;      // 0 changed, 1 agent, 2 untracked, 3 ignored
};

struct RawSelection {
    std::vector<std::string> paths;  // in selection order
    std::uint64_t changed_untracked_files = 0;
    std::uint64_t ignored_files = 0;
    bool secret = false;             // an untracked, ignored or agent file was taken
    bool files_secret_hint = false;  // ...and its name looks like a credential
    std::size_t left_out = 0;        // candidates over the 500 MiB or 20000-file limits
};

inline constexpr std::uint64_t raw_file_max_bytes = 52428800;
inline constexpr std::uint64_t raw_small_file_bytes = 1048576;
inline constexpr std::uint64_t raw_total_max_bytes = 524288000;
inline constexpr std::size_t raw_max_files = 20000;

// Orders candidates by priority then list (stably) and takes them within the limits.
RawSelection choose_raw_files(std::vector<RawCandidate> candidates);

// Step 18: examines the candidates below the repository folder and chooses the raw files; appends the texts.
RawSelection select_raw_files(const std::filesystem::path& repo_dir, const WorktreeLists& lists,
                              std::vector<std::string>& notes, std::vector<std::string>& raw_warnings);

}  // namespace zembra::capture
