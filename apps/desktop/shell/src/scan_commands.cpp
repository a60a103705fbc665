// The scan and the ticks of a stored selection.

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "local_state.hpp"
#include "zembra/config_sets/history_sets.hpp"
#include "zembra/extensions/extensions.hpp"
#include "zembra/home/home.hpp"
#include "zembra/pending/pending.hpp"
#include "zembra/selection/selection.hpp"
#include "zembra/selection/selection_build.hpp"
#include "zembra/text/text.hpp"

namespace zembra::shell {

namespace {

// Error text for a selection id that no longer names a stored selection. Each new scan drops every
// earlier selection, so ids from older scans end here through change_selection.
constexpr std::string_view selection_gone = "this selection is no longer available; scan again";

// Wraps the text as the error branch of a BodyResult, so callers can write return fail(...).
std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Takes the whole vector and an index rather than one item, because the overlap notes below
// compare items[index] with the other items.
ScanItem scan_item(const std::vector<SelectionItem>& items, std::size_t index) {
    const SelectionItem& item = items[index];
    ScanItem out;
    // The key is the item's identity: it goes back to toggle_item as it came. Only the name is shown.
    out.key = item.key;
    out.name = escape_for_display(item.name);
    out.kind = std::string(selection_item_kind_names[static_cast<std::size_t>(item.kind)]);
    out.bytes = item.bytes;
    out.files = item.files;
    out.secret = item.secret;
    out.included = item.included;
    // For a secret item the warning texts are withheld and only their count is shown. For example,
    // 3 warnings become "3 warnings (details not shown for secret items)", and no warnings add
    // nothing.
    if (!item.secret) {
        out.warnings = item.warnings;
    } else if (!item.warnings.empty()) {
        out.warnings.push_back(fmt::format("{} warnings (details not shown for secret items)", item.warnings.size()));
    }
    out.info = item.info;
    // Adds one info line for each name that overlapping_items returns, each name escaped like the
    // item names.
    for (const auto& name : overlapping_items(items, index)) {
        out.info.push_back(fmt::format("overlaps with {}: its files would be stored twice", escape_for_display(name)));
    }
    return out;
}

// The record answered after a scan and after every tick. history.found and history.bytes describe
// the history sets that were found, whether or not they are ticked.
ScanResult build_scan_result(const StoredSelection& selection, std::string selection_id,
                             std::vector<std::string> warnings) {
    ScanResult result;
    result.selection_id = std::move(selection_id);
    for (std::size_t i = 0; i < selection.items.size(); ++i) result.items.push_back(scan_item(selection.items, i));
    const SelectionTotals totals = selection_totals(selection.items);
    result.totals = ScanTotals{totals.count, totals.files, totals.bytes};
    result.warnings = std::move(warnings);
    result.history.found = selection.history_found;
    result.history.bytes = selection.history_bytes;
    // history.included is true when at least one History item is ticked, so a selection with no
    // History items reports false.
    result.history.included = std::ranges::any_of(selection.items, [](const SelectionItem& item) {
        return item.kind == SelectionItemKind::History && item.included;
    });
    return result;
}

// Uses the error_code overload, so a path that cannot be examined counts as not a folder instead
// of throwing.
bool is_folder(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored);
}

// Clears the scanning flag when the scan ends, before its scan_lock is let go.
class ScanningFlag {
public:
    // Declared after scan_lock in scan_selection, so it is destroyed first. The flag therefore
    // drops while the lock is still held.
    explicit ScanningFlag(std::atomic<bool>& flag) : flag_(flag) { flag_.exchange(true); }
    ~ScanningFlag() { flag_.exchange(false); }
    ScanningFlag(const ScanningFlag&) = delete;
    ScanningFlag& operator=(const ScanningFlag&) = delete;

private:
    std::atomic<bool>& flag_;
};

// The local state after the request's forgets (saved at once when there are any).
BodyResult<State> state_after_forgets(const std::vector<std::string>& forgets) {
    // With no forgets the state is only read and nothing is written.
    if (forgets.empty()) return read_local_state();
    State after;
    // change_local_state runs the lambda on the state and saves it. Copying it into after lets the
    // scan use the changed state without reading it again.
    auto changed = change_local_state([&](State& state) {
        for (const auto& path : forgets) forget_remembered_folder(state, path);
        after = state;
    });
    // If saving the forgets fails, the scan stops with that error before any selection or staging
    // is touched.
    if (!changed) return std::unexpected(std::move(changed.error()));
    return after;
}

// Compares with same_selection_key rather than ==, so keys that function treats as equal count as
// matches.
bool matches_any(const std::vector<std::string>& keys, std::string_view key) {
    return std::ranges::any_of(keys, [&](const std::string& k) { return same_selection_key(k, key); });
}

// Removes every equal key, not only the first, so duplicates in the list all go.
void drop_matching(std::vector<std::string>& keys, std::string_view key) {
    std::erase_if(keys, [&](const std::string& k) { return same_selection_key(k, key); });
}

// The part of the scan that runs under scan_lock with the scanning flag set.
BodyResult<ScanResult> run_scan(AppState& state, const ScanRequest& req, std::uint64_t number) {
    // Refuses while a job is running. Nothing is changed or saved before this check or the path
    // checks below, so a bad folder also leaves the forgets unsaved.
    if (state.current_job.get()) return fail("a job is running; wait for it to finish before scanning again");
    for (const auto& folder : req.folders) {
        if (!is_absolute_path_text(folder)) {
            return fail(fmt::format("{} is not an absolute path; give the full path of the folder",
                                    escape_for_display(folder)));
        }
    }
    auto local = state_after_forgets(req.forgets);
    if (!local) return std::unexpected(std::move(local.error()));

    // Folders from the request replace the remembered ones. An empty request list falls back to
    // the remembered list.
    const std::vector<std::string>& given = req.folders.empty() ? local->folders : req.folders;
    if (given.empty()) return fail("no folders given and none remembered; add a folder first");
    const auto folders = absolute_unique_folders(std::vector<std::filesystem::path>(given.begin(), given.end()));
    for (const auto& folder : folders) {
        // The first folder that is missing or is not a directory ends the scan. The earlier
        // selections and staging are still in place at this point.
        if (!is_folder(folder)) {
            return fail(fmt::format("{} is gone or not a folder", escape_for_display(lossy_path_text(folder))));
        }
    }

    { auto old = state.selections.take(); }
    // The old staging pair is reset before the work folders are cleared and a new pair is set.
    // Dropping a ScanStaging removes both of its folders.
    state.scan_staging.with([](std::optional<ScanStaging>& pair) { pair.reset(); });
    auto repos_dir = clear_repos_work_dir();
    auto extensions_dir = clear_extensions_work_dir();
    state.scan_staging.set(ScanStaging(std::move(repos_dir), std::move(extensions_dir)));

    const ScanOptions options = default_scan_options();
    auto items = build_selection(folders, req.include_configs, options);
    // From here on a failure leaves the new, freshly cleared staging pair in place and no stored
    // selection.
    if (!items) return fail(fmt::format("cannot scan the folders: {}", items.error().display()));
    std::vector<std::string> warnings;
    // Warns only when configs were asked for and no item has the key "config:extensions". Notes
    // are joined with "; ", so notes {"a", "b"} give "a; b"; with no notes a fixed reason is used.
    if (req.include_configs &&
        std::ranges::none_of(*items, [](const SelectionItem& item) { return item.key == "config:extensions"; })) {
        const auto notes = take_extension_notes();
        const std::string reason = notes.empty() ? std::string("no VS Code or Zed extensions were found")
                                                 : fmt::format("{}", fmt::join(notes, "; "));
        warnings.push_back(fmt::format("Extension lists not captured: {}", escape_for_display(reason)));
    }

    StoredSelection selection;
    // The sizes are summed before the sets are moved into the items, and history_found is set even
    // when include_history is false.
    auto history = find_history_sets(options);
    selection.history_found = !history.empty();
    for (const auto& set : history) selection.history_bytes += set.bytes;
    add_history_items(*items, std::move(history), req.include_history);

    // reset_excluded starts from an empty list, so no remembered exclusion is applied. Whatever
    // exclude_items returns is kept as absent and filtered below.
    std::vector<std::string> remembered = req.reset_excluded ? std::vector<std::string>{} : local->excluded;
    std::vector<std::string> absent = exclude_items(*items, remembered);
    std::vector<std::string> unmatched;
    // For each include, an item it finds is ticked and its key forgotten. Otherwise, if the
    // trimmed text equals a remembered key, only that key is forgotten. Anything else is
    // unmatched.
    for (const auto& text : req.includes) {
        if (const auto index = find_item(*items, text)) {
            drop_matching(remembered, (*items)[*index].key);
            (*items)[*index].included = true;
            continue;
        }
        const std::string_view trimmed = trim_whitespace(text);
        const auto entry =
            std::ranges::find_if(remembered, [&](const std::string& key) { return same_selection_key(key, trimmed); });
        if (entry == remembered.end()) {
            unmatched.push_back(text);
        } else {
            // Copies the key first, because erase_if would otherwise compare against an element it
            // is removing from the same vector.
            drop_matching(remembered, std::string(*entry));
        }
    }
    // Excludes are only checked for a match here; they are applied after the includes, further
    // down.
    for (const auto& text : req.excludes) {
        if (!find_item(*items, text)) unmatched.push_back(text);
    }
    // Every unmatched text is listed in one error and the scan stores nothing. Forgets saved
    // earlier stay saved.
    if (!unmatched.empty()) {
        std::vector<std::string> shown;
        for (const auto& text : unmatched) shown.push_back(escape_for_display(text));
        return fail(fmt::format("no item matches {}", fmt::join(shown, ", ")));
    }
    // Keeps only absent keys that are still remembered after the includes, so a key the user just
    // re-included gives no warning.
    std::erase_if(absent, [&](const std::string& key) { return !matches_any(remembered, key); });
    for (const auto& key : absent) {
        // History keys never warn. Config keys warn only when configs were scanned; otherwise
        // their absence is expected.
        if (key.starts_with("history:") || (key.starts_with("config:") && !req.include_configs)) continue;
        warnings.push_back(
            fmt::format("The remembered left-out item {} is no longer present.", escape_for_display(key)));
    }
    // Runs after the includes, so for an item named both ways this step is the last to set its
    // tick.
    exclude_items_by_number_or_key(*items, req.excludes);

    // A newer scan raised the generation during this one: its staging is dropped and nothing is
    // stored, so the newer scan's result stands alone.
    if (state.scan_generation.load() != number) {
        state.scan_staging.with([](std::optional<ScanStaging>& pair) { pair.reset(); });
        return fail("superseded");
    }
    selection.items = std::move(*items);
    selection.folders = folders;
    selection.absent_left_out = std::move(absent);
    // The id comes from the state's shared counter; for example, if the counter is at 3 the id is
    // "sel-4".
    std::string id = next_id(state, "sel");
    // The record is built before the selection is moved into the map, because the move empties the
    // local.
    ScanResult result = build_scan_result(selection, id, std::move(warnings));
    state.selections.with([&](std::map<std::string, StoredSelection>& selections) {
        selections.insert_or_assign(std::move(id), std::move(selection));
    });
    return result;
}

// Runs change on the stored selection and answers its record with no warnings.
template <class Change>
BodyResult<ScanResult> change_selection(AppState& state, const std::string& selection_id, Change change) {
    // The lookup, the change and the record all run inside one selections.with call, so they see
    // the same map entry.
    return state.selections.with([&](std::map<std::string, StoredSelection>& selections) -> BodyResult<ScanResult> {
        const auto found = selections.find(selection_id);
        if (found == selections.end()) return fail(std::string(selection_gone));
        // A failed change ends the call with its error and no record is built. toggle_item's
        // lambda fails before it changes anything.
        if (auto changed = change(found->second.items); !changed) return std::unexpected(std::move(changed.error()));
        return build_scan_result(found->second, selection_id, {});
    });
}

}  // namespace

