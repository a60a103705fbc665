#pragma once

// Building a selection: the chosen folders and the user's profile turned into the ordered list of items of one
// scan, with each git repository found in the folders captured as git data (or stored as a plain folder when that
// fails).

#include <expected>
#include <filesystem>
#include <vector>

#include "zembra/manifest/pack_error.hpp"
#include "zembra/pack/pack.hpp"
#include "zembra/selection/selection.hpp"

namespace zembra {

// For each chosen folder: its folder item (none when the folder is itself the only repository found), then its
// repositories; then, when include_configs is set, the configuration sets and the extension lists item. Fails
// with the error of a folder walk that fails ("cannot scan folder {}: {}"), with a configuration-set error, or
// with Cancelled when the options' cancel flag is seen set. Capture folders are added below repos_work_dir(),
// which the caller clears before.
std::expected<std::vector<SelectionItem>, PackError> build_selection(const std::vector<std::filesystem::path>& folders,
                                                                     bool include_configs, const ScanOptions& options);

// Each folder made absolute and normalised, in order, without folders whose text equals an earlier one (compared
// lower-cased where file names ignore letter case).
std::vector<std::filesystem::path> absolute_unique_folders(const std::vector<std::filesystem::path>& folders);

}  // namespace zembra
