#include "pack/walk.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <utility>

#include "zembra/pack/folder_walk.hpp"
#include "zembra/platform/directory.hpp"
#include "zembra/platform/files.hpp"
#include "zembra/text/name_rules.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

constexpr std::uint32_t dir_mode = 0755;
constexpr std::string_view separate_repo_note_end = " (stored as a separate repo item)";

// Whole seconds since 1970, truncated toward zero (so 1.5 s before 1970 is -1).
std::int64_t unix_seconds(const platform::FileInfo& info) {
    std::int64_t s = info.modified;
    if (s < 0 && info.modified_nanos > 0) s += 1;
    return s;
}

bool below_separate_repo(const std::filesystem::path& path, const ScanOptions& options) {
    return std::any_of(options.separate_repo_paths.begin(), options.separate_repo_paths.end(),
                       [&](const std::filesystem::path& repo) {
                           return path_lies_within(path, repo, this_system_name_rules.ignore_case);
                       });
}

}  // namespace

std::string separate_repo_note(std::string_view rel) {
    return fmt::format("skipped {}{}", rel, separate_repo_note_end);
}

bool is_separate_repo_note(std::string_view text) {
    return text.starts_with("skipped ") && text.ends_with(separate_repo_note_end);
}

bool entry_for_path(const std::filesystem::path& path, const std::string& rel, const std::string& name,
                    const ScanOptions& options, WalkState& state) {
    return entry_for_status(platform::link_status(path), path, rel, name, options, state);
}

bool entry_for_status(const std::expected<platform::FileInfo, IoError>& st, const std::filesystem::path& path,
                      const std::string& rel, const std::string& name, const ScanOptions& options, WalkState& state) {
    if (!st) {
        state.warnings.push_back(fmt::format("cannot stat {}: {}", rel, st.error().display()));
        return false;
    }
    if (st->kind == platform::FileKind::Link) {
        auto target = platform::read_link(path);
        if (!target) {
            state.warnings.push_back(fmt::format("cannot read link {}: {}", rel, target.error().display()));
            return false;
        }
        std::string text = lossy_utf8(*target);
        std::replace(text.begin(), text.end(), '\\', '/');
        state.entries.push_back(Entry{EntryKind::Link, rel, {}, {}, {}, {}, std::move(text)});
        return false;
    }
    if (st->kind == platform::FileKind::Directory) {
        if (below_separate_repo(path, options)) {
            state.warnings.push_back(separate_repo_note(rel));
            return false;
        }
        if (std::find(options.excluded_dirs.begin(), options.excluded_dirs.end(), name) !=
            options.excluded_dirs.end()) {
            state.warnings.push_back(fmt::format("skipped directory {}", rel));
            return false;
        }
        state.entries.push_back(Entry{EntryKind::Dir, rel, {}, dir_mode, {}, {}, {}});
        return true;
    }
    // Anything else counts as a file; the pack writer decides whether its bytes can be read.
    // The file's own permission bits, so that executable and read-only files come back as they were.
    state.entries.push_back(Entry{EntryKind::File, rel, st->size, st->permissions, unix_seconds(*st), {}, {}});
    return false;
}

std::expected<void, PackError> walk_folder(const std::filesystem::path& folder, const std::string& prefix,
                                           const ScanOptions& options, WalkState& state) {
    std::vector<std::pair<std::filesystem::path, std::string>> stack{{folder, prefix}};
    while (!stack.empty()) {
        auto [dir, dir_prefix] = std::move(stack.back());
        stack.pop_back();
        if (options.cancelled()) return std::unexpected(PackError::cancelled());

        std::string shown = dir_prefix;
        while (!shown.empty() && shown.back() == '/') shown.pop_back();
        if (shown.empty()) shown = ".";

        // Never through a link swapped in since the folder was looked at.
        auto listing = platform::DirectoryListing::open_no_follow(dir);
        if (!listing) {
            state.warnings.push_back(fmt::format("cannot read directory {}: {}", shown, listing.error().display()));
            continue;
        }
        for (;;) {
            auto child = listing->next();
            if (!child) {
                state.warnings.push_back(fmt::format("cannot list entry in {}: {}", shown, child.error().display()));
                break;
            }
            if (!*child) break;
            const std::string_view name = **child;
            if (!is_valid_utf8(name)) {
                state.warnings.push_back(fmt::format("skipped non-UTF-8 name in {}: {}", shown, lossy_utf8(name)));
                continue;
            }
            std::string rel = dir_prefix + std::string(name);
            std::filesystem::path child_path = dir / std::string(name);
            const std::string own_name(name);
            if (entry_for_status(listing->link_status(own_name), child_path, rel, own_name, options, state)) {
                stack.emplace_back(std::move(child_path), rel + '/');
            }
        }
    }
    return {};
}

PackItem new_item(WalkState state, std::filesystem::path source_dir, std::string name, std::string kind, bool secret) {
    state.entries.sort_by_path();
    std::uint64_t size = 0;
    for (const EntryView e : state.entries) {
        if (e.t == EntryKind::File) size += e.size.value_or(0);
    }
    std::stable_sort(state.warnings.begin(), state.warnings.end());
    dedup_adjacent(state.warnings);
    return PackItem{std::move(kind),
                    std::move(name),
                    std::move(source_dir),
                    std::move(state.entries),
                    std::move(state.warnings),
                    size,
                    secret};
}

}  // namespace zembra
