#pragma once

// The command table: the page calls a command by name with an object of named arguments and gets one JSON value
// or an error text back.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "zembra/shell/app_state.hpp"
#include "zembra/shell/command_call.hpp"
#include "zembra/shell/host.hpp"
#include "zembra/shell/task_runner.hpp"

namespace zembra::shell {

// What one command call hands the shell: the reply's JSON text, or the rejection text.
using Reply = std::expected<std::string, std::string>;

// What the commands are given besides their arguments. All three outlive every call.
struct ShellContext {
    std::shared_ptr<AppState> state;
    ShellHandle& app;
    TaskRunner& tasks;
};

inline constexpr std::string_view internal_error_text = "internal error: the task stopped unexpectedly";

// Takes a call whose name is one of the twenty-one commands (exactly, with case) and answers it through responder:
// eight at once on the calling thread, the others from the task runner. Returns false, leaving the responder
// untouched, for any other name; the host then rejects with command_not_found.
bool dispatch_command(const ShellContext& ctx, CommandCall call, const std::shared_ptr<Responder>& responder);

// "Command {} not found".
std::string command_not_found(std::string_view cmd);

// Runs run on the task runner and answers responder with its reply; an exception out of run, or no thread to run
// it on, is answered with internal_error_text.
void run_on_task_runner(TaskRunner& tasks, std::function<Reply()> run, const std::shared_ptr<Responder>& responder);

}  // namespace zembra::shell
