#include <algorithm>

#include <fmt/format.h>

#include "zembra/home/home.hpp"
#include "zembra/pending/pending.hpp"
#include "zembra/platform/files.hpp"
#include "zembra/text/text.hpp"
#include "zembra/text/time_text.hpp"

namespace zembra {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t temp_file_max_age = 3600;
constexpr std::int64_t orphan_blob_max_age = 86400;
constexpr std::int64_t work_dir_max_age = 86400;
constexpr std::int64_t resume_record_max_age = 604800;
constexpr std::int64_t state_temp_max_age = 86400;

bool is_lower_hex_id(std::string_view text) {
    if (text.size() != 32) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Seconds since the file at path last changed, when that time can be read.
std::optional<std::int64_t> age_of(const fs::path& path, std::int64_t now) {
    const auto modified = platform::modified_unix_seconds(path);
    if (!modified) return std::nullopt;
    return now - *modified;
}

bool older_than(const fs::path& path, std::int64_t now, std::int64_t limit) {
    const auto age = age_of(path, now);
    return age && *age > limit;
}

// The names of a folder's entries; entries that cannot be read are skipped, and an unreadable folder has none.
std::vector<fs::path> list_dir(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) out.push_back(it->path());
    return out;
}

void remove_file(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

void remove_old_temp_files(std::int64_t now) {
    std::error_code ec;
    const fs::path temp_dir = fs::temp_directory_path(ec);
    if (ec) return;
    for (const auto& entry : list_dir(temp_dir)) {
        const std::string name = entry.filename().native();
        if (!name.starts_with("zembra-") || !name.ends_with(".tmp")) continue;
        if (platform::is_regular_file_no_follow(entry) && older_than(entry, now, temp_file_max_age)) remove_file(entry);
    }
}

// Temporary state files left by a crash between their write and their rename; a save in progress is seconds old.
void remove_stale_state_temp_files(std::int64_t now) {
    for (const auto& entry : list_dir(app_home_dir())) {
        if (!is_state_temp_file_name(entry.filename().native())) continue;
        if (platform::is_regular_file_no_follow(entry) && older_than(entry, now, state_temp_max_age))
            remove_file(entry);
    }
}

// The extension of a file name: what follows its last dot, a leading dot not counting.
std::string_view extension_of(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

void remove_stale_locks_and_orphan_blobs(const std::vector<ResumeRecord>& records, std::int64_t now) {
    for (const auto& entry : list_dir(pending_dir())) {
        const std::string name = entry.filename().native();
        if (!is_valid_utf8(name)) continue;
        const std::string_view ext = extension_of(name);
        if (ext == "lock") {
            if (!code_lock_is_held(entry, now)) remove_file(entry);
        } else if (ext == "blob") {
            const bool resumable = std::ranges::any_of(
                records, [&](const ResumeRecord& rec) { return same_path_components(rec.blob_path, entry); });
            if (resumable) continue;
            auto lock = entry;
            lock.replace_extension("lock");
            if (code_lock_is_held(lock, now)) continue;
            if (platform::is_regular_file_no_follow(entry) && older_than(entry, now, orphan_blob_max_age)) {
                remove_file(entry);
            }
        }
    }
}

// Work folders of other processes go only once they have been left alone for a day: whether the process that
// made them still runs cannot be told from here (it may live in another PID namespace, mid-backup).
void remove_foreign_work_dirs(std::string_view prefix, std::int64_t now) {
    const std::string own = fmt::format("{}{}", prefix, platform::current_process_id());
    for (const auto& entry : list_dir(pending_dir())) {
        const std::string name = entry.filename().native();
        if (!name.starts_with(prefix) || name == own) continue;
        if (!platform::is_directory_no_follow(entry)) continue;
        if (older_than(entry, now, work_dir_max_age)) {
            std::error_code ec;
            fs::remove_all(entry, ec);
        }
    }
}

// Skips empty names (doubled or trailing separators) and "." names after the first component.
std::vector<fs::path> comparable_components(const fs::path& path) {
    std::vector<fs::path> out;
    for (const auto& part : path) {
        if (part.empty() || (part == "." && !out.empty())) continue;
        out.push_back(part);
    }
    return out;
}

}  // namespace

bool same_path_components(const fs::path& a, const fs::path& b) {
    return comparable_components(a) == comparable_components(b);
}

bool is_pending_blob_file(const fs::path& path) {
    const std::string name = path.filename().native();
    if (!name.ends_with(".blob") || !is_lower_hex_id(std::string_view(name).substr(0, name.size() - 5))) return false;
    if (!same_path_components(path.parent_path(), pending_dir())) return false;
    return platform::is_regular_file_no_follow(path);
}

void retain_resume_records(std::vector<ResumeRecord>& records, std::int64_t now, std::vector<fs::path>& removed) {
    std::erase_if(records, [&](const ResumeRecord& rec) {
        std::error_code ec;
        if (!fs::is_regular_file(rec.blob_path, ec)) return true;
        const auto started = parse_utc_seconds(rec.started);
        if (started && now - *started > resume_record_max_age) {
            removed.push_back(rec.blob_path);
            return true;
        }
        return false;
    });
}

void clean_pending_folder(const platform::Clock& clock) {
    const std::int64_t now = std::max<std::int64_t>(clock.unix_seconds(), 0);
    remove_old_temp_files(now);
    remove_stale_state_temp_files(now);

    std::optional<std::vector<ResumeRecord>> kept;
    (void)modify_state([&](State& state) {
        std::vector<fs::path> expired;
        retain_resume_records(state.resume, now, expired);
        // Only what is recognisably our own blob is deleted; a record naming any other file just goes.
        for (const auto& blob : expired) {
            if (is_pending_blob_file(blob)) remove_file(blob);
        }
        kept = state.resume;
        return true;
    });
    if (kept) remove_stale_locks_and_orphan_blobs(*kept, now);

    remove_foreign_work_dirs("extensions-", now);
    remove_foreign_work_dirs("repos-", now);
}

void forget_pending_upload(std::string_view id) {
    (void)modify_state([&](State& state) {
        const ResumeRecord* rec = find_resume_record(state, id);
        if (rec == nullptr) return false;
        if (is_pending_blob_file(rec->blob_path)) remove_file(rec->blob_path);
        remove_resume_records(state, id);
        return true;
    });
    const auto blob = pending_blob_path(id);
    if (is_pending_blob_file(blob)) remove_file(blob);
}

fs::path clear_extensions_work_dir() {
    const auto dir = pending_dir() / fmt::format("extensions-{}", platform::current_process_id());
    std::error_code ec;
    fs::remove_all(dir, ec);
    return dir;
}

}  // namespace zembra
