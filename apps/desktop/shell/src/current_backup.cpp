/*
 * Keeps the one record of the current backup in AppState so the page can pick up a backup's state
 * after it reloads. begin_current_backup replaces the record for a new job.
 * CurrentBackupEvents::emit stores each backup event's payload in the record's matching slot,
 * keeps any code the user must save, and forwards the event. current_backup_json writes the record
 * for the page, and note_code_copied, settle_current_backup and drop_current_backup change or
 * clear it. Every change runs inside current_backup.with, and a replaced record is moved out so it
 * is destroyed only after that lock is released.
 */
#include "zembra/shell/current_backup.hpp"

#include "zembra/json/json.hpp"
#include "zembra/shell/events.hpp"

namespace zembra::shell {

namespace {

// The record's slot for an event of the backup, or none for any other event.
SecretText* slot_of(CurrentBackup& record, std::string_view event) {
    if (event == event::backup_code) return &record.code;
    if (event == event::backup_progress) return &record.progress;
    if (event == event::backup_stalled) return &record.stalled;
    if (event == event::backup_done) return &record.done;
    if (event == event::backup_error) return &record.error;
    return nullptr;
}

// Null when the value is not an object or has no such key.
const JsonValue* member(const JsonValue& value, const std::string& key) {
    const auto* object = std::get_if<JsonValue::Object>(&value.value);
    if (!object) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &it->second;
}

// The code an event hands the user to keep: a new backup's code as it arrives, or the code in the summary of a
// backup that ended as a new one (an update that resumed a first backup); empty for any other event.
SecretText code_to_keep(std::string_view event, const std::string& payload, bool is_update) {
    // A backup_code event during an update is not kept; only a new backup's code is.
    const bool code_event = event == event::backup_code && !is_update;
    if (!code_event && event != event::backup_done) return {};
    auto parsed = json_read_text(payload, json_parse_value);
    if (!parsed) return {};
    // The parsed copy holds the code in plain text, so it is wiped on every return path.
    const WipeAtExit wipe(*parsed);
    const JsonValue* holder = &*parsed;
    if (!code_event) {
        holder = member(*parsed, "summary");
        const JsonValue* update = holder ? member(*holder, "is_update") : nullptr;
        // A missing or non-boolean is_update counts as an update, so only an explicit false keeps
        // the summary's code.
        if (!update || !std::holds_alternative<bool>(update->value) || std::get<bool>(update->value)) return {};
    }
    const JsonValue* code = member(*holder, "code");
    const auto* text = code ? std::get_if<std::string>(&code->value) : nullptr;
    // A code that is missing or not a string gives an empty SecretText, which emit treats as
    // nothing to keep.
    return text ? SecretText(*text) : SecretText();
}

void append_payload(std::string& json, std::string_view key, const SecretText& payload) {
    json.append(",\"").append(key).append("\":");
    // An empty slot is written as JSON null; anything else goes in verbatim, so a stored payload
    // must already be a complete JSON value.
    json.append(payload.text().empty() ? std::string_view("null") : std::string_view(payload.text()));
}

}  // namespace

void begin_current_backup(AppState& state, std::shared_ptr<RunningJob> job, bool is_update) {
    CurrentBackup record;
    record.job_id = job->id;
    record.is_update = is_update;
    record.job = std::move(job);
    // The earlier record is destroyed when this function returns, after the lock is released.
    std::optional<CurrentBackup> earlier;  // released (wiped) after the lock
    state.current_backup.with(
        [&](std::optional<CurrentBackup>& current) { earlier = std::exchange(current, std::move(record)); });
}

bool CurrentBackupEvents::emit(std::string_view event, std::string payload_json) {
    // is_update is read under one lock and the record is changed under a second, so the payload is
    // parsed without holding the lock.
    const bool is_update = state_.current_backup.with(
        [&](const std::optional<CurrentBackup>& record) { return record && record->is_update; });
    SecretText kept = code_to_keep(event, payload_json, is_update);
    state_.current_backup.with([&](std::optional<CurrentBackup>& record) {
        // Events from a job whose record has been replaced or dropped are forwarded but not
        // stored.
        if (!record || record->job_id != job_id_) return;
        if (SecretText* slot = slot_of(*record, event)) *slot = SecretText(payload_json);
        // A new non-empty code clears code_copied; a repeat of the same code leaves the flag as it
        // is.
        if (!kept.text().empty() && kept.text() != record->kept_code.text()) {
            record->kept_code = std::move(kept);
            record->code_copied = false;
        }
    });
    return app_.emit(event, std::move(payload_json));
}

void settle_current_backup(AppState& state, const RunningJob& job, bool done) {
    // The record is dropped only for a job that ended without finishing and before its upload
    // began; the page keeps every other record until drop_current_backup.
    if (done || job.upload_started.load()) return;
    std::optional<CurrentBackup> dropped;  // released (wiped) after the lock
    state.current_backup.with([&](std::optional<CurrentBackup>& record) {
        if (record && record->job_id == job.id) dropped = std::exchange(record, std::nullopt);
    });
}

std::string current_backup_json(AppState& state) {
    return state.current_backup.with([](const std::optional<CurrentBackup>& record) -> std::string {
        if (!record) return "null";
        JsonWriter id(JsonWriter::Style::Compact);
        id.string(record->job_id);
        auto id_json = id.finish();
        // If the id cannot be written, the whole reply is null rather than partial JSON.
        if (!id_json) return "null";
        std::string json = "{\"job_id\":" + *id_json;
        json.append(",\"is_update\":").append(record->is_update ? "true" : "false");
        json.append(",\"upload_started\":").append(record->job->upload_started.load() ? "true" : "false");
        json.append(",\"code_copied\":").append(record->code_copied ? "true" : "false");
        append_payload(json, "code", record->code);
        append_payload(json, "progress", record->progress);
        append_payload(json, "stalled", record->stalled);
        append_payload(json, "done", record->done);
        append_payload(json, "error", record->error);
        json.push_back('}');
        return json;
    });
}

void note_code_copied(AppState& state, std::string_view job_id) {
    state.current_backup.with([&](std::optional<CurrentBackup>& record) {
        // Nothing is marked unless the record holds a code to keep.
        if (record && record->job_id == job_id && !record->kept_code.text().empty()) record->code_copied = true;
    });
}

std::expected<void, std::string> drop_current_backup(AppState& state, const std::string& job_id) {
    std::optional<CurrentBackup> dropped;  // released (wiped) after the lock
    const bool running = state.current_backup.with([&](std::optional<CurrentBackup>& record) {
        if (!record || record->job_id != job_id) return false;
        // A still-running job keeps its record and yields the error. An unknown id, or no record
        // at all, succeeds and drops nothing.
        if (!record->job->finished.load()) return true;
        dropped = std::exchange(record, std::nullopt);
        return false;
    });
    if (running) return std::unexpected(std::string("that backup is still running"));
    return {};
}

}  // namespace zembra::shell
