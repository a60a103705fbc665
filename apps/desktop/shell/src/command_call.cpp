/*
 * Helpers for reading a command's arguments: find_arg finds a key only when the args are a JSON
 * object, and invalid_args builds the message for an argument that cannot be used.
 */
#include "zembra/shell/command_call.hpp"

#include <fmt/format.h>

namespace zembra::shell {

std::string invalid_args(const CommandCall& call, std::string_view key, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, call.cmd, reason);
}

const JsonValue* find_arg(const CommandCall& call, std::string_view key) {
    const auto* object = std::get_if<JsonValue::Object>(&call.args.value);
    if (!object) return nullptr;
    auto it = object->find(std::string(key));
    return it == object->end() ? nullptr : &it->second;
}

}  // namespace zembra::shell
