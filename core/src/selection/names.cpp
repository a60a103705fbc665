/*
 * Chooses names for folders and repos that avoid the reserved top-level names and any name already
 * used, comparing without regard to case, and formats a one-line summary of a repo's facts.
 * unique_folder_name and unique_repo_name record each name they return in `used`, so calls sharing
 * that vector never return the same name twice.
 */
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "text/unicode.hpp"
#include "zembra/git/git.hpp"
#include "zembra/selection/selection.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

constexpr std::array<std::string_view, 4> reserved_top_folders = {"configs", "history", "repos", "repos-files"};

bool contains_ignoring_case(const std::vector<std::string>& names, std::string_view name) {
    const std::string lowered = unicode::to_lower(name);
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& other) { return unicode::to_lower(other) == lowered; });
}

}  // namespace

bool is_reserved_top_folder(std::string_view name) {
    const std::string lowered = unicode::to_lower(name);
    return std::any_of(reserved_top_folders.begin(), reserved_top_folders.end(), [&](std::string_view top) {
        // A name is reserved when it is a reserved name or lies below one: "Repos/x" is reserved,
        // "reposx" is not.
        return lowered == top ||
               (lowered.starts_with(top) && lowered.size() > top.size() && lowered[top.size()] == '/');
    });
}

std::string unique_folder_name(std::vector<std::string>& used, std::string_view base) {
    // A blank base becomes "folder"; a non-blank base is kept untrimmed.
    const std::string stem = trim_whitespace(base).empty() ? std::string("folder") : std::string(base);
    std::string candidate = stem;
    // The counter starts at 2: with "docs" and "docs-2" already used, "docs" becomes "docs-3", and
    // "history" becomes "history-2".
    for (std::uint64_t counter = 2; is_reserved_top_folder(candidate) || contains_ignoring_case(used, candidate);
         ++counter)
        candidate = fmt::format("{}-{}", stem, counter);
    used.push_back(candidate);
    return candidate;
}

std::string unique_repo_name(std::vector<std::string>& used, const std::vector<std::string>& other_names,
                             std::string_view base) {
    // Only a clash with other_names forces the "-r" suffix; otherwise the name is chosen as for a
    // folder.
    if (!contains_ignoring_case(other_names, base)) return unique_folder_name(used, base);
    for (std::uint64_t counter = 1;; ++counter) {
        // Candidates run "x-r", "x-r2", "x-r3" and onward until one is free of all three checks.
        std::string candidate = counter == 1 ? fmt::format("{}-r", base) : fmt::format("{}-r{}", base, counter);
        if (contains_ignoring_case(other_names, candidate) || contains_ignoring_case(used, candidate) ||
            is_reserved_top_folder(candidate))
            continue;
        used.push_back(candidate);
        return candidate;
    }
}

std::string repo_facts_line(const RepoFacts& facts) {
    for (const auto& warning : facts.warnings)
        if (warning.starts_with(dubious_ownership_warning)) return fmt::format("repo: {}", warning);
    std::string line = fmt::format(
        "repo: {}, branch {}, {}", facts.remote_url ? redact_remote_url(*facts.remote_url) : "no remote",
        facts.branch.value_or("detached"), facts.head ? facts.head->substr(0, 7) : std::string("no commits"));
    if (facts.worktree) line += "; worktree";
    if (facts.submodules) line += "; has submodules";
    if (facts.lfs) line += "; uses LFS";
    return line;
}

std::string escape_for_display(std::string_view text) { return escape_printable(text); }

}  // namespace zembra
