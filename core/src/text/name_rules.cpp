/*
 * Checks relative path names against Windows and Linux naming rules, and recognises Windows device
 * names and spellings that could denote a ".git" folder. The check functions return a PathVerdict
 * holding the first reason found, or nullopt when the name passes. Names are split on "/" and each
 * component is checked in turn.
 */
#include "zembra/text/name_rules.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "text/utf8.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

constexpr std::size_t linux_name_max_bytes = 255;

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

PathVerdict check_windows_component(std::string_view component) {
    if (component.find_first_of("\"*:<>?|") != std::string_view::npos)
        return "character not allowed on Windows in name";
    if (!component.empty() && (component.back() == ' ' || component.back() == '.'))
        return "name ends with '.' or space (not allowed on Windows)";
    if (is_reserved_device_name(component)) return "reserved Windows device name";
    return std::nullopt;
}

}  // namespace

bool is_reserved_device_name(std::string_view component) {
    // Only the part before the first dot counts, with trailing spaces and dots removed, so
    // "con.txt" and "NUL ." both match after ASCII upper-casing.
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.remove_suffix(1);
    std::string upper;
    upper.reserve(stem.size());
    for (char c : stem) upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);

    static constexpr std::array<std::string_view, 6> fixed{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (auto name : fixed)
        if (upper == name) return true;

    if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
    std::size_t i = 3;
    if (i >= upper.size()) return false;
    // The fourth character is decoded as UTF-8, so superscript digits count too, as in "COM¹".
    const char32_t fourth = utf8::next(upper, i);
    // "COM10" fails here, being longer than four characters.
    if (i != upper.size()) return false;  // not exactly four characters
    return (fourth >= U'0' && fourth <= U'9') || fourth == U'\u00B9' || fourth == U'\u00B2' || fourth == U'\u00B3';
}

bool is_dotgit_spelling(std::string_view component) {
    while (!component.empty() && (component.back() == '.' || component.back() == ' ')) component.remove_suffix(1);
    if (component.empty()) return false;
    const std::string lower = ascii_lowercase(component);
    if (lower == ".git") return true;
    if (!lower.starts_with("git~") || lower.size() == 4) return false;
    return std::all_of(lower.begin() + 4, lower.end(), is_ascii_digit);
}

bool has_dotgit_component(std::string_view path) {
    return std::ranges::any_of(split_on_char(path, '/'), is_dotgit_spelling);
}

PathVerdict check_windows_name(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        const char32_t c = utf8::next(name, i);
        // Rejects C0 controls and the C1 range 127 to 159, both decoded as code points.
        if (c < 32 || (c >= 127 && c <= 159)) return "control character in name";
    }
    if (name.find('\\') != std::string_view::npos) return "backslash in name";
    // Catches forms such as "C:foo" as well as "C:/foo".
    if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return "drive letter in name";
    for (const std::string_view component : split_on_char(name, '/'))
        if (auto reason = check_windows_component(component)) return reason;
    return std::nullopt;
}

PathVerdict check_linux_name(std::string_view name) {
    for (const std::string_view component : split_on_char(name, '/')) {
        // An empty component comes from a leading, trailing or doubled slash.
        if (component.empty()) return "empty name";
        if (component == "." || component == "..") return "'.' or '..' as a name";
        if (component.find('\0') != std::string_view::npos) return "NUL in name";
        if (component.size() > linux_name_max_bytes) return "name longer than 255 bytes (not allowed on Linux)";
    }
    return std::nullopt;
}

}  // namespace zembra
