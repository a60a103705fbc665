#include <fstream>

#include <fmt/format.h>

#include "repo/repo_git.hpp"
#include "repo/worktree.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

constexpr std::size_t read_buffer = 8192;
constexpr std::size_t longest_line = 4096;
constexpr std::size_t ls_tree_batch = 100;

bool is_executable(std::uint32_t mode) { return (mode & 0111) != 0; }

// An unsigned 32-bit octal number: an optional '+', then only the digits 0 to 7.
std::optional<std::uint32_t> parse_octal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '7') return std::nullopt;
        value = value * 8 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// The path of a "diff --git a/X b/X" header with both halves equal, or none (a rename, a quoted header).
std::optional<std::string> header_path(std::string_view line) {
    constexpr std::size_t fixed = 16;  // "diff --git a/" and " b/"
    if (!line.starts_with("diff --git a/") || line.size() < fixed || (line.size() - fixed) % 2 != 0)
        return std::nullopt;
    const std::size_t n = (line.size() - fixed) / 2;
    std::string_view first = line.substr(13, n);
    std::string_view middle = line.substr(13 + n, 3);
    std::string_view second = line.substr(16 + n);
    if (middle != " b/" || first != second) return std::nullopt;
    return std::string(first);
}

// The paths of the staged files whose recorded mode is executable while the commit holds them as plain files.
void add_from_recorded_modes(RepoRun& run, const RepoPlan& plan, const std::unordered_set<std::string>& staged,
                             std::unordered_map<std::string, bool>& changes) {
    std::vector<std::string> candidates;
    for (const Entry& entry : plan.file_entries) {
        // Only +x is asked for: a system without executable bits records 0644 for every file, which must not take
        // the bit from an executable that was staged.
        if (entry.t == EntryKind::File && entry.mode && is_executable(*entry.mode) && staged.contains(entry.p))
            candidates.push_back(entry.p);
    }
    for (std::size_t first = 0; first < candidates.size(); first += ls_tree_batch) {
        const std::size_t last = std::min(candidates.size(), first + ls_tree_batch);
        std::vector<std::string> args = {"ls-tree", "HEAD", "--"};
        args.insert(args.end(), candidates.begin() + static_cast<std::ptrdiff_t>(first),
                    candidates.begin() + static_cast<std::ptrdiff_t>(last));
        auto listed = run_repo_git_literal(run, args);
        if (!listed) continue;
        std::unordered_set<std::string> batch(candidates.begin() + static_cast<std::ptrdiff_t>(first),
                                              candidates.begin() + static_cast<std::ptrdiff_t>(last));
        for (std::string_view line : split_on_char(lossy_utf8(listed->out), '\n')) {
            if (line.ends_with('\r')) line.remove_suffix(1);
            const std::size_t tab = line.find('\t');
            if (tab == std::string_view::npos) continue;
            const std::string path(line.substr(tab + 1));
            const bool executable_here = line.starts_with("100755") && tab >= 6;
            if (batch.contains(path) && !executable_here && line.starts_with("100")) changes[path] = true;
            batch.erase(path);
        }
    }
}

}  // namespace

std::unordered_map<std::string, bool> mode_changes_from_diff(const std::filesystem::path& diff,
                                                             const std::unordered_set<std::string>& staged) {
    std::unordered_map<std::string, bool> changes;
    std::ifstream in(diff, std::ios::binary);
    if (!in) return changes;
    std::optional<std::string> current;
    std::string line;
    bool too_long = false;
    auto take_line = [&] {
        if (too_long) {
            // It may have been a header: mode lines after it must not fall to the file of an earlier one.
            current.reset();
            return;
        }
        std::string text = lossy_utf8(line);
        std::string_view view = text;
        if (view.starts_with("diff --git ")) {
            // Every header that is not the exact "a/X b/X" form (a rename, a quoted path) clears the path, so
            // that its mode lines cannot fall to the file of an earlier header.
            // A diff written with CR LF line ends keeps its headers: the CR is not part of the path.
            current = header_path(view.ends_with('\r') ? view.substr(0, view.size() - 1) : view);
            return;
        }
        std::string_view rest;
        if (view.starts_with("new mode "))
            rest = view.substr(9);
        else if (view.starts_with("new file mode "))
            rest = view.substr(14);
        else
            return;
        auto mode = parse_octal(trim_whitespace(rest));
        if (current && mode) changes[*current] = is_executable(*mode);
    };
    char buffer[read_buffer];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            if (buffer[i] == '\n') {
                take_line();
                line.clear();
                too_long = false;
            } else if (!too_long) {
                line.push_back(buffer[i]);
                if (line.size() > longest_line) too_long = true;
            }
        }
    }
    if (!line.empty()) take_line();
    std::erase_if(changes, [&](const auto& change) { return !staged.contains(change.first); });
    return changes;
}

void stage_mode_changes(RepoRun& run, const RepoPlan& plan, const std::vector<std::string>& staged_paths) {
    const std::unordered_set<std::string> staged(staged_paths.begin(), staged_paths.end());
    std::unordered_map<std::string, bool> changes;
    if (plan.staged_diff_path)
        changes = mode_changes_from_diff(*plan.staged_diff_path, staged);
    else
        add_from_recorded_modes(run, plan, staged, changes);
    if (changes.empty()) return;

    std::vector<std::string> failed;
    std::uint64_t done = 0;
    for (const auto& [path, executable] : changes) {
        auto result = run_repo_git_literal(run, {"update-index", executable ? "--chmod=+x" : "--chmod=-x", "--", path});
        if (git_run_succeeded(result))
            ++done;
        else
            failed.push_back(path);
    }
    run.record_step("modes", failed.empty(),
                    fmt::format("{} mode change(s) staged, {} not staged", done, failed.size()));
    if (!failed.empty())
        run.warn(fmt::format("mode change not staged for {} path(s){}", failed.size(),
                             plan.files_secret ? "" : ": " + join_capped(failed)));
}

}  // namespace zembra
