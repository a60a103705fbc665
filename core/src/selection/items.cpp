/*
 * Edits and summarises a list of SelectionItem: it marks items included or excluded by textual
 * references, appends history sets as items, totals and collects the packs of included items, and
 * finds included items whose paths overlap. References resolve through find_item or
 * find_item_by_key. Those that resolve to nothing come back trimmed, so the caller can report
 * them. Overlap is judged on lexically normalised paths, with letter case treated as this system's
 * name rules say.
 */
#include <algorithm>

#include <fmt/format.h>

#include "zembra/selection/selection.hpp"
#include "zembra/text/name_rules.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

namespace fs = std::filesystem;

// Whether `inner` is `outer` or lies below it, as the file system tells names apart.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
    // Both sides are normalised first, so "a/./b" and "a/b" compare equal; case is ignored only
    // where this_system_name_rules sets ignore_case.
    return path_lies_within(normalize_path(inner), normalize_path(outer), this_system_name_rules.ignore_case);
}

}  // namespace

std::vector<std::string> set_included_by_refs(std::vector<SelectionItem>& items,
                                              const std::vector<std::string>& references, bool value,
                                              bool positions_allowed) {
    std::vector<std::string> unmatched;
    for (const auto& reference : references) {
        // With positions allowed, an all-digit reference is a 1-based position; otherwise every
        // reference is read as a key, so "3" can only match a key such as "config:3" through the
        // config fallback.
        auto found = positions_allowed ? find_item(items, reference) : find_item_by_key(items, reference);
        // A repeated reference just sets the same flag again; a reference that resolves to nothing
        // leaves every item unchanged.
        if (found)
            items[*found].included = value;
        else
            unmatched.emplace_back(trim_whitespace(reference));
    }
    return unmatched;
}

std::vector<std::string> exclude_items(std::vector<SelectionItem>& items, const std::vector<std::string>& references) {
    return set_included_by_refs(items, references, false, false);
}

std::vector<std::string> exclude_items_by_number_or_key(std::vector<SelectionItem>& items,
                                                        const std::vector<std::string>& references) {
    return set_included_by_refs(items, references, false, true);
}

// The sets are taken by value so that titles and packs can be moved out rather than copied.
void add_history_items(std::vector<SelectionItem>& items, std::vector<HistorySet> sets, bool include) {
    for (auto& set : sets) {
        SelectionItem item;
        item.key = fmt::format("history:{}", set.id);
        item.name = std::move(set.title);
        // The warnings are copied before set.item is moved into the pack; swapping these two lines
        // would read a moved-from item.
        item.warnings = set.item.warnings;
        item.pack = std::move(set.item);
        item.bytes = set.bytes;
        item.files = set.files;
        item.secret = true;
        item.included = include;
        item.kind = SelectionItemKind::History;
        items.push_back(std::move(item));
    }
}

SelectionTotals selection_totals(const std::vector<SelectionItem>& items) {
    SelectionTotals totals;
    for (const auto& item : items) {
        if (!item.included) continue;
        ++totals.count;
        totals.files += item.files;
        totals.bytes += item.bytes;
    }
    return totals;
}

// Each included item adds its main pack and then its extra packs, in list order; items is taken by
// value so the packs can be moved.
std::vector<PackItem> included_pack_items(std::vector<SelectionItem> items) {
    std::vector<PackItem> packs;
    for (auto& item : items) {
        if (!item.included) continue;
        packs.push_back(std::move(item.pack));
        for (auto& extra : item.extra_packs) packs.push_back(std::move(extra));
    }
    return packs;
}

std::vector<std::string> excluded_item_keys(const std::vector<SelectionItem>& items) {
    std::vector<std::string> keys;
    for (const auto& item : items)
        if (!item.included) keys.push_back(item.key);
    return keys;
}

// Two folders overlap when either lies inside the other, two non-folders never overlap, and a
// folder and another item overlap through that item's entries.
bool items_overlap(const SelectionItem& a, const SelectionItem& b) {
    const bool a_folder = a.kind == SelectionItemKind::Folder;
    const bool b_folder = b.kind == SelectionItemKind::Folder;
    if (a_folder && b_folder)
        return lies_inside(a.pack.source_dir, b.pack.source_dir) || lies_inside(b.pack.source_dir, a.pack.source_dir);
    if (!a_folder && !b_folder) return false;
    const SelectionItem& folder = a_folder ? a : b;
    const SelectionItem& other = a_folder ? b : a;
    const fs::path& folder_path = folder.pack.source_dir;
    // A repo lying inside one of the folder's left-out paths cannot overlap it, whatever its
    // entries.
    if (other.kind == SelectionItemKind::Repo &&
        std::any_of(folder.left_out_paths.begin(), folder.left_out_paths.end(),
                    [&](const fs::path& left_out) { return lies_inside(other.pack.source_dir, left_out); }))
        return false;
    // An entry overlaps if its full path lies in the folder, or if it is not a file and contains
    // the folder: with folder /home/a/docs, a directory entry "a" under /home overlaps.
    return std::any_of(other.pack.entries.begin(), other.pack.entries.end(), [&](const EntryView& entry) {
        const fs::path full = other.pack.source_dir / entry.p;
        return lies_inside(full, folder_path) || (entry.t != EntryKind::File && lies_inside(folder_path, full));
    });
}

std::vector<std::string> overlapping_items(const std::vector<SelectionItem>& items, std::size_t index) {
    std::vector<std::string> names;
    // An out-of-range index or an excluded item yields an empty list.
    if (index >= items.size() || !items[index].included) return names;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (i != index && items[i].included && items_overlap(items[index], items[i])) names.push_back(items[i].name);
    return names;
}

}  // namespace zembra
