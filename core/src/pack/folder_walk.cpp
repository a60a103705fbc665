#include "zembra/pack/folder_walk.hpp"

#include <fmt/format.h>
#include <set>

#include "pack/walk.hpp"
#include "zembra/platform/files.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

// The item's own folder must be a plain folder: not a file, not a link.
std::expected<void, PackError> check_item_folder(const std::filesystem::path& path) {
    // A link reports kind Link rather than Directory, so a root that is a link to a folder is
    // rejected as not a directory.
    auto st = platform::link_status(path);
    if (!st) return std::unexpected(PackError::from_io(std::move(st.error())));
    if (st->kind != platform::FileKind::Directory)
        return std::unexpected(PackError::not_a_directory(lossy_utf8(path.native())));
    return {};
}

enum class Kind { Missing, Dir, Link, Other };

Kind kind_of(const std::filesystem::path& path) {
    auto st = platform::link_status(path);
    // Any failure to get the status, not only absence, counts as Missing, and such paths are then
    // skipped without a warning.
    if (!st) return Kind::Missing;
    if (st->kind == platform::FileKind::Link) return Kind::Link;
    if (st->kind == platform::FileKind::Directory) return Kind::Dir;
    return Kind::Other;
}

}  // namespace

std::expected<PackItem, PackError> folder_item(const std::filesystem::path& path, std::string name,
                                               const ScanOptions& options) {
    if (auto ok = check_item_folder(path); !ok) return std::unexpected(std::move(ok.error()));
    WalkState state;
    if (auto ok = walk_folder(path, "", options, state); !ok) return std::unexpected(std::move(ok.error()));
    return new_item(std::move(state), path, std::move(name), "folder", false);
}

std::expected<PackItem, PackError> collect_folder_entries(const std::filesystem::path& root,
                                                          std::span<const std::string> paths, std::string name,
                                                          std::string kind, bool secret, const ScanOptions& options) {
    if (auto ok = check_item_folder(root); !ok) return std::unexpected(std::move(ok.error()));
    WalkState state;
    std::set<std::string> folders_above;
    std::set<std::string> chosen;
    for (const std::string& text : paths) {
        if (options.cancelled()) return std::unexpected(PackError::cancelled());

        std::string_view r = text;
        const bool subtree = r.size() >= 3 && r.ends_with("/**");
        if (subtree) r.remove_suffix(3);
        while (!r.empty() && r.front() == '/') r.remove_prefix(1);
        while (!r.empty() && r.back() == '/') r.remove_suffix(1);
        if (r.empty()) continue;
        const auto parts = split_on_char(r, U'/');
        // Only plain names can stand in an entry's path: "a//b", "./a" or "../a" name nothing storable.
        if (std::any_of(parts.begin(), parts.end(),
                        [](std::string_view p) { return p.empty() || p == "." || p == ".."; })) {
            continue;
        }

        std::filesystem::path full = root;
        for (auto part : parts) full /= std::string(part);
        const Kind full_kind = kind_of(full);
        if (full_kind == Kind::Missing) continue;
        if (subtree && full_kind != Kind::Dir && full_kind != Kind::Link) continue;

        struct Above {
            std::filesystem::path path;
            std::string rel;
            std::string name;
        };
        std::vector<Above> above;
        std::filesystem::path built = root;
        std::string rel;
        bool usable = true;
        // Every part above the last must be a real folder. For "a/b/c", root/a and root/a/b are
        // checked. If root/a is a link, a warning is recorded and the whole path is skipped.
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            built /= std::string(parts[i]);
            rel += (rel.empty() ? "" : "/") + std::string(parts[i]);
            const Kind k = kind_of(built);
            if (k == Kind::Link) state.warnings.push_back(fmt::format("not backed up: {} is below a symbolic link", r));
            if (k != Kind::Dir) {
                usable = false;
                break;
            }
            above.push_back({built, rel, std::string(parts[i])});
        }
        if (!usable) continue;
        for (const Above& a : above) {
            // The folder entries above are added before the chosen entry, so parents precede
            // children, and folders_above keeps any folder shared by several paths from being
            // added twice.
            if (folders_above.insert(a.rel).second) entry_for_path(a.path, a.rel, a.name, options, state);
        }

        const std::string chosen_rel(r);
        // Paths that are equal after trimming, such as "a" and "/a/", are taken once.
        if (!chosen.insert(chosen_rel).second) continue;
        if (full_kind == Kind::Dir && !subtree) continue;  // a folder is only taken as a subtree
        // The subtree is walked only if the chosen path's own entry was added. The prefix
        // chosen_rel + '/' keeps the paths inside it relative to the root.
        if (entry_for_path(full, chosen_rel, std::string(parts.back()), options, state) && subtree) {
            if (auto ok = walk_folder(full, chosen_rel + '/', options, state); !ok) {
                return std::unexpected(std::move(ok.error()));
            }
        }
    }
    return new_item(std::move(state), root, std::move(name), std::move(kind), secret);
}

}  // namespace zembra
