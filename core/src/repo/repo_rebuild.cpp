/*
 * Rebuilds a repository at the run's destination from a restore plan and its captured metadata,
 * then hands over to the working-tree restore. restore_repository drives a Rebuild through a fixed
 * order: clone or local init, an explanatory note for missing commits, an unborn HEAD, the bundle
 * fetch, branch refs, tags, and checkout, with cancellation checkpoints in between. Rebuild keeps
 * references to the run, plan and metadata. Its cloned and clone_error fields carry what the clone
 * step learned into later steps, and run.note carries the reason commits may be missing into the
 * messages of the branch and checkout steps. Only the clone, init, checkout and checkpoints end
 * the rebuild; a failed bundle, branch or tag step is recorded as a step, note or problem, and the
 * rebuild goes on.
 */
#include <fmt/format.h>

#include "repo/repo_git.hpp"
#include "repo/repo_rebuild.hpp"
#include "repo/worktree.hpp"
#include "zembra/git/git.hpp"
#include "zembra/platform/no_clobber_files.hpp"
#include "zembra/repo/capture_git.hpp"
#include "zembra/repo/repo_rules.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

// Decoded annotated-tag objects longer than this many bytes are skipped without being listed as
// not recreated.
constexpr std::size_t tag_object_max = 65536;

// A git line of a command other than the run's usual one (the clone, a line with input).
GitRunResult run_in(const RepoRun& run, platform::Command command, const std::vector<std::string>& args,
                    std::chrono::nanoseconds limit, std::optional<std::string> input = std::nullopt) {
    // The arguments are appended after whatever the given command already holds, and the optional
    // input is sent to git on standard input, under the given time limit and the run's cancel
    // token.
    for (const auto& a : args) command.arg(a);
    return run_git_with_timeout(std::move(command), std::move(input), limit, run.cancel);
}

// Holds the state shared by the rebuild steps. Each step records its own steps, status, notes and
// problems on the run, and the bool-returning steps return false once they have set a final
// status.
class Rebuild {
public:
    // The constructor stores dir as the escaped display name used in progress messages, and
    // destination as the path text passed to git.
    Rebuild(RepoRun& run, const RepoPlan& plan, const RepoMeta& meta, std::chrono::seconds clone_limit)
        : run(run),
          plan(plan),
          meta(meta),
          clone_limit(clone_limit),
          dir(escape_controls(plan.dir_name)),
          destination(lossy_path_text(run.destination)) {}

    RepoRun& run;
    const RepoPlan& plan;
    const RepoMeta& meta;
    std::chrono::seconds clone_limit;
    // True only after a successful network clone. create_locally resets it, and checkout reads it
    // to decide whether to fall back to the clone's own HEAD.
    bool cloned = false;
    // Set only when a clone failed and a bundle is used instead, so that bundle failures can blame
    // the unreachable remote.
    std::optional<std::string> clone_error;
    std::string dir;
    std::string destination;

    // Ends the rebuild at a step whose git line did not succeed: Failed with the error text when git could not
    // start, Interrupted when the run was cancelled, else Failed with "{what}: {summary}". Returns false.
    bool stop_at(const char* step, const GitRunResult& result, const char* what) {
        if (!result) {
            run.record_step(step, false, result.error());
            run.set_status(RepoStatus::failed(result.error()));
            return false;
        }
        const std::string summary = git_failure_summary(*result);
        run.record_step(step, false, summary);
        // Cancellation wins over the failure text, so a killed git line reports Interrupted rather
        // than its error output.
        run.set_status(result->cancelled ? RepoStatus::interrupted()
                                         : RepoStatus::failed(fmt::format("{}: {}", what, summary)));
        return false;
    }

