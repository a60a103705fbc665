/*
 * Serializes the shell's result, report and event payload records to JSON through a JsonWriter.
 * Each write_json overload writes one record as an object whose keys are fixed strings, in the
 * order they are listed. Nested records and lists are written by whichever write_json overload
 * matches the member's type, so one call writes the whole tree. The anonymous Object helper pairs
 * begin_object with end_object and chains key/value writes.
 */
#include "zembra/shell/records.hpp"

#include <string_view>

namespace zembra::shell {

namespace {

// Writes one object member by member, in the order the calls are made.
class Object {
public:
    // Opens the object as soon as it is built, so every field call lands inside it.
    explicit Object(JsonWriter& w) : w_(w) { w_.begin_object(); }
    // Closes the object on destruction. When used as a temporary, as in
    // Object(w).field(...).field(...), this runs at the end of the full expression, after the last
    // chained field has been written.
    ~Object() { w_.end_object(); }
    // Copying is barred because a copy would emit a second end_object for a single begin_object.
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Returns *this so that calls chain. Each call appends one member, so the JSON member order is
    // the call order.
    template <class T>
    Object& field(std::string_view key, const T& value) {
        // The key must be written before the value, or the writer would have no member name for
        // it.
        w_.key(key);
        // Overload resolution on T picks the matching write_json, either the scalars below or
        // another record's overload. A type with no overload fails to compile here.
        write_json(w_, value);
        return *this;
    }

private:
    // Held by reference, so the writer must outlive the Object. The temporaries below satisfy this
    // within one statement.
    JsonWriter& w_;
};

}  // namespace

// These four scalar overloads are the leaves where every record's recursion ends.
void write_json(JsonWriter& w, const std::string& v) { w.string(v); }
void write_json(JsonWriter& w, bool v) { w.boolean(v); }
// Unsigned and signed 64-bit values go to distinct writer calls, so a count stays unsigned in the
// output.
void write_json(JsonWriter& w, std::uint64_t v) { w.u64(v); }
void write_json(JsonWriter& w, std::int64_t v) { w.i64(v); }

void write_json(JsonWriter& w, const RememberedFolder& v) {
    // The key strings are what the JSON reader sees. Renaming a C++ member leaves them unchanged,
    // while editing a string changes the output.
    Object(w).field("path", v.path).field("last_backup", v.last_backup).field("exists", v.exists);
}

void write_json(JsonWriter& w, const ScanItem& v) {
    // Nine members per scan item. "info" is written last, whatever its type's overload produces.
    Object(w)
        .field("key", v.key)
        .field("name", v.name)
        .field("kind", v.kind)
        .field("bytes", v.bytes)
        .field("files", v.files)
        .field("secret", v.secret)
        .field("warnings", v.warnings)
        .field("included", v.included)
        .field("info", v.info);
}

void write_json(JsonWriter& w, const ScanTotals& v) {
    Object(w).field("items", v.items).field("files", v.files).field("bytes", v.bytes);
}

void write_json(JsonWriter& w, const HistoryInfo& v) {
    Object(w).field("found", v.found).field("bytes", v.bytes).field("included", v.included);
}

// The items, totals and history members recurse into the ScanItem, ScanTotals and HistoryInfo
// overloads or their container forms.
void write_json(JsonWriter& w, const ScanResult& v) {
    Object(w)
        .field("selection_id", v.selection_id)
        .field("items", v.items)
        .field("totals", v.totals)
        .field("warnings", v.warnings)
        .field("history", v.history);
}

// A single-member object, for example {"job_id": "..."}, rather than a bare string.
void write_json(JsonWriter& w, const JobStarted& v) { Object(w).field("job_id", v.job_id); }

void write_json(JsonWriter& w, const PendingUpload& v) {
    Object(w)
        .field("kind", v.kind)
        .field("parts_done", v.parts_done)
        .field("total_parts", v.total_parts)
        .field("size_bytes", v.size_bytes)
        .field("started", v.started)
        .field("blob_present", v.blob_present);
}

void write_json(JsonWriter& w, const ResumeStatus& v) {
    Object(w).field("interrupted", v.interrupted).field("uploads", v.uploads);
}

void write_json(JsonWriter& w, const DeleteResult& v) {
    Object(w).field("deleted", v.deleted).field("message", v.message).field("local_upload_kept", v.local_upload_kept);
}

void write_json(JsonWriter& w, const ExpiryInfo& v) {
    Object(w).field("warning", v.warning).field("days_left", v.days_left).field("last_backup", v.last_backup);
}

void write_json(JsonWriter& w, const AppInfo& v) {
    Object(w)
        .field("version", v.version)
        .field("state_dir_display", v.state_dir_display)
        .field("os", v.os)
        .field("server_url", v.server_url);
}

void write_json(JsonWriter& w, const RestoreSummaryItem& v) {
    Object(w)
        .field("name", v.name)
        .field("kind", v.kind)
        .field("secret", v.secret)
        .field("files", v.files)
        .field("bytes", v.bytes)
        .field("key", v.key);
}

// The items member nests the RestoreSummaryItem overload, so a summary is written in one pass.
void write_json(JsonWriter& w, const RestoreSummary& v) {
    Object(w)
        .field("items", v.items)
        .field("total_files", v.total_files)
        .field("total_bytes", v.total_bytes)
        .field("created", v.created)
        .field("source_os", v.source_os)
        .field("tool", v.tool)
        .field("warnings", v.warnings);
}

void write_json(JsonWriter& w, const RestoreOpened& v) {
    Object(w).field("session_id", v.session_id).field("job_id", v.job_id).field("summary", v.summary);
}

void write_json(JsonWriter& w, const PlanCounts& v) {
    Object(w)
        .field("create", v.create)
        .field("identical", v.identical)
        .field("different", v.different)
        .field("skipped", v.skipped)
        .field("bytes_to_write", v.bytes_to_write);
}

void write_json(JsonWriter& w, const PreviewItem& v) {
    Object(w)
        .field("name", v.name)
        .field("secret", v.secret)
        .field("redirected_to", v.redirected_to)
        .field("counts", v.counts);
}

void write_json(JsonWriter& w, const ConflictInfo& v) {
    Object(w)
        .field("item", v.item)
        .field("count", v.count)
        .field("example", v.example)
        .field("policy", v.policy)
        .field("key", v.key);
}

void write_json(JsonWriter& w, const ReposPreview& v) {
    Object(w)
        .field("count", v.count)
        .field("lines", v.lines)
        .field("has_conflicts", v.has_conflicts)
        .field("will_rebuild", v.will_rebuild)
        .field("will_move_aside", v.will_move_aside);
}

void write_json(JsonWriter& w, const ExtensionsPreview& v) {
    Object(w)
        .field("vscode", v.vscode)
        .field("zed", v.zed)
        .field("notes", v.notes)
        .field("will_install", v.will_install);
}

// The largest preview record. It nests PreviewItem, PlanCounts, ConflictInfo, ReposPreview and
// ExtensionsPreview through their overloads, in the listed key order.
void write_json(JsonWriter& w, const RestorePreview& v) {
    Object(w)
        .field("target_root", v.target_root)
        .field("target_exists", v.target_exists)
        .field("items", v.items)
        .field("totals", v.totals)
        .field("overwritten", v.overwritten)
        .field("skipped", v.skipped)
        .field("list_cap", v.list_cap)
        .field("redirected_items", v.redirected_items)
        .field("needs_redirect_ack", v.needs_redirect_ack)
        .field("conflicts", v.conflicts)
        .field("repos", v.repos)
        .field("extensions", v.extensions)
        .field("warnings", v.warnings);
}

// "code" comes first and "is_update" last. Consumers that read by key are unaffected by this
// order.
void write_json(JsonWriter& w, const BackupSummary& v) {
    Object(w)
        .field("code", v.code)
        .field("bytes", v.bytes)
        .field("items", v.items)
        .field("item_names", v.item_names)
        .field("warnings", v.warnings)
        .field("expires_note", v.expires_note)
        .field("resumed", v.resumed)
        .field("changes", v.changes)
        .field("is_update", v.is_update);
}

void write_json(JsonWriter& w, const OutcomeCounts& v) {
    Object(w)
        .field("created", v.created)
        .field("identical", v.identical)
        .field("backed_up", v.backed_up)
        .field("skipped_existing", v.skipped_existing)
        .field("skipped_by_plan", v.skipped_by_plan)
        .field("failed", v.failed)
        .field("links_failed", v.links_failed);
}

void write_json(JsonWriter& w, const PathNote& v) { Object(w).field("path", v.path).field("other", v.other); }

void write_json(JsonWriter& w, const RepoStep& v) {
    Object(w).field("name", v.name).field("ok", v.ok).field("detail", v.detail);
}

void write_json(JsonWriter& w, const RepoReport& v) {
    Object(w)
        .field("dir_name", v.dir_name)
        .field("status", v.status)
        .field("summary", v.summary)
        .field("backed_up", v.backed_up)
        .field("hint", v.hint)
        .field("steps", v.steps)
        .field("warnings", v.warnings);
}

void write_json(JsonWriter& w, const ExtensionsReport& v) {
    Object(w)
        .field("ran", v.ran)
        .field("skipped_reason", v.skipped_reason)
        .field("installed", v.installed)
        .field("failed", v.failed)
        .field("cli_missing", v.cli_missing)
        .field("interrupted", v.interrupted)
        .field("limit_reached", v.limit_reached)
        .field("zed", v.zed)
        .field("notes", v.notes);
}

// Both "counts" (an OutcomeCounts object) and the separate list members are written. The lists go
// through PathNote and RepoReport where their types call for it.
void write_json(JsonWriter& w, const RestoreReport& v) {
    Object(w)
        .field("outcome", v.outcome)
        .field("counts", v.counts)
        .field("aborted", v.aborted)
        .field("interrupted", v.interrupted)
        .field("created", v.created)
        .field("created_more", v.created_more)
        .field("backed_up", v.backed_up)
        .field("skipped_existing", v.skipped_existing)
        .field("skipped_by_plan", v.skipped_by_plan)
        .field("failed", v.failed)
        .field("links_failed", v.links_failed)
        .field("warnings", v.warnings)
        .field("repos", v.repos)
        .field("repos_not_processed", v.repos_not_processed)
        .field("extensions", v.extensions)
        .field("not_installed_note", v.not_installed_note)
        .field("list_cap", v.list_cap);
}

// Event payloads below carry job_id first so the receiver can match an event to its job.
void write_json(JsonWriter& w, const ProgressPayload& v) {
    Object(w)
        .field("job_id", v.job_id)
        .field("phase", v.phase)
        .field("done_bytes", v.done_bytes)
        .field("total_bytes", v.total_bytes)
        .field("message", v.message);
}

void write_json(JsonWriter& w, const StalledPayload& v) {
    Object(w).field("job_id", v.job_id).field("stalled", v.stalled);
}

void write_json(JsonWriter& w, const ErrorPayload& v) {
    Object(w).field("job_id", v.job_id).field("message", v.message).field("cancelled", v.cancelled);
}

void write_json(JsonWriter& w, const CodePayload& v) { Object(w).field("job_id", v.job_id).field("code", v.code); }

// Wraps a whole BackupSummary under "summary" beside the job id.
void write_json(JsonWriter& w, const BackupDonePayload& v) {
    Object(w).field("job_id", v.job_id).field("summary", v.summary);
}

// Nests a full RestoreReport, so a single event carries the entire report tree.
void write_json(JsonWriter& w, const RestoreDonePayload& v) {
    Object(w).field("job_id", v.job_id).field("session_id", v.session_id).field("report", v.report);
}

void write_json(JsonWriter& w, const CloseRequestedPayload& v) {
    Object(w).field("close", v.close).field("job_running", v.job_running);
}

// Just the close flag; unlike CloseRequestedPayload it carries no job_running.
void write_json(JsonWriter& w, const CloseAnsweredPayload& v) { Object(w).field("close", v.close); }

}  // namespace zembra::shell
