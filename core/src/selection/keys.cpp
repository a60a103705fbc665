/*
 * Resolves textual references to items of a selection list and builds the keys of folder and repo
 * items. Those keys are a prefix plus the absolute, lexically normalised path. same_selection_key
 * compares keys without regard to case, after rebuilding folder keys from their path. find_item
 * accepts a 1-based position or a key. find_item_by_key tries an exact key, then a single loose
 * match, then the same text under the "config:" prefix.
 */
#include <algorithm>
#include <charconv>

#include "text/unicode.hpp"
#include "zembra/selection/selection.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view folder_prefix = "folder:";
constexpr std::string_view config_prefix = "config:";

// A folder key in any letter case, rebuilt from its path, so that spellings of one folder compare equal.
std::string normalized_key(std::string_view key) {
    // The prefix matches in any ASCII case, so "FOLDER:/a/./b" is rebuilt as "folder:/a/b".
    if (key.size() >= folder_prefix.size() && ascii_lowercase(key.substr(0, folder_prefix.size())) == folder_prefix)
        return folder_item_key(fs::path(std::string(key.substr(folder_prefix.size()))));
    return std::string(key);
}

// An exact match first, then the one item whose key matches by same_selection_key.
std::optional<std::size_t> match_key(const std::vector<SelectionItem>& items, std::string_view text) {
    // An exact key wins even where loose matching would find several items.
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].key == text) return i;
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!same_selection_key(items[i].key, text)) continue;
        // An ambiguous loose match resolves to nothing rather than to the first item.
        if (found) return std::nullopt;  // more than one
        found = i;
    }
    return found;
}

}  // namespace

// Purely lexical, so links are not followed. Empty and "." parts are dropped, and ".." removes the
// last part; a ".." with nothing left to remove is dropped: "a/../../b" gives "b".
fs::path normalize_path(const fs::path& path) {
    fs::path result;
    for (const auto& part : path) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            fs::path last = result.filename();
            if (!last.empty() && last != "..") result = result.parent_path();
            continue;
        }
        result /= part;
    }
    return result;
}

// Empty input stays empty, a failing fs::absolute falls back to the input, and if normalising
// leaves nothing the unnormalised absolute form is returned.
fs::path absolute_path_text(const fs::path& path) {
    if (path.empty()) return path;
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    fs::path rebuilt = normalize_path(absolute);
    return rebuilt.empty() ? absolute : rebuilt;
}

std::string folder_item_key(const fs::path& path) {
    return std::string(folder_prefix) + lossy_path_text(absolute_path_text(path));
}

std::string repo_item_key(const fs::path& path) { return "repo:" + lossy_path_text(absolute_path_text(path)); }

bool same_selection_key(std::string_view a, std::string_view b) {
    return unicode::to_lower(normalized_key(a)) == unicode::to_lower(normalized_key(b));
}

std::optional<std::size_t> find_item_by_key(const std::vector<SelectionItem>& items, std::string_view reference) {
    const std::string_view text = trim_whitespace(reference);
    if (auto found = match_key(items, text)) return found;
    // The config fallback applies only to non-empty text without a colon: "docs" is retried as
    // "config:docs".
    if (text.empty() || text.find(':') != std::string_view::npos) return std::nullopt;
    return match_key(items, std::string(config_prefix) + std::string(text));
}

std::optional<std::size_t> find_item(const std::vector<SelectionItem>& items, std::string_view reference) {
    const std::string_view text = trim_whitespace(reference);
    // Only ASCII digits make a position; "3a" is looked up as a key.
    const bool number =
        !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!number) return find_item_by_key(items, text);
    std::uint64_t position = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), position);
    // A value too large for uint64 fails in from_chars; 0 and positions past the end are rejected,
    // and "2" in a three-item list gives index 1.
    if (error != std::errc() || position == 0 || position > items.size()) return std::nullopt;
    return static_cast<std::size_t>(position - 1);
}

}  // namespace zembra
