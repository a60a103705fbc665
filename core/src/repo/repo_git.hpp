#pragma once

// The git lines of a repository rebuild, run inside the repository being built (and reading no other) and stopped
// by the restore's cancel flag: one line and its success, a line's output as text, the refs under a prefix, which
// objects exist (one batch), and many refs written in one transaction with a per-ref fallback. Nothing here fails
// outward.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zembra/repo/repo_meta.hpp"
#include "zembra/repo/repo_outcome.hpp"

namespace zembra {

using RefListing = std::unordered_map<std::string, std::string>;  // full ref name -> object id
using PathSet = std::unordered_set<std::string>;
using RefUpdate = std::pair<std::string, std::string>;  // full ref name, object id

// git_command for the run's destination, bound to the repository there and to no other (the configuration of a
// repository around the destination is never read).
platform::Command destination_git_command(const RepoRun& run);
// destination_git_command plus `args`, 600 s, the run's cancel flag, no input.
GitRunResult run_repo_git(const RepoRun& run, const std::vector<std::string>& args);
// As run_repo_git with GIT_LITERAL_PATHSPECS=1 (paths are never patterns) and optional standard input.
GitRunResult run_repo_git_literal(const RepoRun& run, const std::vector<std::string>& args,
                                  std::optional<std::string> input = std::nullopt);
bool git_run_succeeded(const GitRunResult& result);
// The standard output of a successful line (invalid UTF-8 replaced, not trimmed); none otherwise.
std::optional<std::string> repo_git_stdout(const RepoRun& run, const std::vector<std::string>& args);

// "for-each-ref" under the prefix ("refs/heads", "refs/tags"); empty when the line fails.
RefListing list_refs(const RepoRun& run, std::string_view prefix);
// One "cat-file --batch-check" for all the object names: for each, the object type git reported, or none when absent.
std::vector<std::optional<std::string>> check_objects(const RepoRun& run, const std::vector<std::string>& objects);
// Reads "cat-file --batch-check" output: one answer per object name asked, missing lines absent.
std::vector<std::optional<std::string>> parse_batch_check(std::string_view output, std::size_t count);
// Writes the refs in one "update-ref --stdin" transaction, else one by one (stopping at a cancel). Returns the
// refs that were tried and not written.
std::vector<std::string> update_refs(const RepoRun& run, const std::vector<RefUpdate>& updates);

// A recorded branch needs work unless it is the branch the checkout writes, or its ref already holds its commit.
bool branch_needs_update(const std::optional<std::string>& current, const RefListing& heads, const BranchRef& branch);
// A recorded tag needs work only when its ref is missing: an existing tag is never moved.
bool tag_needs_update(const RefListing& tags, const BranchRef& tag);
bool path_not_in_sets(const PathSet& a, const PathSet& b, const std::string& path);

// The name with every leading `prefix` removed ("refs/heads/refs/heads/x" gives "x").
std::string strip_ref_prefix(std::string_view name, std::string_view prefix);

}  // namespace zembra