    // Clone from the remote. False when the rebuild ends here; `local` is set when it goes on locally.
    bool clone(bool& local) {
        // The redacted URL is used only in messages and in the hint; the clone itself, below, gets
        // the full plan.clone_url. The caller runs this only for clone sources, which are expected
        // to carry a URL.
        const std::string url = redact_remote_url(*plan.clone_url);
        run.report(fmt::format("{}: cloning {}", dir, escape_controls(url)));
        std::vector<std::string> args = {"clone", "--no-checkout"};
        // A remote name other than the default is passed with -o, so that the clone names its
        // remote the same as in the capture.
        if (plan.remote_name != "origin") args.insert(args.end(), {"-o", plan.remote_name});
        // The "--" keeps a URL or destination that begins with a dash from being read as an
        // option.
        args.insert(args.end(), {"--", *plan.clone_url, destination});
        // From inside the empty destination, bound to the repository the clone makes there: no git line of the
        // rebuild reads the configuration of a repository around the destination.
        auto result = run_in(run, restore_git_command(destination, run.cancel), args, clone_limit);
        // When git could not start, nothing was written, so the destination is left as it is.
        if (!result) {
            run.record_step("clone", false, result.error());
            run.set_status(RepoStatus::failed(result.error()));
            return false;
        }
        if (result->succeeded()) {
            run.record_step("clone", true, fmt::format("cloned {}", escape_controls(url)));
            cloned = true;
            return true;
        }
        const std::string summary = git_failure_summary(*result);
        run.record_step("clone", false, summary);
        // A failed clone may have left part of a repository behind: start again from an empty folder.
        platform::NoClobberFiles& files = platform::system_files();
        (void)files.remove_tree(run.destination);
        if (auto made = files.make_folder(run.destination, 0755); !made) {
            run.set_status(
                RepoStatus::failed(fmt::format("cannot prepare the destination again: {}", made.error().display())));
            return false;
        }
        // Cancellation is checked only after the folder is remade, so an interrupted clone leaves
        // an empty destination.
        if (result->cancelled) {
            run.set_status(RepoStatus::interrupted());
            return false;
        }
        // With a bundle available, this returns true with local set, so restore_repository
        // continues into create_locally, and cloned stays false.
        if (plan.bundle_path) {
            run.warn(fmt::format("clone failed ({}); the repository is rebuilt from the bundle instead", summary));
            clone_error = summary;
            local = true;
            return true;
        }
        // The hint uses the redacted URL, so it never shows credentials.
        run.outcome.hint = fmt::format("git clone {} {}", url, destination);
        run.set_status(RepoStatus::failed(fmt::format("clone failed: {}", summary)));
        return false;
    }

    bool create_locally() {
        run.report(fmt::format("{}: creating the repository", dir));
        // Unlike the other failures below, a start failure leaves no init entry in the step
        // record.
        auto result = run_repo_git(run, {"init", "--", destination});
        // git that cannot start records no step for the init.
        if (!result) {
            run.set_status(RepoStatus::failed(result.error()));
            return false;
        }
        if (!result->succeeded()) return stop_at("init", result, "git init failed");
        run.record_step("init", true, "initialised locally");
        // The remote is added only when a URL is known. Failing to add it is recorded but does not
        // end the rebuild.
        if (plan.clone_url) {
            const bool added =
                git_run_succeeded(run_repo_git(run, {"remote", "add", plan.remote_name, *plan.clone_url}));
            run.record_step("remote", added, added ? "remote added" : "could not add the remote");
        }
        cloned = false;
        return true;
    }

    // Sets run.note only when the plan has no bundle path, choosing why commits could be missing:
    // a shallow incremental bundle, no bundle captured, or an unusable one. When a bundle path is
    // present, bundle() sets the note instead, if the bundle fails.
    void missing_commit_note() {
        if (plan.bundle_path) return;
        if (meta.bundle_kind == "incremental-shallow")
            run.note = "the bundle of a shallow clone cannot be used without the remote";
        else if (!meta.bundle)
            run.note = "it was never pushed and no bundle was captured";
        else
            run.note = "the captured bundle is unusable";
    }

    // Runs only for a capture with no head. It points HEAD at the recorded branch, or at "main"
    // when none was recorded, so the first commit lands on that branch.
    void unborn_head() {
        if (meta.head) return;
        const std::string branch = meta.branch.value_or("main");
        const bool set = git_run_succeeded(run_repo_git(run, {"symbolic-ref", "HEAD", "refs/heads/" + branch}));
        run.record_step(
            "head", set,
            set ? fmt::format("no commits yet; branch {}", escape_controls(branch)) : "could not set the branch");
    }

    // Verifies the bundle before fetching from it. Neither failure ends the rebuild: each records
    // a failed step and sets run.note, which later branch and checkout messages quote.
    void bundle() {
        if (!plan.bundle_path) return;
        run.report(fmt::format("{}: applying the bundle", dir));
        const std::string path = lossy_path_text(*plan.bundle_path);
        auto verify = run_repo_git(run, {"bundle", "verify", path});
        if (!verify) {
            run.record_step("bundle", false, verify.error());
            run.note = fmt::format("bundle did not verify: {}", verify.error());
            return;
        }
        if (!verify->succeeded()) {
            const std::string summary = git_failure_summary(*verify);
            run.record_step("bundle", false, fmt::format("verify failed: {}", summary));
            // After a failed clone, the note blames the unreachable remote, because the bundle may
            // depend on commits only the remote had.
            run.note = clone_error ? fmt::format(
                                         "the bundle needs the remote, which was unreachable ({}); bundle did "
                                         "not verify: {}",
                                         *clone_error, summary)
                                   : fmt::format("bundle did not verify: {}", summary);
            return;
        }
        // The forced refspecs copy every branch and tag from the bundle, overwriting refs of the
        // same name. --update-head-ok lets the fetch update the branch HEAD currently points at.
        auto fetch = run_repo_git(
            run, {"fetch", "--update-head-ok", "--", path, "+refs/heads/*:refs/heads/*", "+refs/tags/*:refs/tags/*"});
        if (!fetch) {
            run.record_step("bundle", false, fetch.error());
            run.note = fmt::format("the bundle could not be applied: {}", fetch.error());
        } else if (!fetch->succeeded()) {
            const std::string summary = git_failure_summary(*fetch);
            run.record_step("bundle", false, summary);
            run.note = clone_error
                           ? fmt::format("the bundle needs the remote, which was unreachable ({})", *clone_error)
                           : fmt::format("the bundle could not be applied: {}", summary);
        } else {
            run.record_step("bundle", true, "commits fetched from the bundle");
        }
    }

