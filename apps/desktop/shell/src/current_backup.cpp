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

void append_payload(std::string& json, std::string_view key, const SecretText& payload) {
    json.append(",\"").append(key).append("\":");
    json.append(payload.text().empty() ? std::string_view("null") : std::string_view(payload.text()));
}

}  // namespace

void begin_current_backup(AppState& state, std::shared_ptr<RunningJob> job, bool is_update) {
    CurrentBackup record;
    record.job_id = job->id;
    record.is_update = is_update;
    record.job = std::move(job);
    std::optional<CurrentBackup> earlier;  // released (wiped) after the lock
    state.current_backup.with(
        [&](std::optional<CurrentBackup>& current) { earlier = std::exchange(current, std::move(record)); });
}

bool CurrentBackupEvents::emit(std::string_view event, std::string payload_json) {
    state_.current_backup.with([&](std::optional<CurrentBackup>& record) {
        if (!record || record->job_id != job_id_) return;
        if (SecretText* slot = slot_of(*record, event)) *slot = SecretText(payload_json);
    });
    return app_.emit(event, std::move(payload_json));
}

void settle_current_backup(AppState& state, const RunningJob& job, bool done) {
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
        if (!id_json) return "null";
        std::string json = "{\"job_id\":" + *id_json;
        json.append(",\"is_update\":").append(record->is_update ? "true" : "false");
        json.append(",\"upload_started\":").append(record->job->upload_started.load() ? "true" : "false");
        append_payload(json, "code", record->code);
        append_payload(json, "progress", record->progress);
        append_payload(json, "stalled", record->stalled);
        append_payload(json, "done", record->done);
        append_payload(json, "error", record->error);
        json.push_back('}');
        return json;
    });
}

std::expected<void, std::string> drop_current_backup(AppState& state, const std::string& job_id) {
    std::optional<CurrentBackup> dropped;  // released (wiped) after the lock
    const bool running = state.current_backup.with([&](std::optional<CurrentBackup>& record) {
        if (!record || record->job_id != job_id) return false;
        if (!record->job->finished.load()) return true;
        dropped = std::exchange(record, std::nullopt);
        return false;
    });
    if (running) return std::unexpected(std::string("that backup is still running"));
    return {};
}

}  // namespace zembra::shell
