/*
 * Checks the command dispatcher end to end through ShellFixture: each call's JSON arguments are
 * decoded, the body runs, and exactly one "ok:" or "err:" answer reaches the responder. The table
 * test covers name matching, the exact texts of argument errors and what each body answers on an
 * empty home. The other tests cover app_info's fields, exit_app, a body that throws, and many
 * calls in flight on the pool at once.
 */
#include "zembra/shell/dispatch.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "fake_shell.hpp"
#include "support/temp_dir.hpp"

namespace zembra::shell {
namespace {

using test::ShellFixture;

// One table row: the command name, its arguments as JSON text, and the full answer expected.
struct DispatchCase {
    std::string cmd;
    std::string args;
    std::string answer;
};

// Builds an argument error as the dispatcher words it, e.g. invalid("path", "add_folder", "...")
// gives "err:invalid args `path` for command `add_folder`: ...".
std::string invalid(std::string_view key, std::string_view cmd, std::string_view reason) {
    return "err:invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: " + std::string(reason);
}

// Names, argument rules and their texts: every command reads its arguments first, so an argument error is answered
// before its body runs.
TEST(Dispatch, AnswersEachCallWithItsValueOrTheExactErrorText) {
    zembra::test::TempDir home;
    // An empty temporary home, so there are no remembered folders, resume records or recorded
    // times when the table runs.
    zembra::test::EnvVar home_var("ZEMBRA_HOME", home.path().string());
    // Names must match exactly, so a change of case or a trailing blank is declined; an array
    // where an object is expected reads as a missing key; null is accepted for an optional id but
    // rejected for a required string; unknown keys are ignored; an answer from the body, such as
    // "no longer available", shows that decoding passed.
    const std::vector<DispatchCase> cases = {
        {"App_Info", "{}", "declined"},
        {"app_info ", "{}", "declined"},
        {"cancel_job", "{}", invalid("job_id", "cancel_job", "command cancel_job missing required key job_id")},
        {"cancel_job", R"({"job_id":5})",
         invalid("job_id", "cancel_job", "invalid type: integer `5`, expected a string")},
        {"cancel_job", R"({"job_id":"job-1"})", "ok:null"},
        {"cancel_job", "[]", invalid("job_id", "cancel_job", "command cancel_job missing required key job_id")},
        {"code_copied", R"({"job_id":7})",
         invalid("job_id", "code_copied", "invalid type: integer `7`, expected a string")},
        {"code_copied", R"({"job_id":"job-1"})", "ok:null"},
        {"restore_cancel", "{}", "ok:null"},
        {"restore_cancel", R"({"id":null})", "ok:null"},
        {"restore_cancel", R"({"id":true})",
         invalid("id", "restore_cancel", "invalid type: boolean `true`, expected a string")},
        {"restore_discard", R"({"session_id":"rs-9"})", "ok:null"},
        {"restore_discard", R"({"session_id":null})",
         invalid("session_id", "restore_discard", "invalid type: null, expected a string")},
        {"expiry_status", R"({"ignored":[1,2]})", R"(ok:{"warning":null,"days_left":null,"last_backup":null})"},
        {"list_remembered_folders", "{}", "ok:[]"},
        {"add_folder", "{}", invalid("path", "add_folder", "command add_folder missing required key path")},
        {"add_folder", R"({"path":"/x"})", "err:/x is not a folder"},
        {"remove_folder", R"({"path":"/x"})", "ok:[]"},
        {"toggle_item", "{}",
         invalid("selection_id", "toggle_item", "command toggle_item missing required key selection_id")},
        {"toggle_item", R"({"selection_id":"s","key":"k","included":"true"})",
         invalid("included", "toggle_item", "invalid type: string \"true\", expected a boolean")},
        {"toggle_item", R"({"selection_id":"s","key":"k","included":true})",
         "err:this selection is no longer available; scan again"},
        {"set_history", R"({"selection_id":"s","included":false})",
         "err:this selection is no longer available; scan again"},
        {"get_resume_status", "{}", R"(ok:{"interrupted":false,"uploads":[]})"},
        {"delete_backup", R"({"code":"x","also_remove_local":1})",
         invalid("also_remove_local", "delete_backup", "invalid type: integer `1`, expected a boolean")},
        {"delete_backup", R"({"code":"x","also_remove_local":null})",
         "err:that is not a valid code: the code must have 16 characters (got 1)"},
        {"delete_backup", R"({"code":"x"})", "err:that is not a valid code: the code must have 16 characters (got 1)"},
        {"restore_open", R"({"code":"x","job_id":7})",
         invalid("job_id", "restore_open", "invalid type: integer `7`, expected a string")},
        {"restore_open", R"({"code":"x","job_id":null})",
         "err:that is not a valid code: the code must have 16 characters (got 1)"},
        {"scan_selection", "{}", invalid("req", "scan_selection", "command scan_selection missing required key req")},
        {"scan_selection", R"({"req":{"include_history":null}})",
         invalid("req", "scan_selection", "invalid type: null, expected a boolean")},
        {"scan_selection", R"({"req":{}})", "err:no folders given and none remembered; add a folder first"},
        {"scan_selection", R"({"req":[[],true]})", "err:no folders given and none remembered; add a folder first"},
        {"scan_selection", R"({"req":[[],true,false,[],[],[],false,1]})",
         invalid("req", "scan_selection", "invalid length 8, expected fewer elements in array")},
        {"start_backup", R"({"req":{"mode":"new"}})", invalid("req", "start_backup", "missing field `selection_id`")},
        {"start_backup", R"({"req":{}})", invalid("req", "start_backup", "missing field `selection_id`")},
        {"start_backup", R"({"req":{"selection_id":"s"}})", invalid("req", "start_backup", "missing field `mode`")},
        {"start_backup", R"({"req":{"selection_id":"s","mode":"New"}})",
         invalid("req", "start_backup", "unknown variant `New`, expected `new` or `update_with_code`")},
        {"start_backup", R"({"req":{"selection_id":"s","mode":"new","force":1}})",
         invalid("req", "start_backup", "invalid type: integer `1`, expected a boolean")},
        {"start_backup", R"({"req":{"mode":5,"code":5}})",
         invalid("req", "start_backup", "invalid type: integer `5`, expected a string")},
        {"start_backup", R"({"req":["s","new"]})",
         invalid("req", "start_backup", "invalid length 2, expected struct StartBackupRequest with 4 elements")},
        {"start_backup", R"({"req":["s","new",null]})", "err:this selection is no longer available; scan again"},
        {"start_backup", R"({"req":{"selection_id":"s","mode":{}}})",
         invalid("req", "start_backup", "invalid value: map, expected map with a single key")},
        {"start_backup", R"({"req":{"selection_id":"s","mode":{"new":1}}})",
         invalid("req", "start_backup", "invalid type: integer `1`, expected unit")},
        {"start_backup", R"({"req":{"selection_id":"s","mode":1.5}})",
         invalid("req", "start_backup", "invalid type: floating point `1.5`, expected string or map")},
        {"start_backup", R"({"req":null})",
         invalid("req", "start_backup", "invalid type: null, expected struct StartBackupRequest")},
        {"start_backup", R"({"req":{"selection_id":"s","mode":{"update_with_code":null},"extra":[1]}})",
         "err:this selection is no longer available; scan again"},
        {"restore_preview", R"({"session_id":"rs-1","options":null})",
         invalid("options", "restore_preview", "invalid type: null, expected struct RestoreOptionsIn")},
        {"restore_preview", R"({"session_id":"rs-1","options":{"no_repos":null}})",
         invalid("options", "restore_preview", "invalid type: null, expected a boolean")},
        {"restore_preview", R"({"session_id":"rs-1","options":{"target_root":null}})",
         invalid("options", "restore_preview", "invalid type: null, expected a string")},
        {"restore_preview", R"({"session_id":"rs-1","options":{"item_policies":null}})",
         invalid("options", "restore_preview", "invalid type: null, expected a map")},
        {"restore_preview", R"({"session_id":"rs-1","options":{"item_policies":{"a":1}}})",
         invalid("options", "restore_preview", "invalid type: integer `1`, expected a string")},
        {"restore_preview", R"({"session_id":"rs-1","options":{"install_extensions":null,"on_conflict":"overwrite"}})",
         "err:this restore session is no longer available; enter the code again"},
        {"restore_apply", R"({"options":{}})",
         invalid("session_id", "restore_apply", "command restore_apply missing required key session_id")},
        {"restore_apply", R"({"session_id":"rs-1","options":{}})",
         "err:this restore session is no longer available; enter the code again"},
    };
    // One fixture serves every row, so state left by an earlier row is seen by later ones.
    ShellFixture f;
    for (const auto& c : cases) {
        EXPECT_EQ(f.call(c.cmd, c.args), c.answer) << c.cmd << " " << c.args;
    }
    // No command in the table asked the shell to exit.
    EXPECT_TRUE(f.shell.exit_codes().empty());
}

TEST(Dispatch, AppInfoNamesTheVersionTheHomeFolderTheSystemAndTheServer) {
    zembra::test::TempDir home;
    // The home path ends in an invalid UTF-8 byte; the display form keeps the valid é and turns
    // that byte into U+FFFD, encoded as \xef\xbf\xbd.
    zembra::test::EnvVar home_var("ZEMBRA_HOME", (home.path() / "caf\xc3\xa9\xff").string());
    // The server URL is expected back verbatim, trailing slash included.
    zembra::test::EnvVar url_var("ZEMBRA_URL", "http://localhost:8787/");
    ShellFixture f;
    EXPECT_EQ(f.call("app_info"),
              "ok:{\"version\":\"0.1.0\",\"state_dir_display\":\"" + home.path().string() +
                  "/caf\xc3\xa9\xef\xbf\xbd\",\"os\":\"linux\",\"server_url\":\"http://localhost:8787/\"}");
}

TEST(Dispatch, AppInfoWorksWhileAJobRuns) {
    ShellFixture f;
    // app_info is not refused while a job holds the slot, unlike delete_backup.
    ASSERT_TRUE(begin_job(*f.state, "backup", std::nullopt));
    EXPECT_TRUE(f.call("app_info").starts_with("ok:{\"version\":\"0.1.0\""));
}

TEST(Dispatch, ExitAppAsksTheShellToEndWithCodeZeroAndRepliesNull) {
    ShellFixture f;
    // The call both asks the shell to exit with code 0 and still gets its answer.
    EXPECT_EQ(f.call("exit_app"), "ok:null");
    EXPECT_EQ(f.shell.exit_codes(), std::vector<int>{0});
}

TEST(Dispatch, AThrowingBodyIsAnsweredWithTheFixedTextAndLaterCallsStillWork) {
    zembra::test::TempDir home;
    zembra::test::EnvVar home_var("ZEMBRA_HOME", home.path().string());
    ShellFixture f;
    auto responder = std::make_shared<test::RecordingResponder>();
    // The exception is caught on the task runner and turned into a fixed text, so the message
    // inside it never reaches the answer.
    run_on_task_runner(
        f.tasks, []() -> Reply { throw std::runtime_error("disk on fire"); }, responder);
    EXPECT_EQ(responder->wait(), "err:internal error: the task stopped unexpectedly");
    EXPECT_EQ(responder->answers(), 1);
    // Later calls are still answered, so the runner keeps working after a body throws.
    EXPECT_EQ(f.call("expiry_status"), R"(ok:{"warning":null,"days_left":null,"last_backup":null})");
    EXPECT_EQ(f.call("app_info").substr(0, 3), "ok:");
}

TEST(Dispatch, ManyPoolCallsInFlightEachGetTheirOwnOneAnswer) {
    zembra::test::TempDir home;
    zembra::test::EnvVar home_var("ZEMBRA_HOME", home.path().string());
    ShellFixture f;
    std::vector<std::shared_ptr<test::RecordingResponder>> responders;
    // All 32 calls are dispatched before any answer is awaited, so they are in flight together;
    // odd ones fail while decoding and even ones run a body.
    for (int i = 0; i < 32; ++i) {
        auto r = std::make_shared<test::RecordingResponder>();
        const bool odd = i % 2 == 1;
        ASSERT_TRUE(dispatch_command(
            f.context, CommandCall{odd ? "add_folder" : "expiry_status", JsonValue{JsonValue::Object{}}}, r));
        responders.push_back(std::move(r));
    }
    for (std::size_t i = 0; i < responders.size(); ++i) {
        const std::string expected = i % 2 == 1
                                         ? invalid("path", "add_folder", "command add_folder missing required key path")
                                         : R"(ok:{"warning":null,"days_left":null,"last_backup":null})";
        // Each responder gets the answer of its own command exactly once, so answers are never
        // swapped or repeated across calls.
        EXPECT_EQ(responders[i]->wait(), expected);
        EXPECT_EQ(responders[i]->answers(), 1);
    }
}

}  // namespace
}  // namespace zembra::shell
