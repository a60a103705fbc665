#pragma once

// One command call from the page, and the reading of its named arguments with the texts the page sees.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zembra/json/json.hpp"

namespace zembra::shell {

struct CommandCall {
    std::string cmd;
    JsonValue args;  // normally an object of named arguments
};

// A value read from a call, or the whole rejection text ("invalid args `{key}` for command `{cmd}`: {reason}").
template <class T>
using ArgResult = std::expected<T, std::string>;

// The rejection text for a reason about key.
std::string invalid_args(const CommandCall& call, std::string_view key, std::string_view reason);

// The value under key, or none when the arguments are not an object or lack the key.
const JsonValue* find_arg(const CommandCall& call, std::string_view key);

// Reads the required argument key with read (a JsonReader field reader). Missing: the "missing required key" reason.
template <class Read>
auto required_arg(const CommandCall& call, std::string_view key, Read read)
    -> ArgResult<typename decltype(read(std::declval<JsonReader&>()))::value_type> {
    const JsonValue* value = find_arg(call, key);
    if (!value)
        return std::unexpected(
            invalid_args(call, key, "command " + call.cmd + " missing required key " + std::string(key)));
    auto v = json_read_from_value(*value, read);
    if (!v) return std::unexpected(invalid_args(call, key, v.error().message));
    return std::move(*v);
}

// Reads an argument that may be null or absent (both give none); any other value goes to read.
template <class Read>
auto optional_arg(const CommandCall& call, std::string_view key, Read read)
    -> ArgResult<std::optional<typename decltype(read(std::declval<JsonReader&>()))::value_type>> {
    const JsonValue* value = find_arg(call, key);
    if (!value || std::holds_alternative<std::nullptr_t>(value->value)) return std::nullopt;
    auto v = json_read_from_value(*value, read);
    if (!v) return std::unexpected(invalid_args(call, key, v.error().message));
    return std::optional(std::move(*v));
}

inline ArgResult<std::string> string_arg(const CommandCall& call, std::string_view key) {
    return required_arg(call, key, json_read_string);
}
inline ArgResult<bool> bool_arg(const CommandCall& call, std::string_view key) {
    return required_arg(call, key, json_read_bool);
}
inline ArgResult<std::optional<std::string>> optional_string_arg(const CommandCall& call, std::string_view key) {
    return optional_arg(call, key, json_read_string);
}
inline ArgResult<std::optional<bool>> optional_bool_arg(const CommandCall& call, std::string_view key) {
    return optional_arg(call, key, json_read_bool);
}

}  // namespace zembra::shell
