/*
 * Checks a backup manifest before its files are staged and decides, entry by entry, which ones
 * staging writes and which it skips. validate_manifest_for_staging builds a Validator whose run
 * checks the version and chunk count, then each item through check_item and each of its entries
 * through check_entry, and last that file sizes add up to archive_len. Hard faults end the run
 * with a StageError. Lesser ones become a note plus an entry in the skipped list and skip set. A
 * PathTable built per item records what earlier entries put at each path, so later entries are
 * judged against it.
 */
#include "zembra/restore/manifest_validation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "text/unicode.hpp"
#include "zembra/restore/path_rules.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

// Each accepted link's note starts with this text and then gives its target;
// is_link_left_to_restore recognises such notes by this prefix alone.
constexpr std::string_view link_left_to_restore = "symlink not restored in staging";

// A link target may be recreated later only if it stays inside its item.
bool is_safe_link_target(const std::optional<std::string_view>& target) {
    if (!target || target->empty()) return false;
    const std::string_view t = *target;
    if (t.find('\0') != std::string_view::npos) return false;
    // Absolute forms are refused for both separators and for a drive prefix such as "C:" or "c:x".
    if (t.front() == '/' || t.front() == '\\') return false;
    if (t.size() >= 2 && ((t[0] >= 'A' && t[0] <= 'Z') || (t[0] >= 'a' && t[0] <= 'z')) && t[1] == ':') return false;
    // Each piece is split again on backslashes, so "a\..\b" and "a/..\b" are caught as well as
    // "a/../b"; any ".." refuses the target, even "a/x/../y", which stays inside.
    for (const std::string_view piece : split_on_char(t, '/'))
        for (const std::string_view component : split_on_char(piece, '\\'))
            if (component == "..") return false;
    return true;
}

// Why a path through a spelling of ".git" is never restored: git would take what is written there for a
// repository's own files, whose settings can make the user's next git command run a program.
constexpr std::string_view dotgit_reason = "'.git' component: git would read it as a repository's own files";

enum class PathKind { ImplicitFolder, Folder, File, Link };

// One table record: the spelling last put for the path, which tells exact duplicates from
// case-only collisions and is quoted in messages.
struct PathSeen {
    std::string_view spelled;  // into the manifest's entry paths, which outlive the table
    PathKind kind;
};

// A name as the file system compares it: lower-cased where letter case does not tell names apart.
std::string folded(std::string_view name, const NameRules& rules) {
    return rules.ignore_case ? unicode::to_lower(name) : std::string(name);
}

// One item's entries against each other: what lies where, as the file system compares names. Paths are held as
// views of the manifest's own; only lower-cased keys, where letter case is ignored, are copies.
class PathTable {
public:
    explicit PathTable(const NameRules& rules) : rules_(rules) {}
    PathSeen* find(std::string_view path) {
        const std::string lowered = rules_.ignore_case ? folded(path, rules_) : std::string();
        const auto it = seen_.find(rules_.ignore_case ? std::string_view(lowered) : path);
        return it == seen_.end() ? nullptr : &it->second;
    }
    void put(std::string_view path, PathKind kind) {
        // An existing record keeps its key but takes the new spelling and kind; in check_entry
        // this happens only for a folder entry over an implied folder of the same spelling.
        if (PathSeen* seen = find(path)) {
            *seen = PathSeen{path, kind};
            return;
        }
        seen_.emplace(key_of(path), PathSeen{path, kind});
    }
    void put_if_absent(std::string_view path, PathKind kind) {
        if (find(path) == nullptr) seen_.emplace(key_of(path), PathSeen{path, kind});
    }

private:
    // With case kept, the manifest's own view is the key; otherwise the lowered copy goes into
    // lowered_, a deque because growing it leaves earlier strings in place, so the map's views
    // into them stay valid.
    std::string_view key_of(std::string_view path) {
        if (!rules_.ignore_case) return path;
        return lowered_.emplace_back(folded(path, rules_));
    }

    const NameRules& rules_;
    std::deque<std::string> lowered_;  // the keys, where letter case is ignored
    std::unordered_map<std::string_view, PathSeen> seen_;
};

PathKind kind_of(EntryKind t) {
    switch (t) {
        case EntryKind::Dir: return PathKind::Folder;
        case EntryKind::Link: return PathKind::Link;
        case EntryKind::File: break;
    }
    return PathKind::File;
}

class Validator {
public:
    Validator(const Manifest& manifest, const NameRules& rules) : manifest_(manifest), rules_(rules) {}