BodyResult<ScanResult> scan_selection(const std::shared_ptr<AppState>& state, const ScanRequest& req) {
    // number is the generation after the increment; for example, a counter at 4 gives number 5. A
    // later call raises it to 6, which marks this scan as superseded.
    const std::uint64_t number = state->scan_generation.fetch_add(1) + 1;
    std::lock_guard scan_lock(state->scan_lock);
    // A newer scan was asked for while this one waited for the lock.
    if (state->scan_generation.load() != number) return fail("superseded");
    // The scanning flag is raised only once this scan holds the lock and is still the newest one.
    ScanningFlag scanning(state->scanning);
    return run_scan(*state, req, number);
}

BodyResult<ScanResult> toggle_item(const std::shared_ptr<AppState>& state, const std::string& selection_id,
                                   const std::string& key, bool included) {
    return change_selection(*state, selection_id, [&](std::vector<SelectionItem>& items) -> BodyResult<void> {
        // Looks the item up by its exact stored key, as scan_item passed it out. An unknown key
        // changes nothing.
        const auto index = find_item_by_key(items, key);
        if (!index) return fail(fmt::format("no item matches {}", escape_for_display(key)));
        items[*index].included = included;
        return {};
    });
}

BodyResult<ScanResult> set_history(const std::shared_ptr<AppState>& state, const std::string& selection_id,
                                   bool included) {
    return change_selection(*state, selection_id, [&](std::vector<SelectionItem>& items) -> BodyResult<void> {
        // Ticks or unticks every History item together. With no History items the call still
        // succeeds and returns an unchanged record.
        for (auto& item : items) {
            if (item.kind == SelectionItemKind::History) item.included = included;
        }
        return {};
    });
}

}  // namespace zembra::shell
