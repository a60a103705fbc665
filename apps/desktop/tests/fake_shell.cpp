/*
 * Runs one test call through the dispatcher and waits for its single answer.
 */
#include "fake_shell.hpp"

#include <stdexcept>

namespace zembra::shell::test {

std::string ShellFixture::call(std::string cmd, std::string_view args_json) {
    auto args = json_read_text(args_json, json_parse_value);
    if (!args) throw std::invalid_argument("test arguments are not JSON: " + std::string(args_json));
    auto responder = std::make_shared<RecordingResponder>();
    // A call the dispatcher does not take is never answered, so it returns at once instead of
    // waiting for the timeout.
    if (!dispatch_command(context, CommandCall{std::move(cmd), std::move(*args)}, responder)) return "declined";
    return responder->wait();
}

}  // namespace zembra::shell::test
