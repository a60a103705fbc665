#pragma once

// Capturing one git repository as git data: the record item "repos/{dir}" (repo.json, the history bundle and
// the staged and unstaged diffs, written into a numbered folder of the capture work root) and the raw-files item
// "repos-files/{dir}" (selected working-tree files). The repository itself is never changed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zembra/discover/discover.hpp"
#include "zembra/pack/pack.hpp"
#include "zembra/repo/capture_error.hpp"

namespace zembra {

struct RepoCapture {
    PackItem repo_item;                  // "repos/{dir}", kind "repo", never secret
    std::vector<std::string> notes;      // what was not captured and why; also the record's notes
    std::optional<PackItem> files_item;  // "repos-files/{dir}", kind "repofiles"; none when no raw file was taken
    std::uint64_t changed_untracked_files = 0;
    std::uint64_t ignored_files = 0;  // agent and ignored files
    bool has_bundle = false;          // a history bundle was made and kept
    bool full_bundle = false;         // ...and it holds the whole history
};

// Captures the repository into the next numbered folder of work_root (the folder repos_work_dir names). A
// repository whose facts carry the dubious-ownership refusal is refused at once without taking a number. A
// failed capture leaves no folder behind; a successful one keeps it, since its files are packed later.
// Cancelled exactly when the options' cancel flag was seen set.
std::expected<RepoCapture, CaptureError> capture_repository(const RepoFacts& facts, std::string_view record_name,
                                                            std::string_view files_name,
                                                            const std::vector<std::string>& agent_files,
                                                            const ScanOptions& options,
                                                            const std::filesystem::path& work_root);

// The capture steps, into an existing empty folder.
std::expected<RepoCapture, CaptureError> capture_repository_into(const RepoFacts& facts, std::string_view record_name,
                                                                 std::string_view files_name,
                                                                 const std::vector<std::string>& agent_files,
                                                                 const ScanOptions& options,
                                                                 const std::filesystem::path& work_root,
                                                                 const std::filesystem::path& capture_folder);

}  // namespace zembra
