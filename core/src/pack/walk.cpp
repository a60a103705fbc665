#include "pack/walk.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <thread>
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

namespace {

// A folder still to be listed, and its relative path with a trailing '/' (empty for the source folder).
struct Folder {
    std::filesystem::path dir;
    std::string prefix;
};

// Adds the entries of one folder to `found` and the subfolders to enter to `below`.
void list_folder(const Folder& folder, const ScanOptions& options, WalkState& found, std::vector<Folder>& below) {
    std::string_view trimmed = folder.prefix;
    while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    const std::string shown = trimmed.empty() ? std::string(".") : std::string(trimmed);

    // Never through a link swapped in since the folder was looked at.
    auto listing = platform::DirectoryListing::open_no_follow(folder.dir);
    if (!listing) {
        found.warnings.push_back(fmt::format("cannot read directory {}: {}", shown, listing.error().display()));
        return;
    }
    for (;;) {
        auto child = listing->next();
        if (!child) {
            found.warnings.push_back(fmt::format("cannot list entry in {}: {}", shown, child.error().display()));
            return;
        }
        if (!*child) return;
        const std::string own_name = std::move((*child)->name);
        if (!is_valid_utf8(own_name)) {
            found.warnings.push_back(fmt::format("skipped non-UTF-8 name in {}: {}", shown, lossy_utf8(own_name)));
            continue;
        }
        std::string rel = folder.prefix + own_name;
        const auto status = listing->link_status(own_name);
        // Only a link or a folder needs its whole path: most names are files, and a path per file costs more
        // than the call that looked at it.
        std::filesystem::path child_path;
        if (status && status->kind != platform::FileKind::Regular) child_path = folder.dir / own_name;
        if (entry_for_status(status, child_path, rel, own_name, options, found))
            below.push_back({std::move(child_path), rel + '/'});
    }
}

// One walk's folders, listed side by side on a few threads once there is more than one to list: a folder costs a
// system call per entry, and those of different folders need not wait for each other. What a folder holds is added
// to the walk's state once the folder is listed; the order does not matter, as new_item orders the entries.
class FolderWalk {
public:
    FolderWalk(const ScanOptions& options, WalkState& state) : options_(options), state_(state) {}

    std::expected<void, PackError> run(Folder top) {
        pending_.push_back(std::move(top));
        work(1);
        if (!pending_.empty() && !cancelled_) {
            std::vector<std::jthread> helpers;
            helpers.reserve(helper_threads);
            for (unsigned i = 0; i < helper_threads; ++i) helpers.emplace_back([this] { work(); });
            work();
        }
        if (cancelled_) return std::unexpected(PackError::cancelled());
        return {};
    }

private:
    static constexpr unsigned helper_threads = 3;

    // Lists folders until none is left to list (or `most` of them were), and adds what they hold.
    void work(std::size_t most = SIZE_MAX) {
        WalkState found;
        std::vector<Folder> below;
        std::unique_lock lock(mutex_);
        for (std::size_t listed = 0; listed < most; ++listed) {
            changed_.wait(lock, [&] { return cancelled_ || !pending_.empty() || busy_ == 0; });
            if (cancelled_ || pending_.empty()) break;
            Folder folder = std::move(pending_.back());
            pending_.pop_back();
            ++busy_;
            lock.unlock();
            const bool cancelled = options_.cancelled();
            if (!cancelled) list_folder(folder, options_, found, below);
            lock.lock();
            --busy_;
            if (cancelled) cancelled_ = true;
            for (const EntryView entry : found.entries) state_.entries.push_back(entry);
            std::move(found.warnings.begin(), found.warnings.end(), std::back_inserter(state_.warnings));
            std::move(below.begin(), below.end(), std::back_inserter(pending_));
            found = {};
            below.clear();
            changed_.notify_all();
        }
    }

    const ScanOptions& options_;
    WalkState& state_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Folder> pending_;  // listed last in, first out, as a depth-first walk would
    std::size_t busy_ = 0;         // folders being listed
    bool cancelled_ = false;
};

}  // namespace

std::expected<void, PackError> walk_folder(const std::filesystem::path& folder, const std::string& prefix,
                                           const ScanOptions& options, WalkState& state) {
    return FolderWalk(options, state).run(Folder{folder, prefix});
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
