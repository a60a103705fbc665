/*
 * Builds a RestorePlan that gives, for every entry of a staged backup, its destination and whether
 * it will be created, is identical, differs or is skipped. plan_restore first checks the target.
 * Then, for each item, it picks a base: the target, or a redirect location checked by
 * check_location_safe. It maps each entry to a destination and hands it to a Planner. The Planner
 * keeps, across all items of one call, a cache of inspected parent folders, the folders already
 * planned for replacement, and which staging notes served as skip reasons; unused notes become
 * warnings at the end.
 */
#include "zembra/restore/plan.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>

#include "restore/path_compare.hpp"
#include "zembra/config_sets/config_sets.hpp"
#include "zembra/config_sets/item_names.hpp"
#include "zembra/platform/no_clobber_files.hpp"
#include "zembra/platform/os.hpp"
#include "zembra/restore/path_rules.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace fs = std::filesystem;
using platform::NodeKind;

// Compares lexically after normalising both paths, so "t/a/../../x" is outside t while "t/./a" is
// inside; nothing on disk is looked at.
bool outside_target(const RestorePlan& plan, const fs::path& location) {
    return !components_below(location.lexically_normal(), plan.target.lexically_normal());
}

bool is_secret_item(const Item& item) {
    if (item.secret) return true;
    const std::string_view name = item.name;
    return name == "configs/claude" || name == "configs/codex" || name == "configs/ssh" || name.starts_with("history/");
}

// Notes on links left for restore give no text; a note on a secret item hides both path and
// reason; a note on the item's own name leads with the display name; other notes name the path
// within the item.
std::optional<std::string> staged_note_text(const Manifest& manifest, const StageNote& note) {
    if (is_link_left_to_restore(note)) return std::nullopt;
    const auto item = std::ranges::find(manifest.items, note.item, &Item::id);
    if (item == manifest.items.end()) return fmt::format("{}: {}", note.path, note.reason);
    const std::string name = item_display_name(item->name);
    if (is_secret_item(*item)) return fmt::format("{} [SECRET]: an entry was not staged", name);
    if (note.path == item->name) return fmt::format("{}: {}", name, note.reason);
    return fmt::format("{} in {}: {}", note.path, name, note.reason);
}

namespace {

enum class FolderState { RealFolder, Missing, SomethingElse };

// The working sets of one plan_restore call.
class Planner {
public:
    // consumed_ holds one flag per staging note, so a note used as a skip reason is left out of
    // add_unused_notes.
    Planner(const StagedBackup& staged, RestorePlan& plan) : staged_(staged), plan_(plan) {
        consumed_.assign(staged.notes.size(), false);
    }

    // The staging note (item id, path) and, failing that, the item note; the one used is consumed.
    std::string skip_reason(const std::string& item_id, const std::string& path, std::optional<std::size_t> item_note) {
        // An exact (item id, path) note wins; otherwise the note on the item's name covers the
        // entries of an item skipped as a whole; with neither, a generic reason is used.
        for (std::size_t i = 0; i < staged_.notes.size(); ++i) {
            if (staged_.notes[i].item == item_id && staged_.notes[i].path == path) {
                consumed_[i] = true;
                return staged_.notes[i].reason;
            }
        }
        if (item_note) {
            consumed_[*item_note] = true;
            return staged_.notes[*item_note].reason;
        }
        return "not restorable on this system";
    }

    bool was_skipped(const std::string& item_id, const std::string& path) const {
        return std::any_of(staged_.skipped.begin(), staged_.skipped.end(),
                           [&](const auto& pair) { return pair.first == item_id && pair.second == path; });
    }

    // Index of the note staging left on the item's name itself, so skip_reason can mark it
    // consumed.
    std::optional<std::size_t> item_note(const Item& item) const {
        for (std::size_t i = 0; i < staged_.notes.size(); ++i)
            if (staged_.notes[i].item == item.id && staged_.notes[i].path == item.name) return i;
        return std::nullopt;
    }

