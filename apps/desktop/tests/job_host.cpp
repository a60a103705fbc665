/*
 * Implements the job tests' host and fixture: `JobHost` records each event a job emits under one
 * mutex, runs the test's hook first, and wakes anyone blocked in `wait_closing` until a done or
 * error event appears. `JobFixture::call` parses the arguments, sends one command through
 * `dispatch_command` with a promise-backed responder, and turns the answer into "ok:" or "err:"
 * text, or "declined" or "timeout". The destructor and `restart` first poll until the shared
 * state's job slot is empty. The free helpers read members, texts, numbers and flags out of JSON
 * values, returning fallbacks instead of throwing.
 */
#include "job_host.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace zembra::shell::test {

namespace {

// Only a guard against a job that never ends: under ThreadSanitizer on a busy two-core machine one backup has taken
// over a minute.
constexpr auto wait_limit = std::chrono::minutes(5);

// Each responder answers once: a second resolve or reject would make `set_value` throw
// `std::future_error`.
class PromiseResponder final : public Responder {
public:
    void resolve(std::string json) override { promise_.set_value("ok:" + json); }
    void reject(std::string text) override { promise_.set_value("err:" + text); }
    // `get_future` may be taken once only; `call` takes it before dispatching, so an answer given
    // at once on another thread still reaches it.
    std::future<std::string> future() { return promise_.get_future(); }

private:
    std::promise<std::string> promise_;
};

}  // namespace

bool JobHost::emit(std::string_view event, std::string payload_json) {
    Event e{std::string(event), std::move(payload_json)};
    // The hook is copied under the lock and run without it, so a hook may itself call `events`,
    // `clear` or `on_event` without deadlocking on the non-recursive mutex.
    std::function<void(const Event&)> hook;
    {
        std::lock_guard lock(mutex_);
        hook = hook_;
    }
    // Running the hook before recording means a waiter in `wait_closing` cannot see a closing
    // event before the hook has acted on it.
    if (hook) hook(e);
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
    }
    // Waiters are woken after the lock is released, so they can take it at once.
    changed_.notify_all();
    return true;
}

void JobHost::on_event(std::function<void(const Event&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<Event> JobHost::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void JobHost::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

Event JobHost::wait_closing() {
    std::unique_lock lock(mutex_);
    Event closing{"timeout", ""};
    // The predicate is checked before any wait, so a closing event already recorded returns
    // immediately; it scans from the oldest event, so the first done or error in sending order
    // wins until `clear` empties the list.
    changed_.wait_for(lock, wait_limit, [&] {
        for (const auto& e : events_) {
            if (e.name == "backup://done" || e.name == "backup://error") {
                closing = e;
                return true;
            }
        }
        return false;
    });
    // After five minutes with no closing event this is the "timeout" event with an empty payload.
    return closing;
}

JobFixture::JobFixture() { std::filesystem::create_directories(home); }

JobFixture::~JobFixture() { wait_slot_free(); }

std::string JobFixture::call(std::string cmd, std::string_view args_json) {
    auto args = json_read_text(args_json, json_parse_value);
    // Malformed test arguments are a test bug, so they throw rather than reach the dispatcher.
    if (!args) throw std::invalid_argument("test arguments are not JSON: " + std::string(args_json));
    auto responder = std::make_shared<PromiseResponder>();
    auto answer = responder->future();
    const ShellContext context{state, host, *tasks};
    // A false return means the dispatcher took no command and will not answer, so waiting would
    // only run into the limit.
    if (!dispatch_command(context, CommandCall{std::move(cmd), std::move(*args)}, responder)) return "declined";
    if (answer.wait_for(wait_limit) != std::future_status::ready) return "timeout";
    return answer.get();
}

JsonValue JobFixture::ok(std::string cmd, std::string_view args_json) {
    const std::string answer = call(cmd, args_json);
    EXPECT_TRUE(answer.starts_with("ok:")) << cmd << " answered " << answer;
    if (!answer.starts_with("ok:")) return JsonValue{};
    // The three characters skipped are the "ok:" prefix; a payload that is not JSON throws from
    // `parse_json`.
    return parse_json(std::string_view(answer).substr(3));
}

void JobFixture::wait_slot_free() {
    const auto until = std::chrono::steady_clock::now() + wait_limit;
    // Polls every 10 ms and returns silently when the limit passes, leaving the job still running.
    while (state->current_job.get() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void JobFixture::restart() {
    wait_slot_free();
    // The old state is released when its last shared owner lets go; the host, server and task
    // runner are kept.
    state = app_state_new();
}

const JsonValue& member(const JsonValue& object, const std::string& key) {
    // Returned by reference for a non-object or a missing key, so callers can chain `member` calls
    // without checks.
    static const JsonValue null_value;
    const auto* fields = std::get_if<JsonValue::Object>(&object.value);
    if (!fields) return null_value;
    const auto it = fields->find(key);
    return it == fields->end() ? null_value : it->second;
}

std::string text_of(const JsonValue& value) {
    const auto* text = std::get_if<std::string>(&value.value);
    return text ? *text : std::string("<not a text>");
}

std::uint64_t number_of(const JsonValue& value) {
    if (const auto* n = std::get_if<std::uint64_t>(&value.value)) return *n;
    // A negative signed number wraps around, e.g. -1 reads as the largest unsigned value.
    if (const auto* n = std::get_if<std::int64_t>(&value.value)) return static_cast<std::uint64_t>(*n);
    // All bits set marks a value that is not a number, e.g. a text or null.
    return ~std::uint64_t{0};
}

bool flag_of(const JsonValue& value) {
    const auto* flag = std::get_if<bool>(&value.value);
    return flag && *flag;
}

JsonValue parse_json(std::string_view text) {
    auto value = json_read_text(text, json_parse_value);
    if (!value) throw std::invalid_argument("not JSON: " + std::string(text));
    return std::move(*value);
}

}  // namespace zembra::shell::test
