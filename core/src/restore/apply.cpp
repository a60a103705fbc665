/*
 * Carries out a RestorePlan on disk. apply_restore refuses the whole plan before writing if any
 * differing entry's policy is Stop. It then checks or creates the target folder, and Applier::run
 * handles entries in three passes: folders, then files, then links. For each entry that is neither
 * identical nor skipped, write_checked keeps the destination below its base, makes a redirected
 * base, and walks the parent chain refusing links and non-folders. It then keeps an existing item
 * or moves it aside to a timestamped backup before write() puts the new entry in place, restoring
 * the backup when a write fails. Progress goes out after every entry; cancellation, a full disk or
 * a cancelled file copy stops the run, and finish syncs every folder written into.
 */
#include "zembra/restore/apply.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "restore/path_compare.hpp"
#include "zembra/platform/os.hpp"
#include "zembra/restore/write_entry.hpp"
#include "zembra/text/text.hpp"
#include "zembra/text/time_text.hpp"

namespace zembra {

namespace fs = std::filesystem;
using platform::NodeKind;

namespace {

// Mode for folders made for items that are not secret, and for the target folder itself.
constexpr std::uint32_t folder_mode = 0755;
constexpr std::uint32_t secret_folder_mode = 0700;

// An entry relies on the plan's target folder only when its item is not redirected, its base is
// that target and the plan does not skip it.
bool needs_target(const RestorePlan& plan, const EntryPlan& entry) {
    return !plan.redirected.contains(entry.item_name) && entry.base == plan.target &&
           entry.action.kind != PlanAction::Kind::Skip;
}

// Keeps only the digits of the current UTC time text. The first eight and the next six digits are
// joined by '-', and fewer than fourteen digits give the all-zero stamp.
std::string backup_stamp(const platform::Clock& clock) {
    const std::string digits = keep_ascii_digits(now_utc_string(clock));
    if (digits.size() < 14) return "00000000-000000";
    return fmt::format("{}-{}", digits.substr(0, 8), digits.substr(8, 6));
}

// Compares each component of the whole path, so a "." or ".." anywhere in the destination is
// caught, not only below the base.
bool has_dot_component(const fs::path& path) {
    return std::any_of(path.begin(), path.end(), [](const fs::path& c) { return c == "." || c == ".."; });
}

// Files whose sizes make up bytes_total: those the apply is to write.
bool counts_toward_bytes(const EntryPlan& entry) {
    using K = PlanAction::Kind;
    return entry.kind == EntryKind::File && (entry.action.kind == K::Create || entry.action.kind == K::Different);
}

// One apply run. It holds the plan and options by reference and writes through the file layer
// given in the options. The constructor totals the bytes to be written and collects secret item
// ids so their folders get 0700.
class Applier {
public:
    Applier(const RestorePlan& plan, const ApplyOptions& options)
        : plan_(plan), options_(options), files_(*options.files), stamp_(backup_stamp(*options.clock)) {
        for (const EntryPlan& entry : plan.entries)
            if (counts_toward_bytes(entry)) bytes_total_ += entry.size;
        for (const PlanItem& item : plan.items)
            if (item.secret) secret_items_.insert(item.id);
    }

    ApplyReport run() {
        // Folders are made before files and links, so a file's parent folder planned as an entry
        // exists before the file is written.
        for (EntryKind pass : {EntryKind::Dir, EntryKind::File, EntryKind::Link}) {
            for (const EntryPlan& entry : plan_.entries) {
                if (entry.kind != pass) continue;
                if (options_.cancel && options_.cancel->load()) {
                    report_.interrupted = true;
                    return finish();
                }
                process(entry);
                ++entries_done_;
                // An entry's size counts as done whatever its outcome, so the byte progress always
                // ends at bytes_total when the run completes.
                if (counts_toward_bytes(entry)) bytes_done_ += entry.size;
                if (options_.progress)
                    options_.progress(ApplyProgress{display_text(entry), entries_done_, plan_.entries.size(),
                                                    bytes_done_, bytes_total_});
                // The entry that set stop_ is still counted and reported before the run ends.
                if (stop_) return finish();
            }
        }
        return finish();
    }

private:
    // Makes the names moved or made in each folder durable, once per folder; a failure only weakens durability.
    ApplyReport finish() {
        for (const fs::path& folder : touched_folders_) (void)files_.sync_folder(folder);
        return std::move(report_);
    }