    // Stops at the first hard fault and returns only that error; position_ covers every file entry
    // only after all items are checked, so the archive_len test must come last.
    std::expected<StageValidation, StageError> run(std::uint32_t trailer_data_chunks) {
        if (manifest_.v != 1)
            return std::unexpected(
                StageError::invalid_manifest(fmt::format("unsupported manifest version {}", manifest_.v)));
        if (manifest_.data_chunks != trailer_data_chunks)
            return std::unexpected(StageError::invalid_manifest(fmt::format(
                "manifest data_chunks {} does not match the stream's {}", manifest_.data_chunks, trailer_data_chunks)));
        for (std::size_t i = 0; i < manifest_.items.size(); ++i)
            if (auto failed = check_item(i)) return std::unexpected(std::move(*failed));
        if (position_ != manifest_.archive_len)
            return std::unexpected(StageError::invalid_manifest(fmt::format(
                "archive_len {} does not equal the total size of file entries {}", manifest_.archive_len, position_)));
        return std::move(result_);
    }

private:
    std::optional<StageError> check_item(std::size_t i) {
        const Item& item = manifest_.items[i];
        const std::string& id = item.id;
        if (id.find('/') != std::string::npos)
            return StageError::unsafe_path(id, id, "item id is not a single path component");
        if (id.find_first_of(":\\") != std::string::npos)
            return StageError::unsafe_path(id, id, "item id contains a backslash or ':'");
        PathVerdict id_verdict = check_relative_path(id);
        if (!id_verdict) id_verdict = check_windows_name(id);
        if (id_verdict) return StageError::unsafe_path(id, id, std::string(*id_verdict));
        // The id names the item's folder in the staging folder, where git runs for the repository restore.
        if (is_dotgit_spelling(id)) return StageError::unsafe_path(id, id, "item id is a spelling of .git");
        // Ids are lower-cased here whatever rules_ says, so "Foo" and "foo" clash even where
        // letter case tells names apart.
        if (!item_ids_.insert(unicode::to_lower(id)).second)
            return StageError::invalid_manifest(fmt::format("duplicate item id {}", quoted_form(id)));
        if (auto reason = check_relative_path(item.name))
            return StageError::unsafe_path(id, item.name, std::string(*reason));

        // A bad item name does not fail the run: the item gets one note under its name and all its
        // entries are skipped, though their file sizes still advance position_.
        std::optional<std::string> item_skip;
        if (rules_.check(item.name))
            item_skip = fmt::format("item skipped: name not valid on {}", rules_.system);
        else if (has_dotgit_component(item.name))
            item_skip = fmt::format("item skipped: {}", dotgit_reason);
        const bool item_skipped = item_skip.has_value();
        if (item_skipped) {
            result_.notes.push_back({id, item.name, std::move(*item_skip)});
        } else {
            std::vector<std::string> components;
            for (auto part : split_on_char(item.name, '/')) components.push_back(folded(part, rules_));
            for (const auto& [earlier_id, earlier] : item_names_) {
                const std::size_t n = std::min(components.size(), earlier.size());
                // Equal over the shorter length means one name equals the other or lies inside it:
                // [configs, ssh] against [configs] matches at n = 1 and fails the run, while
                // [configs, a] against [configs, b] differs at the second component. Skipped items
                // never enter item_names_.
                if (std::equal(components.begin(), components.begin() + static_cast<std::ptrdiff_t>(n),
                               earlier.begin()))
                    return StageError::invalid_manifest(fmt::format("item names of {} and {} are equal or nested{}", id,
                                                                    earlier_id,
                                                                    rules_.ignore_case ? " (case-insensitive)" : ""));
            }
            item_names_.emplace_back(id, std::move(components));
        }

        PathTable table(rules_);
        for (std::size_t j = 0; j < item.entries.size(); ++j)
            if (auto failed = check_entry(i, j, item_skipped, table)) return failed;
        return std::nullopt;
    }

