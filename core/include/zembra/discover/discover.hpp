#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zembra/pack/pack.hpp"

// Finding the git repositories below a scanned folder and the few facts about each that the selection and the
// capture need. Every query is read-only and built by git_command.

namespace zembra {

// The text that starts the warning of a repository git refuses to read because another user owns it.
inline constexpr std::string_view dubious_ownership_warning = "git refuses this repository (dubious ownership)";

struct RepoFacts {
    std::filesystem::path path;  // as the search reached it; not made canonical
    std::string name;            // its last component as text, or the whole path when it has none
    std::vector<std::string> warnings;
    std::optional<std::string> remote_url;  // as git prints it: redact before storing or showing it
    std::optional<std::string> branch;
    std::optional<std::string> head;
    std::optional<std::string> upstream;
    bool worktree = false;    // ".git" is a plain file: a linked worktree
    bool submodules = false;  // ".gitmodules" is a regular file
    bool lfs = false;         // ".gitattributes" mentions "filter=lfs"
};

struct RepoSearch {
    std::vector<RepoFacts> repositories;  // sorted by path, component by component
    std::vector<std::string> warnings;    // about the search itself, in the order they arose
};

inline constexpr std::size_t repo_search_max_folders = 20000;
inline constexpr std::size_t repo_search_max_depth = 8;

// The repositories at and below `root`, not entering links or the options' excluded folder names (unless such a
// folder is itself a repository), at most 8 levels deep and 20000 folders. Below a repository only the folders it
// neither tracks nor holds as submodules (ignored ones included) are searched, for repositories nested there.
// Never fails; stops early, without a warning, when the cancel flag is set.
RepoSearch find_repositories(const std::filesystem::path& root, const ScanOptions& options);

// Whether git refuses to read the repository because another user owns it.
bool is_refused_repository(const RepoFacts& facts);

// The facts of the repository whose ".git" entry lies in `folder`, or the error text
// ".git here is not a valid repository: treated as a plain folder".
std::expected<RepoFacts, std::string> inspect_repository(const std::filesystem::path& folder);

// The canonical form of a path as lower-case text with '/' separators and no trailing '/', for comparing a
// folder with the folder that git reports.
std::string comparable_path_text(const std::filesystem::path& path);

}  // namespace zembra
