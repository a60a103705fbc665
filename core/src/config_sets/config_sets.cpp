/*
 * Finds the configuration folders to back up, based on a fixed catalogue. Each catalogue entry
 * gives an id, a root (the home folder, the application-data folder or none), folders below that
 * root, file patterns and flags. config_set_location and config_set_patterns turn an entry into a
 * folder and a pattern list. config_set_accepts checks a relative path against the same rules.
 * find_config_sets walks each existing folder into a PackItem, then drops credential and oversized
 * files. The home folder is computed on first use and cached under a mutex until
 * forget_user_home_dir clears it.
 */
#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <span>

#include <fmt/format.h>

#include "zembra/config_sets/config_sets.hpp"
#include "zembra/pack/folder_walk.hpp"
#include "zembra/pack/item_counts.hpp"
#include "zembra/platform/files.hpp"
#include "zembra/platform/profile_paths.hpp"
#include "zembra/process/process.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

namespace fs = std::filesystem;

// None marks a set with no folder of its own, and config_set_location returns nullopt for it.
enum class Root { Home, Appdata, None };

struct CatalogueEntry {
    std::string_view id;
    Root root;
    std::span<const std::string_view> below;  // the location's folders below its root
    std::span<const std::string_view> patterns;
    bool whole_folder;
    std::string_view title;
    bool secret;
};

constexpr std::string_view claude_below[] = {".claude"};
constexpr std::string_view claude_patterns[] = {
    "settings.json", "settings.local.json", "CLAUDE.md",   "keybindings.json",
    "skills/**",     "agents/**",           "commands/**", "hooks/**"};
constexpr std::string_view codex_below[] = {".codex"};
constexpr std::string_view codex_patterns[] = {"config.toml", "AGENTS.md", "prompts/**", "skills/**", "agents/**"};
constexpr std::string_view git_patterns[] = {".gitconfig", ".config/git/config", ".config/git/ignore",
                                             ".config/git/attributes"};
constexpr std::string_view shell_patterns[] = {
    "Documents/PowerShell/Microsoft.PowerShell_profile.ps1",
    "Documents/PowerShell/profile.ps1",
    "Documents/WindowsPowerShell/Microsoft.PowerShell_profile.ps1",
    "Documents/WindowsPowerShell/profile.ps1",
    ".config/powershell/Microsoft.PowerShell_profile.ps1",
    ".config/powershell/profile.ps1",
    ".bashrc",
    ".bash_profile",
    ".bash_aliases",
    ".profile",
    ".zshrc",
    ".zprofile",
    ".zshenv",
    ".config/fish/config.fish",
};
constexpr std::string_view ssh_below[] = {".ssh"};
constexpr std::string_view vscode_patterns[] = {"settings.json", "keybindings.json", "snippets/**"};
constexpr std::string_view zed_below[] = {platform::zed_config_dir};
constexpr std::string_view zed_patterns[] = {"settings.json", "keymap.json", "snippets/**", "themes/**"};

// find_entry returns the first entry with a matching id. find_config_sets reports sets in this
// order.
constexpr CatalogueEntry catalogue[] = {
    {"claude", Root::Home, claude_below, claude_patterns, false, "Claude Code settings, skills and agents", true},
    {"codex", Root::Home, codex_below, codex_patterns, false, "Codex settings, prompts and skills", true},
    {"extensions", Root::None, {}, {}, false, "Editor extension lists (VS Code, Zed)", false},
    {"git", Root::Home, {}, git_patterns, false, "Git configuration", false},
    {"shell", Root::Home, {}, shell_patterns, false, "Shell profiles", false},
    {"ssh", Root::Home, ssh_below, {}, true, "SSH keys and config", true},
    {"vscode", Root::Appdata, platform::vscode_user_dir, vscode_patterns, false,
     "VS Code settings, keybindings and snippets", false},
    {"zed", Root::Appdata, zed_below, zed_patterns, false, "Zed settings, keymap, snippets and themes", false},
};

const CatalogueEntry* find_entry(std::string_view id) {
    for (const auto& entry : catalogue)
        if (entry.id == id) return &entry;
    return nullptr;
}

bool credential_rule_applies(std::string_view id) { return id == "claude" || id == "codex"; }

// If there is no '/', rfind gives npos, and npos + 1 wraps to 0, so the whole path is kept. For
// example, "a/b.json" gives "b.json" and "x" gives "x".
std::string_view file_name_of(std::string_view path) { return path.substr(path.rfind('/') + 1); }

// Uses link_status, so a path counts even when it is a symbolic link.
bool lexists(const fs::path& path) { return platform::link_status(path).has_value(); }

