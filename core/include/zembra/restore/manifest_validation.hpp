#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zembra/manifest/manifest.hpp"
#include "zembra/restore/stage_error.hpp"
#include "zembra/text/name_rules.hpp"

namespace zembra {

// Something of a backup that was not staged: the item's id, the entry's path (or the item's name for a note on the
// whole item) and why.
struct StageNote {
    std::string item;
    std::string path;
    std::string reason;

    bool operator==(const StageNote&) const = default;
};

// Whether the note is about a link that staging does not make but the restore recreates itself: nothing is lost.
bool is_link_left_to_restore(const StageNote& note);

// What an accepted manifest may stage.
struct StageValidation {
    std::vector<StageNote> notes;                              // in manifest order
    std::vector<std::pair<std::string, std::string>> skipped;  // (item id, entry path) of entries not staged
    std::set<std::pair<std::size_t, std::size_t>> skip_set;    // (item index, entry index) of the same entries
};

// Checks a decrypted manifest against the data stream (version, chunk count of the container's trailer, file
// offsets tiling the stream up to archive_len) and against what may be written (item ids, item names, entry paths,
// collisions, link targets). Either rejects the backup with an InvalidManifest, UnsafePath or CollidingPaths error,
// or accepts it and lists the entries that must not be staged (among them every path through a spelling of ".git",
// whatever the system). Item and entry names are held to the name rules of the system restored to (letter case
// included); item ids, which the backup made, always to those of Windows. Reads only.
std::expected<StageValidation, StageError> validate_manifest_for_staging(
    const Manifest& manifest, std::uint32_t trailer_data_chunks, const NameRules& rules = this_system_name_rules);

}  // namespace zembra
