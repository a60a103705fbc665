/*
 * Path helpers for a capture: the rule for which repository-relative paths may be captured,
 * splitting of NUL-separated git listings, and filters that drop paths in excluded folders,
 * missing on disk or below linked folders. LinkCache remembers, for each folder under its root,
 * whether that folder or an ancestor is a link or missing, so checking many paths in one tree
 * looks at each folder once.
 */
#include "zembra/repo/capture_paths.hpp"

#include <algorithm>

#include "zembra/platform/files.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace fs = std::filesystem;

namespace {

// Case folding covers ASCII letters only, so ".GIT" and ".Git" both match ".git".
bool ascii_ieq(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::string_view parent_of(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

fs::path join_relative(const fs::path& base, std::string_view rel) { return base / fs::path(std::string(rel)); }

}  // namespace

bool is_capture_path(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos) return false;
    // A second character ':' marks a drive-style path such as "C:x", which is refused even though
    // it has no leading slash.
    if (path.size() > 1 && path[1] == ':') return false;
    for (auto component : split_on_char(path, '/')) {
        // Empty components refuse "a//b" and a trailing slash; ".git" in any ASCII case is refused
        // in every position, not only at the top.
        if (component.empty() || component == "." || component == ".." || ascii_ieq(component, ".git")) return false;
    }
    return true;
}

NulList split_nul_list(std::string_view bytes) {
    NulList out;
    for (auto piece : split_on_char(bytes, '\0')) {
        // Empty pieces come from the terminating NUL and from doubled NULs, and they are skipped
        // without being counted as dropped.
        if (piece.empty()) continue;
        if (!is_valid_utf8(piece)) {
            ++out.dropped;
            continue;
        }
        out.texts.emplace_back(piece);
    }
    return out;
}

bool in_excluded_folder(std::string_view path, const std::vector<std::string>& names) {
    if (names.empty()) return false;
    auto pieces = split_on_char(path, '/');
    // The last piece is the file name and is never tested, so with "node_modules" excluded,
    // "node_modules/a.js" matches but "src/node_modules" does not.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        if (std::find(names.begin(), names.end(), pieces[i]) != names.end()) return true;
    }
    return false;
}

bool joined_path_missing(const fs::path& base, std::string_view name) {
    return !platform::link_status(join_relative(base, name));
}

// The answer is computed from the root down through recursion on the parent, so each folder's
// answer is cached once and is reused for its siblings and children.
bool LinkCache::is_link_or_below(std::string_view folder) {
    if (folder.empty()) return false;
    std::string key(folder);
    if (auto it = known_.find(key); it != known_.end()) return it->second;
    bool value = is_link_or_below(parent_of(folder));
    if (!value) {
        auto st = platform::link_status(join_relative(root_, folder));
        // A folder that cannot be stat'ed counts the same as a link, so paths below it are
        // dropped.
        value = !st || st->kind == platform::FileKind::Link;
    }
    known_.emplace(std::move(key), value);
    return value;
}

// True when an ancestor folder is a link or missing, or when the path itself is a link whose
// target is a directory. A link to a file, or a dangling link, stays.
bool LinkCache::parent_is_link(std::string_view path) {
    if (is_link_or_below(parent_of(path))) return true;
    auto full = join_relative(root_, path);
    auto st = platform::link_status(full);
    if (!st || st->kind != platform::FileKind::Link) return false;
    auto target = platform::file_status(full);
    return target && target->kind == platform::FileKind::Directory;
}

std::size_t retain_capture_paths(std::vector<std::string>& paths, LinkCache& links) {
    // Returns how many paths were removed, which the caller adds up for its warning.
    return std::erase_if(paths, [&](const std::string& p) { return links.parent_is_link(p); });
}

void retain_existing_paths(std::vector<std::string>& paths, const fs::path& base) {
    std::erase_if(paths, [&](const std::string& p) { return joined_path_missing(base, p); });
}

// Keeps the paths that are missing below base, in input order, and duplicates are kept as well.
std::vector<std::string> collect_capture_files(const std::vector<std::string>& paths, const fs::path& base) {
    std::vector<std::string> out;
    for (const auto& p : paths) {
        if (joined_path_missing(base, p)) out.push_back(p);
    }
    return out;
}

void sort_unique(std::vector<std::string>& texts) {
    std::ranges::sort(texts);
    auto tail = std::ranges::unique(texts);
    texts.erase(tail.begin(), tail.end());
}

}  // namespace zembra
