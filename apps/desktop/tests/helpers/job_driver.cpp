// The program's backup and restore jobs run in a process of their own, through the same commands the page calls,
// so that tests can kill it at a chosen point.
//   job_driver backup FOLDER [CODE]   adds FOLDER, scans it and backs it up (a new backup, or an update under CODE)
//   job_driver restore CODE TARGET    opens the backup of CODE and restores it into TARGET
// Every event is written to standard output as one line "NAME PAYLOAD" as it is sent. With ZEMBRA_TEST_HOLD_AT set,
// the first event whose line contains its text is written, the file ZEMBRA_TEST_HOLD_MARKER is created, and the job
// is held there until the process is killed. Exit status: 0 when the job ended well, 1 when it failed.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "zembra/json/json.hpp"
#include "zembra/shell/dispatch.hpp"
#include "zembra/shell/host.hpp"
#include "zembra/shell/shutdown.hpp"
#include "zembra/shell/task_runner.hpp"

namespace {

using namespace zembra;
using namespace zembra::shell;

constexpr auto wait_limit = std::chrono::minutes(5);

class PrintingHost final : public ShellHandle {
public:
    bool emit(std::string_view event, std::string payload_json) override {
        const std::string line = fmt::format("{} {}", event, payload_json);
        std::unique_lock lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        if (hold_at_ && line.find(*hold_at_) != std::string::npos) {
            hold_at_.reset();
            std::ofstream{marker_};
            // Held until the test kills the process; the bound only keeps a forgotten driver from living on.
            changed_.wait_for(lock, wait_limit, [] { return false; });
            std::_Exit(9);
        }
        if (event.ends_with("://done") || event.ends_with("://error")) {
            closing_ = std::string(event);
            changed_.notify_all();
        }
        return true;
    }
    void request_exit(int) override {}

    // The name of the job's closing event, waiting for it (bounded); empty when none came.
    std::string wait_closing() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, wait_limit, [&] { return !closing_.empty(); });
        return closing_;
    }

    void hold_at(std::string text, std::string marker) {
        hold_at_ = std::move(text);
        marker_ = std::move(marker);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string closing_;
    std::optional<std::string> hold_at_;
    std::string marker_;
};

class PromiseResponder final : public Responder {
public:
    void resolve(std::string json) override { promise_.set_value({true, std::move(json)}); }
    void reject(std::string text) override { promise_.set_value({false, std::move(text)}); }
    std::future<std::pair<bool, std::string>> future() { return promise_.get_future(); }

private:
    std::promise<std::pair<bool, std::string>> promise_;
};

struct Driver {
    PrintingHost host;
    std::shared_ptr<AppState> state = app_state_new();
    TaskRunner tasks;

    // The command's answer as JSON; prints the refusal and exits 1 when it fails.
    JsonValue call(std::string cmd, const std::string& args_json) {
        auto args = json_read_text(args_json, json_parse_value);
        if (!args) fail("bad arguments for " + cmd);
        auto responder = std::make_shared<PromiseResponder>();
        auto answer = responder->future();
        const ShellContext context{state, host, tasks};
        if (!dispatch_command(context, CommandCall{cmd, std::move(*args)}, responder)) fail(cmd + " was declined");
        if (answer.wait_for(wait_limit) != std::future_status::ready) fail(cmd + " did not answer");
        auto [ok, text] = answer.get();
        if (!ok) fail(fmt::format("{} refused: {}", cmd, text));
        auto value = json_read_text(text, json_parse_value);
        if (!value) fail(cmd + " answered something that is not JSON");
        return std::move(*value);
    }

    static std::string text_member(const JsonValue& object, const std::string& key) {
        const auto* fields = std::get_if<JsonValue::Object>(&object.value);
        const auto it = fields ? fields->find(key) : JsonValue::Object::const_iterator{};
        if (!fields || it == fields->end()) return {};
        const auto* text = std::get_if<std::string>(&it->second.value);
        return text ? *text : std::string();
    }

    [[noreturn]] static void fail(const std::string& text) {
        fmt::print("driver-error {}\n", text);
        std::fflush(stdout);
        std::_Exit(1);
    }

    // Waits for the job's closing event and for the job to leave its slot, then ends the process as the program
    // does (shutdown), without running static destructors beside the job's detached thread.
    [[noreturn]] void finish() {
        const std::string closing = host.wait_closing();
        const auto until = std::chrono::steady_clock::now() + wait_limit;
        while (state->current_job.get() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        shutdown(*state);
        std::fflush(stdout);
        std::_Exit(closing.ends_with("://done") ? 0 : 1);
    }

    [[noreturn]] void backup(const std::string& folder, const std::optional<std::string>& code) {
        call("add_folder", fmt::format(R"({{"path":"{}"}})", folder));
        const std::string selection = text_member(call("scan_selection", R"({"req":{}})"), "selection_id");
        const std::string mode = code ? R"({"update_with_code":null})" : R"("new")";
        call("start_backup", fmt::format(R"({{"req":{{"selection_id":"{}","mode":{},"code":{},"force":false}}}})",
                                         selection, mode, code ? "\"" + *code + "\"" : "null"));
        finish();
    }

    [[noreturn]] void restore(const std::string& code, const std::string& target) {
        const std::string session =
            text_member(call("restore_open", fmt::format(R"({{"code":"{}"}})", code)), "session_id");
        call("restore_apply",
             fmt::format(R"({{"session_id":"{}","options":{{"target_root":"{}"}}}})", session, target));
        finish();
    }
};

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    Driver driver;
    if (const char* hold = std::getenv("ZEMBRA_TEST_HOLD_AT")) {
        const char* marker = std::getenv("ZEMBRA_TEST_HOLD_MARKER");
        driver.host.hold_at(hold, marker ? marker : "");
    }
    if (mode == "backup" && (argc == 3 || argc == 4))
        driver.backup(argv[2], argc == 4 ? std::optional<std::string>(argv[3]) : std::nullopt);
    if (mode == "restore" && argc == 4) driver.restore(argv[2], argv[3]);
    fmt::print(stderr, "usage: job_driver backup FOLDER [CODE] | restore CODE TARGET\n");
    return 64;
}