    // Rule 3: the folders between the base and the destination. True when the entry was decided here.
    bool walk_parents(EntryPlan& entry, const std::vector<std::string>& below_base) {
        fs::path cursor = entry.base;
        // Only folders strictly between base and destination are inspected: for [configs, ssh,
        // config] these are base/configs and base/configs/ssh.
        for (std::size_t i = 0; i + 1 < below_base.size(); ++i) {
            cursor /= below_base[i];
            auto known = folder_states_.find(cursor);
            FolderState state;
            if (known != folder_states_.end()) {
                state = known->second;
            } else {
                auto info = files_.inspect(cursor);
                // A failed inspection settles the entry as Different with the error as its note,
                // which after_compare then leaves alone.
                if (!info) {
                    entry.action = PlanAction{PlanAction::Kind::Different, {}};
                    entry.note = "cannot inspect: " + inspect_error(cursor, std::move(info.error())).display();
                    return true;
                }
                state = info->kind == NodeKind::Folder    ? FolderState::RealFolder
                        : info->kind == NodeKind::Missing ? FolderState::Missing
                                                          : FolderState::SomethingElse;
                folder_states_.emplace(cursor, state);
            }
            if (state == FolderState::RealFolder) continue;
            // A missing folder leaves the entry undecided; deeper folders are not inspected and
            // compare_destination decides.
            if (state == FolderState::Missing) return false;
            // Something other than a folder is in the way. If an earlier entry of this plan
            // replaces it with a folder, the entry goes ahead beneath it; otherwise the entry is
            // skipped. This works only when the folder's own entry comes earlier in the loop than
            // entries beneath it.
            if (replaced_folders_.contains(cursor)) {
                entry.action = PlanAction{};
                entry.note = "parent will be replaced";
            } else {
                entry.action = PlanAction::skip("path goes through a symlink or a file");
            }
            return true;
        }
        return false;
    }

    // Rule 4: the destination itself.
    void compare_destination(EntryPlan& entry) {
        // A file is Identical only when a regular file of the same size is there and its SHA-256
        // equals the staged copy's, so same-sized files are read in full.
        auto info = files_.inspect(entry.dest);
        if (!info) {
            entry.action = PlanAction{PlanAction::Kind::Different, {}};
            entry.note = "cannot inspect: " + inspect_error(entry.dest, std::move(info.error())).display();
            return;
        }
        using K = PlanAction::Kind;
        switch (info->kind) {
            case NodeKind::Missing: entry.action = PlanAction{K::Create, {}}; return;
            case NodeKind::Link: {
                // Targets are compared as stored: a link holds bytes, not a path to be normalised.
                auto existing = files_.read_link(entry.dest);
                // Only a link entry can match an existing link, and only when the target bytes are
                // equal; any other entry at a link is Different.
                const bool same =
                    entry.kind == EntryKind::Link && entry.link_target && existing && *existing == *entry.link_target;
                entry.action = PlanAction{same ? K::Identical : K::Different, {}};
                return;
            }
            default: break;
        }
        if (entry.kind == EntryKind::Dir) {
            entry.action = PlanAction{info->kind == NodeKind::Folder ? K::Identical : K::Different, {}};
            return;
        }
        // Cheap tests come first: a link entry over a non-link, a non-file, a size mismatch or a
        // missing staged source is Different without hashing.
        if (entry.kind == EntryKind::Link || info->kind != NodeKind::File || info->size != entry.size ||
            !entry.source) {
            entry.action = PlanAction{K::Different, {}};
            return;
        }
        auto ours = file_sha256(*entry.source);
        if (!ours) {
            entry.action = PlanAction{K::Different, {}};
            entry.note = "cannot inspect: " + inspect_error(*entry.source, std::move(ours.error())).display();
            return;
        }
        auto theirs = file_sha256(entry.dest);
        if (!theirs) {
            entry.action = PlanAction{K::Different, {}};
            entry.note = "cannot inspect: " + inspect_error(entry.dest, std::move(theirs.error())).display();
            return;
        }
        entry.action = PlanAction{*ours == *theirs ? K::Identical : K::Different, {}};
    }

    void after_compare(EntryPlan& entry) {
        if (entry.action.kind != PlanAction::Kind::Different || entry.note) return;
        // A folder entry that will replace what is at its path is remembered, so walk_parents lets
        // later entries beneath it go ahead.
        if (entry.kind == EntryKind::Dir) replaced_folders_.insert(entry.dest);
        auto info = files_.inspect(entry.dest);
        if (info && info->kind == NodeKind::Link)
            entry.note = "existing item is a symbolic link; it will be renamed to .bak and replaced";
    }