    void process(const EntryPlan& entry) {
        switch (entry.action.kind) {
            // Identical entries touch nothing on disk; planned skips are listed with the plan's
            // reason.
            case PlanAction::Kind::Identical: ++report_.identical; return;
            case PlanAction::Kind::Skip: report_.skipped_by_plan.emplace_back(entry.dest, entry.action.reason); return;
            default: write_checked(entry); return;
        }
    }

    // Lists the failure; a full disk ends the apply after this entry.
    void fail(const EntryPlan& entry, EntryError error) {
        if (error.disk_full) {
            report_.aborted = "disk full";
            stop_ = true;
        }
        report_.failed.emplace_back(entry.dest, std::move(error.message));
    }
    void fail(const EntryPlan& entry, std::string message) { fail(entry, EntryError{std::move(message)}); }

    std::uint32_t folder_mode_of(const EntryPlan& entry) const {
        return secret_items_.contains(entry.item_id) ? secret_folder_mode : folder_mode;
    }

    void write_checked(const EntryPlan& entry) {
        // An existing folder that was kept stays as it was, so everything planned beneath it is
        // skipped as existing rather than mixed into it.
        for (const fs::path& kept : kept_folders_) {
            if (components_below(entry.dest, kept)) {
                report_.skipped_existing.push_back(entry.dest);
                return;
            }
        }
        const auto rel = components_below(entry.dest, entry.base);
        // rel must name at least one component below the base; a destination equal to the base,
        // outside it or with a dot component is refused.
        if (!rel || rel->empty() || has_dot_component(entry.dest)) {
            fail(entry, "destination is outside the target folder; not written");
            return;
        }
        // The plan's own target was checked and made by check_target; any other base, or a
        // redirected item's base, is checked and made here, one entry at a time.
        if (plan_.redirected.contains(entry.item_name) || entry.base != plan_.target) {
            if (auto safe = check_location_safe(entry.base); !safe) {
                fail(entry, safe.error());
                return;
            }
            auto info = files_.inspect(entry.base);
            if (!info) {
                fail(entry, entry_error(fmt::format("cannot inspect {}", lossy_path_text(entry.base)), info.error()));
                return;
            }
            if (info->kind == NodeKind::Missing) {
                if (auto made = files_.make_folders(entry.base, folder_mode_of(entry)); !made) {
                    fail(entry,
                         entry_error(fmt::format("cannot create {}", lossy_path_text(entry.base)), made.error()));
                    return;
                }
            }
        }
        if (!walk_to_parent(entry, *rel)) return;

        auto info = files_.inspect(entry.dest);
        if (!info) {
            fail(entry, fmt::format("cannot inspect the destination: {}", info.error().display()));
            return;
        }
        std::optional<fs::path> backup;
        // Only something already at the destination needs a decision; a missing destination is
        // written directly.
        if (info->kind != NodeKind::Missing) {
            if (entry.kind == EntryKind::Dir && info->kind == NodeKind::Folder) {
                ++report_.identical;
                return;
            }
            // A Create was planned for an empty destination, so anything there now was not in the
            // preview and is left alone.
            if (entry.action.kind == PlanAction::Kind::Create) {
                fail(entry, "something appeared at the destination since the preview; not touched");
                return;
            }
            // Any policy but Backup keeps what exists; a kept folder is remembered so its planned
            // contents are skipped too.
            if (policy_for_item(options_, entry) != ConflictPolicy::Backup) {
                report_.skipped_existing.push_back(entry.dest);
                if (entry.kind == EntryKind::Dir) kept_folders_.push_back(entry.dest);
                return;
            }
            // The existing item is moved aside under the run's stamp, and the pair is listed in
            // backed_up before the write is tried.
            auto moved = move_aside_to_backup(files_, entry.dest, stamp_);
            if (!moved) {
                EntryError error = entry_error("cannot back up the existing item", moved.error());
                fail(entry, std::move(error));
                return;
            }
            report_.backed_up.emplace_back(entry.dest, *moved);
            backup = std::move(*moved);
        }
        write(entry, backup);
    }

