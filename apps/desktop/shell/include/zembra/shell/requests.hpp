#pragma once

// The three structured arguments of the page's commands, and their readers. The readers only read: checking the
// values (paths, selection ids, codes, policy names) is the command bodies' work.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zembra/shell/command_call.hpp"

namespace zembra::shell {

// The argument req of scan_selection.
struct ScanRequest {
    std::vector<std::string> folders;
    bool include_configs = false;
    bool include_history = false;
    std::vector<std::string> excludes;
    std::vector<std::string> includes;
    std::vector<std::string> forgets;
    bool reset_excluded = false;
};

enum class BackupMode { New, UpdateWithCode };

// The argument req of start_backup.
struct StartBackupRequest {
    std::string selection_id;
    BackupMode mode = BackupMode::New;
    std::optional<std::string> code;  // null and absent are both none; "" is a present, empty code
    bool force = false;
};

// The argument options of restore_preview and restore_apply.
struct RestoreOptionsIn {
    std::string target_root;
    std::optional<std::string> on_conflict;
    std::map<std::string, std::string> item_policies;
    bool no_configs = false;
    bool no_history = false;
    bool no_extensions = false;
    bool no_repos = false;
    bool allow_redirect = false;
    std::optional<bool> install_extensions;
};

// Each reads its argument (req, req, options) from the call; on failure the whole rejection text.
ArgResult<ScanRequest> scan_request_arg(const CommandCall& call);
ArgResult<StartBackupRequest> start_backup_request_arg(const CommandCall& call);
ArgResult<RestoreOptionsIn> restore_options_arg(const CommandCall& call);

}  // namespace zembra::shell
