/*
 * Reads JSON text held in the reader state r_, which holds the text, the position, a depth budget
 * and a from_value_ flag. parse_value builds a JsonValue tree recursively, while skip_value steps
 * over a value without building anything. next_key, colon, next_element, end_seq and end_map step
 * through containers one piece at a time. invalid_type consumes a value only to describe it in a
 * message. Errors carry a line and column unless r_.from_value_ is set.
 */
#include "json/parser.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "text/utf8.hpp"

namespace zembra {
namespace {

bool is_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is not a hex digit, and callers test for a negative result.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A found string as messages show it: in double quotes, with quotes, backslashes and control characters escaped.
std::string quote_for_message(std::string_view s) {
    std::string out = "\"";
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t start = pos;
        const char32_t c = utf8::next(s, pos);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else {
                    out.append(s.substr(start, pos - start));
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace

// Unsigned and signed values are both described as "integer", so the message does not show which
// one parse_number chose.
std::string describe_number(const JsonParser::Number& n) {
    if (const auto* u = std::get_if<std::uint64_t>(&n)) return fmt::format("integer `{}`", *u);
    if (const auto* i = std::get_if<std::int64_t>(&n)) return fmt::format("integer `{}`", *i);
    return fmt::format("floating point `{}`", float_text(std::get<double>(n)));
}

// Makes a whole-valued double read as floating point: 3 becomes "3.0". Texts such as "1e+20",
// "inf" or "nan" already hold 'e' or 'n', so they are left as they are.
std::string float_text(double value) {
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

// Skips whitespace and leaves pos on the next byte without consuming it; returns nullopt at the
// end of the text.
std::optional<unsigned char> JsonParser::peek_ws() {
    const std::string_view t = r_.text_;
    while (r_.pos_ < t.size() && is_ws(static_cast<unsigned char>(t[r_.pos_]))) ++r_.pos_;
    if (r_.pos_ >= t.size()) return std::nullopt;
    return static_cast<unsigned char>(t[r_.pos_]);
}

std::pair<std::uint64_t, std::uint64_t> JsonParser::position_of(std::size_t index) const {
    const std::string_view before = r_.text_.substr(0, index);
    std::uint64_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return {line, index - line_start};
}

// error marks the current position, which after an eat() lies just past the byte that was
// consumed.
JsonError JsonParser::error(std::string message) const {
    JsonError err{std::move(message), std::nullopt};
    if (!r_.from_value_) err.line_column = position_of(r_.pos_);
    return err;
}

// peek_error marks one byte past the peeked byte, clamped to the text's end. Its column therefore
// matches what error gives once that byte is consumed.
JsonError JsonParser::peek_error(std::string message) const {
    JsonError err{std::move(message), std::nullopt};
    if (!r_.from_value_) err.line_column = position_of(std::min(r_.text_.size(), r_.pos_ + 1));
    return err;
}

// Fills in the current position only when err carries none and the text is not from_value_.
JsonError JsonParser::fix(JsonError err) const {
    if (!err.line_column && !r_.from_value_) err.line_column = position_of(r_.pos_);
    return err;
}

// Each container uses up one unit of the budget. Reaching zero restores that unit and fails, so a
// budget of N admits N-1 nested levels.
JsonResult<void> JsonParser::enter() {
    if (--r_.depth_budget_ == 0) {
        ++r_.depth_budget_;
        return std::unexpected(peek_error("recursion limit exceeded"));
    }
    return {};
}

// Reads exactly four hex digits, most significant first, so "00e9" gives 0xE9. The end of the text
// gives an EOF error, and a non-hex byte is reported at that byte.
JsonResult<char32_t> JsonParser::parse_hex4() {
    char32_t n = 0;
    for (int i = 0; i < 4; ++i) {
        if (r_.pos_ >= r_.text_.size()) return std::unexpected(error("EOF while parsing a string"));
        const int v = hex_value(static_cast<unsigned char>(r_.text_[r_.pos_]));
        if (v < 0) return std::unexpected(peek_error("unexpected end of hex escape"));
        eat();
        n = (n << 4) | static_cast<char32_t>(v);
    }
    return n;
}

// After the backslash.
JsonResult<void> JsonParser::parse_escape(std::string* out) {
    if (r_.pos_ >= r_.text_.size()) return std::unexpected(error("EOF while parsing a string"));
    const char c = r_.text_[r_.pos_];
    eat();
    char plain = 0;
    switch (c) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': break;
        default: return std::unexpected(error("invalid escape"));
    }
    if (plain != 0) {
        if (out) *out += plain;
        return {};
    }
    auto n = parse_hex4();
    if (!n) return std::unexpected(n.error());
    char32_t cp = *n;
    // A low surrogate is only valid right after a high one.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error("invalid unicode code point"));
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        const std::string_view rest = r_.text_.substr(r_.pos_);
        if (rest.empty() || (rest.size() == 1 && rest[0] == '\\')) {
            return std::unexpected(error("EOF while parsing a string"));
        }
        if (rest.substr(0, 2) != "\\u") return std::unexpected(peek_error("lone leading surrogate in hex escape"));
        r_.pos_ += 2;
        auto low = parse_hex4();
        if (!low) return std::unexpected(low.error());
        if (*low < 0xDC00 || *low > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
    }
    // A null out means validation only, as skip_value uses it.
    if (out) utf8::append(*out, cp);
    return {};
}

// Expects the opening quote to be consumed already and returns after consuming the closing one.
// Non-ASCII bytes are checked as UTF-8 and copied raw.
JsonResult<void> JsonParser::parse_string(std::string* out) {
    const std::string_view t = r_.text_;
    for (;;) {
        // Copy the run of plain ASCII bytes at once.
        const std::size_t start = r_.pos_;
        while (r_.pos_ < t.size()) {
            const auto c = static_cast<unsigned char>(t[r_.pos_]);
            // The run stops at a quote, a backslash, a control byte or a non-ASCII byte; each of
            // these is handled below.
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++r_.pos_;
        }
        if (out) out->append(t.substr(start, r_.pos_ - start));
        if (r_.pos_ >= t.size()) return std::unexpected(error("EOF while parsing a string"));
        const auto c = static_cast<unsigned char>(t[r_.pos_]);
        if (c == '"') {
            eat();
            return {};
        }
        if (c == '\\') {
            eat();
            if (auto ok = parse_escape(out); !ok) return ok;
        } else if (c < 0x20) {
            // The control byte is eaten first, so the reported column points past it.
            eat();
            return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
        } else {
            const std::size_t from = r_.pos_;
            if (utf8::next(t, r_.pos_) == utf8::invalid) {
                return std::unexpected(error("invalid unicode code point"));
            }
            if (out) out->append(t.substr(from, r_.pos_ - from));
        }
    }
}

// Follows the JSON number grammar: no leading zeros, and a digit is required after '.' and after
// the exponent mark. Non-negative integers become uint64, negative ones int64, and everything else
// double.
JsonResult<JsonParser::Number> JsonParser::parse_number() {
    const std::string_view t = r_.text_;
    const std::size_t start = r_.pos_;
    const auto at = [&]() -> int { return r_.pos_ < t.size() ? static_cast<unsigned char>(t[r_.pos_]) : -1; };
    const bool negative = at() == '-';
    if (negative) eat();
    // Integer part.
    if (at() < 0) return std::unexpected(error("EOF while parsing a value"));
    // "0" may not be followed by a digit, so "01" fails while "0", "-0" and "0.5" pass.
    if (at() == '0') {
        eat();
        if (at() >= 0 && is_digit(static_cast<unsigned char>(at())))
            return std::unexpected(peek_error("invalid number"));
    } else if (at() >= '1' && at() <= '9') {
        while (at() >= 0 && is_digit(static_cast<unsigned char>(at()))) eat();
    } else {
        // The offending byte, as in "-x", is eaten so the error points past it.
        eat();
        return std::unexpected(error("invalid number"));
    }
    bool is_float = false;
    if (at() == '.') {
        is_float = true;
        eat();
        if (at() < 0) return std::unexpected(error("EOF while parsing a value"));
        if (!is_digit(static_cast<unsigned char>(at()))) return std::unexpected(peek_error("invalid number"));
        while (at() >= 0 && is_digit(static_cast<unsigned char>(at()))) eat();
    }
    if (at() == 'e' || at() == 'E') {
        is_float = true;
        eat();
        if (at() == '+' || at() == '-') eat();
        if (at() < 0) return std::unexpected(error("EOF while parsing a value"));
        if (!is_digit(static_cast<unsigned char>(at()))) return std::unexpected(peek_error("invalid number"));
        while (at() >= 0 && is_digit(static_cast<unsigned char>(at()))) eat();
    }
    const std::string text(t.substr(start, r_.pos_ - start));
    if (!is_float) {
        // Fits in 64 bits when the digits stay within range; otherwise it is read as floating point.
        const std::string_view digits = std::string_view(text).substr(negative ? 1 : 0);
        std::uint64_t magnitude = 0;
        bool overflow = false;
        for (const char d : digits) {
            const auto v = static_cast<std::uint64_t>(d - '0');
            if (magnitude > (UINT64_MAX - v) / 10) {
                overflow = true;
                break;
            }
            magnitude = magnitude * 10 + v;
        }
        if (!overflow) {
            // "-0" has magnitude 0 and is returned as unsigned 0.
            if (!negative || magnitude == 0) return Number{magnitude};
            // Negative values reach down to 2^63 in magnitude. 0 - magnitude wraps to two's
            // complement, so -9223372036854775808 becomes INT64_MIN; anything larger falls through
            // to double.
            if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
                return Number{static_cast<std::int64_t>(0 - magnitude)};
            }
        }
    }
    // Only infinity is rejected, as with "1e400"; a value too small to represent, such as
    // "1e-400", is not.
    const double value = std::strtod(text.c_str(), nullptr);
    if (std::isinf(value)) return std::unexpected(error("number out of range"));
    return Number{value};
}

// The first letter has already been consumed. Each byte is eaten before it is compared, so "nux"
// fails with the position after "x", and "nu" at the end of the text gives EOF.
JsonResult<void> JsonParser::parse_ident(std::string_view rest) {
    for (const char expected : rest) {
        if (r_.pos_ >= r_.text_.size()) return std::unexpected(error("EOF while parsing a value"));
        const char c = r_.text_[r_.pos_];
        eat();
        if (c != expected) return std::unexpected(error("expected ident"));
    }
    return {};
}

// Consumes a scalar only to name it. For example, 42 where a string is expected gives "invalid
// type: integer `42`, expected string". Brackets are not consumed, and an error while reading the
// found value is returned in place of the type message.
JsonError JsonParser::invalid_type(std::string_view expected) {
    const auto b = peek_ws();
    if (!b) return peek_error("EOF while parsing a value");
    std::string found;
    switch (*b) {
        case 'n':
            eat();
            if (auto ok = parse_ident("ull"); !ok) return ok.error();
            found = "null";
            break;
        case 't':
        case 'f': {
            eat();
            const bool value = *b == 't';
            if (auto ok = parse_ident(value ? "rue" : "alse"); !ok) return ok.error();
            found = fmt::format("boolean `{}`", value);
            break;
        }
        case '"': {
            eat();
            std::string s;
            if (auto ok = parse_string(&s); !ok) return ok.error();
            found = "string " + quote_for_message(s);
            break;
        }
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default:
            if (*b == '-' || is_digit(*b)) {
                auto n = parse_number();
                if (!n) return n.error();
                found = describe_number(*n);
                break;
            }
            return peek_error("expected value");
    }
    return error(fmt::format("invalid type: {}, expected {}", found, expected));
}

// first says whether a ',' must come before the key. A '}' returns false without being consumed,
// so the caller must eat it. A null key discards the text, and a ',' directly before '}' is
// rejected.
JsonResult<bool> JsonParser::next_key(bool first, std::string* key) {
    auto b = peek_ws();
    if (b == '}') return false;
    if (!b) return std::unexpected(peek_error("EOF while parsing an object"));
    if (!first) {
        if (*b != ',') return std::unexpected(peek_error("expected `,` or `}`"));
        eat();
        b = peek_ws();
        if (!b) return std::unexpected(peek_error("EOF while parsing a value"));
        if (*b == '}') return std::unexpected(peek_error("trailing comma"));
    }
    if (*b != '"') return std::unexpected(peek_error("key must be a string"));
    eat();
    if (auto ok = parse_string(key); !ok) return std::unexpected(ok.error());
    return true;
}

JsonResult<void> JsonParser::colon() {
    const auto b = peek_ws();
    if (!b) return std::unexpected(peek_error("EOF while parsing an object"));
    if (*b != ':') return std::unexpected(peek_error("expected `:`"));
    eat();
    return {};
}

// Works like next_key but leaves the position at the element's first byte for the caller to parse.
JsonResult<bool> JsonParser::next_element(bool first) {
    auto b = peek_ws();
    if (b == ']') return false;
    if (!b) return std::unexpected(peek_error("EOF while parsing a list"));
    if (!first) {
        if (*b != ',') return std::unexpected(peek_error("expected `,` or `]`"));
        eat();
        b = peek_ws();
        if (!b) return std::unexpected(peek_error("EOF while parsing a value"));
        if (*b == ']') return std::unexpected(peek_error("trailing comma"));
    }
    return true;
}

// For a caller that expects the list to end here. ", ]" is reported as a trailing comma, and any
// further element as trailing characters.
JsonResult<void> JsonParser::end_seq() {
    const auto b = peek_ws();
    if (!b) return std::unexpected(peek_error("EOF while parsing a list"));
    if (*b == ']') {
        eat();
        return {};
    }
    if (*b == ',') {
        eat();
        if (peek_ws() == ']') return std::unexpected(peek_error("trailing comma"));
    }
    return std::unexpected(peek_error("trailing characters"));
}

// Expects the object to end here, and a ',' is reported as a trailing comma without looking
// further.
JsonResult<void> JsonParser::end_map() {
    const auto b = peek_ws();
    if (!b) return std::unexpected(peek_error("EOF while parsing an object"));
    if (*b == '}') {
        eat();
        return {};
    }
    if (*b == ',') return std::unexpected(peek_error("trailing comma"));
    return std::unexpected(peek_error("trailing characters"));
}

JsonResult<void> JsonParser::skip_value() {
    // The open brackets are kept on a stack of our own rather than the call stack, so any depth is fine.
    std::vector<char> open;
    // first is true right after a bracket opens, so the next element or key needs no comma. For
    // "[1,{}]", the '[' opens, 1 is read, ',' leads to '{', the empty '{}' closes and pops, and
    // ']' closes the list.
    bool first = false;
    for (;;) {
        // At the start of a value.
        const auto b = peek_ws();
        if (!b) return std::unexpected(peek_error("EOF while parsing a value"));
        if (*b == '[' || *b == '{') {
            eat();
            open.push_back(static_cast<char>(*b));
            first = true;
        } else if (*b == '"') {
            eat();
            if (auto ok = parse_string(nullptr); !ok) return ok;
        } else if (*b == 'n' || *b == 't' || *b == 'f') {
            eat();
            if (auto ok = parse_ident(*b == 'n' ? "ull" : *b == 't' ? "rue" : "alse"); !ok) return ok;
        } else if (*b == '-' || is_digit(*b)) {
            if (auto n = parse_number(); !n) return std::unexpected(n.error());
        } else {
            return std::unexpected(peek_error("expected value"));
        }
        // Close every container that ends here; stop at the start of the next element or member value.
        for (;;) {
            // An empty stack means the outermost value is complete.
            if (open.empty()) return {};
            if (open.back() == '[') {
                auto more = next_element(first);
                if (!more) return std::unexpected(more.error());
                first = false;
                if (*more) break;
                eat();
            } else {
                auto more = next_key(first, nullptr);
                if (!more) return std::unexpected(more.error());
                first = false;
                if (*more) {
                    if (auto ok = colon(); !ok) return ok;
                    break;
                }
                eat();
            }
            open.pop_back();
        }
    }
}

// Descends recursively and passes containers through enter and leave, so the depth budget limits
// nesting, unlike in skip_value.
JsonResult<JsonValue> JsonParser::parse_value() {
    const auto b = peek_ws();
    if (!b) return std::unexpected(peek_error("EOF while parsing a value"));
    switch (*b) {
        case 'n':
            eat();
            if (auto ok = parse_ident("ull"); !ok) return std::unexpected(ok.error());
            return JsonValue{nullptr};
        case 't':
        case 'f':
            eat();
            if (auto ok = parse_ident(*b == 't' ? "rue" : "alse"); !ok) return std::unexpected(ok.error());
            return JsonValue{*b == 't'};
        case '"': {
            eat();
            std::string s;
            if (auto ok = parse_string(&s); !ok) return std::unexpected(ok.error());
            return JsonValue{std::move(s)};
        }
        case '[': {
            if (auto ok = enter(); !ok) return std::unexpected(ok.error());
            eat();
            JsonValue::Array items;
            for (bool first = true;; first = false) {
                auto more = next_element(first);
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
                auto item = parse_value();
                if (!item) return item;
                items.push_back(std::move(*item));
            }
            // The ']' was only peeked by next_element, so it is consumed here.
            eat();
            leave();
            return JsonValue{std::move(items)};
        }
        case '{': {
            if (auto ok = enter(); !ok) return std::unexpected(ok.error());
            eat();
            JsonValue::Object members;
            for (bool first = true;; first = false) {
                std::string key;
                auto more = next_key(first, &key);
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
                if (auto ok = colon(); !ok) return std::unexpected(ok.error());
                auto item = parse_value();
                if (!item) return item;
                // A repeated key replaces the earlier value, so {"a":1,"a":2} yields a = 2.
                members.insert_or_assign(std::move(key), std::move(*item));
            }
            eat();
            leave();
            return JsonValue{std::move(members)};
        }
        default:
            if (*b == '-' || is_digit(*b)) {
                auto n = parse_number();
                if (!n) return std::unexpected(n.error());
                // Wraps whichever alternative parse_number chose, whether uint64, int64 or double,
                // in a JsonValue.
                return std::visit([](auto v) { return JsonValue{v}; }, *n);
            }
            return std::unexpected(peek_error("expected value"));
    }
}

}  // namespace zembra