    // The base and every folder on the way to the destination's parent must be real folders; missing ones are
    // made, the whole chain at once.
    bool walk_to_parent(const EntryPlan& entry, const std::vector<fs::path>& rel) {
        auto base = files_.inspect(entry.base);
        if (!base) {
            fail(entry, entry_error("cannot inspect the target folder", base.error()));
            return false;
        }
        if (base->kind != NodeKind::Folder) {
            fail(entry, "the target folder is no longer a real folder");
            return false;
        }
        fs::path cursor = entry.base;
        // Stops at the first missing component and makes the whole parent path at once. With rel
        // {a, b, c.txt} and base/a missing, make_folders creates base/a/b and the deeper
        // components are not inspected.
        for (std::size_t i = 0; i + 1 < rel.size(); ++i) {
            cursor /= rel[i];
            auto info = files_.inspect(cursor);
            if (!info) {
                fail(entry, entry_error(fmt::format("cannot inspect {}", lossy_path_text(cursor)), info.error()));
                return false;
            }
            switch (info->kind) {
                case NodeKind::Folder: continue;
                case NodeKind::Missing: {
                    const fs::path parent = entry.dest.parent_path();
                    if (auto made = files_.make_folders(parent, folder_mode_of(entry)); !made) {
                        fail(entry,
                             entry_error(fmt::format("cannot create {}", lossy_path_text(parent)), made.error()));
                        return false;
                    }
                    return true;
                }
                case NodeKind::Link:
                    fail(entry, fmt::format("{} is a {}; refusing to write through it", lossy_path_text(cursor),
                                            platform::link_kind_text));
                    return false;
                default:
                    fail(entry,
                         fmt::format("{} is not a folder; refusing to write through it", lossy_path_text(cursor)));
                    return false;
            }
        }
        return true;
    }

    // An entry written over something moved aside is listed once, as replaced (its pair in backed_up).
    void add_written(const EntryPlan& entry, const std::optional<fs::path>& backup) {
        if (!backup) report_.created.push_back(entry.dest);
    }

    void write(const EntryPlan& entry, const std::optional<fs::path>& backup) {
        // The parent is recorded before the write, so finish syncs it even when the write fails
        // after changing something.
        touched_folders_.insert(entry.dest.parent_path());
        std::optional<EntryError> error;
        switch (entry.kind) {
            case EntryKind::File: {
                auto written = write_staged_file(files_, plan_, options_.cancel, entry);
                if (!written) {
                    error = std::move(written.error());
                    break;
                }
                // The writer's result on success is an optional warning, which goes into the
                // report's warnings.
                if (*written) report_.warnings.push_back(std::move(**written));
                add_written(entry, backup);
                return;
            }
            case EntryKind::Dir: {
                auto made = files_.make_folder(entry.dest, folder_mode_of(entry));
                if (!made) {
                    error = entry_error("cannot create the folder", made.error());
                    break;
                }
                add_written(entry, backup);
                return;
            }
            case EntryKind::Link: {
                auto made = create_link(files_, entry);
                if (made) {
                    add_written(entry, backup);
                    return;
                }
                // A failed link puts the original back and is listed in links_failed, not in
                // failed, and it never stops the run.
                if (backup) put_back_original(files_, report_, entry, *backup);
                report_.links_failed.emplace_back(entry.dest, std::move(made.error().message));
                return;
            }
        }
        // For a file or folder, the original is put back before the failure is classified, so a
        // cancelled copy also restores it.
        if (backup) put_back_original(files_, report_, entry, *backup);
        // A cancelled write marks the run interrupted and stops it without listing the entry as
        // failed.
        if (error->cancelled) {
            report_.interrupted = true;
            stop_ = true;
            return;
        }
        fail(entry, std::move(*error));
    }

