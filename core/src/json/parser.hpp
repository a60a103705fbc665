#pragma once

// The syntax layer under the stored-JSON readers: white space, strings, numbers, literals, member and element
// separators, the nesting budget, and where each error is placed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zembra/json/json.hpp"

namespace zembra {

class JsonParser {
public:
    explicit JsonParser(JsonReader& r) : r_(r) {}

    using Number = std::variant<std::uint64_t, std::int64_t, double>;

    // Skips white space; the next byte, or none at the end of the text.
    std::optional<unsigned char> peek_ws();
    void eat() { ++r_.pos_; }
    bool from_value() const { return r_.from_value_; }
    void mark_from_value() { r_.from_value_ = true; }

    // An error placed after the bytes consumed so far.
    JsonError error(std::string message) const;
    // An error placed at the byte the reader is looking at.
    JsonError peek_error(std::string message) const;
    // Places an error that has no position yet after the bytes consumed so far.
    JsonError fix(JsonError err) const;

    // Uses one level of the nesting budget; "recursion limit exceeded" when none is left.
    JsonResult<void> enter();
    void leave() { ++r_.depth_budget_; }

    // After the opening quotation mark: the rest of the string, decoded into out (when given).
    JsonResult<void> parse_string(std::string* out);
    // At '-' or a digit.
    JsonResult<Number> parse_number();
    // After the first letter of a literal: the rest of it.
    JsonResult<void> parse_ident(std::string_view rest);

    // At the start of a value of the wrong kind: consumes a scalar and describes it in
    // "invalid type: {}, expected {}" (containers are not consumed).
    JsonError invalid_type(std::string_view expected);

    // Member and element steps, after the opening bracket. next_key reads the key (into key when given) and
    // returns true, or returns false at the closing brace without consuming it. next_element returns true at the
    // start of an element, false at the closing bracket without consuming it.
    JsonResult<bool> next_key(bool first, std::string* key);
    JsonResult<void> colon();
    JsonResult<bool> next_element(bool first);
    // The closing bracket of a record's array form / object form, with its messages.
    JsonResult<void> end_seq();
    JsonResult<void> end_map();

    JsonResult<void> skip_value();
    JsonResult<JsonValue> parse_value();

private:
    JsonResult<char32_t> parse_hex4();
    JsonResult<void> parse_escape(std::string* out);
    std::pair<std::uint64_t, std::uint64_t> position_of(std::size_t index) const;

    JsonReader& r_;
};

// A number as it is shown in messages: "integer `{}`" or "floating point `{}`".
std::string describe_number(const JsonParser::Number& n);
// A floating point number as JSON text that reads back as floating point (1.0, not 1).
std::string float_text(double value);

}  // namespace zembra
