#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zembra/io/io_error.hpp"
#include "zembra/manifest/manifest.hpp"
#include "zembra/restore/stage.hpp"

// What a restore into a target folder would do to every entry of a staged backup, found before anything is written.

namespace zembra {

// The planned action of one entry.
struct PlanAction {
    enum class Kind {
        Create,     // nothing is at the destination (or its parent is about to be replaced)
        Identical,  // the destination already holds the same folder, file bytes or link target
        Different,  // something else is there (or it could not be inspected): the conflict policy decides
        Skip,       // not written; `reason` says why
    };
    Kind kind = Kind::Create;
    std::string reason;  // Skip only

    static PlanAction skip(std::string why) { return {Kind::Skip, std::move(why)}; }
    bool operator==(const PlanAction&) const = default;
};

struct PlanItem {
    std::string id;
    std::string name;
    bool secret = false;  // the item's flag, or an agent, SSH or history item
};

// The plan of one manifest entry.
struct EntryPlan {
    std::string item_id;
    std::string item_name;  // conflict policies, redirects and skips are keyed by it
    std::string path;       // as in the manifest
    EntryKind kind = EntryKind::File;
    std::uint64_t size = 0;  // files only
    std::optional<std::uint32_t> mode;
    std::optional<std::int64_t> mtime;
    std::optional<std::string> link_target;
    std::filesystem::path base;                   // the target folder, or the item's real location
    std::filesystem::path dest;                   // where the entry is written
    std::optional<std::filesystem::path> source;  // the staged copy; none for links and skipped entries
    PlanAction action;
    std::optional<std::string> note;
};

struct RestorePlan {
    std::filesystem::path target;  // as passed in
    bool target_exists = false;
    std::vector<PlanItem> items;     // manifest order
    std::vector<EntryPlan> entries;  // every entry of every item, manifest order, skipped ones included
    std::vector<std::string> warnings;
    std::set<std::string> redirected;  // names of the items written to their real location
};

// Whether a real location lies outside the plan's target folder: neither the target itself nor below it (compared
// component by component, as written). Only then does writing there touch anything outside the chosen folder.
bool outside_target(const RestorePlan& plan, const std::filesystem::path& location);

// Whether the item's file names are never shown: its own flag, or an agent, SSH or history item.
bool is_secret_item(const Item& item);

// A staging note as the user reads it, its item named by item_display_name: "{path} in {item}: {reason}", "{item}:
// {reason}" for a note on the whole item, "{item} [SECRET]: an entry was not staged" for a secret item, whose file
// names are never shown. None for a link staging left to the restore, which recreates it: nothing is lost. Not yet
// escaped for display.
std::optional<std::string> staged_note_text(const Manifest& manifest, const StageNote& note);

// Why no plan could be made.
struct PlanTargetError {
    enum class Kind { NotAFolder, TargetIsLink, UnsafePath, CannotInspect };
    Kind kind = Kind::NotAFolder;
    std::filesystem::path path;  // the target, or the path that could not be inspected
    std::string item;            // UnsafePath: the item id
    std::string entry_path;      // UnsafePath: the unsafe path
    IoError io;                  // CannotInspect

    std::string display() const;
};

// Plans every entry of `staged` against `target` (used as given; callers pass it absolute). `locations` maps item
// names to their real folders (find_redirects); those items are planned there after check_location_safe. Reads
// metadata without following links and reads file contents only where sizes match; writes nothing.
std::expected<RestorePlan, PlanTargetError> plan_restore(const StagedBackup& staged,
                                                         const std::filesystem::path& target,
                                                         const std::map<std::string, std::filesystem::path>& locations);

// The components of an item name or entry path. UnsafePath for an empty, ".", ".." or NUL-holding component;
// nullopt when a component cannot be a file name on this system (this_system_name_rules).
std::expected<std::optional<std::vector<std::string>>, PlanTargetError> split_item_path(const std::string& item_id,
                                                                                        const std::string& path);

// Whether a real location may be written into: every existing folder on the way down from the home folder (when
// the location lies inside it, else from "/") must be a real folder, not a link or a file. The error is the text
// shown to the user.
std::expected<void, std::string> check_location_safe(const std::filesystem::path& location);

// The SHA-256 digest of a regular file, read in 64 KiB pieces. A link, FIFO or device is refused without reading.
std::expected<std::array<std::uint8_t, 32>, IoError> file_sha256(const std::filesystem::path& path);

// CannotInspect for path, carrying the error.
PlanTargetError inspect_error(const std::filesystem::path& path, IoError error);

}  // namespace zembra
