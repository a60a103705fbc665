#pragma once

// The events the shell sends to the page, and the one way they are sent.

#include <string>
#include <string_view>

#include "zembra/shell/host.hpp"
#include "zembra/shell/records.hpp"

namespace zembra::shell {

namespace event {
inline constexpr std::string_view backup_progress = "backup://progress";
inline constexpr std::string_view backup_code = "backup://code";
inline constexpr std::string_view backup_done = "backup://done";
inline constexpr std::string_view backup_error = "backup://error";
inline constexpr std::string_view backup_stalled = "backup://stalled";
inline constexpr std::string_view restore_progress = "restore://progress";
inline constexpr std::string_view restore_done = "restore://done";
inline constexpr std::string_view restore_error = "restore://error";
inline constexpr std::string_view restore_stalled = "restore://stalled";
inline constexpr std::string_view close_requested = "app://close-requested";
inline constexpr std::string_view close_answered = "app://close-answered";
}  // namespace event

// Whether an event name holds only letters, digits and "-", "/", ":", "_" (and at least one character).
bool valid_event_name(std::string_view name);

// Sends name with its payload written as JSON. False when the name is not valid, the payload cannot be written
// or the host could not send it; senders ignore the result, as nothing is retried.
template <class Payload>
bool emit_event(ShellHandle& shell, std::string_view name, const Payload& payload) {
    if (!valid_event_name(name)) return false;
    auto json = record_json(payload);
    return json && shell.emit(name, std::move(*json));
}

}  // namespace zembra::shell
