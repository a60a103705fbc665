/*
 * Text helpers built on a strict UTF-8 decoder and ICU properties: escaping for display, trimming,
 * splitting, ASCII case folding, number and hex text, and comparing path components. Every
 * decoding loop uses utf8::next, which moves one byte past anything it cannot decode, so invalid
 * input never stalls a loop. The lossy and escaping paths show such bytes as U+FFFD, while the
 * trims keep them as content. Returned string_views point into the caller's text and are valid
 * only as long as it is.
 */
#include "zembra/text/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "text/hex.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace zembra {
namespace {

constexpr char32_t replacement = 0xFFFD;

// A-Z as a-z; every other byte as it is.
char ascii_fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Returns the next character and advances pos. An undecodable byte becomes U+FFFD and moves pos by
// one, so three bad bytes give three replacements.
char32_t next_char(std::string_view text, std::size_t& pos) {
    const char32_t c = utf8::next(text, pos);
    return c == utf8::invalid ? replacement : c;
}

bool in_printable_ranges(char32_t c) {
    struct Range {
        char32_t first, last;
    };
    static constexpr Range ranges[] = {
        {0x0300, 0x036F}, {0x0900, 0x0DFF}, {0x0E00, 0x0E7F}, {0x2010, 0x2027}, {0x2030, 0x205E},
        {0x20A0, 0x20CF}, {0x2100, 0x214F}, {0x3000, 0x303F}, {0xFF00, 0xFFEF}, {0x1F300, 0x1FAFF},
    };
    return std::any_of(std::begin(ranges), std::end(ranges), [c](Range r) { return c >= r.first && c <= r.last; });
}

// The character as "\u{HEX}" when escape is set, else as it is.
std::string escaped_if(char32_t c, bool escape) {
    if (escape) return fmt::format("\\u{{{:X}}}", static_cast<std::uint32_t>(c));
    std::string out;
    utf8::append(out, c);
    return out;
}

// Each character of the text through f; invalid bytes go through as U+FFFD.
std::string map_chars(std::string_view text, std::string (*f)(char32_t)) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) out += f(next_char(text, pos));
    return out;
}

std::string_view trim_start_whitespace(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        const char32_t c = utf8::next(text, next);
        if (c == utf8::invalid || !unicode::is_white_space(c)) break;
        pos = next;
    }
    return text.substr(pos);
}

}  // namespace

// Returns a byte prefix holding the first n characters, and each invalid byte counts as one
// character. n = 0 gives an empty view, and n beyond the end gives the whole text.
std::string_view take_chars(std::string_view text, std::size_t n) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < n && pos < text.size(); ++i) utf8::next(text, pos);
    return text.substr(0, pos);
}

std::string keep_ascii_digits(std::string_view text) {
    std::string out;
    std::copy_if(text.begin(), text.end(), std::back_inserter(out), [](char c) { return c >= '0' && c <= '9'; });
    return out;
}

std::string hex_string(std::span<const std::uint8_t> bytes) {
    std::string out(bytes.size() * 2, '\0');
    write_hex_lower(bytes, out.data());
    return out;
}

// ASCII counts only from space to tilde, and Latin-1 above 0xA0 counts except 0xAD. Anything else
// must lie in the range table or be Alphabetic or Numeric.
bool is_printable_char(char32_t c) {
    if (c < 0x80) return c >= 0x20 && c <= 0x7E;
    if (c >= 0xA1 && c <= 0xFF && c != 0xAD) return true;
    return in_printable_ranges(c) || unicode::is_alphabetic_or_numeric(c);
}

std::string escape_printable_char(char32_t c) { return escaped_if(c, !is_printable_char(c)); }

std::string escape_printable(std::string_view text) { return map_chars(text, escape_printable_char); }

// Less strict than escape_printable_char: only code points up to 0x1F and from 0x7F to 0x9F are
// escaped. Tab, newline and carriage return are escaped, and all other characters pass as they
// are.
std::string escape_printable_restore_char(char32_t c) { return escaped_if(c, c <= 0x1F || (c >= 0x7F && c <= 0x9F)); }

std::string escape_printable_restore(std::string_view text) { return map_chars(text, escape_printable_restore_char); }

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_fold(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return ascii_fold(x) == ascii_fold(y); });
}

