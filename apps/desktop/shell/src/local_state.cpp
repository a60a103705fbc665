/*
 * Wraps the core's state loading and read-change-write in results whose error texts name the
 * failed step. It also drops remembered folders by folder key and tells whether a text is an
 * absolute path. read_local_state and change_local_state only turn core errors into messages.
 * forget_remembered_folder edits a State it is given and does no file access of its own.
 */
#include "local_state.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "zembra/selection/selection.hpp"
#include "zembra/text/name_rules.hpp"

namespace zembra::shell {

BodyResult<State> read_local_state() {
    auto state = load_state();
    if (!state) return std::unexpected(fmt::format("cannot read the local state: {}", state.error().display()));
    return std::move(*state);
}

BodyResult<void> change_local_state(const std::function<void(State&)>& change) {
    // Becomes true only when modify_state runs the callback, which happens after a successful
    // read. So a failure seen with it true is reported as a save failure, and with it false as a
    // read failure.
    bool loaded = false;
    auto done = modify_state([&](State& state) {
        loaded = true;
        change(state);
        // The callback reports true on every path, so the caller's change cannot ask modify_state
        // to skip the write.
        return true;
    });
    if (done) return {};
    // A lock not taken says so itself ("cannot lock the local state: ...").
    if (done.error().kind == CoreError::Kind::Lock) return std::unexpected(done.error().display());
    return std::unexpected(
        fmt::format("cannot {} the local state: {}", loaded ? "save" : "read", done.error().display()));
}

void forget_remembered_folder(State& state, const std::string& path) {
    // Both sides are reduced to folder keys, so two spellings that give the same key count as one
    // folder.
    const std::string key = folder_item_key(path);
    // Where the file system tells names apart by letter case, so does the list: "Work" is not "work".
    std::erase_if(state.folders, [&](const std::string& folder) {
        const std::string other = folder_item_key(folder);
        // With ignore_case set, "C:\Work" also removes "c:\work". Without it, only keys equal byte
        // for byte are removed.
        return this_system_name_rules.ignore_case ? same_selection_key(other, key) : other == key;
    });
}

bool is_absolute_path_text(std::string_view text) {
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    // Only ASCII letters count as drive letters. "C:\x" and "c:/x" pass, but "C:" (too short) and
    // "C:x" (no separator) do not.
    const bool drive = text.size() >= 3 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
                       text[1] == ':' && separator(text[2]);
    // "\\server\share" and "/home/a" are absolute. "\x", "dir/x" and the empty string are not.
    return drive || text.starts_with("\\\\") || text.starts_with('/');
}

}  // namespace zembra::shell