    // Staging notes no entry used, other than those about links (the plan recreates links itself).
    void add_unused_notes() {
        // Runs after all entries, so only notes no skip used remain; staged_note_text drops the
        // link notes.
        for (std::size_t i = 0; i < staged_.notes.size(); ++i) {
            if (consumed_[i]) continue;
            if (auto text = staged_note_text(staged_.manifest, staged_.notes[i]))
                plan_.warnings.push_back(std::move(*text));
        }
    }

private:
    const StagedBackup& staged_;
    RestorePlan& plan_;
    platform::NoClobberFiles& files_ = platform::system_files();
    std::vector<bool> consumed_;
    std::map<fs::path, FolderState> folder_states_;
    std::set<fs::path> replaced_folders_;
};

// Flattens an entry into one component: item x with path "a/b:c" becomes "x-a_b_c".
std::string invalid_component(const std::string& item_id, const std::string& path) {
    std::string flat = path;
    std::replace_if(
        flat.begin(), flat.end(), [](char c) { return c == '/' || c == '\\' || c == ':'; }, '_');
    return fmt::format("{}-{}", item_id, flat);
}

}  // namespace

std::string PlanTargetError::display() const {
    switch (kind) {
        case Kind::NotAFolder: return fmt::format("the target {} exists but is not a folder", lossy_path_text(path));
        case Kind::TargetIsLink:
            return fmt::format("the target {} is a {}; choose a real folder, not a link", lossy_path_text(path),
                               platform::link_kind_text);
        case Kind::UnsafePath: return fmt::format("unsafe path in item {}: {}", item, quoted_form(entry_path));
        case Kind::CannotInspect: return fmt::format("cannot inspect {}: {}", lossy_path_text(path), io.display());
    }
    return {};
}

PlanTargetError inspect_error(const fs::path& path, IoError error) {
    PlanTargetError e;
    e.kind = PlanTargetError::Kind::CannotInspect;
    e.path = path;
    e.io = std::move(error);
    return e;
}

// Unsafe components fail the whole call; a component refused by this system's name rules only
// yields an empty optional, and that only after every component was checked, so a later ".." still
// fails.
std::expected<std::optional<std::vector<std::string>>, PlanTargetError> split_item_path(const std::string& item_id,
                                                                                        const std::string& path) {
    std::vector<std::string> components;
    bool representable = true;
    for (std::string_view component : split_on_char(path, '/')) {
        if (component.empty() || component == "." || component == ".." ||
            component.find('\0') != std::string_view::npos) {
            PlanTargetError e;
            e.kind = PlanTargetError::Kind::UnsafePath;
            e.item = item_id;
            e.entry_path = path;
            return std::unexpected(std::move(e));
        }
        if (this_system_name_rules.check(component)) representable = false;
        components.emplace_back(component);
    }
    if (!representable) return std::optional<std::vector<std::string>>{};
    return std::optional<std::vector<std::string>>{std::move(components)};
}

std::expected<void, std::string> check_location_safe(const fs::path& location) {
    // Starts at the root, or at the home folder when location lies below it. For home /home/u and
    // location /home/u/.config/x, only /home/u/.config and then /home/u/.config/x are inspected.
    fs::path cursor = location.root_path();
    const fs::path relative = location.relative_path();
    std::vector<fs::path> rest(relative.begin(), relative.end());
    if (auto home = user_home_dir()) {
        if (auto below = components_below(location, *home)) {
            cursor = *home;
            rest = std::move(*below);
        }
    }
    platform::NoClobberFiles& files = platform::system_files();
    for (const fs::path& component : rest) {
        cursor /= component;
        auto info = files.inspect(cursor);
        if (!info)
            return std::unexpected(
                fmt::format("cannot inspect {}: {}", lossy_path_text(cursor), info.error().display()));
        if (info->kind == NodeKind::Missing) return {};
        if (info->kind != NodeKind::Folder)
            return std::unexpected(
                fmt::format("{} is a {} or a file", lossy_path_text(cursor), platform::link_kind_text));
    }
    return {};
}

std::expected<std::array<std::uint8_t, 32>, IoError> file_sha256(const fs::path& path) {
    platform::NoClobberFiles& files = platform::system_files();
    // Read in 64 KiB blocks until a zero-length read; any open or read error aborts the hash.
    auto opened = files.open_regular_file(path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        auto n = files.read(opened->fd.get(), buffer);
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) break;
        crypto_hash_sha256_update(&state, buffer.data(), *n);
    }
    std::array<std::uint8_t, 32> digest{};
    crypto_hash_sha256_final(&state, digest.data());
    return digest;
}

