/*
 * Builds the working-tree lists of a capture and picks the raw files. capture_worktree_lists runs
 * git status, the ignored-file listing and, when agent files are given, the tracked listing. It
 * filters each through the capture-path rule, excluded folders, existence on disk and linked
 * folders, returns the lists with warnings and appends user notes. select_raw_files then looks up
 * each listed path once, in the order changed, agent, untracked, ignored, and passes the
 * candidates to choose_raw_files, which takes them by priority within the size and count limits.
 */
#include "repo/capture_worktree.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "zembra/platform/files.hpp"
#include "zembra/repo/capture_paths.hpp"
#include "zembra/text/text.hpp"

namespace zembra::capture {

namespace {

// Only these characters are allowed, so a name cannot bring glob or pathspec magic into the
// exclude pattern. Names that fail are still dropped afterwards by in_excluded_folder.
bool is_pathspec_safe_name(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_';
    });
}

}  // namespace

StatusLists parse_status(std::string_view porcelain) {
    StatusLists s;
    auto records = split_on_char(porcelain, '\0');
    for (std::size_t i = 0; i < records.size(); ++i) {
        auto rec = records[i];
        // A record is "XY path", so anything of three bytes or fewer has no path.
        if (rec.size() <= 3) continue;
        const char x = rec[0], y = rec[1];
        auto path = rec.substr(3);
        std::optional<std::string_view> source;
        // For a rename or copy, the next NUL record is the source path. It is consumed here before
        // any continue below, so a refused path cannot leave the source to be read as its own
        // record.
        if ((x == 'R' || x == 'C' || y == 'R' || y == 'C') && i + 1 < records.size()) source = records[++i];

        // A folder shown with a trailing '/' is a nested repository; test it before the path rule, which refuses it.
        if (path.ends_with('/')) {
            ++s.nested;
            continue;
        }
        if (!is_valid_utf8(path) || !is_capture_path(path)) {
            ++s.unsupported;
            continue;
        }
        if (x == '?' && y == '?') {
            s.untracked.emplace_back(path);
            continue;
        }
        // Ignored entries are listed separately in step 2.
        if (x == '!') continue;
        if (x == ' ') {
            if (y == 'A') s.intent_to_add.emplace_back(path);
        } else {
            s.staged.emplace_back(path);
        }
        // An unmerged state is any 'U' or the both-added and both-deleted pairs "AA" and "DD".
        if (x == 'U' || y == 'U' || (x == 'A' && y == 'A') || (x == 'D' && y == 'D')) s.conflict = true;
        // The source of a rename or copy counts as staged and deleted, so "R  new\0old" gives
        // staged new and old, deleted old, and changed new.
        if (source && is_valid_utf8(*source) && is_capture_path(*source)) {
            s.staged.emplace_back(*source);
            s.deleted.emplace_back(*source);
        }
        if (x == 'D' || y == 'D') s.deleted.emplace_back(path);
        // A worktree-only deletion " D" is listed both as deleted and as changed; the existence
        // filters below settle which list keeps it.
        if (x != 'D') s.changed.emplace_back(path);
    }
    return s;
}

std::vector<std::string> ignored_listing_args(const std::vector<std::string>& excluded_dirs) {
    std::vector<std::string> args = {"ls-files", "--others", "--ignored", "--exclude-standard", "-z", "--", "."};
    for (const auto& name : excluded_dirs) {
        if (is_pathspec_safe_name(name)) args.push_back(fmt::format(":(exclude,glob)**/{}/**", name));
    }
    return args;
}

