/*
 * Finds agent instruction files in a project folder. Search::visit reads each folder in byte
 * order. It follows folders that lead toward a pattern, and elsewhere wanders up to
 * wandering_depth folder levels, skipping common build and tool folders and all links. Files that
 * match a pattern and do not look like credentials are collected until the count or byte cap stops
 * the whole search. agent_file_kind rebuilds a pattern label for a found path, and
 * agent_files_summary lists up to four distinct labels.
 */
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "zembra/config_sets/config_sets.hpp"
#include "zembra/discover/agent_files.hpp"
#include "zembra/platform/directory.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 11> agent_patterns = {
    "CLAUDE.md",       "CLAUDE.local.md",  "AGENTS.md",    "GEMINI.md",      ".claude/**",
    ".codex/**",       ".cursor/rules/**", ".cursorrules", ".windsurfrules", ".github/copilot-instructions.md",
    ".aider.conf.yml",
};

constexpr std::array<std::string_view, 10> skipped_folder_names = {
    ".git", "node_modules", "target", "dist", "build", ".venv", "venv", "__pycache__", ".next", ".cache",
};

// The number of folder levels the search may descend without matching a pattern.
constexpr std::size_t wandering_depth = 3;
constexpr std::size_t summary_labels = 4;
constexpr std::size_t capped_skip_warnings = 20;

bool is_skipped_folder_name(std::string_view name) {
    return std::any_of(skipped_folder_names.begin(), skipped_folder_names.end(),
                       [&](std::string_view skipped) { return ascii_iequals(name, skipped); });
}

// A pattern's stem: the folder of a "x/**" pattern, the whole pattern otherwise.
std::string_view stem_of(std::string_view pattern) {
    return pattern.ends_with("/**") ? pattern.substr(0, pattern.size() - 3) : pattern;
}

// Whether `text` begins with `prefix`, A-Z and a-z alike.
bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

// Whether the folder `mrel` is a pattern folder or lies on the way to a pattern.
bool leads_to_pattern(std::string_view mrel) {
    return std::any_of(agent_patterns.begin(), agent_patterns.end(), [&](std::string_view pattern) {
        const std::string_view stem = stem_of(pattern);
        return ascii_iequals(stem, mrel) ||
               (stem.size() > mrel.size() && stem[mrel.size()] == '/' && ascii_istarts_with(stem, mrel));
    });
}

// found holds paths relative to the search root, and total is their summed size. Once stopped is
// set, every pending visit returns, so the whole search ends.
struct Search {
    std::vector<std::string> found;
    std::uint64_t total = 0;
    bool stopped = false;

    // prefix is the path from the search root, used in results. matched is the path from the
    // folder where pattern matching began, and it is nullopt while wandering.
    void visit(const fs::path& dir, const std::string& prefix, const std::optional<std::string>& matched,
               std::size_t depth) {
        if (stopped) return;
        auto listing = platform::DirectoryListing::open(dir);
        if (!listing) return;
        // Sorted by the names' bytes: the file counts are capped, so the order decides which files are found.
        std::vector<platform::ListedName> entries;
        for (auto child = listing->next(); child && *child; child = listing->next())
            entries.push_back(std::move(**child));
        std::ranges::sort(entries, {}, &platform::ListedName::name);
        // Inside a matched folder there is no wandering. At the depth limit, only folders that
        // lead to a pattern are entered.
        const bool may_wander = !matched && depth != wandering_depth;

        for (const auto& entry : entries) {
            if (stopped) return;
            const auto kind = listing->kind_of(entry);
            // Links and entries of unknown kind are skipped.
            if (!kind || *kind == platform::FileKind::Link) continue;
            const std::string name = lossy_utf8(entry.name);
            const auto rel = [&] { return prefix.empty() ? name : prefix + "/" + name; };
            // For example, when wandering in "src", the file "CLAUDE.md" has mrel "CLAUDE.md",
            // which matches, and rel "src/CLAUDE.md", which is recorded.
            const std::string mrel = matched ? *matched + "/" + name : name;

            if (*kind == platform::FileKind::Directory) {
                // Skipped names apply only while wandering. Inside a matched folder, such names
                // are entered.
                if (!matched && is_skipped_folder_name(name)) continue;
                if (leads_to_pattern(mrel))
                    visit(dir / entry.name, rel(), mrel, depth);
                else if (may_wander)
                    visit(dir / entry.name, rel(), std::nullopt, depth + 1);
                continue;
            }
            if (!agent_pattern_match(mrel) || is_credential_name(name)) continue;
            // Reaching the count cap stops the search before the file would be added.
            if (found.size() >= agent_files_max_count) {
                stopped = true;
                return;
            }
            const auto status = listing->link_status(entry.name);
            const std::uint64_t size = status ? status->size : 0;
            // A file that would pass the byte cap stops the whole search rather than skipping only
            // that file, so later, smaller files are not found. A size that cannot be read counts
            // as 0.
            if (total + size > agent_files_max_bytes) {
                stopped = true;
                return;
            }
            total += size;
            found.push_back(rel());
        }
    }
};

}  // namespace

