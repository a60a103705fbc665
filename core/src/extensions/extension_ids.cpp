/*
 * Checks extension identifiers as VS Code lists them, "publisher.name" with an optional
 * "@version", and splits them into id and version. is_valid_extension_name checks a single plain
 * name. Both apply a 200-byte limit after trimming, and both require an ASCII letter or digit
 * first.
 */
#include "zembra/extensions/extensions.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

constexpr std::size_t max_entry_bytes = 200;

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool all_of(std::string_view text, bool (*allowed)(char)) {
    for (char c : text)
        if (!allowed(c)) return false;
    return true;
}

}  // namespace

std::optional<std::pair<std::string, std::optional<std::string>>> parse_vscode_extension_id(std::string_view text) {
    const std::string_view t = trim_whitespace(text);
    if (t.empty() || t.size() > max_entry_bytes) return std::nullopt;
    const std::size_t at = t.find('@');
    const std::string_view id = t.substr(0, at);
    std::optional<std::string_view> version;
    if (at != std::string_view::npos) version = t.substr(at + 1);

    const std::size_t dot = id.find('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view publisher = id.substr(0, dot);
    const std::string_view name = id.substr(dot + 1);
    // The split is at the first dot, so the publisher holds no dot, and dot != 0 guarantees
    // publisher[0] exists.
    if (!is_ascii_alnum(publisher[0]) ||
        !all_of(publisher.substr(1), [](char c) { return is_ascii_alnum(c) || c == '-'; }))
        return std::nullopt;
    if (name.empty() || !is_ascii_alnum(name[0]) || has_char_outside_id_set(name.substr(1))) return std::nullopt;
    // A package file name is not an id.
    if (ascii_lowercase(id).ends_with(".vsix")) return std::nullopt;
    // A trailing '@' with nothing after it, as in "acme.tool@", is rejected, not read as having no
    // version.
    if (version && (version->empty() ||
                    !all_of(*version, [](char c) { return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.'; })))
        return std::nullopt;
    return std::pair{std::string(id), version ? std::optional<std::string>(*version) : std::nullopt};
}

bool is_valid_extension_name(std::string_view text) {
    if (text.empty() || text.size() > max_entry_bytes || !is_ascii_alnum(text[0])) return false;
    return all_of(text.substr(1), [](char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_'; });
}

}  // namespace zembra
