/*
 * Reads typed values out of stored JSON text. Each reader builds a short-lived JsonParser over a
 * shared JsonReader, and the parser moves that reader's position, nesting budget and from-value
 * flag, so each call starts where the previous one stopped. Scalar readers skip white space and
 * reject a value of the wrong kind through invalid_type before consuming it. Record readers take
 * either an object keyed by field rules or an array in field order, and hand each field to a
 * caller callback. A generic value is read by writing it out compactly and parsing that text with
 * the from-value flag set; callers end with finish to reject trailing text.
 */
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <type_traits>

#include "json/parser.hpp"
#include "zembra/json/json.hpp"

namespace zembra {

// Only a placed error gets the " at line L column C" suffix; errors built with nullopt print as
// the bare message until fix places them.
std::string JsonError::display() const {
    if (!line_column) return message;
    return fmt::format("{} at line {} column {}", message, line_column->first, line_column->second);
}

// Only white space may follow the last value; the first other byte is reported at its own
// position, and an empty tail passes.
JsonResult<void> JsonReader::finish() {
    JsonParser p(*this);
    if (p.peek_ws()) return std::unexpected(p.peek_error("trailing characters"));
    return {};
}

namespace {

// Reads an integer of type T, whose expectation text is name.
template <class T>
JsonResult<T> read_integer(JsonReader& r, std::string_view name) {
    // Instantiated only for u32, u64 and i64, whose names appear in the messages, so the one
    // signed T is int64 and every int64_t result fits it.
    JsonParser p(r);
    const auto b = p.peek_ws();
    if (!b) return std::unexpected(p.peek_error("EOF while parsing a value"));
    // A string, literal or container here is a type error; invalid_type consumes a scalar so the
    // message can describe it.
    if (*b != '-' && (*b < '0' || *b > '9')) return std::unexpected(p.invalid_type(name));
    auto n = p.parse_number();
    if (!n) return std::unexpected(n.error());
    // A number parse_number returns as double is a type mismatch, not a range error, e.g. "invalid
    // type: floating point `1.5`, expected u32".
    if (std::holds_alternative<double>(*n)) {
        return std::unexpected(p.error(fmt::format("invalid type: {}, expected {}", describe_number(*n), name)));
    }
    bool fits = false;
    T value{};
    if (const auto* u = std::get_if<std::uint64_t>(&*n)) {
        // Example: 4294967296 read as u32 exceeds the maximum 4294967295 and fails with "invalid
        // value: integer `4294967296`, expected u32".
        fits = *u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
        value = static_cast<T>(*u);
    } else {
        const std::int64_t i = std::get<std::int64_t>(*n);
        // An int64_t result is accepted only when T is signed.
        fits = std::is_signed_v<T>;
        value = static_cast<T>(i);
    }
    if (!fits)
        return std::unexpected(p.error(fmt::format("invalid value: {}, expected {}", describe_number(*n), name)));
    return value;
}

// Nothing is consumed when the next byte is not 'n', so read sees the value itself; a literal null
// yields nullopt.
template <class Read>
auto read_optional(JsonReader& r, Read read) -> JsonResult<std::optional<typename decltype(read(r))::value_type>> {
    auto null = json_read_null(r);
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) return std::nullopt;
    auto v = read(r);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::move(*v);
}

// One value gives `a`, two give `a` or `b`, and three or more give "one of `a`, `b`, `c`".
std::string choice_expectation(std::span<const std::string_view> values) {
    if (values.size() == 1) return fmt::format("`{}`", values[0]);
    if (values.size() == 2) return fmt::format("`{}` or `{}`", values[0], values[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", values[i]);
    }
    return out;
}

// Exact byte comparison, and the first equal entry wins; the error is placed after the string
// already consumed.
JsonResult<std::size_t> find_choice(JsonParser& p, std::span<const std::string_view> values, const std::string& s) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] == s) return i;
    }
    return std::unexpected(p.error(fmt::format("unknown variant `{}`, expected {}", s, choice_expectation(values))));
}

