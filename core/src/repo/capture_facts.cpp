#include "repo/capture_facts.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "zembra/platform/files.hpp"
#include "zembra/repo/capture_paths.hpp"
#include "zembra/text/text.hpp"

namespace zembra::capture {

namespace fs = std::filesystem;

namespace {

std::string text_or_empty(std::expected<std::string, CaptureError> r) { return r ? std::move(*r) : std::string{}; }

// The answer of "rev-parse --git-path <name>", relative answers joined to the repository folder.
std::optional<fs::path> git_path(const CaptureGitContext& ctx, const std::string& name) {
    auto out = capture_git_text(ctx, {"rev-parse", "--git-path", name});
    if (!out) return std::nullopt;
    fs::path p(*out);
    return p.is_relative() ? ctx.repo_dir / p : p;
}

}  // namespace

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

bool read_shallow(const CaptureGitContext& ctx) {
    auto out = capture_git_text(ctx, {"rev-parse", "--is-shallow-repository"});
    return out && *out == "true";
}

bool read_partial_clone(const CaptureGitContext& ctx) {
    if (auto v = capture_git_text(ctx, {"config", "--get", "extensions.partialclone"}); v && !v->empty()) return true;
    if (auto v = capture_git_text(ctx, {"config", "--get-regexp", "^remote\\..*\\.promisor$"})) {
        for (auto line : split_on_char(*v, '\n')) {
            if (trim_end_whitespace(line).ends_with(" true")) return true;
        }
    }
    auto pack_dir = git_path(ctx, "objects/pack");
    if (!pack_dir) return false;
    std::error_code ec;
    for (fs::directory_iterator it(*pack_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().native().ends_with(".promisor")) return true;
    }
    return false;
}

bool has_local_commits(const CaptureGitContext& ctx) {
    auto out = capture_git_text(ctx, {"rev-list", "-n", "1", "--branches", "--tags"});
    return out && !out->empty();
}

std::uint32_t read_stash_count(const CaptureGitContext& ctx) {
    auto out = capture_git_text(ctx, {"stash", "list"});
    if (!out) return 0;
    return static_cast<std::uint32_t>(std::min<std::size_t>(count_lines(*out), UINT32_MAX));
}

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
        if (auto object = capture_git_output(ctx, {"cat-file", "tag", tag.sha});
            object && object->size() <= tag_object_max_bytes) {
            tag.tagger_message_b64 = encode_base64(*object);
        }
        tags.push_back(std::move(tag));
    }
    return tags;
}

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
    return parse_gitlink_paths(text_or_empty(capture_git_output(ctx, {"ls-files", "--stage", "-z"})));
}

std::optional<std::string> read_operation_in_progress(const CaptureGitContext& ctx) {
    static constexpr std::pair<const char*, const char*> markers[] = {
        {"MERGE_HEAD", "merge"},    {"rebase-merge", "rebase"},
        {"rebase-apply", "rebase"}, {"CHERRY_PICK_HEAD", "cherry-pick"},
        {"REVERT_HEAD", "revert"},  {"BISECT_LOG", "bisect"},
    };
    for (auto [marker, name] : markers) {
        auto path = git_path(ctx, marker);
        if (path && platform::file_status(*path)) return std::string(name);
    }
    return std::nullopt;
}

}  // namespace zembra::capture