    const RestorePlan& plan_;
    const ApplyOptions& options_;
    platform::NoClobberFiles& files_;
    const std::string stamp_;
    ApplyReport report_;
    std::set<std::string> secret_items_;
    std::vector<fs::path> kept_folders_;
    std::uint64_t entries_done_ = 0;
    std::uint64_t bytes_done_ = 0;
    std::uint64_t bytes_total_ = 0;
    std::set<fs::path> touched_folders_;
    bool stop_ = false;
};

// Finds the first differing entry, in plan order, whose item policy is Stop, and reports it as the
// example. The count is every differing entry of that same item, so three differing entries of one
// item give count 3.
std::expected<void, ApplyError> check_stop(const RestorePlan& plan, const ApplyOptions& options) {
    for (const EntryPlan& entry : plan.entries) {
        if (entry.action.kind != PlanAction::Kind::Different || policy_for_item(options, entry) != ConflictPolicy::Stop)
            continue;
        ApplyError error;
        error.kind = ApplyError::Kind::Stop;
        error.item = entry.item_name;
        error.example = entry.dest;
        error.count =
            static_cast<std::uint64_t>(std::count_if(plan.entries.begin(), plan.entries.end(), [&](const EntryPlan& e) {
                return e.item_name == entry.item_name && e.action.kind == PlanAction::Kind::Different;
            }));
        return std::unexpected(std::move(error));
    }
    return {};
}

std::expected<void, ApplyError> check_target(const RestorePlan& plan, platform::NoClobberFiles& files) {
    // An empty plan still needs the target, so applying it checks the target and creates it when
    // missing.
    const bool needed = plan.entries.empty() || std::any_of(plan.entries.begin(), plan.entries.end(),
                                                            [&](const EntryPlan& e) { return needs_target(plan, e); });
    if (!needed) return {};
    ApplyError error;
    error.target = plan.target;
    auto info = files.inspect(plan.target);
    if (!info) {
        error.kind = ApplyError::Kind::CreateTarget;
        error.io = std::move(info.error());
        return std::unexpected(std::move(error));
    }
    switch (info->kind) {
        case NodeKind::Folder: return {};
        case NodeKind::Link:
            error.kind = ApplyError::Kind::TargetUnusable;
            error.reason = fmt::format("it is a {}", platform::link_kind_text);
            return std::unexpected(std::move(error));
        case NodeKind::Missing:
            // The target is made with 0755 even when items are secret; secret modes apply only to
            // folders made per entry.
            if (auto made = files.make_folders(plan.target, folder_mode); !made) {
                error.kind = ApplyError::Kind::CreateTarget;
                error.io = std::move(made.error());
                return std::unexpected(std::move(error));
            }
            return {};
        default:
            error.kind = ApplyError::Kind::TargetUnusable;
            error.reason = "it is not a folder";
            return std::unexpected(std::move(error));
    }
}

}  // namespace

std::string ApplyError::display() const {
    switch (kind) {
        case Kind::Stop:
            return fmt::format(
                "stopped before writing anything: {} existing item(s) of '{}' differ (for example {}) and the policy "
                "for it is 'stop'",
                count, item, lossy_path_text(example));
        case Kind::TargetUnusable:
            return fmt::format("the target {} cannot be used: {}", lossy_path_text(target), reason);
        case Kind::CreateTarget:
            return fmt::format("cannot create the target {}: {}", lossy_path_text(target), io.display());
    }
    // Reached only for a kind value outside the three listed.
    return {};
}

ConflictPolicy policy_for_item(const ApplyOptions& options, const EntryPlan& entry) {
    auto it = options.item_policies.find(entry.item_name);
    // A per-item policy overrides the default; an item with none uses the default.
    return it == options.item_policies.end() ? options.default_policy : it->second;
}

std::string display_text(const EntryPlan& entry) {
    // Item "docs", path "a/b" and a folder entry give "docs/a/b/".
    return fmt::format("{}/{}{}", entry.item_name, entry.path, entry.kind == EntryKind::Dir ? "/" : "");
}

// Moves the backup back to the destination without overwriting anything there. On failure the
// report says where the original now lies. On success the pair is taken out of backed_up, so the
// report lists no backup that no longer exists.
void put_back_original(platform::NoClobberFiles& files, ApplyReport& report, const EntryPlan& entry,
                       const fs::path& backup) {
    if (auto moved = move_no_clobber(files, backup, entry.dest); !moved) {
        report.failed.emplace_back(
            entry.dest, fmt::format("restore failed AND the original could not be put back ({}); the original is at {}",
                                    moved.error().display(), lossy_path_text(backup)));
        return;
    }
    std::erase_if(report.backed_up,
                  [&](const auto& pair) { return pair.first == entry.dest && pair.second == backup; });
}

std::expected<ApplyReport, ApplyError> apply_restore(const RestorePlan& plan, const ApplyOptions& options) {
    // The Stop check runs first, so a stopped plan leaves even a missing target uncreated.
    if (auto stop = check_stop(plan, options); !stop) return std::unexpected(std::move(stop.error()));
    if (auto target = check_target(plan, *options.files); !target) return std::unexpected(std::move(target.error()));
    return Applier(plan, options).run();
}

}  // namespace zembra
