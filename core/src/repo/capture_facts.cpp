/*
 * Reads repository facts from git for a capture: the remote, shallow and partial-clone state,
 * selected configuration settings, the stash count, annotated tags, submodule paths and any
 * operation in progress. read_repo_facts first tries one batched rev-parse and one batched config
 * call, and falls back to one command per fact when a batched answer fails or has the wrong shape.
 * is_partial_clone and operation_in_progress then read the resulting RepoFactsRead; the second
 * depends on markers being stored in operation_markers order. In this file only read_remote
 * returns an error; the other readers turn a git failure into an empty, zero or false fact.
 */
#include "repo/capture_facts.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "zembra/platform/files.hpp"
#include "zembra/repo/capture_paths.hpp"
#include "zembra/text/text.hpp"

namespace zembra::capture {

namespace fs = std::filesystem;

namespace {

// A failed command is treated as empty output.
std::string text_or_empty(std::expected<std::string, CaptureError> r) { return r ? std::move(*r) : std::string{}; }

}  // namespace

// Picks "origin" if it is listed, otherwise the first remote listed. A failed "remote" listing
// counts as no remotes, but a failed for-each-ref is returned as an error. tracking_remote is set
// only when that remote has at least one ref under refs/remotes/<name>/.
std::expected<RemoteFacts, CaptureError> read_remote(const CaptureGitContext& ctx) {
    RemoteFacts facts;
    const auto listing = text_or_empty(capture_git_text(ctx, {"remote"}));
    const auto names = nonblank_lines(listing);
    if (names.empty()) return facts;
    const auto origin = std::ranges::find(names, std::string_view("origin"));
    facts.remote_name = std::string(origin != names.end() ? *origin : names.front());
    auto first = capture_git_text(
        ctx, {"for-each-ref", "--count=1", "--format=%(refname)", "refs/remotes/" + *facts.remote_name + "/"});
    if (!first) return std::unexpected(first.error());
    if (!first->empty()) facts.tracking_remote = facts.remote_name;
    return facts;
}

namespace {

// The markers of an operation in progress, in the order they are tested, with the operation each names.
constexpr std::pair<const char*, const char*> operation_markers[] = {
    {"MERGE_HEAD", "merge"},    {"rebase-merge", "rebase"},
    {"rebase-apply", "rebase"}, {"CHERRY_PICK_HEAD", "cherry-pick"},
    {"REVERT_HEAD", "revert"},  {"BISECT_LOG", "bisect"},
};

// This folder is resolved through "--git-path" rather than joined to a fixed git folder, so git
// reports where it actually keeps it.
constexpr const char* pack_dir_name = "objects/pack";
constexpr std::string_view partial_clone_key = "extensions.partialclone";
constexpr std::string_view config_keys[] = {"core.autocrlf", "core.eol", "core.filemode"};
// Used only by the one-by-one fallback; the batched call uses settings_pattern.
const char* const promisor_pattern = "^remote\\..*\\.promisor$";
// Every key read from the configuration: the three of step 14, the partial-clone setting and the promisor pattern.
const char* const settings_pattern =
    "^(core\\.autocrlf|core\\.eol|core\\.filemode|extensions\\.partialclone|remote\\..*\\.promisor)$";

// git-path answers may be relative to the repository folder; absolute answers are kept unchanged.
// A value is always returned.
std::optional<fs::path> joined_to_repo(const CaptureGitContext& ctx, std::string_view answer) {
    fs::path p{std::string(answer)};
    return p.is_relative() ? ctx.repo_dir / p : p;
}

// A configuration value as "config --get" gives it to capture_git_text: trimmed, none when empty.
std::optional<std::string> setting_value(std::string_view value) {
    // A value made only of whitespace counts as unset.
    auto text = std::string(trim_whitespace(lossy_utf8(value)));
    if (text.empty()) return std::nullopt;
    return text;
}

// Whether the key matches the promisor pattern: "remote.", anything, ".promisor".
bool is_promisor_key(std::string_view key) {
    // Mirrors the promisor regex, including an empty middle: both "remote.origin.promisor" and
    // "remote..promisor" match.
    constexpr std::string_view head = "remote.", tail = ".promisor";
    return key.size() >= head.size() + tail.size() && key.starts_with(head) && key.ends_with(tail);
}

// Shallow, pack folder and markers in one "rev-parse"; false when it failed or its lines do not add up.
bool read_git_dir_at_once(const CaptureGitContext& ctx, RepoFactsRead& read) {
    // git prints one answer per line in argument order: the shallow flag, the pack folder, then
    // one path per marker.
    std::vector<std::string> args = {"rev-parse", "--is-shallow-repository", "--git-path", pack_dir_name};
    for (auto [marker, name] : operation_markers) {
        args.emplace_back("--git-path");
        args.emplace_back(marker);
    }
    auto out = capture_git_output(ctx, args);
    if (!out) return false;
    auto lines = split_on_char(*out, '\n');
    // Removes the empty piece that follows the final newline.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    // Expects 2 + 6 = 8 lines. Any other count cannot be mapped to the facts, so the caller falls
    // back to asking one by one.
    if (lines.size() != 2 + std::size(operation_markers)) return false;
    read.shallow = trim_whitespace(lossy_utf8(lines[0])) == "true";
    read.pack_dir = joined_to_repo(ctx, trim_whitespace(lossy_utf8(lines[1])));
    // Marker i - 2 comes from line i, keeping operation_markers order.
    for (std::size_t i = 2; i < lines.size(); ++i)
        read.markers.push_back(joined_to_repo(ctx, trim_whitespace(lossy_utf8(lines[i]))));
    return true;
}

// The answer of "rev-parse --git-path <name>", relative answers joined to the repository folder.
std::optional<fs::path> git_path(const CaptureGitContext& ctx, const std::string& name) {
    auto out = capture_git_text(ctx, {"rev-parse", "--git-path", name});
    if (!out) return std::nullopt;
    return joined_to_repo(ctx, *out);
}

// Each fact is asked for separately. A failed query gives false or none, and every marker still
// gets its own entry, in order.
void read_git_dir_one_by_one(const CaptureGitContext& ctx, RepoFactsRead& read) {
    auto shallow = capture_git_text(ctx, {"rev-parse", "--is-shallow-repository"});
    read.shallow = shallow && *shallow == "true";
    read.pack_dir = git_path(ctx, pack_dir_name);
    read.markers.clear();
    for (auto [marker, name] : operation_markers) read.markers.push_back(git_path(ctx, marker));
}

// The settings in one "config -z --get-regexp"; false when it failed (an unset key fails it too, so the keys are
// then asked one by one).
bool read_config_at_once(const CaptureGitContext& ctx, RepoFactsRead& read) {
    // With -z, entries end with NUL and the key is separated from the value by a newline; a key
    // set without a value has no newline.
    auto out = capture_git_output(ctx, {"config", "-z", "--get-regexp", settings_pattern});
    if (!out) return false;
    // Indexed in the same order as config_keys.
    std::optional<std::string> values[std::size(config_keys)];
    for (auto entry : split_on_char(*out, '\0')) {
        if (entry.empty()) continue;
        const auto line_feed = entry.find('\n');
        const auto key = entry.substr(0, line_feed);
        const auto value = line_feed == std::string_view::npos ? std::string_view() : entry.substr(line_feed + 1);
        if (key == partial_clone_key) {
            // If a key appears more than once, the last value wins, both here and for the config
            // keys below.
            read.partial_clone_setting = setting_value(value);
        } else if (is_promisor_key(key)) {
            // Rebuilt as "key value" lines, the same form plain --get-regexp prints, so
            // is_partial_clone reads both paths alike; for example, "remote.origin.promisor
            // true\n".
            read.promisor_lines +=
                line_feed == std::string_view::npos ? fmt::format("{}\n", key) : fmt::format("{} {}\n", key, value);
        }
        for (std::size_t i = 0; i < std::size(config_keys); ++i)
            if (key == config_keys[i]) values[i] = setting_value(value);
    }
    // The order is core.autocrlf, core.eol, core.filemode.
    read.config = {std::move(values[0]), std::move(values[1]), std::move(values[2])};
    return true;
}

void read_config_one_by_one(const CaptureGitContext& ctx, RepoFactsRead& read) {
    read.partial_clone_setting = capture_git_config(ctx, std::string(partial_clone_key));
    read.promisor_lines = text_or_empty(capture_git_text(ctx, {"config", "--get-regexp", promisor_pattern}));
    read.config = {capture_git_config(ctx, std::string(config_keys[0])),
                   capture_git_config(ctx, std::string(config_keys[1])),
                   capture_git_config(ctx, std::string(config_keys[2]))};
}

}  // namespace

RepoFactsRead read_repo_facts(const CaptureGitContext& ctx) {
    RepoFactsRead read;
    // Each half falls back on its own, so a failed config batch does not repeat the rev-parse
    // queries.
    if (!read_git_dir_at_once(ctx, read)) read_git_dir_one_by_one(ctx, read);
    if (!read_config_at_once(ctx, read)) read_config_one_by_one(ctx, read);
    return read;
}

// A clone counts as partial if any of three signs is present: the partial-clone setting has a
// non-empty value, a promisor line is set to true, or the pack folder holds a ".promisor" file. An
// error reading the folder ends the scan and counts as no.
bool is_partial_clone(const RepoFactsRead& read) {
    if (read.partial_clone_setting) return true;
    for (auto line : split_on_char(read.promisor_lines, '\n')) {
        // "remote.origin.promisor true" matches after trailing whitespace is trimmed; "... false"
        // does not match.
        if (trim_end_whitespace(line).ends_with(" true")) return true;
    }
    if (!read.pack_dir) return false;
    std::error_code ec;
    for (fs::directory_iterator it(*read.pack_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().native().ends_with(".promisor")) return true;
    }
    return false;
}

bool has_local_commits(const CaptureGitContext& ctx) {
    // Any commit reachable from a branch or a tag counts; a failed command counts as no commits.
    auto out = capture_git_text(ctx, {"rev-list", "-n", "1", "--branches", "--tags"});
    return out && !out->empty();
}

std::uint32_t read_stash_count(const CaptureGitContext& ctx) {
    auto out = capture_git_text(ctx, {"stash", "list"});
    if (!out) return 0;
    // One line per stash entry, clamped to the uint32 range.
    return static_cast<std::uint32_t>(std::min<std::size_t>(count_lines(*out), UINT32_MAX));
}

// Looks only at the first 1000 lines, with a trailing CR removed from each. It keeps lines that
// have four tab-separated fields, the object type "tag" (lightweight tags point at a commit
// directly), and a ref under "refs/tags/". For example, "refs/tags/v1\ttag\tabc\tdef" becomes name
// "v1", sha "abc", target "def".
std::vector<TagLine> parse_annotated_tag_lines(std::string_view listing) {
    std::vector<TagLine> tags;
    std::size_t seen = 0;
    for (auto line : split_on_char(listing, '\n')) {
        if (seen++ == 1000) break;
        if (line.ends_with('\r')) line.remove_suffix(1);
        auto fields = split_on_char(line, '\t');
        if (fields.size() != 4 || fields[1] != "tag" || fields[0].size() <= 9 || !fields[0].starts_with("refs/tags/")) {
            continue;
        }
        tags.push_back({std::string(fields[0].substr(10)), std::string(fields[2]), std::string(fields[3])});
    }
    return tags;
}

std::vector<AnnotatedTag> read_annotated_tags(const CaptureGitContext& ctx) {
    std::vector<AnnotatedTag> tags;
    auto listing = capture_git_text(
        ctx, {"for-each-ref", "--format=%(refname)%09%(objecttype)%09%(objectname)%09%(*objectname)", "refs/tags"});
    if (!listing) return tags;
    for (auto& line : parse_annotated_tag_lines(*listing)) {
        AnnotatedTag tag{std::move(line.name), std::move(line.sha), std::move(line.target_sha), std::nullopt};
        // The raw tag object is base64-encoded only when reading it succeeds and it fits
        // tag_object_max_bytes; otherwise the tag is kept without its message.
        if (auto object = capture_git_output(ctx, {"cat-file", "tag", tag.sha});
            object && object->size() <= tag_object_max_bytes) {
            tag.tagger_message_b64 = encode_base64(*object);
        }
        tags.push_back(std::move(tag));
    }
    return tags;
}

// Each NUL-separated entry is "<mode> <id> <stage>", a tab, then the path; mode 160000 marks a
// submodule pointer. Paths rejected by is_capture_path are dropped.
std::vector<std::string> parse_gitlink_paths(std::string_view ls_files_stage) {
    std::vector<std::string> paths;
    for (auto& entry : split_nul_list(ls_files_stage).texts) {
        auto tab = entry.find('\t');
        if (tab == std::string::npos) continue;
        std::string_view head(entry.data(), tab);
        std::string_view path = std::string_view(entry).substr(tab + 1);
        if (head.size() >= 7 && head.starts_with("160000 ") && is_capture_path(path)) paths.emplace_back(path);
    }
    return paths;
}

std::vector<std::string> read_submodule_paths(const CaptureGitContext& ctx) {
    // A failed listing gives no paths.
    return parse_gitlink_paths(text_or_empty(capture_git_output(ctx, {"ls-files", "--stage", "-z"})));
}

// The first marker whose path exists decides the answer, so with both MERGE_HEAD and BISECT_LOG
// present the result is "merge". Markers that could not be resolved are skipped.
std::optional<std::string> operation_in_progress(const RepoFactsRead& read) {
    for (std::size_t i = 0; i < read.markers.size() && i < std::size(operation_markers); ++i) {
        if (read.markers[i] && platform::file_status(*read.markers[i])) return std::string(operation_markers[i].second);
    }
    return std::nullopt;
}

}  // namespace zembra::capture
