#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zembra/io/io_error.hpp"
#include "zembra/platform/clock.hpp"
#include "zembra/platform/no_clobber_files.hpp"
#include "zembra/restore/plan.hpp"

// Writing an accepted restore plan into place under the conflict policies.

namespace zembra {

// What to do with an entry whose destination holds something else.
enum class ConflictPolicy {
    Backup,  // move the existing item aside to a backup name, then write (the default)
    Skip,    // leave the existing item and do not write the entry
    Stop,    // refuse the whole restore before writing anything
};

struct ApplyProgress {
    std::string message;  // the entry's display text
    std::uint64_t entries_done = 0;
    std::uint64_t entries_total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;  // sizes of the files planned Create or Different
};

struct ApplyOptions {
    std::map<std::string, ConflictPolicy> item_policies;  // by item name
    std::shared_ptr<const std::atomic<bool>> cancel;      // read before every entry and every 1 MiB copied
    std::function<void(const ApplyProgress&)> progress;   // after every processed entry, on the caller's thread
    ConflictPolicy default_policy = ConflictPolicy::Backup;
    // The file operations and the clock of the backup names; the system's unless a test swaps them. Both must
    // outlive the call.
    platform::NoClobberFiles* files = &platform::system_files();
    const platform::Clock* clock = &platform::system_clock();
};

// What the apply did, entry by entry, in the order entries were processed. Paths are destinations. An entry
// written over an existing item is listed as replaced (in backed_up), not as created.
struct ApplyReport {
    std::vector<std::filesystem::path> created;  // written where nothing was: files copied, folders made, links made
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> backed_up;  // replaced: (destination, backup)
    std::vector<std::filesystem::path> skipped_existing;
    std::vector<std::pair<std::filesystem::path, std::string>> skipped_by_plan;  // (destination, reason)
    std::vector<std::pair<std::filesystem::path, std::string>> failed;
    std::vector<std::pair<std::filesystem::path, std::string>> links_failed;
    std::vector<std::string> warnings;
    std::optional<std::string> aborted;  // "disk full"
    std::uint64_t identical = 0;
    bool interrupted = false;
};

// Why nothing was written.
struct ApplyError {
    enum class Kind { Stop, TargetUnusable, CreateTarget };
    Kind kind = Kind::Stop;
    std::string item;               // Stop: the item name
    std::filesystem::path example;  // Stop: the first differing destination
    std::uint64_t count = 0;        // Stop: the item's differing entries
    std::filesystem::path target;   // TargetUnusable, CreateTarget
    std::string reason;             // TargetUnusable
    IoError io;                     // CreateTarget

    std::string display() const;
};

// Writes the plan: folders first, then files, then links, each pass in plan order. Refuses the whole restore
// before writing anything when an item whose policy is Stop has a differing entry, or when the target folder (if
// any entry needs it) is a link or not a folder. Afterwards a problem with one entry is listed and the next entry
// follows; a full disk and the cancel flag end the apply early. Nothing written is rolled back; an item moved aside
// for an entry that then failed is moved back.
std::expected<ApplyReport, ApplyError> apply_restore(const RestorePlan& plan, const ApplyOptions& options);

// The policy of the entry's item: its own choice, else the default.
ConflictPolicy policy_for_item(const ApplyOptions& options, const EntryPlan& entry);

// "{item_name}/{path}", with a '/' after a folder: the progress message.
std::string display_text(const EntryPlan& entry);

// Moves the item moved aside for a failed entry back to its name; when that fails too, says so in `failed`.
void put_back_original(platform::NoClobberFiles& files, ApplyReport& report, const EntryPlan& entry,
                       const std::filesystem::path& backup);

}  // namespace zembra
