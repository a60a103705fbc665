#pragma once

// How the command bodies read and change the local state file, with the texts the page sees.

#include <functional>

#include "zembra/shell/commands.hpp"
#include "zembra/state/state.hpp"

namespace zembra::shell {

// load_state, its failure as "cannot read the local state: {}".
BodyResult<State> read_local_state();

// One read-change-write of the state through the core's modify_state; a failed read gives "cannot read the local
// state: {}", a failed save "cannot save the local state: {}" (the file is then unchanged), a lock that cannot be
// taken "cannot lock the local state: {}". change always saves.
BodyResult<void> change_local_state(const std::function<void(State&)>& change);

// Drops from the remembered folders every folder whose folder key matches that of path (absolute paths, compared
// ignoring letter case where the file system does).
void forget_remembered_folder(State& state, const std::string& path);

// Whether the text is an absolute folder path: a drive letter, a colon and a separator; a path beginning with
// two backslashes (network, verbatim or device path); or, on this system, a path beginning with "/".
bool is_absolute_path_text(std::string_view text);

}  // namespace zembra::shell