// The members of a record's object form, after the opening brace, up to (not past) the closing brace.
JsonResult<void> read_members(JsonParser& p, JsonReader& r, std::span<const JsonFieldRule> rules,
                              const std::function<JsonResult<void>(std::size_t, JsonReader&)>& read_field) {
    // seen[i] becomes true only after field i is read successfully; unknown keys never touch it.
    std::vector<bool> seen(rules.size(), false);
    for (bool first = true;; first = false) {
        std::string key;
        auto more = p.next_key(first, &key);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        // index stays at rules.size() for an unknown key; the loop does not stop early, so if two
        // rules share a key the later one wins.
        std::size_t index = rules.size();
        for (std::size_t i = 0; i < rules.size(); ++i) {
            if (rules[i].key == key) index = i;
        }
        // The duplicate is caught before its colon. The error has no position here;
        // json_read_record_fields places it afterwards with fix.
        if (index < rules.size() && seen[index]) {
            return std::unexpected(JsonError{fmt::format("duplicate field `{}`", key), std::nullopt});
        }
        if (auto ok = p.colon(); !ok) return ok;
        if (index == rules.size()) {
            if (auto ok = p.skip_value(); !ok) return ok;
            continue;
        }
        if (auto ok = read_field(index, r); !ok) return ok;
        seen[index] = true;
    }
    // Only Required fields are an error when absent; a field of any other presence keeps whatever
    // the callback's caller set up.
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (!seen[i] && rules[i].presence == JsonPresence::Required) {
            return std::unexpected(JsonError{fmt::format("missing field `{}`", rules[i].key), std::nullopt});
        }
    }
    return {};
}

// The elements of a record's array form, after the opening bracket, up to (not past) the end of the last field.
JsonResult<void> read_elements(JsonParser& p, JsonReader& r, std::string_view name,
                               std::span<const JsonFieldRule> rules,
                               const std::function<JsonResult<void>(std::size_t, JsonReader&)>& read_field) {
    // Once next_element reports the closing bracket, closed stays true and every remaining rule
    // must be Defaulted. Example: three rules and the text [1] stop at i = 1, giving "invalid
    // length 1, expected struct N with 3 elements" unless rules 1 and 2 are Defaulted.
    bool closed = false;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (!closed) {
            auto more = p.next_element(i == 0);
            if (!more) return std::unexpected(more.error());
            closed = !*more;
        }
        if (closed) {
            if (rules[i].presence == JsonPresence::Defaulted) continue;
            return std::unexpected(JsonError{fmt::format("invalid length {}, expected struct {} with {} element{}", i,
                                                         name, rules.size(), rules.size() == 1 ? "" : "s"),
                                             std::nullopt});
        }
        if (auto ok = read_field(i, r); !ok) return ok;
    }
    // Outside from-value reading, a surplus element is left for end_seq to reject.
    if (p.from_value() && !closed) {
        // A generic array holds no syntax errors, so the rest is counted by skipping it.
        std::size_t length = rules.size();
        for (;;) {
            // first is true only when there are no rules, because no element has been consumed
            // yet. Example: two rules and [1,2,3,4] reach length 4, giving "invalid length 4,
            // expected fewer elements in array".
            auto more = p.next_element(length == 0);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            if (auto ok = p.skip_value(); !ok) return ok;
            ++length;
        }
        if (length > rules.size()) {
            return std::unexpected(
                JsonError{fmt::format("invalid length {}, expected fewer elements in array", length), std::nullopt});
        }
    }
    return {};
}

}  // namespace

JsonResult<std::string> json_read_string(JsonReader& r) {
    JsonParser p(r);
    const auto b = p.peek_ws();
    if (!b) return std::unexpected(p.peek_error("EOF while parsing a value"));
    // The opening quotation mark is consumed here because parse_string starts after it.
    if (*b != '"') return std::unexpected(p.invalid_type("a string"));
    p.eat();
    std::string s;
    if (auto ok = p.parse_string(&s); !ok) return std::unexpected(ok.error());
    return s;
}

