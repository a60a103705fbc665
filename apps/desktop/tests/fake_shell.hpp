#pragma once

// The shell host of the in-process tests: it records events and exit requests, and each call's one answer.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "zembra/shell/dispatch.hpp"
#include "zembra/shell/host.hpp"

namespace zembra::shell::test {

class FakeShell final : public ShellHandle {
public:
    bool emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), std::move(payload_json));
        return true;
    }
    void request_exit(int code) override { exit_codes_.push_back(code); }

    std::vector<std::pair<std::string, std::string>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    const std::vector<int>& exit_codes() const { return exit_codes_; }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
    std::vector<int> exit_codes_;
};

// The answer of one call: "ok:{json}" or "err:{text}". A second answer fails the test run (counted).
class RecordingResponder final : public Responder {
public:
    void resolve(std::string json) override { answer("ok:" + json); }
    void reject(std::string text) override { answer("err:" + text); }

    // Waits (bounded) for the answer; "timeout" when none came.
    std::string wait() {
        if (future_.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return "timeout";
        return future_.get();
    }
    int answers() const { return answers_; }

private:
    void answer(std::string text) {
        if (answers_++ == 0) promise_.set_value(std::move(text));
    }
    std::promise<std::string> promise_;
    std::future<std::string> future_ = promise_.get_future();
    std::atomic<int> answers_{0};
};

// A state, a fake host and a task runner, and one call through the dispatcher.
struct ShellFixture {
    std::shared_ptr<AppState> state = app_state_new();
    FakeShell shell;
    TaskRunner tasks;
    ShellContext context{state, shell, tasks};

    // The call's answer, "declined" when the dispatcher did not take it.
    std::string call(std::string cmd, std::string_view args_json = "{}");
};

}  // namespace zembra::shell::test
