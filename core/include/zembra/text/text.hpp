#pragma once

// Small pure helpers on texts, paths and lists. Texts are UTF-8; a character is a Unicode scalar value, and a
// byte that starts no valid UTF-8 sequence counts as one character (shown as U+FFFD where it is escaped).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zembra {

// The first n characters of the text (all of it when shorter); a view into the text.
std::string_view take_chars(std::string_view text, std::size_t n);
// The ASCII digits 0-9 of the text, in order.
std::string keep_ascii_digits(std::string_view text);
// Two lowercase hex digits per byte; empty for no bytes.
std::string hex_string(std::span<const std::uint8_t> bytes);

// Whether the character is shown as it is in messages: visible ASCII and space; from U+0080 on, alphabetic or
// numeric characters and a fixed set of punctuation, symbol and script ranges.
bool is_printable_char(char32_t c);
// The character itself when printable, else "\u{HEX}" with uppercase digits and no leading zeros.
std::string escape_printable_char(char32_t c);
// The printable form of a name or path shown in a message.
std::string escape_printable(std::string_view text);
// Like escape_printable_char, but escapes only the control characters U+0000-U+001F and U+007F-U+009F.
std::string escape_printable_restore_char(char32_t c);
std::string escape_printable_restore(std::string_view text);

// An unsigned 64-bit decimal number: digits only, optionally after one '+'; none when empty, anything else or
// too large.
std::optional<std::uint64_t> parse_u64_decimal(std::string_view text);
// A copy with A-Z turned into a-z; every other byte unchanged.
std::string ascii_lowercase(std::string_view text);
// Whether the two texts are equal after folding A-Z to a-z (no copy is made).
bool ascii_iequals(std::string_view a, std::string_view b);
// The pieces between occurrences of c, empty pieces kept: n occurrences give n + 1 views into the text.
std::vector<std::string_view> split_on_char(std::string_view text, char32_t c);
// The text without its trailing Unicode White_Space characters.
std::string_view trim_end_whitespace(std::string_view text);
// The text without its leading and trailing Unicode White_Space characters.
std::string_view trim_whitespace(std::string_view text);
// Whether the bytes are valid UTF-8 throughout.
bool is_valid_utf8(std::string_view bytes);
// The bytes as UTF-8 text, each byte that starts no valid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// The path's text, made valid UTF-8 as lossy_utf8 does.
std::string lossy_path_text(const std::filesystem::path& path);
// The lines of the text, trimmed of White_Space at both ends, without empty lines and lines that begin "hint:".
std::vector<std::string_view> lines_without_hints(std::string_view text);

// Removes each text equal to the one kept just before it; the first of every run stays.
void dedup_adjacent(std::vector<std::string>& list);

// The components of a path, each as text made valid UTF-8 and fully lower-cased (root and prefix included;
// empty and inner "." components dropped). Used to compare paths without regard to letter case.
std::vector<std::string> collect_safe_components(const std::filesystem::path& path);
// Whether inner is outer or lies below it, component by component: lower-cased (as collect_safe_components)
// when names ignore letter case, byte for byte when they do not. An outer path with no components holds nothing.
bool path_lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer, bool ignore_case);
// The path with one component appended by the platform's join (a root or prefix component replaces it).
std::filesystem::path component_text(std::filesystem::path built, const std::filesystem::path& component);

// The entries of map whose key is also a key of keys (compared byte for byte).
template <class Map, class KeyMap>
Map keep_entries_with_keys_in(Map map, const KeyMap& keys) {
    for (auto it = map.begin(); it != map.end();) {
        if (keys.find(it->first) == keys.end()) {
            it = map.erase(it);
        } else {
            ++it;
        }
    }
    return map;
}

// Byte order after folding A-Z to a-z; a prefix sorts first. Equal folds do not sort before one another.
bool ascii_ci_less(std::string_view a, std::string_view b);

// Whether a file name (without folders) looks like it holds a secret: after ASCII lower-casing it begins with
// ".env" or "id_", contains "secret", or ends with ".pem", ".key", ".p12" or ".kdbx".
bool name_mentions_secret(std::string_view name);
// The exit code in decimal, "-" for a negative value, no padding.
std::string exit_code_text(std::int32_t code);
// Whether the text holds a character other than an ASCII letter or digit, '-', '.' or '_'.
bool has_char_outside_id_set(std::string_view text);

}  // namespace zembra