JsonResult<bool> json_read_bool(JsonReader& r) {
    JsonParser p(r);
    const auto b = p.peek_ws();
    if (!b) return std::unexpected(p.peek_error("EOF while parsing a value"));
    // Only the first letter picks true or false; parse_ident then checks the rest, so "tru" fails
    // there.
    if (*b != 't' && *b != 'f') return std::unexpected(p.invalid_type("a boolean"));
    p.eat();
    if (auto ok = p.parse_ident(*b == 't' ? "rue" : "alse"); !ok) return std::unexpected(ok.error());
    return *b == 't';
}

JsonResult<std::uint32_t> json_read_u32(JsonReader& r) { return read_integer<std::uint32_t>(r, "u32"); }
JsonResult<std::uint64_t> json_read_u64(JsonReader& r) { return read_integer<std::uint64_t>(r, "u64"); }
JsonResult<std::int64_t> json_read_i64(JsonReader& r) { return read_integer<std::int64_t>(r, "i64"); }

JsonResult<std::vector<std::string>> json_read_string_list(JsonReader& r) {
    return json_read_list(r, json_read_string);
}

JsonResult<bool> json_read_null(JsonReader& r) {
    JsonParser p(r);
    // An end of text also returns false without consuming anything.
    if (p.peek_ws() != 'n') return false;
    p.eat();
    if (auto ok = p.parse_ident("ull"); !ok) return std::unexpected(ok.error());
    return true;
}

JsonResult<std::optional<std::string>> json_read_optional_string(JsonReader& r) {
    return read_optional(r, json_read_string);
}
JsonResult<std::optional<bool>> json_read_optional_bool(JsonReader& r) { return read_optional(r, json_read_bool); }
JsonResult<std::optional<std::uint32_t>> json_read_optional_u32(JsonReader& r) {
    return read_optional(r, json_read_u32);
}
JsonResult<std::optional<std::uint64_t>> json_read_optional_u64(JsonReader& r) {
    return read_optional(r, json_read_u64);
}
JsonResult<std::optional<std::int64_t>> json_read_optional_i64(JsonReader& r) {
    return read_optional(r, json_read_i64);
}

JsonResult<void> json_skip_value(JsonReader& r) { return JsonParser(r).skip_value(); }

// A choice is either the string "name" or the one-member object {"name": null}; the result is the
// index of name in values.
JsonResult<std::size_t> json_read_choice(JsonReader& r, std::span<const std::string_view> values) {
    JsonParser p(r);
    const auto b = p.peek_ws();
    if (!b) return std::unexpected(p.peek_error("EOF while parsing a value"));
    std::string s;
    if (*b == '"') {
        p.eat();
        if (auto ok = p.parse_string(&s); !ok) return std::unexpected(ok.error());
        return find_choice(p, values, s);
    }
    // Any other kind of value is reported at its first byte.
    if (*b != '{') return std::unexpected(p.peek_error("expected value"));
    if (auto ok = p.enter(); !ok) return std::unexpected(ok.error());
    p.eat();
    const auto k = p.peek_ws();
    if (!k) return std::unexpected(p.peek_error("EOF while parsing a value"));
    // An empty object names no choice, so it is rejected at its closing brace.
    if (*k == '}') return std::unexpected(p.peek_error("expected value"));
    if (*k != '"') return std::unexpected(p.peek_error("key must be a string"));
    p.eat();
    if (auto ok = p.parse_string(&s); !ok) return std::unexpected(ok.error());
    auto index = find_choice(p, values, s);
    if (!index) return index;
    if (auto ok = p.colon(); !ok) return std::unexpected(ok.error());
    // The member's value must be the literal null; anything else is described against "unit".
    if (p.peek_ws() != 'n') return std::unexpected(p.invalid_type("unit"));
    p.eat();
    if (auto ok = p.parse_ident("ull"); !ok) return std::unexpected(ok.error());
    const auto e = p.peek_ws();
    if (!e) return std::unexpected(p.error("EOF while parsing an object"));
    // The object must end after its single member, so a comma gets "expected value".
    if (*e != '}') return std::unexpected(p.error("expected value"));
    p.eat();
    p.leave();
    return index;
}

