/*
 * Compares the stored manifest with a freshly built one before an update replaces it, producing
 * added, changed and removed file counts plus warnings and notes. Items are matched by name and
 * files within an item by path. Warnings cover a new backup with no files, a new archive under a
 * fifth of the stored size, and stored items the new one lacks. Notes cover items that are dropped
 * for a reason the code recognises.
 */
#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "zembra/backup/backup.hpp"
#include "zembra/config_sets/item_names.hpp"
#include "zembra/text/text.hpp"

namespace zembra {
namespace {

using FileFacts = std::pair<std::optional<std::uint64_t>, std::optional<std::int64_t>>;  // size, mtime
using FileMap = std::map<std::string_view, FileFacts>;

// Keeps File entries only; emplace keeps the first entry when a path appears twice.
FileMap files_of(const Item& item) {
    FileMap files;
    for (const EntryView e : item.entries) {
        if (e.t == EntryKind::File) files.emplace(e.p, FileFacts{e.size, e.mtime});
    }
    return files;
}

// Linear search returning the first item with that name, or nullptr when there is none.
const Item* find_item(const Manifest& manifest, std::string_view name) {
    auto it = std::ranges::find(manifest.items, name, &Item::name);
    return it == manifest.items.end() ? nullptr : &*it;
}

// 1048576 is 2^20 bytes per MiB, shown to one decimal: 1572864 bytes gives "1.5 MiB".
std::string mib_text(std::uint64_t bytes) { return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / 1048576.0); }

// A new item with no stored counterpart adds all its files, and a stored item missing from the new
// manifest removes all of its files. Matched items are compared path by path.
void count_files(const Manifest& stored, const Manifest& fresh, UpdateComparison& out) {
    for (const Item& item : fresh.items) {
        const FileMap now = files_of(item);
        const Item* before_item = find_item(stored, item.name);
        if (before_item == nullptr) {
            out.added += now.size();
            continue;
        }
        const FileMap before = files_of(*before_item);
        for (const auto& [path, facts] : now) {
            auto it = before.find(path);
            if (it == before.end()) {
                ++out.added;
            } else if (it->second != facts) {
                ++out.changed;
            }
        }
        for (const auto& [path, facts] : before) {
            if (!now.contains(path)) ++out.removed;
        }
    }
    for (const Item& item : stored.items) {
        if (find_item(fresh, item.name) == nullptr) out.removed += files_of(item).size();
    }
}

}  // namespace

UpdateComparison update_safety_warnings(const Manifest& stored, const Manifest& fresh) {
    UpdateComparison out;
    count_files(stored, fresh, out);

    const bool has_files = std::ranges::any_of(fresh.items, [](const Item& item) {
        return std::ranges::any_of(item.entries, [](const EntryView& e) { return e.t == EntryKind::File; });
    });
    if (!has_files) out.warnings.push_back("the new backup contains no files");

    // An overflowing product means the new backup is far from small: no warning.
    std::uint64_t five_times = 0;
    // Warns when fresh * 5 < stored. With stored 100 MiB, fresh 19 MiB gives 95 < 100 and warns,
    // while fresh 20 MiB gives exactly 100 and does not. A stored length of 0 is skipped.
    if (stored.archive_len != 0 && !__builtin_mul_overflow(fresh.archive_len, 5u, &five_times) &&
        five_times < stored.archive_len) {
        out.warnings.push_back(fmt::format("the new backup ({}) is under 20% of the stored one ({})",
                                           mib_text(fresh.archive_len), mib_text(stored.archive_len)));
    }

    constexpr std::string_view extensions = "configs/extensions";
    // The extension list gets only a note, and it is kept out of the lacking list below.
    if (find_item(stored, extensions) != nullptr && find_item(fresh, extensions) == nullptr) {
        out.notes.push_back("The stored backup has an extension list that this update will drop.");
    }

    std::vector<std::string> lacking;
    bool lacks_history = false;
    for (const Item& item : stored.items) {
        if (item.name == extensions || find_item(fresh, item.name) != nullptr) continue;
        const std::string shown = escape_printable(item_display_name(item.name));
        // Dropping a repos-files/ item is reported as a note, not a warning.
        if (item.name.starts_with("repos-files/")) {
            // The repository itself stays: only its raw copy goes.
            out.notes.push_back(fmt::format(
                "The raw files of {} are no longer stored (nothing in that repository needs a raw copy now).", shown));
        } else if (find_item(fresh, "repos/" + item.name) != nullptr) {
            out.notes.push_back(fmt::format("{} is now captured as a git repository.", shown));
        } else {
            lacking.push_back(shown);
            // Any lacking history/ item adds a second warning below.
            lacks_history = lacks_history || item.name.starts_with("history/");
        }
    }
    if (!lacking.empty()) {
        out.warnings.push_back(
            fmt::format("the new backup lacks item(s) the stored one has: {}", fmt::join(lacking, ", ")));
        if (lacks_history) {
            out.warnings.push_back("the stored backup includes conversation history: tick it again to keep it");
        }
    }
    return out;
}

}  // namespace zembra
