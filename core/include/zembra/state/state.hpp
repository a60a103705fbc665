#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zembra/client/server_records.hpp"
#include "zembra/state/core_error.hpp"

namespace zembra {

// What an unfinished upload is for: a new backup (create call) or a new version of one (update call).
enum class ResumeKind { Create, Update };

// "Create" or "Update", as written in state.json.
std::string_view resume_kind_text(ResumeKind kind);

// One unfinished upload of a pending blob.
struct ResumeRecord {
    std::string backup_id;
    ResumeKind kind = ResumeKind::Create;
    UploadSession session;
    std::uint64_t size = 0;
    std::filesystem::path blob_path;
    std::int64_t blob_mtime = 0;           // whole Unix seconds when the session was opened; 0 before 1970
    std::vector<PartRef> parts;            // accepted parts in upload order, numbered 1, 2, 3 ...
    std::vector<std::string> part_sha256;  // per part, 64 lowercase hex characters
    std::string started;                   // time text of the session's opening
};

// The whole of state.json.
struct State {
    std::vector<std::string> folders;
    std::optional<std::string> last_backup;
    std::optional<std::string> last_restore;
    std::vector<ResumeRecord> resume;
    std::vector<std::string> excluded;
};

// The home folder joined with "state.json".
std::filesystem::path state_file_path();

// Whether a file name is that of a temporary file a save writes beside state.json ("state.json.{pid}.{n}.tmp");
// one left behind by a crash between the write and the rename is removed by the housekeeping.
bool is_state_temp_file_name(std::string_view name);

// Reads state.json; a missing file is the default state. Unreadable "resume" entries are dropped silently. A link
// there is followed to a regular file of this user, which the saves then replace; a link to anything else is an
// error that names it.
std::expected<State, CoreError> load_state();

// Replaces state.json (or the file a link there leads to, as load_state takes it) in one step (a unique temporary
// file beside it, flushed to disk, renamed over it), creating the home folder when needed. On failure the previous
// file is untouched. A lock that cannot be taken is the error of kind Lock.
std::expected<void, CoreError> save_state(const State& state);

// Loads the state, lets change edit it and saves it when change returns true, all under one process-wide lock and
// an advisory lock on "state.json.lock" shared with other running instances, so that no other writer can save in
// between and lose this change or have its own lost (that lock not taken: the error of kind Lock). Every writer of
// the file goes through here or save_state. change must not call back into this module's writers.
std::expected<void, CoreError> modify_state(const std::function<bool(State&)>& change);

// The first record whose backup_id equals id byte for byte, or null. Valid while state is unchanged.
const ResumeRecord* find_resume_record(const State& state, std::string_view id);

// Removes every record of id, keeping the order of the others.
void remove_resume_records(State& state, std::string_view id);
void remove_resume_record(std::vector<ResumeRecord>& records, std::string_view id);

}  // namespace zembra
