/*
 * Reads repo.json into RepoMeta through field tables. Each record function builds its JsonRecord
 * once, as a function-local static. The table maps each JSON key to a member, a presence rule and
 * a reader. The public json_read_* functions call read on their table. The list readers wrap the
 * single-record readers with json_read_list, and the RepoMeta table uses them for its nested
 * branches, tags, annotated tags and config. The keys match the ones write_repo_meta emits, so
 * both files change together.
 */
#include "zembra/repo/repo_meta.hpp"

namespace zembra {

namespace {

// These are short names for the three presence rules. In the RepoMeta table every field after
// "notes" is defaulted, and every earlier field is required or optional.
constexpr auto required = JsonPresence::Required;
constexpr auto optional = JsonPresence::Optional;
constexpr auto defaulted = JsonPresence::Defaulted;

// The static is built on the first call, and that initialization is thread-safe. The table serves
// both the "branches" and the "tags" lists. It checks no sha or name format here: filter_ref_list
// in the plan code does that.
const JsonRecord<BranchRef>& branch_ref_record() {
    static const JsonRecord<BranchRef> record("BranchRef",
                                              {
                                                  json_field("name", required, &BranchRef::name, json_read_string),
                                                  json_field("sha", required, &BranchRef::sha, json_read_string),
                                              });
    return record;
}

// All three ids are required strings, taken without checks. retain_valid_tags drops a bad tag
// later and caps the length of tagger_message_b64, which is read here as plain text.
const JsonRecord<AnnotatedTag>& annotated_tag_record() {
    static const JsonRecord<AnnotatedTag> record(
        "AnnotatedTag",
        {
            json_field("name", required, &AnnotatedTag::name, json_read_string),
            json_field("sha", required, &AnnotatedTag::sha, json_read_string),
            json_field("target_sha", required, &AnnotatedTag::target_sha, json_read_string),
            json_field("tagger_message_b64", optional, &AnnotatedTag::tagger_message_b64, json_read_optional_string),
        });
    return record;
}

// All three settings are optional strings. The whole "config" object is itself a defaulted field
// of RepoMeta.
const JsonRecord<GitConfigFacts>& git_config_facts_record() {
    static const JsonRecord<GitConfigFacts> record(
        "GitConfigFacts", {
                              json_field("autocrlf", optional, &GitConfigFacts::autocrlf, json_read_optional_string),
                              json_field("eol", optional, &GitConfigFacts::eol, json_read_optional_string),
                              json_field("filemode", optional, &GitConfigFacts::filemode, json_read_optional_string),
                          });
    return record;
}

const JsonRecord<RepoMeta>& repo_meta_record() {
    using M = RepoMeta;
    // Only the format is checked here. load_repo_record later rejects any "v" other than 1 and any
    // "dir_name" other than the folder's own name. It also filters the staged, deleted and
    // intent-to-add lists and the ref lists.
    static const JsonRecord<RepoMeta> record(
        "RepoMeta",
        {
            json_field("v", required, &M::v, json_read_u32),
            json_field("name", required, &M::name, json_read_string),
            json_field("dir_name", required, &M::dir_name, json_read_string),
            json_field("remote_url", optional, &M::remote_url, json_read_optional_string),
            json_field("remote_name", optional, &M::remote_name, json_read_optional_string),
            json_field("branch", optional, &M::branch, json_read_optional_string),
            json_field("head", optional, &M::head, json_read_optional_string),
            json_field("upstream", optional, &M::upstream, json_read_optional_string),
            json_field("unpushed", required, &M::unpushed, json_read_bool),
            json_field("bundle", optional, &M::bundle, json_read_optional_string),
            json_field("bundle_kind", optional, &M::bundle_kind, json_read_optional_string),
            json_field("staged", required, &M::staged, json_read_string_list),
            json_field("deleted", required, &M::deleted, json_read_string_list),
            json_field("worktree", required, &M::worktree, json_read_bool),
            json_field("submodules", required, &M::submodules, json_read_bool),
            json_field("lfs", required, &M::lfs, json_read_bool),
            json_field("stash_count", required, &M::stash_count, json_read_u32),
            json_field("notes", required, &M::notes, json_read_string_list),
            json_field("branches", defaulted, &M::branches, json_read_branch_list),
            json_field("submodule_paths", defaulted, &M::submodule_paths, json_read_string_list),
            json_field("is_shallow", defaulted, &M::is_shallow, json_read_bool),
            json_field("bundle_base_remote", defaulted, &M::bundle_base_remote, json_read_optional_string),
            json_field("tags", defaulted, &M::tags, json_read_branch_list),
            json_field("head_tree", defaulted, &M::head_tree, json_read_optional_string),
            json_field("config", defaulted, &M::config, json_read_git_config_facts),
            json_field("staged_diff", defaulted, &M::staged_diff, json_read_optional_string),
            json_field("unstaged_diff", defaulted, &M::unstaged_diff, json_read_optional_string),
            json_field("intent_to_add", defaulted, &M::intent_to_add, json_read_string_list),
            json_field("files_secret_hint", defaulted, &M::files_secret_hint, json_read_bool),
            json_field("operation_in_progress", defaulted, &M::operation_in_progress, json_read_optional_string),
            json_field("annotated_tags", defaulted, &M::annotated_tags, json_read_tag_list),
            json_field("partial_clone", defaulted, &M::partial_clone, json_read_bool),
        });
    return record;
}

}  // namespace

// This reads one object only. read_record calls reader.finish() afterwards and treats a failure
// there as an invalid record.
JsonResult<RepoMeta> json_read_repo_meta(JsonReader& reader) { return repo_meta_record().read(reader); }

JsonResult<BranchRef> json_read_branch_ref(JsonReader& reader) { return branch_ref_record().read(reader); }

JsonResult<AnnotatedTag> json_read_annotated_tag(JsonReader& reader) { return annotated_tag_record().read(reader); }

JsonResult<GitConfigFacts> json_read_git_config_facts(JsonReader& reader) {
    return git_config_facts_record().read(reader);
}

// The list form of json_read_branch_ref, used by the "branches" and "tags" entries of the RepoMeta
// table.
JsonResult<std::vector<BranchRef>> json_read_branch_list(JsonReader& reader) {
    return json_read_list(reader, json_read_branch_ref);
}

// The list form of json_read_annotated_tag, used by the "annotated_tags" entry.
JsonResult<std::vector<AnnotatedTag>> json_read_tag_list(JsonReader& reader) {
    return json_read_list(reader, json_read_annotated_tag);
}

}  // namespace zembra
