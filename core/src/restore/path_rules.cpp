/*
 * Path helpers shared by restore: check_relative_path returns the first reason a manifest-relative
 * path is unsafe, or nullopt, and quoted_form renders any byte string as a double-quoted, escaped
 * text for messages.
 */
#include "zembra/restore/path_rules.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "text/utf8.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

PathVerdict check_relative_path(std::string_view path) {
    if (path.empty()) return "empty path";
    if (path.find('\0') != std::string_view::npos) return "NUL in path";
    if (path.front() == '/') return "absolute path";
    // A trailing or doubled '/' yields an empty component, so "a//b" and "a/" are refused.
    for (const std::string_view component : split_on_char(path, '/')) {
        if (component.empty()) return "empty path component";
        if (component == ".") return "'.' component";
        if (component == "..") return "'..' component";
    }
    return std::nullopt;
}

std::string quoted_form(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        char32_t c = utf8::next(text, i);
        if (c == utf8::invalid) c = U'\uFFFD';
        switch (c) {
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            case U'\t': out += "\\t"; break;
            case U'\r': out += "\\r"; break;
            case U'\n': out += "\\n"; break;
            case U'\0': out += "\\0"; break;
            default:
                if (is_printable_char(c))
                    out.append(text.substr(start, i - start));
                else
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        }
    }
    out += '"';
    return out;
}

}  // namespace zembra
