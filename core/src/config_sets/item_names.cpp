/*
 * Turns pack item names such as "configs/<id>" into display titles and relates each
 * "repos-files/<dir>" item to its "repos/<dir>" owner. An item that is its own owner shows its own
 * secret flag. A repos-files item is shown as secret only when one of its file names mentions a
 * secret.
 */
#include "zembra/config_sets/item_names.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "zembra/config_sets/config_sets.hpp"
#include "zembra/config_sets/history_sets.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

std::string item_display_name(std::string_view item_name) {
    // Requires top, then '/', then at least one more character. So "configs/git" gives "git",
    // while "configs" and "configs/" give nullopt.
    const auto rest = [&](std::string_view top) -> std::optional<std::string_view> {
        if (!item_name.starts_with(top) || item_name.size() <= top.size() || item_name[top.size()] != '/')
            return std::nullopt;
        return item_name.substr(top.size() + 1);
    };
    // An unknown id falls back to showing the full item name.
    if (auto id = rest("configs")) return std::string(config_set_title(*id).value_or(item_name));
    if (auto id = rest("history")) return std::string(history_set_title(*id).value_or(item_name));
    if (auto dir = rest("repos")) return std::string(*dir);
    if (auto dir = rest("repos-files")) return std::string(*dir);
    return std::string(item_name);
}

std::string owning_item_name(std::string_view item_name) {
    constexpr std::string_view files_top = "repos-files/";
    if (item_name.starts_with(files_top)) return fmt::format("repos/{}", item_name.substr(files_top.size()));
    return std::string(item_name);
}

bool holds_secret_file(const EntryList& entries) {
    return std::any_of(entries.begin(), entries.end(), [](const EntryView& e) {
        if (e.t != EntryKind::File) return false;
        const auto slash = e.p.rfind('/');
        // A path with no '/' is tested as a whole. Only files count; folders and links are
        // ignored.
        return name_mentions_secret(slash == std::string_view::npos ? e.p : e.p.substr(slash + 1));
    });
}

bool shown_as_secret(const Item& item) {
    return owning_item_name(item.name) == item.name ? item.secret : holds_secret_file(item.entries);
}

}  // namespace zembra
