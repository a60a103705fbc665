#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "zembra/manifest/pack_error.hpp"
#include "zembra/pack/pack.hpp"

namespace zembra {

// The whole tree below path as an item of kind "folder", not secret. Links are recorded, never followed; excluded
// and separate repository folders are skipped with a warning. Fails with Io when path's metadata cannot be read,
// NotADirectory when it is not a plain folder, Cancelled when the options' cancel flag is seen set.
std::expected<PackItem, PackError> folder_item(const std::filesystem::path& path, std::string name,
                                               const ScanOptions& options);

// What a walk says of a folder it skipped because the folder is stored as a repository item of its own:
// "skipped {rel} (stored as a separate repo item)". Nothing is missing, so it is a note rather than a warning.
std::string separate_repo_note(std::string_view rel);
bool is_separate_repo_note(std::string_view text);

// The chosen paths below root: each '/'-separated and relative to root; a trailing "/**" takes a whole subtree.
// Every folder above a chosen path gets its own entry. A chosen path that does not exist adds nothing. Errors as
// for folder_item, with root in place of path.
std::expected<PackItem, PackError> collect_folder_entries(const std::filesystem::path& root,
                                                          std::span<const std::string> paths, std::string name,
                                                          std::string kind, bool secret, const ScanOptions& options);

}  // namespace zembra
