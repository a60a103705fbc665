/*
 * Runs the git commands used by a capture and shapes their results. Commands are built by
 * capture_command, or by write_git_diff for diffs; both start git in the repository folder with
 * the cancel flag and add core.quotepath=off. run_capture_git then applies a time limit and an
 * output cap. Text queries are trimmed, bundle commands are given absolute paths, and diffs that
 * are too large or that git fails to make become notes instead of errors. list_refs_under splits a
 * single for-each-ref listing between several ref prefixes.
 */
#include <fmt/format.h>

#include "repo/capture_file.hpp"
#include "zembra/git/git.hpp"
#include "zembra/repo/capture_git.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace fs = std::filesystem;

namespace {

// Pinned diff settings: the user's configuration must not change what the diff files look like.
const std::vector<GitConfigPair> diff_settings = {
    {"diff.noprefix", "false"}, {"diff.mnemonicPrefix", "false"}, {"diff.context", "3"}, {"diff.relative", "false"},
    {"diff.srcPrefix", "a/"},   {"diff.dstPrefix", "b/"},         {"color.ui", "false"},
};

platform::Command capture_command(const CaptureGitContext& ctx, const std::vector<GitConfigPair>& pairs) {
    auto command = git_command(ctx.repo_dir.native(), pairs, git_stop(ctx.cancel));
    // With quotepath off, git prints non-ASCII path bytes as they are rather than as quoted octal
    // escapes, so paths in the output match the files on disk.
    command.arg("-c").arg("core.quotepath=off");
    return command;
}

// Queries get the query time limit and output cap by default; bundle creation overrides only the
// time limit.
std::expected<CaptureRun, CaptureError> run_args(const CaptureGitContext& ctx, const std::vector<std::string>& args,
                                                 std::uint64_t limit_secs = capture_query_limit_secs,
                                                 std::uint64_t cap = capture_output_cap) {
    auto command = capture_command(ctx, {});
    for (const auto& a : args) command.arg(a);
    return run_capture_git(std::move(command), limit_secs, cap, ctx.cancel);
}

// The bundle path as git is given it: absolute, since git runs in the repository folder.
std::string bundle_arg(const fs::path& bundle) { return lossy_utf8(fs::absolute(bundle).native()); }

}  // namespace

// Returns stdout untrimmed, for callers that split on exact line or NUL boundaries.
std::expected<std::string, CaptureError> capture_git_output(const CaptureGitContext& ctx,
                                                            const std::vector<std::string>& args) {
    auto run = run_args(ctx, args);
    if (!run) return std::unexpected(run.error());
    return std::move(run->out);
}

// Surrounding whitespace is trimmed, so output consisting only of a newline becomes an empty
// string, which callers read as "no answer".
std::expected<std::string, CaptureError> capture_git_text(const CaptureGitContext& ctx,
                                                          const std::vector<std::string>& args) {
    auto out = capture_git_output(ctx, args);
    if (!out) return out;
    return std::string(trim_whitespace(lossy_utf8(*out)));
}

std::expected<void, CaptureError> git_bundle_create(const CaptureGitContext& ctx, const fs::path& bundle,
                                                    const std::vector<std::string>& refs) {
    std::vector<std::string> args = {"bundle", "create", bundle_arg(bundle)};
    args.insert(args.end(), refs.begin(), refs.end());
    // Bundling can take far longer than a query, so it gets its own time limit; the output cap
    // stays the default one.
    auto run = run_args(ctx, args, capture_bundle_limit_secs);
    if (!run) return std::unexpected(run.error());
    return {};
}

std::expected<std::string, CaptureError> git_bundle_verify(const CaptureGitContext& ctx, const fs::path& bundle) {
    auto run = run_args(ctx, {"bundle", "verify", bundle_arg(bundle)});
    if (!run) return std::unexpected(run.error());
    // Both streams are joined, so bundle_is_complete can find its phrases in whichever stream git
    // printed them to.
    return lossy_utf8(run->out) + "\n" + lossy_utf8(run->err);
}

// A bundle is complete when it has at least one head, states that it records a complete history,
// and lists no required commits. A bundle made with "--not" lists prerequisites and fails this
// test.
bool bundle_is_complete(std::string_view verify_text, std::string_view heads) {
    return !heads.empty() && verify_text.find("records a complete history") != std::string_view::npos &&
           verify_text.find("requires these") == std::string_view::npos;
}