    // Recreates branch refs that branch_needs_update selects, but only those whose commit exists
    // locally. A missing commit is reported with run.note, and a rejected ref update is reported
    // as its own problem.
    void branches() {
        const RefListing heads = list_refs(run, "refs/heads");
        // The current branch is passed only when the capture had both a branch and a head; for an
        // unborn branch this is empty.
        const std::optional<std::string> current = meta.branch && meta.head ? meta.branch : std::nullopt;
        std::vector<const BranchRef*> candidates;
        for (const BranchRef& b : meta.branches)
            if (branch_needs_update(current, heads, b)) candidates.push_back(&b);
        std::vector<std::string> specs;
        for (const BranchRef* b : candidates) specs.push_back(b->sha + "^{commit}");
        // The answers are read by index, in the same order as candidates and specs.
        const auto answers = check_objects(run, specs);
        std::vector<std::string> unavailable;
        std::vector<RefUpdate> updates;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (answers[i])
                updates.emplace_back("refs/heads/" + candidates[i]->name, candidates[i]->sha);
            else
                unavailable.push_back(candidates[i]->name);
        }
        const std::vector<std::string> failed = update_refs(run, updates);
        if (!unavailable.empty())
            run.add_problem(fmt::format("could not recreate branch {}: commit not available ({})",
                                        join_capped(unavailable), run.note));
        if (!failed.empty()) {
            std::vector<std::string> names;
            for (const auto& ref : failed) names.push_back(strip_ref_prefix(ref, "refs/heads/"));
            run.add_problem(fmt::format("could not recreate branch {}", join_capped(names)));
        }
        if (!meta.branches.empty())
            run.record_step("branches", failed.empty() && unavailable.empty(),
                            fmt::format("{} branch(es) recreated, {} unavailable", updates.size() - failed.size(),
                                        unavailable.size()));
    }

    // False when a checkpoint fired.
    bool tags() {
        RefListing tags = list_refs(run, "refs/tags");
        std::vector<std::string> not_recreated;
        std::uint64_t annotated_written = 0;
        for (const AnnotatedTag& tag : meta.annotated_tags) {
            if (run.checkpoint()) return false;
            const std::string ref = "refs/tags/" + tag.name;
            // An existing tag ref is left alone; a tag without a captured object, or whose object
            // does not decode or is too large, is skipped without being counted.
            if (tags.contains(ref)) continue;
            if (!tag.tagger_message_b64) continue;
            auto object = decode_base64(*tag.tagger_message_b64);
            if (!object || object->size() > tag_object_max) continue;
            // With no newline, find returns npos, and substr then takes the whole object as its
            // first line.
            std::string_view first_line = std::string_view(*object).substr(0, object->find('\n'));
            // The object must name exactly the captured target, or the tag is listed as not
            // recreated.
            if (first_line != "object " + tag.target_sha) {
                not_recreated.push_back(tag.name);
                continue;
            }
            if (!check_objects(run, {tag.target_sha}).front()) {
                not_recreated.push_back(tag.name);
                continue;
            }
            // hash-object with -w writes the tag object into the repository and prints its id,
            // which becomes the ref's value.
            auto hashed = run_in(run, destination_git_command(run), {"hash-object", "-t", "tag", "-w", "--stdin"},
                                 restore_git_limit, std::move(*object));
            if (!git_run_succeeded(hashed)) {
                not_recreated.push_back(tag.name);
                continue;
            }
            const std::string id(trim_whitespace(lossy_utf8(hashed->out)));
            if (!is_object_id(id) || !update_refs(run, {{ref, id}}).empty()) {
                not_recreated.push_back(tag.name);
                continue;
            }
            // The listing passed to tag_needs_update below now includes the tags just written.
            tags[ref] = id;
            ++annotated_written;
        }
        std::vector<const BranchRef*> candidates;
        for (const BranchRef& t : meta.tags)
            if (tag_needs_update(tags, t)) candidates.push_back(&t);
        std::vector<std::string> specs;
        for (const BranchRef* t : candidates) specs.push_back(t->sha);
        const auto answers = check_objects(run, specs);
        std::vector<RefUpdate> updates;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (answers[i])
                updates.emplace_back("refs/tags/" + candidates[i]->name, candidates[i]->sha);
            else
                not_recreated.push_back(candidates[i]->name);
        }
        const std::vector<std::string> failed = update_refs(run, updates);
        for (const auto& ref : failed) not_recreated.push_back(strip_ref_prefix(ref, "refs/tags/"));
        if (!meta.tags.empty() || !meta.annotated_tags.empty())
            run.record_step("tags", not_recreated.empty(),
                            fmt::format("{} tag(s) recreated, {} not available",
                                        annotated_written + updates.size() - failed.size(), not_recreated.size()));
        if (!not_recreated.empty())
            run.add_problem(fmt::format("tag(s) not recreated (target not available): {}", join_capped(not_recreated)));
        return true;
    }

    // Sets history_ready; false when the rebuild ends here.
    bool checkout(bool& history_ready) {
        // With no captured head there is nothing to check out, and history counts as ready.
        if (!meta.head) {
            history_ready = true;
            return true;
        }
        const std::string head = *meta.head;
        const std::string short_head = short_commit(head);
        if (!git_run_succeeded(run_repo_git(run, {"cat-file", "-e", head + "^{commit}"}))) {
            const std::string text = fmt::format("commit {} is not available ({})", short_head, run.note);
            run.record_step("checkout", false, text);
            run.add_problem(text);
            run.outcome.head.reset();
            // After a clone, the working tree is reset to the clone's own HEAD, and the outcome
            // reports whatever branch that leaves checked out, or none when HEAD is detached.
            if (cloned) {
                (void)run_repo_git(run, {"reset", "--hard", "HEAD", "--"});
                auto branch = repo_git_stdout(run, {"symbolic-ref", "--short", "-q", "HEAD"});
                std::string trimmed = branch ? std::string(trim_whitespace(*branch)) : std::string();
                run.outcome.branch = trimmed.empty() ? std::nullopt : std::optional(trimmed);
            }
            history_ready = false;
            return true;
        }
        run.report(fmt::format("{}: checking out {}", dir, short_head));
        // -B creates the branch or moves it to the captured head, and -f discards local changes in
        // the working tree; a capture without a branch is checked out detached.
        auto result = meta.branch ? run_repo_git(run, {"checkout", "-f", "-B", *meta.branch, head, "--"})
                                  : run_repo_git(run, {"checkout", "-f", "--detach", head, "--"});
        if (!result || !result->succeeded()) return stop_at("checkout", result, "checkout failed");
        run.record_step("checkout", true,
                        meta.branch ? fmt::format("on {} at {}", escape_controls(*meta.branch), short_head)
                                    : fmt::format("detached at {}", short_head));
        // The upstream is set only when its remote-tracking ref exists. A failure is warned about
        // only when there is a remote URL, since without one no tracking refs were expected.
        if (meta.branch && meta.upstream) {
            bool set =
                git_run_succeeded(run_repo_git(run, {"rev-parse", "--verify", "-q", "refs/remotes/" + *meta.upstream}));
            if (set)
                set = git_run_succeeded(
                    run_repo_git(run, {"branch", "--set-upstream-to=" + *meta.upstream, *meta.branch}));
            if (!set && plan.clone_url)
                run.warn(fmt::format("upstream {} could not be set", escape_controls(*meta.upstream)));
        }
        history_ready = true;
        return true;
    }
};

}  // namespace

// The plan's source picks the path: clone sources try the network first, and a failed clone may
// switch to the local path when a bundle exists. Every step after that is separated by
// checkpoints, so cancellation stops between stages.
void restore_repository(RepoRun& run, const RepoPlan& plan, const RepoMeta& meta,
                        std::optional<std::chrono::seconds> clone_limit) {
    Rebuild rebuild{run, plan, meta, clone_limit.value_or(restore_clone_limit)};
    bool local = plan.source != RepoSource::Clone;
    // clone may set local, in which case the local init below runs in the same call.
    if (!local && !rebuild.clone(local)) return;
    if (local && !rebuild.create_locally()) return;
    if (run.checkpoint()) return;
    rebuild.missing_commit_note();
    rebuild.unborn_head();
    rebuild.bundle();
    if (run.checkpoint()) return;
    rebuild.branches();
    if (!rebuild.tags()) return;
    if (run.checkpoint()) return;
    bool history_ready = false;
    if (!rebuild.checkout(history_ready)) return;
    if (run.checkpoint()) return;
    // Runs only after every earlier stage has returned without ending the rebuild; history_ready
    // says whether the captured head was checked out.
    restore_working_tree(run, plan, history_ready);
}

}  // namespace zembra
