/*
 * Locates the agents' conversation-history folders below the home folder and turns each into a
 * secret PackItem. It reuses the home-folder cache and the symbolic-link check from config_sets.
 * Unlike find_config_sets, it walks each whole folder with its own ScanOptions, which takes only
 * the caller's cancel setting. Any failed walk, cancellation included, skips that set and never
 * ends the search.
 */
#include <array>

#include <fmt/format.h>

#include "zembra/config_sets/config_sets.hpp"
#include "zembra/config_sets/history_sets.hpp"
#include "zembra/pack/folder_walk.hpp"
#include "zembra/pack/item_counts.hpp"

namespace zembra {

namespace {

namespace fs = std::filesystem;

struct HistoryEntry {
    std::string_view id;
    std::string_view agent_folder;
    std::string_view history_folder;
    std::string_view title;
};

constexpr std::array<HistoryEntry, 2> catalogue = {{
    {"claude", ".claude", "projects", "Claude conversation history"},
    {"codex", ".codex", "sessions", "Codex conversation history"},
}};

}  // namespace

std::optional<std::string_view> history_set_title(std::string_view id) {
    for (const auto& entry : catalogue)
        if (entry.id == id) return entry.title;
    return std::nullopt;
}

std::optional<fs::path> history_set_location(std::string_view id) {
    for (const auto& entry : catalogue) {
        if (entry.id != id) continue;
        auto home = user_home_dir();
        if (!home) return std::nullopt;
        // For example, "claude" gives <home>/.claude/projects.
        return *home / entry.agent_folder / entry.history_folder;
    }
    return std::nullopt;
}

std::vector<HistorySet> find_history_sets(const ScanOptions& options) {
    std::vector<HistorySet> sets;
    ScanOptions own;
    // Only cancel is taken from the caller, so the caller's other scan options do not limit
    // history walks.
    own.cancel = options.cancel;
    for (const auto& entry : catalogue) {
        auto location = history_set_location(entry.id);
        std::error_code ec;
        if (!location || !fs::is_directory(*location, ec)) continue;
        const std::string name = fmt::format("history/{}", entry.id);
        // A linked history folder is always marked secret and is recorded with zero bytes and
        // files.
        if (auto linked = linked_folder_item(*location, name, "history", true)) {
            sets.push_back(HistorySet{std::string(entry.title), std::move(*linked), entry.id, 0, 0});
            continue;
        }
        auto walked = folder_item(*location, name, own);
        if (!walked) continue;
        PackItem item = std::move(*walked);
        item.kind = "history";
        item.secret = true;
        if (!has_file_or_link(item)) continue;
        const std::uint64_t bytes = item.size;
        const std::uint64_t files = file_entry_count(item);
        sets.push_back(HistorySet{std::string(entry.title), std::move(item), entry.id, bytes, files});
    }
    return sets;
}

}  // namespace zembra
