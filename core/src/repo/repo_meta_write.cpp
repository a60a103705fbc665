/*
 * Turns a RepoMeta into pretty-printed JSON that uses the same keys as the repo_meta_read tables.
 * Every key is always written: an empty optional as null and an empty list as []. The small
 * helpers give each kind of field a single call. The order of the calls is the order of the keys
 * in the output.
 */
#include "zembra/repo/repo_meta.hpp"

namespace zembra {

namespace {

// An empty optional writes the key with null rather than leaving it out. The reader declares all
// of these fields optional or defaulted.
void optional_text(JsonWriter& w, std::string_view key, const std::optional<std::string>& value) {
    w.key(key);
    if (value) {
        w.string(*value);
    } else {
        w.null();
    }
}

// An empty list still writes the key, followed by [].
void text_list(JsonWriter& w, std::string_view key, const std::vector<std::string>& list) {
    w.key(key);
    w.begin_array();
    for (const auto& text : list) w.string(text);
    w.end_array();
}

// Each ref is written as a {"name","sha"} object, which is the shape branch_ref_record reads. The
// same helper writes both "branches" and "tags".
void ref_list(JsonWriter& w, std::string_view key, const std::vector<BranchRef>& refs) {
    w.key(key);
    w.begin_array();
    for (const auto& ref : refs) {
        w.begin_object();
        w.key("name");
        w.string(ref.name);
        w.key("sha");
        w.string(ref.sha);
        w.end_object();
    }
    w.end_array();
}

}  // namespace

JsonResult<std::string> write_repo_meta(const RepoMeta& m) {
    JsonWriter w(JsonWriter::Style::Pretty);
    w.begin_object();
    w.key("v");
    w.u64(m.v);
    w.key("name");
    w.string(m.name);
    w.key("dir_name");
    w.string(m.dir_name);
    optional_text(w, "remote_url", m.remote_url);
    optional_text(w, "remote_name", m.remote_name);
    optional_text(w, "branch", m.branch);
    optional_text(w, "head", m.head);
    optional_text(w, "upstream", m.upstream);
    w.key("unpushed");
    w.boolean(m.unpushed);
    optional_text(w, "bundle", m.bundle);
    optional_text(w, "bundle_kind", m.bundle_kind);
    text_list(w, "staged", m.staged);
    text_list(w, "deleted", m.deleted);
    w.key("worktree");
    w.boolean(m.worktree);
    w.key("submodules");
    w.boolean(m.submodules);
    w.key("lfs");
    w.boolean(m.lfs);
    w.key("stash_count");
    w.u64(m.stash_count);
    text_list(w, "notes", m.notes);
    ref_list(w, "branches", m.branches);
    text_list(w, "submodule_paths", m.submodule_paths);
    w.key("is_shallow");
    w.boolean(m.is_shallow);
    optional_text(w, "bundle_base_remote", m.bundle_base_remote);
    ref_list(w, "tags", m.tags);
    optional_text(w, "head_tree", m.head_tree);
    w.key("config");
    // The nested object has the three keys that git_config_facts_record reads.
    w.begin_object();
    optional_text(w, "autocrlf", m.config.autocrlf);
    optional_text(w, "eol", m.config.eol);
    optional_text(w, "filemode", m.config.filemode);
    w.end_object();
    optional_text(w, "staged_diff", m.staged_diff);
    optional_text(w, "unstaged_diff", m.unstaged_diff);
    text_list(w, "intent_to_add", m.intent_to_add);
    w.key("files_secret_hint");
    w.boolean(m.files_secret_hint);
    optional_text(w, "operation_in_progress", m.operation_in_progress);
    w.key("annotated_tags");
    // Annotated tags are written inline as four-key objects matching annotated_tag_record, with
    // tagger_message_b64 written as null when it is absent.
    w.begin_array();
    for (const auto& tag : m.annotated_tags) {
        w.begin_object();
        w.key("name");
        w.string(tag.name);
        w.key("sha");
        w.string(tag.sha);
        w.key("target_sha");
        w.string(tag.target_sha);
        optional_text(w, "tagger_message_b64", tag.tagger_message_b64);
        w.end_object();
    }
    w.end_array();
    w.key("partial_clone");
    w.boolean(m.partial_clone);
    w.end_object();
    // The result is the text, or the writer's error.
    return w.finish();
}

}  // namespace zembra
