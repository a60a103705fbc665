#include "zembra/path_rules.hpp"

#include <array>
#include <string>

namespace zembra {

namespace {

// Decodes the UTF-8 scalar value at text[i] and advances i; a malformed byte yields U+FFFD and advances one byte.
char32_t next_char(std::string_view text, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > text.size()) {
        ++i;
        return U'\uFFFD';
    }
    char32_t c = len == 1 ? b0 : b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return U'\uFFFD';
        }
        c = (c << 6) | (b & 0x3F);
    }
    i += len;
    return c;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The component cut at its first '.', without trailing spaces, ASCII upper-cased, names a DOS device.
bool is_reserved_device_name(std::string_view component) {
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
    const char32_t fourth = next_char(upper, i);
    if (i != upper.size()) return false;  // not exactly four characters
    return (fourth >= U'0' && fourth <= U'9') || fourth == U'\u00B9' || fourth == U'\u00B2' || fourth == U'\u00B3';
}

PathVerdict check_windows_component(std::string_view component) {
    if (component.find_first_of("\"*:<>?|") != std::string_view::npos)
        return "character not allowed on Windows in name";
    if (!component.empty() && (component.back() == ' ' || component.back() == '.'))
        return "name ends with '.' or space (not allowed on Windows)";
    if (is_reserved_device_name(component)) return "reserved Windows device name";
    return std::nullopt;
}

}  // namespace

PathVerdict check_relative_path(std::string_view path) {
    if (path.empty()) return "empty path";
    if (path.find('\0') != std::string_view::npos) return "NUL in path";
    if (path.front() == '/') return "absolute path";
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view component = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (component.empty()) return "empty path component";
        if (component == ".") return "'.' component";
        if (component == "..") return "'..' component";
        if (slash == std::string_view::npos) return std::nullopt;
        start = slash + 1;
    }
}

PathVerdict check_windows_name(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        const char32_t c = next_char(name, i);
        if (c < 32 || (c >= 127 && c <= 159)) return "control character in name";
    }
    if (name.find('\\') != std::string_view::npos) return "backslash in name";
    if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return "drive letter in name";
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = name.find('/', start);
        const std::string_view component = name.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (auto reason = check_windows_component(component)) return reason;
        if (slash == std::string_view::npos) return std::nullopt;
        start = slash + 1;
    }
}

}  // namespace zembra
