// The commands whose bodies are not in this version yet. Each answers with a clear error (never a made-up
// success); its real body replaces the function here.

#include <fmt/format.h>

#include "zembra/shell/commands.hpp"

namespace zembra::shell {

namespace {

std::unexpected<std::string> not_available(std::string_view what) {
    return std::unexpected(fmt::format("{} is not available yet in this version of zembra", what));
}

}  // namespace

BodyResult<std::vector<RememberedFolder>> list_remembered_folders() { return not_available("Listing folders"); }

BodyResult<std::vector<RememberedFolder>> add_folder(const std::string&) { return not_available("Adding folders"); }

BodyResult<std::vector<RememberedFolder>> remove_folder(const std::string&) {
    return not_available("Removing folders");
}

BodyResult<ScanResult> scan_selection(const std::shared_ptr<AppState>&, const ScanRequest&) {
    return not_available("Scanning folders");
}

BodyResult<ScanResult> toggle_item(const std::shared_ptr<AppState>&, const std::string&, const std::string&, bool) {
    return not_available("Choosing items");
}

BodyResult<ScanResult> set_history(const std::shared_ptr<AppState>&, const std::string&, bool) {
    return not_available("Choosing conversation history");
}

BodyResult<JobStarted> start_backup(ShellHandle&, const std::shared_ptr<AppState>&, const StartBackupRequest&) {
    return not_available("Backing up");
}

BodyResult<ResumeStatus> get_resume_status() { return not_available("Resuming uploads"); }

BodyResult<DeleteResult> delete_backup(const std::shared_ptr<AppState>&, const std::string&, std::optional<bool>) {
    return not_available("Deleting backups");
}

BodyResult<RestoreOpened> restore_open(ShellHandle&, const std::shared_ptr<AppState>&, const std::string&,
                                       const std::optional<std::string>&) {
    return not_available("Restoring");
}

BodyResult<RestorePreview> restore_preview(const std::shared_ptr<AppState>&, const std::string&,
                                           const RestoreOptionsIn&) {
    return not_available("Restore preview");
}

BodyResult<JobStarted> restore_apply(ShellHandle&, const std::shared_ptr<AppState>&, const std::string&,
                                     const RestoreOptionsIn&) {
    return not_available("Restoring");
}

}  // namespace zembra::shell
