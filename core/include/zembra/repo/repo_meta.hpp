#pragma once

// The record of one captured git repository, stored as repo.json beside its bundle and diffs in the archive.
// Field order is the order in which repo.json is written and the order of the array form.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zembra/json/json.hpp"

namespace zembra {

// A branch or a tag: its short name (without "refs/heads/" or "refs/tags/") and the object id it points to.
struct BranchRef {
    std::string name;
    std::string sha;

    bool operator==(const BranchRef&) const = default;
};

// An annotated tag with the whole content of its tag object in standard base64 (none when unreadable or too big).
struct AnnotatedTag {
    std::string name;
    std::string sha;
    std::string target_sha;
    std::optional<std::string> tagger_message_b64;

    bool operator==(const AnnotatedTag&) const = default;
};

// The repository's line-ending and file-mode settings, each none when unset or empty.
struct GitConfigFacts {
    std::optional<std::string> autocrlf;
    std::optional<std::string> eol;
    std::optional<std::string> filemode;

    bool operator==(const GitConfigFacts&) const = default;
};

struct RepoMeta {
    std::uint32_t v = 1;
    std::string name;
    std::string dir_name;
    std::optional<std::string> remote_url;
    std::optional<std::string> remote_name;
    std::optional<std::string> branch;
    std::optional<std::string> head;
    std::optional<std::string> upstream;
    bool unpushed = false;
    std::optional<std::string> bundle;
    std::optional<std::string> bundle_kind;
    std::vector<std::string> staged;
    std::vector<std::string> deleted;
    bool worktree = false;
    bool submodules = false;
    bool lfs = false;
    std::uint32_t stash_count = 0;
    std::vector<std::string> notes;
    std::vector<BranchRef> branches;
    std::vector<std::string> submodule_paths;
    bool is_shallow = false;
    std::optional<std::string> bundle_base_remote;
    std::vector<BranchRef> tags;
    std::optional<std::string> head_tree;
    GitConfigFacts config;
    std::optional<std::string> staged_diff;
    std::optional<std::string> unstaged_diff;
    std::vector<std::string> intent_to_add;
    bool files_secret_hint = false;
    std::optional<std::string> operation_in_progress;
    std::vector<AnnotatedTag> annotated_tags;
    bool partial_clone = false;

    bool operator==(const RepoMeta&) const = default;
};

// The text of repo.json: the pretty form, every key in field order, absent optional texts as null. Fails only on a
// text that is not valid UTF-8.
JsonResult<std::string> write_repo_meta(const RepoMeta& meta);

// Record readers of repo.json, each accepting the object form and the array form. Required, optional and defaulted
// fields as the record's field order says: in RepoMeta the first 18 fields have no default (the optional texts
// among them may be absent or null in the object form), the last 14 take their defaults when absent.
JsonResult<RepoMeta> json_read_repo_meta(JsonReader& reader);
JsonResult<BranchRef> json_read_branch_ref(JsonReader& reader);
JsonResult<AnnotatedTag> json_read_annotated_tag(JsonReader& reader);
JsonResult<GitConfigFacts> json_read_git_config_facts(JsonReader& reader);
JsonResult<std::vector<BranchRef>> json_read_branch_list(JsonReader& reader);
JsonResult<std::vector<AnnotatedTag>> json_read_tag_list(JsonReader& reader);

}  // namespace zembra
