#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "zembra/home/home.hpp"
#include "zembra/json/json.hpp"
#include "zembra/platform/file_lock.hpp"
#include "zembra/platform/files.hpp"
#include "zembra/state/state.hpp"

namespace zembra {
namespace {

constexpr std::array<std::string_view, 2> resume_kind_values = {"Create", "Update"};
constexpr std::string_view state_temp_prefix = "state.json.";
constexpr std::string_view state_temp_suffix = ".tmp";

bool is_decimal(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Far above any real state file; what is larger was not written by this program.
constexpr std::uint64_t state_file_max_bytes = 16 << 20;

// Serialises every save of this process, and every load -> change -> save of modify_state.
std::mutex& state_write_mutex() {
    static std::mutex mutex;
    return mutex;
}

// How long a save waits for another program instance to finish its own; a state write takes milliseconds.
constexpr std::chrono::seconds state_lock_wait{10};

// Why the lock file could not be locked, naming it.
std::string lock_problem(const std::filesystem::path& path, const IoError& error) {
    if (error.kind == IoError::Kind::WouldBlock) return error.display();  // names the file and its holder
    if (auto status = platform::link_status(path)) {
        if (status->kind == platform::FileKind::Link) return fmt::format("{} is a link", path.string());
        if (status->kind == platform::FileKind::Directory) return fmt::format("{} is a folder", path.string());
    }
    return fmt::format("{}: {}", path.string(), error.display());
}

// The same serialisation between processes (two instances, or one restarted after a crash while the other
// still runs): an advisory lock on a file beside state.json, which itself is replaced on every save.
std::expected<platform::FileLock, CoreError> lock_state_file() {
    const std::filesystem::path home = app_home_dir();
    std::error_code ec;
    std::filesystem::create_directories(home, ec);
    if (ec) return std::unexpected(CoreError::from_io(IoError::from_errno(ec.value())));
    const auto path = home / "state.json.lock";
    auto lock = platform::FileLock::acquire(path, state_lock_wait);
    if (!lock) return std::unexpected(CoreError::lock(lock_problem(path, lock.error())));
    return std::move(*lock);
}

// Where the state's bytes are: state.json itself, or the regular file of this user that a link there leads to (a
// home folder kept in a dotfiles folder links its files). A link to anything else is refused, naming it.
std::expected<std::filesystem::path, CoreError> state_file_location() {
    const auto path = state_file_path();
    auto status = platform::link_status(path);
    if (!status || status->kind != platform::FileKind::Link) return path;
    std::error_code ec;
    auto target = std::filesystem::canonical(path, ec);
    if (!ec) {
        auto info = platform::link_status(target);
        if (info && info->kind == platform::FileKind::Regular && info->owned_by_user) return target;
    }
    return std::unexpected(CoreError::message(
        fmt::format("state file {} is a link that does not lead to a regular file of this user", path.string())));
}

JsonResult<ResumeKind> read_resume_kind(JsonReader& r) {
    auto index = json_read_choice(r, resume_kind_values);
    if (!index) return std::unexpected(std::move(index.error()));
    return *index == 0 ? ResumeKind::Create : ResumeKind::Update;
}

JsonResult<std::filesystem::path> read_path(JsonReader& r) {
    auto text = json_read_string(r);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::filesystem::path(std::move(*text));
}

const JsonRecord<ResumeRecord>& resume_record_reader() {
    using P = JsonPresence;
    using R = ResumeRecord;
    static const JsonRecord<R> reader(
        "ResumeRecord", {
                            json_field("backup_id", P::Required, &R::backup_id, json_read_string),
                            json_field("kind", P::Required, &R::kind, read_resume_kind),
                            json_field("session", P::Required, &R::session, json_read_upload_session),
                            json_field("size", P::Required, &R::size, json_read_u64),
                            json_field("blob_path", P::Required, &R::blob_path, read_path),
                            json_field("blob_mtime", P::Required, &R::blob_mtime, json_read_i64),
                            json_field("parts", P::Required, &R::parts,
                                       [](JsonReader& r) { return json_read_list(r, json_read_part_ref); }),
                            json_field("part_sha256", P::Defaulted, &R::part_sha256, json_read_string_list),
                            json_field("started", P::Required, &R::started, json_read_string),
                        });
    return reader;
}

// The "resume" list is read leniently: anything but an array is an empty list, and an element that does not read
// as a record is dropped, so that one damaged record never costs the others.
JsonResult<std::vector<ResumeRecord>> read_resume_lenient(JsonReader& r) {
    auto value = json_parse_value(r);
    if (!value) return std::unexpected(std::move(value.error()));
    std::vector<ResumeRecord> records;
    const auto* elements = std::get_if<JsonValue::Array>(&value->value);
    if (elements == nullptr) return records;
    for (const JsonValue& element : *elements) {
        auto record = json_read_from_value(element, [](JsonReader& er) { return resume_record_reader().read(er); });
        if (record) records.push_back(std::move(*record));
    }
    return records;
}

const JsonRecord<State>& state_reader() {
    using P = JsonPresence;
    static const JsonRecord<State> reader(
        "State", {
                     json_field("folders", P::Defaulted, &State::folders, json_read_string_list),
                     json_field("last_backup", P::Defaulted, &State::last_backup, json_read_optional_string),
                     json_field("last_restore", P::Defaulted, &State::last_restore, json_read_optional_string),
                     json_field("resume", P::Defaulted, &State::resume, read_resume_lenient),
                     json_field("excluded", P::Defaulted, &State::excluded, json_read_string_list),
                 });
    return reader;
}

void write_string_list(JsonWriter& w, const std::vector<std::string>& list) {
    w.begin_array();
    for (const auto& text : list) w.string(text);
    w.end_array();
}

void write_optional_string(JsonWriter& w, const std::optional<std::string>& text) {
    if (text) {
        w.string(*text);
    } else {
        w.null();
    }
}

void write_resume_record(JsonWriter& w, const ResumeRecord& rec) {
    w.begin_object();
    w.key("backup_id");
    w.string(rec.backup_id);
    w.key("kind");
    w.string(resume_kind_text(rec.kind));
    w.key("session");
    json_write_upload_session(w, rec.session);
    w.key("size");
    w.u64(rec.size);
    w.key("blob_path");
    w.path(rec.blob_path);
    w.key("blob_mtime");
    w.i64(rec.blob_mtime);
    w.key("parts");
    w.begin_array();
    for (const PartRef& part : rec.parts) json_write_part_ref(w, part);
    w.end_array();
    w.key("part_sha256");
    write_string_list(w, rec.part_sha256);
    w.key("started");
    w.string(rec.started);
    w.end_object();
}

JsonResult<std::string> state_json(const State& state) {
    JsonWriter w(JsonWriter::Style::Pretty);
    w.begin_object();
    w.key("folders");
    write_string_list(w, state.folders);
    w.key("last_backup");
    write_optional_string(w, state.last_backup);
    w.key("last_restore");
    write_optional_string(w, state.last_restore);
    w.key("resume");
    w.begin_array();
    for (const auto& rec : state.resume) write_resume_record(w, rec);
    w.end_array();
    w.key("excluded");
    write_string_list(w, state.excluded);
    w.end_object();
    return w.finish();
}

std::expected<void, CoreError> save_state_locked(const State& state) {
    const std::filesystem::path home = app_home_dir();
    std::error_code ec;
    std::filesystem::create_directories(home, ec);
    if (ec) return std::unexpected(CoreError::from_io(IoError::from_errno(ec.value())));
    const auto location = state_file_location();
    if (!location) return std::unexpected(location.error());

    auto text = state_json(state);
    if (!text)
        return std::unexpected(CoreError::message(fmt::format("cannot serialize state: {}", text.error().message)));

    // A name of its own per write: no two writers, in this process or another, ever share a temporary file. It lies
    // beside the file it replaces, which a link keeps: the link's own file is written.
    static std::atomic<std::uint64_t> write_counter{0};
    const auto temp =
        location->parent_path() /
        fmt::format("{}{}.{}{}", state_temp_prefix, platform::current_process_id(), ++write_counter, state_temp_suffix);
    if (auto ok = platform::replace_file_durably(*location, temp, *text); !ok) {
        return std::unexpected(CoreError::from_io(std::move(ok.error())));
    }
    return {};
}

}  // namespace

std::string_view resume_kind_text(ResumeKind kind) { return resume_kind_values[kind == ResumeKind::Create ? 0 : 1]; }

std::filesystem::path state_file_path() { return app_home_dir() / "state.json"; }

bool is_state_temp_file_name(std::string_view name) {
    if (!name.starts_with(state_temp_prefix) || !name.ends_with(state_temp_suffix)) return false;
    name.remove_prefix(state_temp_prefix.size());
    if (name.size() < state_temp_suffix.size()) return false;
    name.remove_suffix(state_temp_suffix.size());
    const auto dot = name.find('.');
    return dot != std::string_view::npos && is_decimal(name.substr(0, dot)) && is_decimal(name.substr(dot + 1));
}

std::expected<State, CoreError> load_state() {
    const auto path = state_file_path();
    const auto location = state_file_location();
    if (!location) return std::unexpected(location.error());
    // Never through a further link and never waiting on a FIFO planted there: only a regular file of a sane size
    // is read.
    auto bytes = platform::read_regular_file(*location, state_file_max_bytes);
    if (!bytes) {
        if (bytes.error().kind == IoError::Kind::NotFound) return State{};
        return std::unexpected(CoreError::from_io(std::move(bytes.error())));
    }
    auto state = json_read_text(*bytes, [](JsonReader& r) { return state_reader().read(r); });
    if (!state) {
        return std::unexpected(
            CoreError::message(fmt::format("state file {} is not valid: {}", path.string(), state.error().display())));
    }
    return std::move(*state);
}

std::expected<void, CoreError> save_state(const State& state) {
    std::lock_guard lock(state_write_mutex());
    auto file_lock = lock_state_file();
    if (!file_lock) return std::unexpected(std::move(file_lock.error()));
    return save_state_locked(state);
}

std::expected<void, CoreError> modify_state(const std::function<bool(State&)>& change) {
    std::lock_guard lock(state_write_mutex());
    auto file_lock = lock_state_file();
    if (!file_lock) return std::unexpected(std::move(file_lock.error()));
    auto state = load_state();
    if (!state) return std::unexpected(std::move(state.error()));
    if (!change(*state)) return {};
    return save_state_locked(*state);
}

const ResumeRecord* find_resume_record(const State& state, std::string_view id) {
    for (const auto& rec : state.resume) {
        if (rec.backup_id == id) return &rec;
    }
    return nullptr;
}

void remove_resume_records(State& state, std::string_view id) { remove_resume_record(state.resume, id); }

void remove_resume_record(std::vector<ResumeRecord>& records, std::string_view id) {
    std::erase_if(records, [&](const ResumeRecord& rec) { return rec.backup_id == id; });
}

}  // namespace zembra