std::expected<WorktreeLists, CaptureError> capture_worktree_lists(const CaptureGitContext& ctx,
                                                                  const std::vector<std::string>& agent_files,
                                                                  const std::vector<std::string>& excluded_dirs,
                                                                  std::vector<std::string>& notes) {
    WorktreeLists w;

    // Step 1: status. A submodule's own work tree is not looked into: that would run git there under the
    // submodule's configuration (its filter drivers), which the overrides do not cover. A moved submodule
    // pointer is still listed.
    auto status = capture_git_output(
        ctx, {"status", "--porcelain=v1", "-z", "--untracked-files=all", "--ignore-submodules=dirty"});
    if (!status) return std::unexpected(status.error());
    auto s = parse_status(*status);
    if (s.unsupported)
        w.raw_warnings.push_back(fmt::format("{} paths with unsupported names were not captured", s.unsupported));
    if (s.nested)
        notes.push_back(fmt::format("{} nested repositories or submodule folders inside are not captured", s.nested));
    if (s.conflict) notes.push_back("a merge conflict is in progress: files are captured as they are");
    sort_unique(s.changed);
    sort_unique(s.untracked);
    sort_unique(s.staged);
    sort_unique(s.intent_to_add);
    // Only deleted paths that are really absent on disk are kept. The result is sorted again
    // because rename sources and paths can repeat.
    w.deleted = collect_capture_files(s.deleted, ctx.repo_dir);
    sort_unique(w.deleted);
    // Changed paths that no longer exist on disk are dropped, since they have no bytes to capture.
    retain_existing_paths(s.changed, ctx.repo_dir);
    w.staged = std::move(s.staged);
    w.intent_to_add = std::move(s.intent_to_add);
    w.changed = std::move(s.changed);

    // Step 2: ignored files.
    std::size_t dependency_files = 0;
    auto ignored = capture_git_output(ctx, ignored_listing_args(excluded_dirs));
    // An ignored listing that is too large only skips the ignored files with a note. Any other git
    // failure fails the whole capture.
    if (!ignored && ignored.error().kind == CaptureError::Kind::OutputTooLarge) {
        notes.push_back("the list of ignored files is too large: ignored files were NOT captured");
    } else if (!ignored) {
        return std::unexpected(ignored.error());
    } else {
        auto list = split_nul_list(*ignored);
        if (list.dropped) {
            w.raw_warnings.push_back(
                fmt::format("{} ignored files with unsupported names were not captured", list.dropped));
        }
        for (auto& path : list.texts) {
            // Paths that fail the capture-path rule are dropped here without being counted in any
            // warning.
            if (!is_capture_path(path)) continue;
            if (in_excluded_folder(path, excluded_dirs)) {
                ++dependency_files;
                continue;
            }
            w.ignored.push_back(std::move(path));
        }
    }
    // Untracked files in excluded folders count toward the same dependency note as the ignored
    // ones.
    dependency_files +=
        std::erase_if(s.untracked, [&](const std::string& p) { return in_excluded_folder(p, excluded_dirs); });
    w.untracked = std::move(s.untracked);
    if (dependency_files) {
        notes.push_back(
            fmt::format("{} ignored or untracked files in dependency or build folders (node_modules, target, ...) were "
                        "not captured",
                        dependency_files));
    }

    // Step 3: agent instruction files that git does not hold as they are.
    if (!agent_files.empty()) {
        auto tracked_out = capture_git_output(ctx, {"ls-files", "-z"});
        if (!tracked_out) return std::unexpected(tracked_out.error());
        auto tracked_list = split_nul_list(*tracked_out);
        std::unordered_set<std::string> tracked(tracked_list.texts.begin(), tracked_list.texts.end());
        std::unordered_set<std::string> changed(w.changed.begin(), w.changed.end());
        for (const auto& path : agent_files) {
            if (!is_capture_path(path)) continue;
            // An agent file is taken when git does not track it, or when it is tracked and listed
            // as changed and still present.
            if (!tracked.contains(path) || changed.contains(path)) w.agent.push_back(path);
        }
    }

    // Step 4: nothing below a link to a folder.
    LinkCache links(ctx.repo_dir);
    std::size_t below_links = 0;
    // One LinkCache serves all four lists, so each folder is looked up once. The staged, deleted
    // and intent-to-add lists are not filtered here.
    for (auto* list : {&w.changed, &w.agent, &w.untracked, &w.ignored})
        below_links += retain_capture_paths(*list, links);
    if (below_links) {
        w.raw_warnings.push_back(
            fmt::format("{} paths below or equal to links to folders were not captured", below_links));
    }
    return w;
}

