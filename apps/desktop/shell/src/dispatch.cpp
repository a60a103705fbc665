/*
 * Routes a page's command to its body and answers the page through a Responder. dispatch_command
 * looks the name up in the commands table and returns false for an unknown name. Inline commands
 * run on the calling thread; Pool commands are moved to the task runner. Each run_ function reads
 * its arguments with ZEMBRA_ARG, calls its body, and turns the BodyResult into a Reply with
 * reply_with. That Reply is JSON text to resolve with, or error text to reject with. The call's
 * arguments are wiped once the body returns.
 */
#include "zembra/shell/dispatch.hpp"

#include <array>
#include <exception>
#include <optional>

#include <fmt/format.h>

#include "zembra/shell/commands.hpp"
#include "zembra/shell/current_backup.hpp"
#include "zembra/shell/requests.hpp"
#include "zembra/shell/secret_text.hpp"

namespace zembra::shell {

namespace {

// A value resolves the page's request with JSON text; an error rejects it with the error text.
void answer(Responder& responder, Reply reply) {
    if (reply) {
        responder.resolve(std::move(*reply));
    } else {
        responder.reject(std::move(reply.error()));
    }
}

// A body's outcome as the reply: its record written as JSON (or the writer's message), or its error text.
template <class T>
Reply reply_with(BodyResult<T> result) {
    // The body's error passes through unchanged; a record that cannot be written becomes the
    // writer's display text.
    if (!result) return std::unexpected(std::move(result.error()));
    auto json = record_json(*result);
    if (!json) return std::unexpected(json.error().display());
    return std::move(*json);
}

Reply reply_with(BodyResult<void> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    // A body with no result still answers with JSON null.
    return std::string("null");
}

// Each command reads its arguments in table order (the first that cannot be read is the reply) and runs its body.
#define ZEMBRA_ARG(var, expr) \
    auto var = (expr);        \
    if (!var) return std::unexpected(std::move(var.error()))

Reply run_app_info(const ShellContext&, const CommandCall&) { return reply_with(BodyResult<AppInfo>(app_info())); }

Reply run_exit_app(const ShellContext& ctx, const CommandCall&) {
    exit_app(ctx.app);
    return std::string("null");
}

// current_backup_json already gives JSON text, so no reply_with is needed.
Reply run_current_backup(const ShellContext& ctx, const CommandCall&) { return current_backup_json(*ctx.state); }

Reply run_drop_current_backup(const ShellContext& ctx, const CommandCall& call) {
    ZEMBRA_ARG(job_id, string_arg(call, "job_id"));
    return reply_with(drop_current_backup(*ctx.state, *job_id));
}

Reply run_code_copied(const ShellContext& ctx, const CommandCall& call) {
    ZEMBRA_ARG(job_id, string_arg(call, "job_id"));
    note_code_copied(*ctx.state, *job_id);
    return std::string("null");
}

Reply run_cancel_job(const ShellContext& ctx, const CommandCall& call) {
    ZEMBRA_ARG(job_id, string_arg(call, "job_id"));
    return reply_with(cancel_job(*ctx.state, *job_id));
}

Reply run_restore_cancel(const ShellContext& ctx, const CommandCall& call) {
    ZEMBRA_ARG(id, optional_string_arg(call, "id"));
    return reply_with(restore_cancel(*ctx.state, *id));
}

Reply run_restore_discard(const ShellContext& ctx, const CommandCall& call) {
    ZEMBRA_ARG(session_id, string_arg(call, "session_id"));
    return reply_with(restore_discard(*ctx.state, *session_id));
}

Reply run_expiry_status(const ShellContext&, const CommandCall&) { return reply_with(expiry_status()); }

Reply run_list_remembered_folders(const ShellContext&, const CommandCall&) {
    return reply_with(list_remembered_folders());
}

Reply run_add_folder(const ShellContext&, const CommandCall& call) {
    ZEMBRA_ARG(path, string_arg(call, "path"));
    return reply_with(add_folder(*path));
}

Reply run_remove_folder(const ShellContext&, const CommandCall& call) {
    ZEMBRA_ARG(path, string_arg(call, "path"));
    return reply_with(remove_folder(*path));
}

Reply run_scan_selection(const ShellContext& ctx, const CommandCall& call) {
    ZEMBRA_ARG(req, scan_request_arg(call));
    return reply_with(scan_selection(ctx.state, *req));
}

Reply run_toggle_item(const ShellContext& ctx, const CommandCall& call) {
    ZEMBRA_ARG(selection_id, string_arg(call, "selection_id"));
    ZEMBRA_ARG(key, string_arg(call, "key"));
    ZEMBRA_ARG(included, bool_arg(call, "included"));
    return reply_with(toggle_item(ctx.state, *selection_id, *key, *included));
}

Reply run_set_history(const ShellContext& ctx, const CommandCall& call) {
    ZEMBRA_ARG(selection_id, string_arg(call, "selection_id"));
    ZEMBRA_ARG(included, bool_arg(call, "included"));
    return reply_with(set_history(ctx.state, *selection_id, *included));
}

Reply run_start_backup(const ShellContext& ctx, const CommandCall& call) {
    ZEMBRA_ARG(req, start_backup_request_arg(call));
    // The guard is set before start_backup runs, so the typed code is wiped when this function
    // returns, however the body ends.
    std::optional<WipeAtExit> typed_code;
    if (req->code) typed_code.emplace(*req->code);
    return reply_with(start_backup(ctx.app, ctx.state, *req));
}

Reply run_get_resume_status(const ShellContext&, const CommandCall&) { return reply_with(get_resume_status()); }

Reply run_delete_backup(const ShellContext& ctx, const CommandCall& call) {
    ZEMBRA_ARG(code, string_arg(call, "code"));
    // The guard comes before the next argument is read, so the code is wiped even when
    // also_remove_local is invalid.
    const WipeAtExit typed_code(*code);
    ZEMBRA_ARG(also_remove_local, optional_bool_arg(call, "also_remove_local"));
    return reply_with(delete_backup(ctx.state, *code, *also_remove_local));
}

Reply run_restore_open(const ShellContext& ctx, const CommandCall& call) {
    ZEMBRA_ARG(code, string_arg(call, "code"));
    ZEMBRA_ARG(job_id, optional_string_arg(call, "job_id"));
    return reply_with(restore_open(ctx.app, ctx.state, *code, *job_id));
}

Reply run_restore_preview(const ShellContext& ctx, const CommandCall& call) {
    ZEMBRA_ARG(session_id, string_arg(call, "session_id"));
    ZEMBRA_ARG(options, restore_options_arg(call));
    return reply_with(restore_preview(ctx.state, *session_id, *options));
}

Reply run_restore_apply(const ShellContext& ctx, const CommandCall& call) {
    ZEMBRA_ARG(session_id, string_arg(call, "session_id"));
    ZEMBRA_ARG(options, restore_options_arg(call));
    return reply_with(restore_apply(ctx.app, ctx.state, *session_id, *options));
}

#undef ZEMBRA_ARG

// Inline commands answer on the dispatching thread; Pool commands run on ctx.tasks.
enum class Runs { Inline, Pool };

struct Command {
    std::string_view name;
    Runs runs;
    Reply (*run)(const ShellContext&, const CommandCall&);
};

// The size must equal the number of entries. A smaller size does not compile, and a larger one
// adds entries with an empty name and a null run.
constexpr std::array<Command, 21> commands = {{
    {"app_info", Runs::Inline, run_app_info},
    {"exit_app", Runs::Inline, run_exit_app},
    {"current_backup", Runs::Inline, run_current_backup},
    {"drop_current_backup", Runs::Inline, run_drop_current_backup},
    {"code_copied", Runs::Inline, run_code_copied},
    {"cancel_job", Runs::Inline, run_cancel_job},
    {"restore_cancel", Runs::Inline, run_restore_cancel},
    {"restore_discard", Runs::Inline, run_restore_discard},
    {"expiry_status", Runs::Pool, run_expiry_status},
    {"list_remembered_folders", Runs::Pool, run_list_remembered_folders},
    {"add_folder", Runs::Pool, run_add_folder},
    {"remove_folder", Runs::Pool, run_remove_folder},
    {"scan_selection", Runs::Pool, run_scan_selection},
    {"toggle_item", Runs::Pool, run_toggle_item},
    {"set_history", Runs::Pool, run_set_history},
    {"start_backup", Runs::Pool, run_start_backup},
    {"get_resume_status", Runs::Pool, run_get_resume_status},
    {"delete_backup", Runs::Pool, run_delete_backup},
    {"restore_open", Runs::Pool, run_restore_open},
    {"restore_preview", Runs::Pool, run_restore_preview},
    {"restore_apply", Runs::Pool, run_restore_apply},
}};

}  // namespace

// Text for a command missing from the table.
std::string command_not_found(std::string_view cmd) { return fmt::format("Command {} not found", cmd); }

// Any exception from run becomes the fixed internal_error_text. The responder is shared into the
// task, so it lives until the answer is sent.
void run_on_task_runner(TaskRunner& tasks, std::function<Reply()> run, const std::shared_ptr<Responder>& responder) {
    const bool started = tasks.spawn([run = std::move(run), responder] {
        Reply reply;
        try {
            reply = run();
        } catch (...) {
            // What went wrong is not reported: the page gets the one fixed text.
            reply = std::unexpected(std::string(internal_error_text));
        }
        answer(*responder, std::move(reply));
    });
    // When spawn reports failure, the task never runs, so the request is rejected here or it would
    // go unanswered.
    if (!started) responder->reject(std::string(internal_error_text));
}

bool dispatch_command(const ShellContext& ctx, CommandCall call, const std::shared_ptr<Responder>& responder) {
    const Command* command = nullptr;
    // The scan does not stop at the first match; with unique names in the table, exactly one entry
    // matches.
    for (const auto& c : commands) {
        if (c.name == call.cmd) command = &c;
    }
    if (!command) return false;
    // The arguments may hold a backup code: they are wiped once the body is done with them.
    if (command->runs == Runs::Inline) {
        // The guard is destroyed after answer returns, so the arguments are wiped only once the
        // reply has been sent.
        const WipeAtExit args(call.args);
        answer(*responder, command->run(ctx, call));
        return true;
    }
    run_on_task_runner(
        ctx.tasks,
        [ctx, run = command->run, call = std::move(call)]() mutable {
            const WipeAtExit args(call.args);
            return run(ctx, call);
        },
        responder);
    // The answer for a Pool command comes later, from the task.
    return true;
}

}  // namespace zembra::shell
