#pragma once

// The host of the job tests: a fake shell handle that records events, lets a test act on an event as the job
// sends it, and waits for a job's closing event; with a temporary profile, application home and local backup
// server, and one call through the dispatcher.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/user_home.hpp"
#include "test_server/test_server.hpp"
#include "zembra/json/json.hpp"
#include "zembra/shell/dispatch.hpp"
#include "zembra/shell/host.hpp"

namespace zembra::shell::test {

struct Event {
    std::string name;
    std::string payload;
};

class JobHost final : public ShellHandle {
public:
    bool emit(std::string_view event, std::string payload_json) override;
    void request_exit(int) override {}

    // Called on the sending thread for every event, before it is recorded.
    void on_event(std::function<void(const Event&)> hook);
    std::vector<Event> events() const;
    void clear();
    // Waits (bounded) for a "backup://done" or "backup://error" event and returns it; name "timeout" when none.
    Event wait_closing();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::function<void(const Event&)> hook_;
};

// A temporary HOME and ZEMBRA_HOME, the local backup server named by ZEMBRA_URL, and a shell state.
class JobFixture {
public:
    JobFixture();
    ~JobFixture();

    // The call's answer: "ok:{json}" or "err:{text}".
    std::string call(std::string cmd, std::string_view args_json = "{}");
    // The JSON value of a successful answer (the test fails on an error).
    JsonValue ok(std::string cmd, std::string_view args_json = "{}");
    // Waits (bounded) until the job slot is free.
    void wait_slot_free();
    // A new application state, as after a restart of the program.
    void restart();

    zembra::test::TempDir dir;
    std::filesystem::path home = dir / "user";
    std::filesystem::path app_home = dir / "app";
    zembra::test::UserHomeEnv home_var{home.string()};
    zembra::test::EnvVar app_home_var{"ZEMBRA_HOME", app_home.string()};
    zembra::test::EnvVar appdata{"APPDATA", std::nullopt};
    zembra::test::EnvVar localappdata{"LOCALAPPDATA", std::nullopt};
    zembra::test::EnvVar xdg_config{"XDG_CONFIG_HOME", std::nullopt};
    zembra::test::EnvVar xdg_data{"XDG_DATA_HOME", std::nullopt};
    test_server::TestServer server{dir / "server"};
    zembra::test::EnvVar url{"ZEMBRA_URL", server.url()};
    JobHost host;
    std::shared_ptr<AppState> state = app_state_new();
    std::unique_ptr<TaskRunner> tasks = std::make_unique<TaskRunner>();
};

// Reading answers and payloads.
const JsonValue& member(const JsonValue& object, const std::string& key);
std::string text_of(const JsonValue& value);
std::uint64_t number_of(const JsonValue& value);
bool flag_of(const JsonValue& value);
JsonValue parse_json(std::string_view text);

}  // namespace zembra::shell::test