// Drops credential files (claude, codex) and files over the size limit, with a warning each, and sums the sizes
// of the files kept.
void filter_entries(std::string_view id, PackItem& item) {
    std::size_t kept = 0;
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < item.entries.size(); ++i) {
        const EntryView entry = item.entries[i];
        // Only directories are exempt from the credential rule. Files and links with a
        // credential-like name are dropped, but only for claude and codex.
        if (entry.t != EntryKind::Dir && credential_rule_applies(id) && is_credential_name(file_name_of(entry.p))) {
            item.warnings.push_back(fmt::format("credentials file not backed up: {}", file_name_of(entry.p)));
            continue;
        }
        if (entry.t == EntryKind::File) {
            // The size limit and the size sum apply only to files. A file with no known size
            // counts as 0 bytes.
            if (entry.size.value_or(0) > config_file_max_bytes) {
                item.warnings.push_back(fmt::format("file too large (over 20 MiB), skipped: {}", entry.p));
                continue;
            }
            size += entry.size.value_or(0);
        }
        // Compacts in place: kept never exceeds i, so copying entry i to slot kept never
        // overwrites an entry that has not been read yet.
        item.entries.copy_entry(i, kept++);
    }
    item.entries.truncate(kept);
    item.size = size;
}

std::optional<fs::path> compute_user_home_dir() {
    // USERPROFILE is tried first, then HOME. Each must be non-empty and absolute to be used.
    if (auto path = absolute_env_path("USERPROFILE")) return path;
    return absolute_env_path("HOME");
}

}  // namespace

std::optional<PackItem> linked_folder_item(const fs::path& location, std::string name, std::string kind, bool secret) {
    std::error_code ec;
    // Returns nullopt when the location is not a symbolic link, including when its status cannot
    // be read. A linked folder gives an item with no entries and one warning, so the link is not
    // followed.
    if (!fs::is_symlink(fs::symlink_status(location, ec))) return std::nullopt;
    PackItem item;
    item.kind = std::move(kind);
    item.name = std::move(name);
    item.source_dir = location;
    item.secret = secret;
    fs::path target = fs::read_symlink(location, ec);
    item.warnings.push_back(fmt::format("not backed up: {} is a symbolic link to {}",
                                        escape_printable(lossy_path_text(location)),
                                        escape_printable(lossy_path_text(target))));
    return item;
}

bool is_credential_name(std::string_view name) {
    // Case-insensitive substring test, so "GitHubToken.txt" matches. "auth.json" matches only as
    // the whole name.
    std::string lower = ascii_lowercase(name);
    return lower.find("credential") != std::string::npos || lower.find("token") != std::string::npos ||
           lower == "auth.json";
}

std::optional<fs::path> absolute_env_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    fs::path path(value);
    // A relative value is ignored rather than resolved against the current folder.
    if (!path.is_absolute()) return std::nullopt;
    return resolved_as_far_as_exists(path);
}

fs::path resolved_as_far_as_exists(const fs::path& path) {
    // Canonical as far as the path exists; the missing rest is appended as written.
    fs::path existing = path;
    std::vector<fs::path> missing;
    std::error_code ec;
    for (;;) {
        fs::path canonical = fs::canonical(existing, ec);
        if (!ec) {
            for (auto it = missing.rbegin(); it != missing.rend(); ++it) canonical /= *it;
            return fs::path(strip_verbatim_prefix(canonical));
        }
        // For /a/b/c where only /a exists, the canonical form fails for /a/b/c and /a/b, then
        // succeeds for /a, and b and c are appended back in order. If not even the root resolves,
        // the input is returned unchanged.
        if (!existing.has_relative_path()) return path;
        missing.push_back(existing.filename());
        existing = existing.parent_path();
    }
}

namespace {

// The home folder once computed; empty until the first use (and again after forget_user_home_dir).
struct UserHomeCache {
    std::mutex mutex;
    // The outer optional records whether the home folder has been computed. The inner one holds
    // the result, so a missing home folder is cached too.
    std::optional<std::optional<fs::path>> home;
};

UserHomeCache& user_home_cache() {
    static UserHomeCache cache;
    return cache;
}

}  // namespace

std::optional<fs::path> user_home_dir() {
    auto& cache = user_home_cache();
    std::lock_guard lock(cache.mutex);
    // Computed while the lock is held, so concurrent first calls compute it only once.
    if (!cache.home) cache.home = compute_user_home_dir();
    return *cache.home;
}

void forget_user_home_dir() {
    auto& cache = user_home_cache();
    std::lock_guard lock(cache.mutex);
    // The next user_home_dir call computes the home folder again from the environment.
    cache.home.reset();
}

std::optional<std::string_view> config_set_title(std::string_view id) {
    const CatalogueEntry* entry = find_entry(id);
    if (entry == nullptr) return std::nullopt;
    return entry->title;
}