std::vector<std::string_view> split_on_char(std::string_view text, char32_t c) {
    // The separator is c's UTF-8 bytes and is never empty, so each search moves forward. There is
    // one more piece than separators: "a,,b" gives a, an empty piece and b, and "" gives one empty
    // piece.
    std::string sep;
    utf8::append(sep, c);
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(sep, start)) != std::string_view::npos; start = at + sep.size()) {
        pieces.push_back(text.substr(start, at - start));
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

// The decoder only runs forward, so the end is found by a full walk. An invalid byte counts as
// content and is never trimmed.
std::string_view trim_end_whitespace(std::string_view text) {
    // Walk forward, remembering where the last non-white-space character ended.
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = utf8::next(text, pos);
        if (c == utf8::invalid || !unicode::is_white_space(c)) end = pos;
    }
    return text.substr(0, end);
}

std::optional<std::uint64_t> parse_u64_decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checks before multiplying. With value 1844674407370955161 and digit 5, the bound (max -
        // 5) / 10 equals value, so the result is 18446744073709551615. Digit 6 lowers the bound by
        // one and gives nullopt.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string_view trim_whitespace(std::string_view text) { return trim_start_whitespace(trim_end_whitespace(text)); }

bool is_valid_utf8(std::string_view bytes) { return utf8::valid(bytes); }

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Each undecodable byte becomes its own three-byte U+FFFD. The output is always valid UTF-8
    // and can be up to three times the input length.
    for (std::size_t pos = 0; pos < bytes.size();) utf8::append(out, next_char(bytes, pos));
    return out;
}

std::string lossy_path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::vector<std::string_view> lines_without_hints(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::string_view line : split_on_char(text, U'\n')) {
        // Trimming also drops a carriage return left before the newline, because U+000D has
        // White_Space.
        line = trim_start_whitespace(trim_end_whitespace(line));
        // The prefix is matched after trimming and with its case: "  hint: x" is dropped and
        // "Hint: x" is kept.
        if (line.empty() || line.starts_with("hint:")) continue;
        lines.push_back(line);
    }
    return lines;
}

void dedup_adjacent(std::vector<std::string>& list) { list.erase(std::unique(list.begin(), list.end()), list.end()); }

namespace {

// A path's components, empty and inner "." components dropped, lower-cased when asked.
std::vector<std::string> path_components(const std::filesystem::path& path, bool lower) {
    std::vector<std::string> out;
    bool first = true;
    for (const auto& component : path) {
        const std::string& text = component.native();
        // A "." survives only as the first component of a relative path, so "./a/./b" gives [., a,
        // b]. Empty components, such as the one after a trailing separator, are dropped, and ".."
        // is kept as written.
        const bool keep = !text.empty() && (text != "." || (first && path.is_relative()));
        first = false;
        if (!keep) continue;
        out.push_back(lower ? unicode::to_lower(text) : text);
    }
    return out;
}

}  // namespace

std::vector<std::string> collect_safe_components(const std::filesystem::path& path) {
    return path_components(path, true);
}

bool path_lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer, bool ignore_case) {
    const auto theirs = path_components(outer, ignore_case);
    const auto mine = path_components(inner, ignore_case);
    // Component-wise prefix test on text alone. "/a/b/c" lies within "/a/b" and so do equal paths,
    // but "/a/bc" does not. An outer path with no components lies within nothing.
    return !theirs.empty() && theirs.size() <= mine.size() && std::equal(theirs.begin(), theirs.end(), mine.begin());
}

// operator/= lets an absolute component replace built instead of extending it.
std::filesystem::path component_text(std::filesystem::path built, const std::filesystem::path& component) {
    built /= component;
    return built;
}

// Folding happens before comparing, so "_" sorts before "A" here although its byte is greater.
// Bytes from 0x80 up sort after all ASCII.
bool ascii_ci_less(std::string_view a, std::string_view b) {
    // Byte order is the order of unsigned values.
    const auto fold = [](char c) { return static_cast<unsigned char>(ascii_fold(c)); };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return fold(x) < fold(y); });
}

bool name_mentions_secret(std::string_view name) {
    // Only ASCII is lowered, so "ID_RSA" matches as "id_rsa". The ".env" prefix also matches
    // ".envrc".
    const std::string lower = ascii_lowercase(name);
    const std::string_view n = lower;
    if (n.starts_with(".env") || n.starts_with("id_") || n.find("secret") != std::string_view::npos) return true;
    if (n.size() < 4) return false;
    return n.ends_with(".pem") || n.ends_with(".key") || n.ends_with(".p12") || n.ends_with(".kdbx");
}

std::string exit_code_text(std::int32_t code) { return fmt::format("{}", code); }

// True when any byte is not an ASCII letter, digit, '-', '.' or '_'. Every byte of a multi-byte
// character counts as outside, and an empty text gives false.
bool has_char_outside_id_set(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        const bool inside = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_';
        return !inside;
    });
}

}  // namespace zembra
