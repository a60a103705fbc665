#include "zembra/repo/capture.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "repo/capture_bundle.hpp"
#include "repo/capture_facts.hpp"
#include "repo/capture_file.hpp"
#include "repo/capture_worktree.hpp"
#include "zembra/git/git.hpp"
#include "zembra/pack/folder_walk.hpp"
#include "zembra/repo/capture_git.hpp"
#include "zembra/repo/capture_paths.hpp"
#include "zembra/repo/repo_meta.hpp"

namespace zembra {

namespace fs = std::filesystem;

namespace {

// Numbers the capture folders of this process; never reset, so a folder name is never reused.
std::atomic<std::uint64_t> capture_counter{1};

std::vector<std::string> diff_args(bool cached) {
    std::vector<std::string> args = {"diff"};
    if (cached) args.emplace_back("--cached");
    for (const char* a : {"--binary", "--no-textconv", "--no-ext-diff", "--full-index", "--no-color",
                          "--ignore-submodules=all", "-U3", "--src-prefix=a/", "--dst-prefix=b/", "--no-relative"}) {
        args.emplace_back(a);
    }
    return args;
}

// Options for the capture's own walks: nothing excluded, no progress, the scan's cancel flag.
ScanOptions walk_options(const ScanOptions& scan) {
    ScanOptions options;
    options.cancel = scan.cancel;
    return options;
}

CaptureError from_pack_error(const PackError& e) {
    if (e.kind == PackError::Kind::Cancelled) return CaptureError::cancelled();
    return {CaptureError::Kind::Pack, e.display()};
}

void merge_warnings(std::vector<std::string>& warnings, const std::vector<std::string>& more) {
    warnings.insert(warnings.end(), more.begin(), more.end());
    sort_unique(warnings);
}

}  // namespace

std::expected<RepoCapture, CaptureError> capture_repository(const RepoFacts& facts, std::string_view record_name,
                                                            std::string_view files_name,
                                                            const std::vector<std::string>& agent_files,
                                                            const ScanOptions& options, const fs::path& work_root) {
    if (std::ranges::any_of(facts.warnings,
                            [](const std::string& w) { return w.starts_with(dubious_ownership_warning); })) {
        return std::unexpected(CaptureError{CaptureError::Kind::DubiousOwnership, {}});
    }
    const auto n = capture_counter.fetch_add(1);
    // Absolute, because git runs inside the repository and must not write the bundle there.
    std::error_code ec;
    const auto folder = fs::absolute(work_root, ec) / std::to_string(n);
    if (ec) return std::unexpected(CaptureError::io(ec.message()));
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(CaptureError::io(fmt::format("{}: {}", folder.native(), ec.message())));
    // The diffs may hold anything the working tree holds; keep them from other users of this PC.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);

    auto captured = capture_repository_into(facts, record_name, files_name, agent_files, options, work_root, folder);
    if (!captured) fs::remove_all(folder, ec);
    return captured;
}

std::expected<RepoCapture, CaptureError> capture_repository_into(const RepoFacts& facts, std::string_view record_name,
                                                                 std::string_view files_name,
                                                                 const std::vector<std::string>& agent_files,
                                                                 const ScanOptions& options, const fs::path&,
                                                                 const fs::path& capture_folder) {
    const CaptureGitContext ctx{facts.path, options.cancel};
    RepoMeta meta;
    std::vector<std::string> notes;

    // Steps 1 to 4: the working tree.
    auto lists = capture::capture_worktree_lists(ctx, agent_files, options.excluded_dirs, notes);
    if (!lists) return std::unexpected(lists.error());

    // Step 5: remote.
    capture::RemoteFacts remote;
    if (facts.remote_url) {
        auto read = capture::read_remote(ctx);
        if (!read) return std::unexpected(read.error());
        remote = std::move(*read);
    }

    // Steps 6 and 7: shallow and partial clones. What steps 14 and 17 need is read here with them.
    const auto read = capture::read_repo_facts(ctx);
    meta.is_shallow = read.shallow;
    if (meta.is_shallow) notes.emplace_back("shallow repository: the history is cut here");
    meta.partial_clone = capture::is_partial_clone(read);
    if (meta.partial_clone)
        notes.emplace_back("partial clone: objects are not captured, restore must clone from the remote");

    // Step 8: history bundle. An unborn HEAD (an orphan branch) still leaves the commits of the other branches
    // and tags, which would be lost without one.
    capture::BundleOutcome bundle;
    if (facts.head || capture::has_local_commits(ctx)) {
        const bool detached = facts.head && !facts.branch;
        capture::BundleInputs in{detached, meta.is_shallow, meta.partial_clone, remote.tracking_remote};
        auto made = capture::capture_bundle(ctx, capture_folder, in, notes);
        if (!made) return std::unexpected(made.error());
        bundle = std::move(*made);
    }

    // Step 9: diffs, also in a repository without commits.
    auto staged_diff = write_git_diff(ctx, capture_folder, notes, "staged.diff", diff_args(true));
    if (!staged_diff) return std::unexpected(staged_diff.error());
    auto unstaged_diff = write_git_diff(ctx, capture_folder, notes, "unstaged.diff", diff_args(false));
    if (!unstaged_diff) return std::unexpected(unstaged_diff.error());

    // Steps 10 to 17: facts read with single commands; their failures only lose the fact.
    meta.stash_count = capture::read_stash_count(ctx);
    if (meta.stash_count > 0) notes.push_back(fmt::format("{} stash entries are not captured", meta.stash_count));
    auto refs = list_refs_under(ctx, {"refs/heads", "refs/tags"});
    meta.branches = std::move(refs[0]);
    meta.tags = std::move(refs[1]);
    if (!bundle.full()) meta.annotated_tags = capture::read_annotated_tags(ctx);
    if (facts.head) {
        if (auto tree = capture_git_text(ctx, {"rev-parse", "HEAD^{tree}"}); tree && !tree->empty())
            meta.head_tree = *tree;
    }
    meta.config = read.config;
    if (facts.submodules) {
        meta.submodule_paths = capture::read_submodule_paths(ctx);
        notes.push_back(fmt::format("{} submodules: their contents are not captured",
                                    std::max<std::size_t>(meta.submodule_paths.size(), 1)));
    }
    // The diffs leave submodules out and the raw files hold no pointer, so a staged pointer change is carried
    // nowhere; say so rather than list it as staged work that the restore brings back.
    if (!lists->staged.empty()) {
        const auto gitlinks = facts.submodules ? meta.submodule_paths : capture::read_submodule_paths(ctx);
        std::vector<std::string> moved;
        for (const auto& path : lists->staged)
            if (std::ranges::find(gitlinks, path) != gitlinks.end()) moved.push_back(path);
        if (!moved.empty()) {
            notes.push_back(fmt::format("{} staged submodule pointer changes are not captured: {}", moved.size(),
                                        fmt::join(moved, ", ")));
        }
    }
    if (facts.lfs) notes.emplace_back("uses Git LFS: large files are not captured as LFS objects");
    meta.operation_in_progress = capture::operation_in_progress(read);
    if (meta.operation_in_progress) {
        notes.push_back(
            fmt::format("a git operation is in progress ({}); it is not restored", *meta.operation_in_progress));
    }

    // Step 18: raw files.
    auto raw_warnings = std::move(lists->raw_warnings);
    const auto raw = capture::select_raw_files(facts.path, *lists, notes, raw_warnings);

    // Step 19: the repository record.
    meta.v = 1;
    meta.name = facts.name;
    meta.dir_name = record_name.starts_with("repos/") ? std::string(record_name.substr(6)) : std::string(record_name);
    if (facts.remote_url) meta.remote_url = redact_remote_url(*facts.remote_url);
    meta.remote_name = remote.remote_name;
    meta.branch = facts.branch;
    meta.head = facts.head;
    meta.upstream = facts.upstream;
    meta.unpushed = bundle.has_bundle();
    if (bundle.has_bundle()) meta.bundle = std::string(bundle_file_name);
    meta.bundle_kind = bundle.kind;
    meta.bundle_base_remote = bundle.base_remote;
    meta.staged = std::move(lists->staged);
    meta.deleted = std::move(lists->deleted);
    meta.intent_to_add = std::move(lists->intent_to_add);
    meta.files_secret_hint = raw.files_secret_hint;
    meta.worktree = facts.worktree;
    meta.submodules = facts.submodules;
    meta.lfs = facts.lfs;
    meta.notes = notes;
    meta.staged_diff = *staged_diff;
    meta.unstaged_diff = *unstaged_diff;
    auto json = write_repo_meta(meta);
    if (!json) return std::unexpected(CaptureError{CaptureError::Kind::Json, json.error().display()});
    if (auto written = capture::write_capture_file(capture_folder / "repo.json", *json); !written) {
        return std::unexpected(written.error());
    }

    // Step 20: the pack items.
    RepoCapture result;
    const std::vector<std::string> record_files = {"repo.json", std::string(bundle_file_name), "staged.diff",
                                                   "unstaged.diff"};
    auto record_item = collect_folder_entries(capture_folder, record_files, std::string(record_name), "repo", false,
                                              walk_options(options));
    if (!record_item) return std::unexpected(from_pack_error(record_item.error()));
    result.repo_item = std::move(*record_item);
    if (!raw.paths.empty()) {
        auto files_item = collect_folder_entries(facts.path, raw.paths, std::string(files_name), "repofiles",
                                                 raw.secret, walk_options(options));
        if (!files_item) return std::unexpected(from_pack_error(files_item.error()));
        merge_warnings(files_item->warnings, raw_warnings);
        result.files_item = std::move(*files_item);
    } else {
        // Without a raw-files item its warnings (a single file over 50 MiB, say) go with the record item.
        merge_warnings(result.repo_item.warnings, raw_warnings);
    }
    result.notes = std::move(notes);
    result.changed_untracked_files = raw.changed_untracked_files;
    result.ignored_files = raw.ignored_files;
    result.has_bundle = bundle.has_bundle();
    result.full_bundle = bundle.full();
    return result;
}

}  // namespace zembra