    // A path failing check_relative_path, or a file entry whose offset or size does not fit the
    // stream, fails the run; otherwise clashes with earlier entries, name rules, .git and link
    // targets choose between accepting and skipping, and the table is updated for the entries that
    // follow.
    std::optional<StageError> check_entry(std::size_t i, std::size_t j, bool item_skipped, PathTable& table) {
        const Item& item = manifest_.items[i];
        const EntryView entry = item.entries[j];
        const std::string& id = item.id;
        const std::string_view p = entry.p;

        if (auto reason = check_relative_path(p))
            return StageError::unsafe_path(id, std::string(p), std::string(*reason));
        if (entry.t == EntryKind::File) {
            if (!entry.size || !entry.off)
                return StageError::invalid_manifest(
                    fmt::format("file entry {} of item {} lacks size or off", quoted_form(p), id));
            // File data must lie back to back in manifest order: the first file has off 0, and if
            // it has size 10 the next file must have off 10.
            if (*entry.off != position_)
                return StageError::invalid_manifest(
                    fmt::format("file entry {} of item {} has off {} but the stream position is {}", quoted_form(p), id,
                                *entry.off, position_));
            if (*entry.size > UINT64_MAX - position_) return StageError::invalid_manifest("archive size overflows");
            position_ += *entry.size;
        }
        if (item_skipped) {
            skip(i, j);
            return std::nullopt;
        }

        std::optional<std::string> reason;
        const auto components = split_on_char(p, '/');
        // Walks the proper prefixes of p: for "a/b/c" these are "a" and "a/b", each cut from p
        // where piece k-1 ends, which needs the pieces to be views into p.
        for (std::size_t k = 1; k < components.size(); ++k) {
            const std::string_view ancestor(p.data(), static_cast<std::size_t>(components[k - 1].end() - p.data()));
            const PathSeen* seen = table.find(ancestor);
            if (seen == nullptr) continue;
            // Anything beneath a recorded link fails the whole run. Links are recorded before the
            // skip decision, so this includes a link skipped for its name or its target.
            if (seen->kind == PathKind::Link)
                return StageError::colliding_paths(id, std::string(p),
                                                   fmt::format("lies under link {}", quoted_form(seen->spelled)));
            if (seen->kind == PathKind::File) reason = fmt::format("lies under file {}", quoted_form(seen->spelled));
        }

        if (const PathSeen* seen = table.find(p)) {
            // A matching key with a different spelling arises only when case is ignored: "Readme"
            // after "README" is skipped with a note, not refused.
            if (seen->spelled != p) {
                reason = fmt::format("case-insensitive collision with {}", quoted_form(seen->spelled));
            } else if (seen->kind != PathKind::ImplicitFolder) {
                return StageError::colliding_paths(id, std::string(p), "duplicate entry");
            } else if (entry.t == EntryKind::Link) {
                return StageError::colliding_paths(id, std::string(p), "a link with entries beneath it");
            } else if (entry.t == EntryKind::File) {
                reason = "file where a directory is needed";
            }  // a folder entry over the implicit folder of the same spelling makes that folder explicit
        }

        // These reasons overwrite any collision reason found above, so the note gives only the
        // last one that applies.
        if (auto refused = rules_.check(p)) {
            reason = std::string(*refused);
        } else if (has_dotgit_component(p)) {
            reason = std::string(dotgit_reason);
        } else if (entry.t == EntryKind::Link && !is_safe_link_target(entry.target)) {
            reason = "link not restored: unsafe target";
        }
        // put_if_absent leaves an earlier record at this path untouched.
        if (entry.t == EntryKind::Link) table.put_if_absent(p, PathKind::Link);

        if (reason) {
            result_.notes.push_back({id, std::string(p), std::move(*reason)});
            skip(i, j);
            return std::nullopt;
        }
        if (entry.t != EntryKind::Link) table.put(p, kind_of(entry.t));
        for (std::size_t k = 1; k < components.size(); ++k) {
            const std::string_view ancestor(p.data(), static_cast<std::size_t>(components[k - 1].end() - p.data()));
            table.put_if_absent(ancestor, PathKind::ImplicitFolder);
        }
        // An accepted link gets a note carrying its target but, unlike a skipped entry, no place
        // in the skip set.
        if (entry.t == EntryKind::Link)
            result_.notes.push_back(
                {id, std::string(p), fmt::format("{} (target {})", link_left_to_restore, *entry.target)});
        return std::nullopt;
    }

    void skip(std::size_t i, std::size_t j) {
        const Item& item = manifest_.items[i];
        result_.skipped.emplace_back(item.id, std::string(item.entries[j].p));
        result_.skip_set.emplace(i, j);
    }

    const Manifest& manifest_;
    const NameRules& rules_;
    StageValidation result_;
    std::uint64_t position_ = 0;
    std::unordered_set<std::string> item_ids_;
    std::vector<std::pair<std::string, std::vector<std::string>>> item_names_;
};

}  // namespace

bool is_link_left_to_restore(const StageNote& note) { return note.reason.starts_with(link_left_to_restore); }

std::expected<StageValidation, StageError> validate_manifest_for_staging(const Manifest& manifest,
                                                                         std::uint32_t trailer_data_chunks,
                                                                         const NameRules& rules) {
    // A new Validator per call, so no state carries over between manifests.
    return Validator(manifest, rules).run(trailer_data_chunks);
}

}  // namespace zembra