// Runs verify first and returns its error if it fails; the list-heads output is passed on raw, and
// only whether it is empty matters.
std::expected<bool, CaptureError> git_bundle_list_heads(const CaptureGitContext& ctx, const fs::path& bundle) {
    auto verified = git_bundle_verify(ctx, bundle);
    if (!verified) return std::unexpected(verified.error());
    auto heads = run_args(ctx, {"bundle", "list-heads", bundle_arg(bundle)});
    if (!heads) return std::unexpected(heads.error());
    return bundle_is_complete(*verified, heads->out);
}

std::expected<std::optional<std::string>, CaptureError> write_git_diff(const CaptureGitContext& ctx,
                                                                       const fs::path& out_dir,
                                                                       std::vector<std::string>& notes,
                                                                       std::string_view file_name,
                                                                       const std::vector<std::string>& args) {
    auto command = git_command(ctx.repo_dir.native(), diff_settings, git_stop(ctx.cancel));
    // These "-c" options override the user's configuration for this single run, so the diff format
    // does not depend on local settings.
    for (const auto& [key, value] : diff_settings) command.arg("-c").arg(key + "=" + value);
    command.arg("-c").arg("core.quotepath=off");
    for (const auto& a : args) command.arg(a);
    // Diffs get their own time limit and output cap, separate from the query defaults.
    auto run = run_capture_git(std::move(command), capture_diff_limit_secs, capture_diff_cap, ctx.cancel);
    if (!run) {
        switch (run.error().kind) {
            // Output larger than the diff cap drops only this one diff; the capture goes on with a
            // note.
            case CaptureError::Kind::OutputTooLarge:
                notes.push_back(
                    fmt::format("{} is over 200 MiB and was not saved (the raw files are still captured)", file_name));
                return std::nullopt;
            case CaptureError::Kind::Git:
                notes.push_back(fmt::format("{} could not be made ({}); the raw files are still captured", file_name,
                                            run.error().detail));
                return std::nullopt;
            // Any other kind, such as a cancel or an I/O failure, aborts the whole capture.
            default: return std::unexpected(run.error());
        }
    }
    // An empty diff writes no file and returns none, so the record lists no diff of this kind.
    if (run->out.empty()) return std::nullopt;
    if (auto written = capture::write_capture_file(out_dir / std::string(file_name), run->out); !written) {
        return std::unexpected(written.error());
    }
    return std::string(file_name);
}

// A key that is not set makes "config --get" fail; both that case and an empty value give none.
std::optional<std::string> capture_git_config(const CaptureGitContext& ctx, const std::string& key) {
    auto value = capture_git_text(ctx, {"config", "--get", key});
    if (!value || value->empty()) return std::nullopt;
    return std::move(*value);
}

std::vector<std::vector<BranchRef>> list_refs_under(const CaptureGitContext& ctx,
                                                    const std::vector<std::string_view>& prefixes) {
    // Each output line is "refname", a tab, then the object id.
    std::vector<std::string> args = {"for-each-ref", "--format=%(refname)%09%(objectname)"};
    for (auto prefix : prefixes) args.emplace_back(prefix);
    // One list is made for every prefix even when the command fails, so callers can index the
    // result by prefix position.
    std::vector<std::vector<BranchRef>> lists(prefixes.size());
    auto out = capture_git_text(ctx, args);
    if (!out) return lists;
    // One listing sorted by ref name; each prefix takes its own lines, so that its line limit counts those alone.
    std::vector<std::string> texts(prefixes.size());
    for (auto line : split_on_char(*out, '\n')) {
        for (std::size_t i = 0; i < prefixes.size(); ++i) {
            // The prefix must be followed by '/', so "refs/heads" does not match "refs/headsX/a".
            // A line goes to the first prefix that matches; for example, "refs/tags/v1\t..." goes
            // to the "refs/tags" text.
            if (line.size() > prefixes[i].size() && line.starts_with(prefixes[i]) && line[prefixes[i].size()] == '/') {
                texts[i].append(line).push_back('\n');
                break;
            }
        }
    }
    for (std::size_t i = 0; i < prefixes.size(); ++i) lists[i] = parse_refs_under(texts[i], prefixes[i]);
    return lists;
}

}  // namespace zembra