std::vector<std::string> find_agent_files(const fs::path& folder) {
    Search search;
    search.visit(folder, "", std::nullopt, 0);
    // Sorted and deduplicated so the result does not depend on visit order.
    std::sort(search.found.begin(), search.found.end());
    dedup_adjacent(search.found);
    return std::move(search.found);
}

std::optional<std::string> agent_pattern_match(std::string_view path) {
    for (std::string_view pattern : agent_patterns) {
        if (pattern.ends_with("/**")) {
            const std::string_view stem = stem_of(pattern);
            if (path.size() >= stem.size() + 2 && path[stem.size()] == '/' && ascii_istarts_with(path, stem))
                return fmt::format("{}/", stem);
        } else if (ascii_iequals(path, pattern)) {
            return std::string(pattern);
        }
    }
    return std::nullopt;
}

// "src/app/.claude/settings.json" splits into four pieces, and limit is 3. Starting points 0 and 1
// match nothing. Starting point 2 gives ".claude/settings.json", which yields the label
// "src/app/.claude/".
std::optional<std::string> agent_file_kind(std::string_view relative_path) {
    std::vector<std::string_view> pieces = split_on_char(relative_path, U'/');
    // An empty piece, from a leading, trailing or doubled slash, rules out the path.
    if (std::any_of(pieces.begin(), pieces.end(), [](std::string_view p) { return p.empty(); })) return std::nullopt;
    if (is_credential_name(pieces.back())) return std::nullopt;
    const std::size_t limit = std::min<std::size_t>(wandering_depth, pieces.size() - 1);
    for (std::size_t i = 0; i <= limit; ++i) {
        // Follows the search's rules: a skipped folder name before the match point, or more than
        // wandering_depth leading folders, means no label.
        if (i > 0 && is_skipped_folder_name(pieces[i - 1])) return std::nullopt;
        std::string rest;
        for (std::size_t j = i; j < pieces.size(); ++j) rest += (j > i ? "/" : "") + std::string(pieces[j]);
        if (auto label = agent_pattern_match(rest)) {
            std::string folders;
            for (std::size_t j = 0; j < i; ++j) folders += std::string(pieces[j]) + "/";
            return folders + *label;
        }
    }
    return std::nullopt;
}

// Labels are deduplicated in first-seen order. With six labels, the first four are shown, followed
// by " ...". The number given is the count of paths, not of labels.
std::string agent_files_summary(const std::vector<std::string>& found) {
    if (found.empty()) return "agent files: none";
    std::vector<std::string> labels;
    for (const auto& path : found) {
        std::string label = agent_file_kind(path).value_or(path);
        if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(std::move(label));
    }
    std::string shown;
    for (std::size_t i = 0; i < std::min(labels.size(), summary_labels); ++i) shown += (i > 0 ? ", " : "") + labels[i];
    return fmt::format("agent files: {} ({}{})", found.size(), shown, labels.size() > summary_labels ? " ..." : "");
}

// skipped counts every call. warnings takes up to 20 entries, then one notice, then nothing more,
// as long as only this function adds to it.
void push_skip_warning_capped(std::uint64_t& skipped, std::vector<std::string>& warnings, std::string warning) {
    ++skipped;
    if (warnings.size() < capped_skip_warnings)
        warnings.push_back(std::move(warning));
    else if (warnings.size() == capped_skip_warnings)
        warnings.emplace_back("further skipped files are not listed");
}

}  // namespace zembra
