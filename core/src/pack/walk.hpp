#pragma once

// The shared pieces of the folder walks: one rule per path, one iterative walk, and the final ordering.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "zembra/manifest/pack_error.hpp"
#include "zembra/pack/pack.hpp"
#include "zembra/platform/file.hpp"

namespace zembra {

// What one build has found so far.
struct WalkState {
    EntryList entries;
    std::vector<std::string> warnings;
};

// Records the entry for one path (rel is its relative path, name its own name) and says whether it is a folder
// the walk should enter. Problems become warnings.
bool entry_for_path(const std::filesystem::path& path, const std::string& rel, const std::string& name,
                    const ScanOptions& options, WalkState& state);
// The same, with what the system said about path itself (links not followed). The path is looked at only when st
// is a link or a folder.
bool entry_for_status(const std::expected<platform::FileInfo, IoError>& st, const std::filesystem::path& path,
                      const std::string& rel, const std::string& name, const ScanOptions& options, WalkState& state);

// Adds the entries below folder, whose relative path is prefix (ending in '/', or empty for the source folder), in
// no particular order: its subfolders are listed side by side on a few threads.
std::expected<void, PackError> walk_folder(const std::filesystem::path& folder, const std::string& prefix,
                                           const ScanOptions& options, WalkState& state);

// Orders entries by path (dropping repeats) and warnings by bytes (dropping repeats), and sums the file sizes.
PackItem new_item(WalkState state, std::filesystem::path source_dir, std::string name, std::string kind, bool secret);

}  // namespace zembra