std::expected<RestorePlan, PlanTargetError> plan_restore(const StagedBackup& staged, const fs::path& target,
                                                         const std::map<std::string, fs::path>& locations) {
    platform::NoClobberFiles& files = platform::system_files();
    RestorePlan plan;
    plan.target = target;
    // The target must be a folder or absent; a link or other node fails the whole plan, and an
    // absent one sets target_exists to false.
    auto target_info = files.inspect(target);
    if (!target_info) return std::unexpected(inspect_error(target, std::move(target_info.error())));
    switch (target_info->kind) {
        case NodeKind::Missing: plan.target_exists = false; break;
        case NodeKind::Link: {
            PlanTargetError e;
            e.kind = PlanTargetError::Kind::TargetIsLink;
            e.path = target;
            return std::unexpected(std::move(e));
        }
        case NodeKind::Folder: plan.target_exists = true; break;
        default: {
            PlanTargetError e;
            e.kind = PlanTargetError::Kind::NotAFolder;
            e.path = target;
            return std::unexpected(std::move(e));
        }
    }

    Planner planner(staged, plan);
    std::vector<std::string> redirect_notes;
    for (const Item& item : staged.manifest.items) {
        plan.items.push_back(PlanItem{item.id, item.name, is_secret_item(item)});
        fs::path base = target;
        std::optional<std::string> location_error;
        std::vector<std::string> name_components;
        bool name_representable = true;
        // Redirected items go straight under their location, with no item-name folders; an unsafe
        // location is not fatal but skips each representable entry of the item.
        const auto location = locations.find(item.name);
        const bool redirected = location != locations.end();
        if (redirected) {
            base = location->second;
            if (auto safe = check_location_safe(base); !safe) location_error = safe.error();
            plan.redirected.insert(item.name);
            redirect_notes.push_back(fmt::format("{} is restored to its real location: {}",
                                                 item_display_name(item.name), lossy_path_text(base)));
        } else {
            auto split = split_item_path(item.id, item.name);
            // An unsafe item name fails the plan; a name this system cannot hold makes every entry
            // of the item unrepresentable.
            if (!split) return std::unexpected(std::move(split.error()));
            if (*split)
                name_components = std::move(**split);
            else
                name_representable = false;
        }
        const std::optional<std::size_t> item_note = planner.item_note(item);

        for (const EntryView manifest_entry : item.entries) {
            const std::string path(manifest_entry.p);
            auto split = split_item_path(item.id, path);
            if (!split) return std::unexpected(std::move(split.error()));
            const bool representable = split->has_value() && name_representable;

            EntryPlan entry;
            entry.item_id = item.id;
            entry.item_name = item.name;
            entry.path = path;
            entry.kind = manifest_entry.t;
            entry.size = manifest_entry.t == EntryKind::File ? manifest_entry.size.value_or(0) : 0;
            entry.mode = manifest_entry.mode;
            entry.mtime = manifest_entry.mtime;
            entry.link_target = manifest_entry.target;
            entry.base = base;
            std::vector<std::string> below_base;
            // Item "configs/ssh" with entry "config" under target T gives T/configs/ssh/config.
            if (representable) {
                below_base = name_components;
                below_base.insert(below_base.end(), (*split)->begin(), (*split)->end());
                entry.dest = base;
                for (const std::string& component : below_base) entry.dest /= component;
            } else {
                // Unrepresentable entries still get a destination under base/_invalid_, though the
                // branch below always skips them.
                entry.dest = base / "_invalid_" / invalid_component(item.id, path);
            }
            // Links have no staged copy; other entries are read from staging_dir/<id>/<path>.
            if (entry.kind != EntryKind::Link) {
                fs::path source = staged.staging_dir / item.id;
                for (std::string_view piece : split_on_char(path, '/')) source /= std::string(piece);
                entry.source = std::move(source);
            }

            // The order sets priority: unsafe location, then unrepresentable or staging-skipped
            // paths, then parent folders, and only then the destination.
            if (location_error && representable) {
                entry.action = PlanAction::skip("restore location is not safe: " + *location_error);
            } else if (!representable || planner.was_skipped(item.id, path)) {
                entry.action = PlanAction::skip(planner.skip_reason(item.id, path, item_note));
            } else if (!planner.walk_parents(entry, below_base)) {
                planner.compare_destination(entry);
                planner.after_compare(entry);
            }
            plan.entries.push_back(std::move(entry));
        }
    }

    // Assigned before add_unused_notes appends, so redirect lines come first and note warnings are
    // not overwritten; manifest item warnings come last.
    plan.warnings = std::move(redirect_notes);
    planner.add_unused_notes();
    for (const Item& item : staged.manifest.items)
        for (const std::string& warning : item.warnings)
            plan.warnings.push_back(fmt::format("{}: {}", item_display_name(item.name), warning));
    return plan;
}

}  // namespace zembra
