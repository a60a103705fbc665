/*
 * Accepts an event name only if it is non-empty and made of ASCII letters, digits, '-', '/', ':'
 * and '_'.
 */
#include "zembra/shell/events.hpp"

#include <algorithm>

namespace zembra::shell {

bool valid_event_name(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
               c == ':' || c == '_';
    });
}

}  // namespace zembra::shell
