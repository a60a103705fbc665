#pragma once

// Facts of a captured repository read with single git commands: remote, shallow and partial clone, stash,
// annotated tags, submodules and an operation in progress.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zembra/repo/capture_error.hpp"
#include "zembra/repo/capture_git.hpp"
#include "zembra/repo/repo_meta.hpp"

namespace zembra::capture {

struct RemoteFacts {
    std::optional<std::string> remote_name;
    std::optional<std::string> tracking_remote;  // the remote name, when it has at least one remote-tracking ref
};

// Step 5; only called when the repository has a remote URL. Fails only when the tracking-ref query fails.
std::expected<RemoteFacts, CaptureError> read_remote(const CaptureGitContext& ctx);

// The places and settings that steps 6, 7, 14 and 17 look at, each read as its own query would read it. They are
// asked in one "rev-parse" and one "config" run; when one of those fails, or its answer cannot be split up (a path
// holding a line break), its facts are asked one by one, so a fact that fails alone is the only one lost.
struct RepoFactsRead {
    bool shallow = false;
    std::optional<std::filesystem::path> pack_dir;  // "objects/pack"
    // The markers of an operation in progress, in the order they are tested; absent where git gave no answer.
    std::vector<std::optional<std::filesystem::path>> markers;
    std::optional<std::string> partial_clone_setting;  // "extensions.partialclone", trimmed, none when empty
    std::string promisor_lines;                        // as "config --get-regexp" lists the promisor settings
    GitConfigFacts config;
};
RepoFactsRead read_repo_facts(const CaptureGitContext& ctx);
// Step 7 from what was read.
bool is_partial_clone(const RepoFactsRead& read);
// Whether a local branch or tag holds a commit (asked when HEAD has none); false when git cannot tell.
bool has_local_commits(const CaptureGitContext& ctx);
// Step 10: the number of stash entries.
std::uint32_t read_stash_count(const CaptureGitContext& ctx);
// Step 12.
std::vector<AnnotatedTag> read_annotated_tags(const CaptureGitContext& ctx);
// Step 15: the gitlink paths of the index.
std::vector<std::string> read_submodule_paths(const CaptureGitContext& ctx);
// Step 17 from what was read: "merge", "rebase", "cherry-pick", "revert" or "bisect".
std::optional<std::string> operation_in_progress(const RepoFactsRead& read);

// The parsing halves of steps 12 and 15.
struct TagLine {
    std::string name;
    std::string sha;
    std::string target_sha;
};
std::vector<TagLine> parse_annotated_tag_lines(std::string_view listing);
std::vector<std::string> parse_gitlink_paths(std::string_view ls_files_stage);

inline constexpr std::size_t tag_object_max_bytes = 65536;

}  // namespace zembra::capture
