#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "discover/search.hpp"
#include "zembra/base/prefetch.hpp"
#include "zembra/git/git.hpp"
#include "zembra/platform/directory.hpp"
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

// The folders below a repository that it neither tracks nor holds as submodules, ignored ones included, each as
// its path components below the repository. A repository nested there is one git leaves out of the outer one's
// files (a home folder kept as a dotfiles repository that ignores everything hides every project inside it), so
// the search goes on in these folders.
std::expected<std::vector<std::vector<std::string>>, std::string> untracked_folders(const fs::path& repo) {
    platform::Command command = git_command(repo.string(), {});
    // No exclude patterns: ignored folders are listed with the untracked ones, each folder only once, whole.
    for (const char* arg : {"ls-files", "-z", "--others", "--directory", "--no-empty-directory"}) command.arg(arg);
    auto listed = run_git_output(std::move(command));
    if (!listed) return std::unexpected(std::move(listed.error()));
    std::vector<std::vector<std::string>> folders;
    for (std::string_view entry : split_on_char(*listed, U'\0')) {
        if (!entry.ends_with('/')) continue;  // a file
        entry.remove_suffix(1);
        std::vector<std::string> components;
        bool usable = !entry.empty();
        for (std::string_view part : split_on_char(entry, U'/')) {
            usable = usable && !part.empty() && part != "." && part != "..";
            components.emplace_back(part);
        }
        if (usable) folders.push_back(std::move(components));
    }
    return folders;
}

// What the search learns of one repository with git: its facts and, unless git refuses it, the folders below it to
// search further.
struct Inspection {
    std::expected<RepoFacts, std::string> facts;
    std::expected<std::vector<std::vector<std::string>>, std::string> nested;
};

Inspection inspect(const fs::path& folder) {
    Inspection result{inspect_repository(folder), std::vector<std::vector<std::string>>{}};
    if (result.facts && !is_refused_repository(*result.facts)) result.nested = untracked_folders(folder);
    return result;
}

}  // namespace

namespace discover {

RepoSearch find_repositories_within(const fs::path& root, const ScanOptions& options, SearchLimits limits) {
    struct Pending {
        fs::path folder;
        std::size_t depth;
        std::optional<std::size_t> inspection;  // the number of its inspection made ahead
    };
    std::vector<Pending> stack = {{root, 0, std::nullopt}};
    // Repositories are inspected with git on a few threads ahead of the walk, which takes each result when it
    // reaches the folder; the walk itself, and so everything it finds and says, keeps its order. Git only reads.
    Prefetch<Inspection> ahead(std::max(1u, std::thread::hardware_concurrency()), Prefetch<Inspection>::Order::Newest);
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

        // A folder to search unless its name is excluded (and it is no repository) or it lies too deep.
        const auto push = [&](const fs::path& folder, std::size_t depth) {
            if (is_excluded(folder.filename(), options) && !has_git_entry(folder)) return;
            if (depth > limits.max_depth) {
                deeper_skipped = true;
                return;
            }
            std::optional<std::size_t> inspection;
            if (has_git_entry(folder)) inspection = ahead.submit([folder] { return inspect(folder); });
            stack.push_back({folder, depth, inspection});
        };

        if (has_git_entry(current.folder)) {
            auto inspection = current.inspection ? ahead.take(*current.inspection) : inspect(current.folder);
            auto& facts = inspection.facts;
            if (facts) {
                const bool refused = is_refused_repository(*facts);
                result.repositories.push_back(std::move(*facts));
                ++examined;
                // The repository's own files are its to capture; only what it leaves out is searched further.
                if (refused) continue;
                const auto& nested = inspection.nested;
                if (!nested) {
                    // Said, not swallowed: repositories hidden in its ignored folders would travel nowhere.
                    result.warnings.push_back(fmt::format("{}: repositories inside it were not searched: {}",
                                                          lossy_path_text(current.folder), nested.error()));
                    continue;
                }
                for (const auto& components : *nested) {
                    fs::path folder = current.folder;
                    for (const auto& part : components) folder /= part;
                    if (platform::is_directory_no_follow(folder)) push(folder, current.depth + components.size());
                }
                continue;
            }
            result.warnings.push_back(fmt::format("{}: {}", lossy_path_text(current.folder), facts.error()));
        }

        if (auto listing = platform::DirectoryListing::open(current.folder)) {
            for (auto child = listing->next(); child && *child; child = listing->next()) {
                if (listing->kind_of(**child) == platform::FileKind::Directory)
                    push(current.folder / (*child)->name, current.depth + 1);
            }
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

bool is_refused_repository(const RepoFacts& facts) {
    return std::ranges::any_of(facts.warnings,
                               [](const std::string& w) { return w.starts_with(dubious_ownership_warning); });
}

RepoSearch find_repositories(const fs::path& root, const ScanOptions& options) {
    return discover::find_repositories_within(root, options, {});
}

}  // namespace zembra
