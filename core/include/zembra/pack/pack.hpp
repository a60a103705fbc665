#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zembra/manifest/manifest.hpp"

namespace zembra {

struct PackProgress;

// Options of every folder walk and of the pack.
struct ScanOptions {
    // Folder names a walk never enters (compared byte for byte).
    std::vector<std::string> excluded_dirs;
    // Folders stored as separate repository items: a walk skips them and everything below them.
    std::vector<std::filesystem::path> separate_repo_paths;
    // Told of the pack's progress; called on the packing thread and must return normally. Walks never call it.
    std::function<void(const PackProgress&)> progress;
    // Shared cancel flag, polled (never waited on); copies of the options share it.
    std::shared_ptr<const std::atomic<bool>> cancel;

    bool cancelled() const { return cancel && cancel->load(); }
};

// Folder names that are never backed up: dependency, build and cache folders.
inline constexpr std::array<std::string_view, 16> default_excluded_dirs = {
    "node_modules", "target",      "dist",    "build",  "out",  ".next",       ".nuxt",         ".venv",
    "venv",         "__pycache__", ".gradle", ".cache", ".tox", ".mypy_cache", ".pytest_cache", ".parcel-cache",
};

// The default excluded folder names; no separate repositories, no progress, no cancel flag.
ScanOptions default_scan_options();

// What one manifest Item is packed from.
struct PackItem {
    std::string kind;
    std::string name;
    std::filesystem::path source_dir;   // every entry's p is relative to it
    EntryList entries;                  // ordered by p, no two with the same p
    std::vector<std::string> warnings;  // sorted, without duplicates
    std::uint64_t size = 0;             // sum of the file entries' sizes as the walk saw them
    bool secret = false;
};

}  // namespace zembra
