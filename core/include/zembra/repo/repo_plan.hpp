#pragma once

// The plan of each captured repository of a staged backup: where it goes, whether its record can be trusted, what
// of it survives the checks, where its bundle, diff and files lie, and how it will be rebuilt. Planning reads the
// staging folder and the target only; it writes nothing.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "zembra/io/io_error.hpp"
#include "zembra/manifest/manifest.hpp"
#include "zembra/repo/repo_meta.hpp"
#include "zembra/restore/apply.hpp"
#include "zembra/restore/stage.hpp"

namespace zembra {

enum class RepoSource { Clone, InitFromBundle, FilesOnly };

struct RepoPlan {
    std::string dir_name;
    std::string item_name;  // "repos/{dir_name}": the key of the per-item conflict policies
    std::filesystem::path target;
    std::filesystem::path destination;     // target / dir_name; the target itself when the name is unsafe
    std::optional<RepoMeta> meta;          // the checked and corrected record
    std::optional<std::string> error;      // why it cannot be restored; such a plan is never rebuilt
    std::optional<std::string> clone_url;  // accepted and without credentials
    std::string remote_name = "origin";
    std::optional<std::filesystem::path> bundle_path;
    std::optional<std::string> bundle_kind;  // "full" or "unpushed"
    std::optional<std::filesystem::path> files_dir;
    std::vector<Entry> file_entries;
    std::unordered_set<std::string> skipped_paths;  // entry paths of the files item that staging left out
    std::vector<std::string> notes;
    std::optional<std::string> skip_reason;
    std::optional<std::filesystem::path> staged_diff_path;
    bool files_secret = false;        // the files item's flag: its files kept to the owner, their paths not shown
    bool files_shown_secret = false;  // marked [SECRET] as its row is: a file named like one (shown_as_secret)
    bool destination_exists = false;
    bool unencrypted_remote = false;
    RepoSource source = RepoSource::FilesOnly;
    ConflictPolicy policy = ConflictPolicy::Backup;
};

inline constexpr std::uint64_t repo_json_max_bytes = 1048576;
inline constexpr std::size_t repo_list_cap = 50000;
inline constexpr std::uint64_t staged_diff_max_bytes = 209715200;

// One plan per "repos/" item in manifest order, then one per "repos-files/" item without a record (never
// rebuilt); folder-name clashes with folder items and between repositories end in a skip reason.
std::vector<RepoPlan> preflight_repositories(const StagedBackup& staged, const std::filesystem::path& target);
// The plan of one folder name; `record_item` is its "repos/" item, when there is one.
RepoPlan load_repo_record(const StagedBackup& staged, const std::filesystem::path& target, std::string_view dir_name,
                          const Item* record_item);
void assign_repo_policies(std::vector<RepoPlan>& plans, ConflictPolicy default_policy,
                          const std::map<std::string, ConflictPolicy>& item_policies);
// Whether a restorable plan meets something at its destination (when planned or now).
bool repos_destination_exists(const std::vector<RepoPlan>& plans);

// The refs with a valid, storable name (and not "HEAD" when refused) and an object id, at most 50,000, object ids
// lower-cased; a note counts the others.
std::vector<BranchRef> filter_ref_list(const std::vector<BranchRef>& refs, std::string_view label, bool refuse_head,
                                       std::vector<std::string>& notes);
// The safe paths, each once, at most 50,000; a note counts the others.
std::vector<std::string> filter_path_list(const std::vector<std::string>& paths, std::string_view label,
                                          std::vector<std::string>& notes);
// Keeps the annotated tags with a storable name, object ids and a tag object text of at most 200,000 bytes.
void retain_valid_tags(std::vector<AnnotatedTag>& tags);

// "YYYYMMDD-HHMMSS" of the current UTC time.
std::string repo_backup_stamp();
// The destination with ".bak-{stamp}" (n = 0) or ".bak-{stamp}-{n}" appended to its last component.
std::filesystem::path repo_backup_path(const std::filesystem::path& destination, std::string_view stamp,
                                       std::uint32_t n);
// Moves the destination to the first free backup name (0 to 9,999); the kernel refuses a taken name, which is
// then passed over. Returns the backup path, or the error ("no free backup name" when all are taken).
std::expected<std::filesystem::path, IoError> move_aside_repository(const std::filesystem::path& destination);
// Whether anything (a dangling link included) is at the path.
bool path_exists(const std::filesystem::path& path);

// The first 7 characters of a commit id.
std::string short_commit(std::string_view commit);
// The text with every control character written as \u{HEX}.
std::string escape_controls(std::string_view text);
// The first n texts, escaped.
std::vector<std::string> collect_limited_escaped(const std::vector<std::string>& texts, std::size_t n);
// The first five texts escaped and joined with ", ", then "and {} more" for the rest.
std::string join_capped(const std::vector<std::string>& texts);

}  // namespace zembra