RawSelection choose_raw_files(std::vector<RawCandidate> candidates) {
    // The sort is stable, so within one (priority, list) pair the paths keep their sorted list
    // order. A 2 MiB changed file (priority 2) comes after a 10 KiB ignored file (priority 1).
    std::ranges::stable_sort(candidates, [](const RawCandidate& a, const RawCandidate& b) {
        return std::pair(a.priority, a.list) < std::pair(b.priority, b.list);
    });
    RawSelection sel;
    std::uint64_t total = 0;
    for (auto& c : candidates) {
        // The choice is greedy: a file that would pass the byte total is skipped, yet a smaller
        // one after it may still fit. Once 20000 files are taken, every remaining file is left
        // out.
        if (sel.paths.size() >= raw_max_files || total + c.size > raw_total_max_bytes) {
            ++sel.left_out;
            continue;
        }
        total += c.size;
        // Agent files (list 1) are counted with the ignored files.
        if (c.list == 0 || c.list == 2) {
            ++sel.changed_untracked_files;
        } else {
            ++sel.ignored_files;
        }
        // Any file not from the changed list sets the secret flag; only the name after the last
        // '/' is checked for a credential hint.
        if (c.list != 0) {
            sel.secret = true;
            auto slash = c.path.rfind('/');
            auto name =
                slash == std::string::npos ? std::string_view(c.path) : std::string_view(c.path).substr(slash + 1);
            if (name_mentions_secret(name)) sel.files_secret_hint = true;
        }
        sel.paths.push_back(std::move(c.path));
    }
    return sel;
}

RawSelection select_raw_files(const std::filesystem::path& repo_dir, const WorktreeLists& lists,
                              std::vector<std::string>& notes, std::vector<std::string>& raw_warnings) {
    std::vector<RawCandidate> candidates;
    std::unordered_set<std::string> seen;
    std::size_t too_large = 0;
    const std::vector<std::string>* ordered[] = {&lists.changed, &lists.agent, &lists.untracked, &lists.ignored};
    for (std::uint8_t list = 0; list < 4; ++list) {
        for (const auto& path : *ordered[list]) {
            // A path present in several lists is taken from the first one, in the order changed,
            // agent, untracked, ignored.
            if (!seen.insert(path).second) continue;
            auto st = platform::link_status(repo_dir / path);
            if (!st) continue;
            std::uint64_t size = 0;
            // A link is captured as the link itself, so it is given size 0 whatever its target
            // holds.
            if (st->kind == platform::FileKind::Link) {
                size = 0;
            } else if (st->kind == platform::FileKind::Regular) {
                size = st->size;
            } else {
                continue;  // folders, and sockets, pipes and devices, whose bytes are no file content
            }
            if (size > raw_file_max_bytes) {
                ++too_large;
                continue;
            }
            // Agent files get priority 0 at any size up to the 50 MiB cap; for the other lists, a
            // file of at most 1 MiB gets priority 1 and a larger one gets priority 2.
            std::uint8_t priority = list == 1 ? 0 : size <= raw_small_file_bytes ? 1 : 2;
            candidates.push_back({path, size, priority, list});
        }
    }
    if (too_large) raw_warnings.push_back(fmt::format("{} files over 50 MiB were not captured", too_large));
    auto sel = choose_raw_files(std::move(candidates));
    // The same text goes both to the raw-file warnings and to the user notes.
    if (sel.left_out) {
        auto text = fmt::format("{} files not captured (limit of 500 MiB or {} files per repository)", sel.left_out,
                                raw_max_files);
        raw_warnings.push_back(text);
        notes.push_back(std::move(text));
    }
    return sel;
}

}  // namespace zembra::capture