// read_element must consume exactly one value per call, because next_element expects a separator
// or the closing bracket next.
JsonResult<void> json_read_elements(JsonReader& r, const std::function<JsonResult<void>(JsonReader&)>& read_element) {
    JsonParser p(r);
    const auto b = p.peek_ws();
    if (!b) return std::unexpected(p.peek_error("EOF while parsing a value"));
    if (*b != '[') return std::unexpected(p.invalid_type("a sequence"));
    if (auto ok = p.enter(); !ok) return ok;
    p.eat();
    for (bool first = true;; first = false) {
        auto more = p.next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (auto ok = read_element(r); !ok) return ok;
    }
    // next_element stops at the closing bracket without consuming it, so it is consumed here and
    // the nesting level is returned.
    p.eat();
    p.leave();
    return {};
}

// A copy of the reader counts ahead by skipping elements, so r's position and budget are
// unchanged.
std::size_t json_count_elements(const JsonReader& r, std::size_t min_element_bytes) {
    JsonReader ahead(r.text_);
    ahead.pos_ = r.pos_;
    ahead.depth_budget_ = r.depth_budget_;
    ahead.from_value_ = r.from_value_;
    std::size_t count = 0;
    auto counted = json_read_elements(ahead, [&](JsonReader& er) {
        ++count;
        return json_skip_value(er);
    });
    // Any syntax error in the array makes the count 0.
    if (!counted) return 0;
    // The count is capped by the bytes left divided by min_element_bytes, with 0 treated as 1.
    // Example: 100 bytes left and a minimum of 8 cap it at 12.
    return std::min(count, (r.text_.size() - r.pos_) / std::max<std::size_t>(min_element_bytes, 1));
}

JsonResult<void> json_read_record_fields(JsonReader& r, std::string_view name, std::span<const JsonFieldRule> rules,
                                         const std::function<JsonResult<void>(std::size_t, JsonReader&)>& read_field) {
    JsonParser p(r);
    const auto b = p.peek_ws();
    if (!b) return std::unexpected(p.peek_error("EOF while parsing a value"));
    // '{' selects the object form, read by key, and '[' selects the array form, read by field
    // order.
    const bool object = *b == '{';
    if (!object && *b != '[') return std::unexpected(p.invalid_type(fmt::format("struct {}", name)));
    if (auto ok = p.enter(); !ok) return ok;
    p.eat();
    auto body = object ? read_members(p, r, rules, read_field) : read_elements(p, r, name, rules, read_field);
    // The level is given back before the closing bracket is read, so it is restored even when the
    // body failed.
    p.leave();
    // The closing bracket is looked for even after a failure, so that an error of the record as a whole
    // (a missing or repeated key, a short array) is placed after it.
    auto end = object ? p.end_map() : p.end_seq();
    // A body error takes precedence over an error at the closing bracket.
    if (!body) return std::unexpected(p.fix(std::move(body.error())));
    return end;
}

JsonResult<JsonValue> json_parse_value(JsonReader& r) { return JsonParser(r).parse_value(); }

JsonResult<void> json_read_value_with(const JsonValue& value,
                                      const std::function<JsonResult<void>(JsonReader&)>& read) {
    auto text = json_write_value(value);
    if (!text) return std::unexpected(std::move(text.error()));
    // The text holds one compact value, and finish below requires read to consume all of it.
    JsonReader r(*text);
    JsonParser(r).mark_from_value();
    if (auto ok = read(r); !ok) return ok;
    return r.finish();
}

// Describes a generic value the way readers describe a mismatched scalar, by running invalid_type
// over the value's written text.
JsonError json_invalid_type(const JsonValue& found, std::string_view expected) {
    auto described = json_read_value_with(found, [&](JsonReader& r) -> JsonResult<void> {
        return std::unexpected(JsonParser(r).invalid_type(expected));
    });
    // The callback always fails, so its error is the normal result; a write failure of the value
    // is returned the same way.
    return described ? JsonError{"invalid type", std::nullopt} : std::move(described.error());
}

}  // namespace zembra