std::optional<fs::path> config_set_location(std::string_view id) {
    const CatalogueEntry* entry = find_entry(id);
    // nullopt for an unknown id, for Root::None, or when the root folder cannot be found.
    if (entry == nullptr || entry->root == Root::None) return std::nullopt;
    // The application-data folder is resolved like the home folder, so that a profile reached through a link
    // compares equal to the folders found below it.
    std::optional<fs::path> root = user_home_dir();
    if (entry->root != Root::Home) {
        root = platform::appdata_dir();
        if (root) root = resolved_as_far_as_exists(*root);
    }
    if (!root) return std::nullopt;
    for (auto part : entry->below) *root /= part;
    return root;
}

std::optional<std::vector<std::string>> config_set_patterns(std::string_view id) {
    const CatalogueEntry* entry = find_entry(id);
    // nullopt for an unknown id and for entries with no patterns (extensions, ssh).
    if (entry == nullptr || entry->patterns.empty()) return std::nullopt;
    bool home_known = user_home_dir().has_value();
    std::vector<std::string> patterns;
    for (auto pattern : entry->patterns)
        if (home_known || !pattern.starts_with(".config/")) patterns.emplace_back(pattern);
    return patterns;
}

bool config_set_accepts(std::string_view id, std::string_view relative_path) {
    // extensions accepts only its two list files, and ssh accepts every path.
    if (id == "extensions") return relative_path == "vscode.txt" || relative_path == "zed.txt";
    if (id == "ssh") return true;
    auto patterns = config_set_patterns(id);
    if (!patterns) return false;
    // Paths below ".config/" count whether or not the home folder is known here.
    if (id == "git" || id == "shell")
        for (auto pattern : find_entry(id)->patterns) patterns->emplace_back(pattern);
    if (credential_rule_applies(id) && is_credential_name(file_name_of(relative_path))) return false;
    // Both the path and each pattern are lowercased, so matching ignores ASCII case.
    const std::string path = ascii_lowercase(relative_path);
    return std::any_of(patterns->begin(), patterns->end(), [&](const std::string& raw) {
        std::string pattern = ascii_lowercase(raw);
        // The path may also be a folder on the way to the pattern.
        auto on_the_way = [&](std::string_view target) {
            // For example, "documents" is on the way to "documents/powershell/profile.ps1", but
            // "doc" is not, because the next character must be '/'.
            return target.starts_with(path) && target.size() > path.size() && target[path.size()] == '/';
        };
        if (pattern.ends_with("/**")) {
            std::string_view stem = std::string_view(pattern).substr(0, pattern.size() - 3);
            return path == stem || (path.starts_with(stem) && path.size() > stem.size() && path[stem.size()] == '/') ||
                   on_the_way(stem);
        }
        return path == pattern || on_the_way(pattern);
    });
}

// Returns an error only when a walk was cancelled. Any other walk error skips just that set.
std::expected<std::vector<ConfigSet>, PackError> find_config_sets(const ScanOptions& options) {
    std::vector<ConfigSet> sets;
    for (const auto& entry : catalogue) {
        auto location = config_set_location(entry.id);
        std::error_code ec;
        if (!location || !fs::is_directory(*location, ec)) continue;
        const std::string name = fmt::format("configs/{}", entry.id);
        // A linked folder is recorded with zero bytes and files plus a warning, and is not walked.
        if (auto linked = linked_folder_item(*location, name, "config", entry.secret)) {
            sets.push_back(ConfigSet{std::string(entry.title), std::move(*linked), entry.id, 0, 0, entry.secret});
            continue;
        }
        std::expected<PackItem, PackError> walked;
        if (entry.whole_folder) {
            walked = folder_item(*location, name, options);
            if (walked) {
                walked->kind = "config";
                walked->secret = entry.secret;
            }
        } else {
            auto patterns = config_set_patterns(entry.id).value_or(std::vector<std::string>{});
            walked = collect_folder_entries(*location, patterns, name, "config", entry.secret, options);
        }
        if (!walked) {
            if (walked.error().kind == PackError::Kind::Cancelled) return std::unexpected(std::move(walked.error()));
            continue;
        }
        PackItem item = std::move(*walked);
        filter_entries(entry.id, item);
        // These names are in neither set's patterns, so they never reach filter_entries. This
        // reports them when they are present.
        if (credential_rule_applies(entry.id)) {
            for (std::string_view fixed : {".credentials.json", "auth.json"})
                if (lexists(*location / fixed))
                    item.warnings.push_back(fmt::format("credentials file not backed up: {}", fixed));
        }
        // Sorting first lets dedup_adjacent remove every duplicate warning.
        std::sort(item.warnings.begin(), item.warnings.end());
        dedup_adjacent(item.warnings);

        // Sets with no file or link left after filtering are not reported.
        if (!has_file_or_link(item)) continue;
        const std::uint64_t bytes = item.size;
        const std::uint64_t files = file_entry_count(item);
        sets.push_back(ConfigSet{std::string(entry.title), std::move(item), entry.id, bytes, files, entry.secret});
    }
    return sets;
}

}  // namespace zembra
