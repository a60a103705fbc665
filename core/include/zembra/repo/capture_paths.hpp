#pragma once

// Path rules of the repository capture: which repository-relative paths ('/'-separated, as git prints them) may be
// captured, and which lie below a symbolic link to a folder.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zembra {

// False for an empty or absolute path, a NUL or backslash anywhere, a drive prefix ("C:"), or a component that is
// empty, ".", ".." or ".git" (any letter case).
bool is_capture_path(std::string_view path);

struct NulList {
    std::vector<std::string> texts;
    std::size_t dropped = 0;  // pieces that were not valid UTF-8
};

// Splits NUL-separated git output; empty pieces are skipped, pieces that are not valid UTF-8 are dropped and counted.
NulList split_nul_list(std::string_view bytes);

// Whether any folder component of the path (all but the last) equals one of the names exactly.
bool in_excluded_folder(std::string_view path, const std::vector<std::string>& names);

// True when the path, joined to base, cannot be examined without following a final link (for any reason).
bool joined_path_missing(const std::filesystem::path& base, std::string_view name);

// The link test of one capture: remembers, per repository-relative folder, whether it is a link or lies below one.
class LinkCache {
public:
    explicit LinkCache(std::filesystem::path root) : root_(std::move(root)) {}
    LinkCache(const LinkCache&) = delete;
    LinkCache& operator=(const LinkCache&) = delete;

    // The root itself is never a link; a folder that cannot be examined counts as one.
    bool is_link_or_below(std::string_view folder);
    // The path lies below a linked folder, or is itself a link to a folder (a link to a file is not reported).
    bool parent_is_link(std::string_view path);

private:
    std::filesystem::path root_;
    std::unordered_map<std::string, bool> known_;
};

// Removes the paths for which parent_is_link holds; returns how many were removed. Order is kept.
std::size_t retain_capture_paths(std::vector<std::string>& paths, LinkCache& links);
// Removes the paths that are missing below base; order is kept.
void retain_existing_paths(std::vector<std::string>& paths, const std::filesystem::path& base);
// Copies of the paths that are missing below base, in order.
std::vector<std::string> collect_capture_files(const std::vector<std::string>& paths,
                                               const std::filesystem::path& base);

// Sorts texts by their bytes and removes duplicates.
void sort_unique(std::vector<std::string>& texts);

}  // namespace zembra
