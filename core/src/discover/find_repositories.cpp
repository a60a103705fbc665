#include <algorithm>

#include <fmt/format.h>

#include "discover/search.hpp"
#include "zembra/platform/files.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

namespace fs = std::filesystem;

bool has_git_entry(const fs::path& folder) { return platform::link_status(folder / ".git").has_value(); }

bool is_excluded(const fs::path& name, const ScanOptions& options) {
    const std::string& text = name.native();
    if (!is_valid_utf8(text)) return false;
    return std::find(options.excluded_dirs.begin(), options.excluded_dirs.end(), text) != options.excluded_dirs.end();
}

}  // namespace

namespace discover {

RepoSearch find_repositories_within(const fs::path& root, const ScanOptions& options, SearchLimits limits) {
    struct Pending {
        fs::path folder;
        std::size_t depth;
    };
    std::vector<Pending> stack = {{root, 0}};
    std::size_t examined = 0;
    bool deeper_skipped = false;
    RepoSearch result;

    while (!stack.empty()) {
        if (options.cancelled()) break;
        if (examined >= limits.max_folders) {
            result.warnings.push_back(fmt::format(
                "repository search stopped after {} folders; some repositories may be missing", limits.max_folders));
            break;
        }
        Pending current = std::move(stack.back());
        stack.pop_back();

        if (has_git_entry(current.folder)) {
            auto facts = inspect_repository(current.folder);
            if (facts) {
                result.repositories.push_back(std::move(*facts));
                // A scanned folder that is itself a repository yields just that repository.
                if (current.depth == 0) return result;
                ++examined;
                continue;
            }
            result.warnings.push_back(fmt::format("{}: {}", current.folder.string(), facts.error()));
        }

        std::error_code ec;
        fs::directory_iterator it(current.folder, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code type_ec;
            fs::file_status status = it->symlink_status(type_ec);
            if (type_ec || !fs::is_directory(status)) continue;
            const fs::path& child = it->path();
            if (is_excluded(child.filename(), options) && !has_git_entry(child)) continue;
            if (current.depth >= limits.max_depth) {
                deeper_skipped = true;
                continue;
            }
            stack.push_back({child, current.depth + 1});
        }
        ++examined;
    }

    if (deeper_skipped)
        result.warnings.push_back(
            fmt::format("repository search does not go deeper than {} levels; deeper repositories may be missing",
                        limits.max_depth));
    std::stable_sort(result.repositories.begin(), result.repositories.end(),
                     [](const RepoFacts& a, const RepoFacts& b) { return a.path < b.path; });
    return result;
}

}  // namespace discover

RepoSearch find_repositories(const fs::path& root, const ScanOptions& options) {
    return discover::find_repositories_within(root, options, {});
}

}  // namespace zembra
