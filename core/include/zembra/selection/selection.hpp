#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zembra/config_sets/history_sets.hpp"
#include "zembra/config_sets/item_names.hpp"
#include "zembra/discover/discover.hpp"
#include "zembra/pack/pack.hpp"

// The items of one scan and everything that works on a finished list: keys, lookups, ticking, totals, the pack
// items of a backup, unique archive names and the test for items whose files would be stored twice. All are plain
// functions on a list the caller owns.

namespace zembra {

enum class SelectionItemKind : std::uint8_t { Folder = 0, Config = 1, History = 2, Repo = 3, Extras = 4 };

// How the page names each kind, indexed by its byte value.
inline constexpr std::array<std::string_view, 5> selection_item_kind_names = {"folder", "config", "history", "repo",
                                                                              "extras"};

struct SelectionItem {
    std::string key;   // "folder:{path}", "repo:{path}", "config:{id}" or "history:{id}"
    std::string name;  // what the page shows
    std::vector<std::string> warnings;
    PackItem pack;  // its source folder is the item's path
    std::vector<std::string> info;
    std::vector<std::filesystem::path> left_out_paths;  // a folder item's repositories, items of their own
    std::vector<PackItem> extra_packs;                  // a captured repository's raw working-tree files
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    bool secret = false;
    bool included = false;
    SelectionItemKind kind = SelectionItemKind::Folder;
};

struct SelectionTotals {
    std::uint64_t count = 0;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;

    bool operator==(const SelectionTotals&) const = default;
};

// "folder:" / "repo:" and the text of absolute_path_text(path).
std::string folder_item_key(const std::filesystem::path& path);
std::string repo_item_key(const std::filesystem::path& path);

// The path made absolute against the current folder and rebuilt by normalize_path; an empty path stays empty.
std::filesystem::path absolute_path_text(const std::filesystem::path& path);
// The path rebuilt without "." components, each ".." taking away the name before it.
std::filesystem::path normalize_path(const std::filesystem::path& path);

// Whether two keys name the same item: letter case does not count, and a folder key also matches another
// spelling of the same folder.
bool same_selection_key(std::string_view a, std::string_view b);

// The item with the key: an exact match first, then a single match by same_selection_key; a reference without ':'
// is also tried as "config:{reference}".
std::optional<std::size_t> find_item_by_key(const std::vector<SelectionItem>& items, std::string_view reference);
// Like find_item_by_key, but a reference made only of digits is a 1-based position and nothing else.
std::optional<std::size_t> find_item(const std::vector<SelectionItem>& items, std::string_view reference);

// Sets `included` of every item a reference names; returns the references that named none, trimmed, in order.
std::vector<std::string> set_included_by_refs(std::vector<SelectionItem>& items,
                                              const std::vector<std::string>& references, bool value,
                                              bool positions_allowed);
std::vector<std::string> exclude_items(std::vector<SelectionItem>& items, const std::vector<std::string>& references);
std::vector<std::string> exclude_items_by_number_or_key(std::vector<SelectionItem>& items,
                                                        const std::vector<std::string>& references);

// Appends one secret History item per set, included as `include` says.
void add_history_items(std::vector<SelectionItem>& items, std::vector<HistorySet> sets, bool include);

// Count, files and bytes of the included items.
SelectionTotals selection_totals(const std::vector<SelectionItem>& items);
// The pack items of the included items, each item's main pack followed by its extra packs, in list order.
std::vector<PackItem> included_pack_items(std::vector<SelectionItem> items);
// The keys of the items left out, in list order.
std::vector<std::string> excluded_item_keys(const std::vector<SelectionItem>& items);

// Whether the two items would store some of the same files.
bool items_overlap(const SelectionItem& a, const SelectionItem& b);
// The names of the other included items that overlap the included item at `index`.
std::vector<std::string> overlapping_items(const std::vector<SelectionItem>& items, std::size_t index);

// A folder name for the top of the archive that is not reserved and not in `used` (letter case ignored): base,
// else base-2, base-3, ...; appended to `used`.
std::string unique_folder_name(std::vector<std::string>& used, std::string_view base);
// A repository folder name for "repos/{}": like unique_folder_name, but base-r, base-r2, ... when base is one of
// `other_names` (letter case ignored); appended to `used`.
std::string unique_repo_name(std::vector<std::string>& used, const std::vector<std::string>& other_names,
                             std::string_view base);
// Whether the name is, or lies below, one of the archive's own top folders: configs, history, repos, repos-files.
bool is_reserved_top_folder(std::string_view name);

// The repository's facts as one information line: "repo: {remote}, branch {branch}, {commit}[; worktree][; has
// submodules][; uses LFS]", or "repo: {warning}" for a repository git refuses.
std::string repo_facts_line(const RepoFacts& facts);

// The printable form of a name for the page. Keys and stored item names are identities and travel as they are.
std::string escape_for_display(std::string_view text);

}  // namespace zembra
