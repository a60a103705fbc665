/*
 * Runs git inside a restore run's destination repository and reads what it prints. Every line
 * starts from destination_git_command, gets its arguments through repo_command, and runs through
 * run_git_with_timeout with restore_git_limit and the run's cancel flag. A failed line never
 * throws: callers get none, an empty listing, answers that are all absent, or the list of refs not
 * written. output_lines is the one splitter used for both the ref listing and the batch-check
 * output.
 */
#include "repo/repo_git.hpp"

#include <fmt/format.h>

#include "zembra/git/git.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

// Each element of args is added as its own argument after the destination-bound base command, so a
// path or ref containing spaces stays one argument.
platform::Command repo_command(const RepoRun& run, const std::vector<std::string>& args) {
    platform::Command command = destination_git_command(run);
    for (const auto& a : args) command.arg(a);
    return command;
}

// Lines split at "\n", a closing "\r" dropped; a last line without "\n" counts.
std::vector<std::string_view> output_lines(std::string_view text) {
    // Example: "a\r\nb" gives "a" and "b", while "a\n" gives only "a", because the loop stops once
    // the text is empty, so a closing newline adds no empty line. The views point into text, so
    // that string must outlive the result.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // No newline is left, so this last line has no "\n" and is still kept.
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

}  // namespace

platform::Command destination_git_command(const RepoRun& run) {
    // Every line in this file starts from this command, so the binding to the destination
    // repository applies to all of them.
    platform::Command command = git_command(lossy_path_text(run.destination), {}, git_stop(run.cancel));
    bind_to_folder_repository(command);
    return command;
}

GitRunResult run_repo_git(const RepoRun& run, const std::vector<std::string>& args) {
    return run_git_with_timeout(repo_command(run, args), std::nullopt, restore_git_limit, run.cancel);
}

GitRunResult run_repo_git_literal(const RepoRun& run, const std::vector<std::string>& args,
                                  std::optional<std::string> input) {
    platform::Command command = repo_command(run, args);
    // With this variable git takes every path argument as a literal path, so a staged name such as
    // "*.txt" names only that one file.
    command.set_env("GIT_LITERAL_PATHSPECS", "1");
    return run_git_with_timeout(std::move(command), std::move(input), restore_git_limit, run.cancel);
}

// An empty result, where the line produced no outcome, counts as a failure, as does an outcome
// that did not succeed.
bool git_run_succeeded(const GitRunResult& result) { return result && result->succeeded(); }

std::optional<std::string> repo_git_stdout(const RepoRun& run, const std::vector<std::string>& args) {
    auto result = run_repo_git(run, args);
    if (!git_run_succeeded(result)) return std::nullopt;
    return lossy_utf8(result->out);
}

RefListing list_refs(const RepoRun& run, std::string_view prefix) {
    RefListing refs;
    // With this format each line is "<refname> <objectname>", and ref names cannot hold a space,
    // so the first space separates the two parts.
    auto out = repo_git_stdout(run, {"for-each-ref", "--format=%(refname) %(objectname)", std::string(prefix)});
    if (!out) return refs;
    for (std::string_view line : output_lines(*out)) {
        line = trim_whitespace(line);
        const std::size_t space = line.find(' ');
        // Lines with no space are skipped. A duplicate name overwrites the earlier entry.
        if (space == std::string_view::npos) continue;
        refs[std::string(line.substr(0, space))] = std::string(line.substr(space + 1));
    }
    return refs;
}

// Answer i comes from line i, so the output must follow the order of the names asked. A line such
// as "X commit 250" gives "commit". "X missing" has only two fields and stays none, and so does
// any answer with no line.
std::vector<std::optional<std::string>> parse_batch_check(std::string_view output, std::size_t count) {
    std::vector<std::optional<std::string>> answers(count);
    const auto lines = output_lines(output);
    for (std::size_t i = 0; i < count && i < lines.size(); ++i) {
        const auto fields = split_on_char(lines[i], ' ');
        if (fields.size() >= 3 && fields[1] != "missing") answers[i] = std::string(fields[1]);
    }
    return answers;
}

std::vector<std::optional<std::string>> check_objects(const RepoRun& run, const std::vector<std::string>& objects) {
    // An empty list returns at once without starting git.
    if (objects.empty()) return {};
    std::string input;
    for (const auto& object : objects) input += object + "\n";
    auto result = run_git_with_timeout(repo_command(run, {"cat-file", "--batch-check"}), std::move(input),
                                       restore_git_limit, run.cancel);
    // A failed run is read as empty output, so every answer is none: an absent object and a failed
    // check look the same.
    const std::string output = git_run_succeeded(result) ? lossy_utf8(result->out) : std::string();
    return parse_batch_check(output, objects.size());
}

std::vector<std::string> update_refs(const RepoRun& run, const std::vector<RefUpdate>& updates) {
    if (updates.empty()) return {};
    std::string input;
    // "update <ref> <id>" with no old value sets the ref whatever it held. Because the batch is
    // one transaction, a single bad ref causes the per-ref fallback below.
    for (const auto& [ref, id] : updates) input += fmt::format("update {} {}\n", ref, id);
    auto batch = run_git_with_timeout(repo_command(run, {"update-ref", "--stdin"}), std::move(input), restore_git_limit,
                                      run.cancel);
    if (git_run_succeeded(batch)) return {};
    std::vector<std::string> failed;
    for (const auto& [ref, id] : updates) {
        // Refs left untried by a cancel are not written either: they are reported with the failures.
        if (run.cancelled() || !git_run_succeeded(run_repo_git(run, {"update-ref", ref, id}))) failed.push_back(ref);
    }
    return failed;
}

bool branch_needs_update(const std::optional<std::string>& current, const RefListing& heads, const BranchRef& branch) {
    // The branch the checkout writes is always skipped. Every other branch needs work when
    // refs/heads/<name> is missing or holds another id. The ids are compared as exact text, and
    // filter_ref_list lowercases the recorded ones.
    if (current && *current == branch.name) return false;
    auto it = heads.find(fmt::format("refs/heads/{}", branch.name));
    return it == heads.end() || it->second != branch.sha;
}

bool tag_needs_update(const RefListing& tags, const BranchRef& tag) {
    return !tags.contains(fmt::format("refs/tags/{}", tag.name));
}

bool path_not_in_sets(const PathSet& a, const PathSet& b, const std::string& path) {
    return !a.contains(path) && !b.contains(path);
}

std::string strip_ref_prefix(std::string_view name, std::string_view prefix) {
    while (!prefix.empty() && name.starts_with(prefix)) name.remove_prefix(prefix.size());
    return std::string(name);
}

}  // namespace zembra
