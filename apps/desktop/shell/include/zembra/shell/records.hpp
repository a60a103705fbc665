#pragma once

// The records the shell answers the page with, and the two larger ones inside the done events. Each is written as
// compact JSON with its keys in declared order; an absent optional value is written as null, a list always as an
// array. The front end's copy of these shapes is apps/desktop/web/src/types.ts; the golden texts in
// apps/desktop/tests/golden/ hold both sides to the same keys.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zembra/json/json.hpp"

namespace zembra::shell {

struct RememberedFolder {
    std::string path;
    std::optional<std::string> last_backup;
    bool exists = false;
};

struct ScanItem {
    std::string key;
    std::string name;
    std::string kind;
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    bool secret = false;
    std::vector<std::string> warnings;
    bool included = false;
    std::vector<std::string> info;
};

struct ScanTotals {
    std::uint64_t items = 0;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

struct HistoryInfo {
    bool found = false;
    std::uint64_t bytes = 0;
    bool included = false;
};

struct ScanResult {
    std::string selection_id;
    std::vector<ScanItem> items;
    ScanTotals totals;
    std::vector<std::string> warnings;
    HistoryInfo history;
};

struct JobStarted {
    std::string job_id;
};

struct PendingUpload {
    std::string kind;
    std::uint64_t parts_done = 0;
    std::uint64_t total_parts = 0;
    std::uint64_t size_bytes = 0;
    std::string started;
    bool blob_present = false;
};

struct ResumeStatus {
    bool interrupted = false;
    std::vector<PendingUpload> uploads;
};

struct DeleteResult {
    bool deleted = false;
    std::string message;
    bool local_upload_kept = false;
};

struct ExpiryInfo {
    std::optional<std::string> warning;
    std::optional<std::int64_t> days_left;
    std::optional<std::string> last_backup;
};

struct AppInfo {
    std::string version;
    std::string state_dir_display;
    std::string os;
    std::string server_url;  // the backup server's base URL, as set
};

struct RestoreSummaryItem {
    std::string name;  // as shown
    std::string kind;
    bool secret = false;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::string key;  // the item's name in the backup, as it is: what item_policies and conflicts name it by
};

struct RestoreSummary {
    std::vector<RestoreSummaryItem> items;
    std::uint64_t total_files = 0;
    std::uint64_t total_bytes = 0;
    std::string created;
    std::string source_os;
    std::string tool;
    std::vector<std::string> warnings;
};

struct RestoreOpened {
    std::string session_id;
    std::string job_id;
    RestoreSummary summary;
};

struct PlanCounts {
    std::uint64_t create = 0;
    std::uint64_t identical = 0;
    std::uint64_t different = 0;
    std::uint64_t skipped = 0;
    std::uint64_t bytes_to_write = 0;
};

struct PreviewItem {
    std::string name;
    bool secret = false;
    std::optional<std::string> redirected_to;
    PlanCounts counts;
};

struct ConflictInfo {
    std::string item;  // as shown
    std::uint64_t count = 0;
    std::optional<std::string> example;
    std::string policy;
    std::string key;  // the item's name in the backup, as it is
};

struct ReposPreview {
    std::uint64_t count = 0;
    std::vector<std::string> lines;
    bool has_conflicts = false;
    std::uint64_t will_rebuild = 0;     // repositories the restore rebuilds
    std::uint64_t will_move_aside = 0;  // of those, existing folders moved aside to a backup name first
};

struct ExtensionsPreview {
    std::vector<std::string> vscode;
    std::vector<std::string> zed;
    std::vector<std::string> notes;
    bool will_install = false;
};

struct RestorePreview {
    std::string target_root;
    bool target_exists = false;
    std::vector<PreviewItem> items;
    PlanCounts totals;
    std::vector<std::string> overwritten;
    std::vector<std::string> skipped;
    std::uint64_t list_cap = 0;
    std::vector<std::string> redirected_items;
    bool needs_redirect_ack = false;
    std::vector<ConflictInfo> conflicts;
    ReposPreview repos;
    ExtensionsPreview extensions;
    std::vector<std::string> warnings;
};

struct BackupSummary {
    std::string code;
    std::uint64_t bytes = 0;
    std::uint64_t items = 0;
    std::vector<std::string> item_names;
    std::vector<std::string> warnings;
    std::string expires_note;
    bool resumed = false;
    std::optional<std::string> changes;
    bool is_update = false;  // a new version of a stored backup; false for a new backup, resumed or not
};

struct OutcomeCounts {
    std::uint64_t created = 0;
    std::uint64_t identical = 0;
    std::uint64_t backed_up = 0;
    std::uint64_t skipped_existing = 0;
    std::uint64_t skipped_by_plan = 0;
    std::uint64_t failed = 0;
    std::uint64_t links_failed = 0;
};

struct PathNote {
    std::string path;
    std::string other;
};

struct RepoStep {
    std::string name;
    bool ok = false;
    std::string detail;
};

struct RepoReport {
    std::string dir_name;
    std::string status;
    std::string summary;
    std::optional<std::string> backed_up;
    std::optional<std::string> hint;
    std::vector<RepoStep> steps;
    std::vector<std::string> warnings;
};

struct ExtensionsReport {
    bool ran = false;
    std::optional<std::string> skipped_reason;
    std::vector<std::string> installed;
    std::vector<PathNote> failed;
    bool cli_missing = false;
    bool interrupted = false;
    bool limit_reached = false;
    std::vector<std::string> zed;
    std::vector<std::string> notes;
};

struct RestoreReport {
    std::string outcome;
    OutcomeCounts counts;
    std::optional<std::string> aborted;
    bool interrupted = false;
    std::vector<std::string> created;
    std::uint64_t created_more = 0;
    std::vector<PathNote> backed_up;
    std::vector<std::string> skipped_existing;
    std::vector<PathNote> skipped_by_plan;
    std::vector<PathNote> failed;
    std::vector<PathNote> links_failed;
    std::vector<std::string> warnings;
    std::vector<RepoReport> repos;
    std::uint64_t repos_not_processed = 0;
    ExtensionsReport extensions;
    std::string not_installed_note;
    std::uint64_t list_cap = 0;
};

// Event payloads.

struct ProgressPayload {
    std::string job_id;
    std::string phase;
    std::uint64_t done_bytes = 0;
    std::uint64_t total_bytes = 0;
    std::string message;
};

// Whether a job's transfer stands still: told when no byte has moved for a while, and again once bytes move.
struct StalledPayload {
    std::string job_id;
    bool stalled = false;
};

struct ErrorPayload {
    std::string job_id;
    std::string message;
    bool cancelled = false;
};

struct CodePayload {
    std::string job_id;
    std::string code;
};

struct BackupDonePayload {
    std::string job_id;
    BackupSummary summary;
};

struct RestoreDonePayload {
    std::string job_id;
    std::string session_id;
    RestoreReport report;
};

// A close of the window the page is asked about: its number, and whether a job runs.
struct CloseRequestedPayload {
    std::uint64_t close = 0;
    bool job_running = false;
};

// The window's own question answered the closes up to this number.
struct CloseAnsweredPayload {
    std::uint64_t close = 0;
};

// The values records are made of.
void write_json(JsonWriter& w, const std::string& v);
void write_json(JsonWriter& w, bool v);
void write_json(JsonWriter& w, std::uint64_t v);
void write_json(JsonWriter& w, std::int64_t v);

template <class T>
void write_json(JsonWriter& w, const std::vector<T>& list);

template <class T>
void write_json(JsonWriter& w, const std::optional<T>& v) {
    if (v) {
        write_json(w, *v);
    } else {
        w.null();
    }
}

// One writer per record; nested records are written in place by theirs.
void write_json(JsonWriter& w, const RememberedFolder& v);
void write_json(JsonWriter& w, const ScanItem& v);
void write_json(JsonWriter& w, const ScanTotals& v);
void write_json(JsonWriter& w, const HistoryInfo& v);
void write_json(JsonWriter& w, const ScanResult& v);
void write_json(JsonWriter& w, const JobStarted& v);
void write_json(JsonWriter& w, const PendingUpload& v);
void write_json(JsonWriter& w, const ResumeStatus& v);
void write_json(JsonWriter& w, const DeleteResult& v);
void write_json(JsonWriter& w, const ExpiryInfo& v);
void write_json(JsonWriter& w, const AppInfo& v);
void write_json(JsonWriter& w, const RestoreSummaryItem& v);
void write_json(JsonWriter& w, const RestoreSummary& v);
void write_json(JsonWriter& w, const RestoreOpened& v);
void write_json(JsonWriter& w, const PlanCounts& v);
void write_json(JsonWriter& w, const PreviewItem& v);
void write_json(JsonWriter& w, const ConflictInfo& v);
void write_json(JsonWriter& w, const ReposPreview& v);
void write_json(JsonWriter& w, const ExtensionsPreview& v);
void write_json(JsonWriter& w, const RestorePreview& v);
void write_json(JsonWriter& w, const BackupSummary& v);
void write_json(JsonWriter& w, const OutcomeCounts& v);
void write_json(JsonWriter& w, const PathNote& v);
void write_json(JsonWriter& w, const RepoStep& v);
void write_json(JsonWriter& w, const RepoReport& v);
void write_json(JsonWriter& w, const ExtensionsReport& v);
void write_json(JsonWriter& w, const RestoreReport& v);
void write_json(JsonWriter& w, const ProgressPayload& v);
void write_json(JsonWriter& w, const StalledPayload& v);
void write_json(JsonWriter& w, const ErrorPayload& v);
void write_json(JsonWriter& w, const CodePayload& v);
void write_json(JsonWriter& w, const BackupDonePayload& v);
void write_json(JsonWriter& w, const RestoreDonePayload& v);
void write_json(JsonWriter& w, const CloseRequestedPayload& v);
void write_json(JsonWriter& w, const CloseAnsweredPayload& v);

// A list of records as a JSON array.
template <class T>
void write_json(JsonWriter& w, const std::vector<T>& list) {
    w.begin_array();
    for (const auto& v : list) write_json(w, v);
    w.end_array();
}

// The compact JSON text of a record (or list of records), or the writer's error (text that is not UTF-8).
template <class T>
JsonResult<std::string> record_json(const T& value) {
    JsonWriter w(JsonWriter::Style::Compact);
    write_json(w, value);
    return w.finish();
}

}  // namespace zembra::shell
