// The remembered folders: the folders a scan uses when it is given none.

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "local_state.hpp"
#include "zembra/selection/selection.hpp"
#include "zembra/selection/selection_build.hpp"
#include "zembra/text/text.hpp"

namespace zembra::shell {

namespace {

// Any filesystem error, such as a missing path or a denied access, counts as not a folder.
bool is_folder(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored);
}

}  // namespace

// Builds one row per remembered folder, with the last backup time and whether the path is a folder
// at the time of listing; a state that cannot be read is the reply.
BodyResult<std::vector<RememberedFolder>> list_remembered_folders() {
    auto state = read_local_state();
    if (!state) return std::unexpected(std::move(state.error()));
    std::vector<RememberedFolder> rows;
    rows.reserve(state->folders.size());
    for (const auto& folder : state->folders) {
        // A folder removed from disk still appears, with its flag false.
        rows.push_back(RememberedFolder{folder, state->last_backup, is_folder(folder)});
    }
    return rows;
}

BodyResult<std::vector<RememberedFolder>> add_folder(const std::string& path) {
    // The trimmed text is checked and stored, but the error messages quote the input as given.
    const std::string trimmed(trim_whitespace(path));
    if (trimmed.empty()) return std::unexpected(std::string("no folder given"));
    if (!is_absolute_path_text(trimmed)) {
        return std::unexpected(
            fmt::format("{} is not an absolute path; give the full path of the folder", escape_for_display(path)));
    }
    if (!is_folder(trimmed)) return std::unexpected(fmt::format("{} is not a folder", escape_for_display(path)));
    // The new folder is appended last, and the stored list is rebuilt from what
    // absolute_unique_folders returns, written as lossy_path_text.
    auto changed = change_local_state([&](State& state) {
        std::vector<std::filesystem::path> folders(state.folders.begin(), state.folders.end());
        folders.emplace_back(trimmed);
        state.folders.clear();
        for (const auto& folder : absolute_unique_folders(folders)) state.folders.push_back(lossy_path_text(folder));
    });
    if (!changed) return std::unexpected(std::move(changed.error()));
    // The reply re-reads the state, so it shows the list exactly as stored.
    return list_remembered_folders();
}

BodyResult<std::vector<RememberedFolder>> remove_folder(const std::string& path) {
    // The path is passed untrimmed, unlike in add_folder.
    auto changed = change_local_state([&](State& state) { forget_remembered_folder(state, path); });
    if (!changed) return std::unexpected(std::move(changed.error()));
    return list_remembered_folders();
}

}  // namespace zembra::shell
