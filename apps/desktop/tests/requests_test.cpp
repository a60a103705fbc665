/*
 * Tests how command arguments are read from a `CommandCall`: `call_with` parses JSON text into
 * one, and each reader takes its argument either as a named object or as a positional array.
 * Fields left out take defaults, and optional fields tell null or absence apart from an empty
 * value.
 */
#include "zembra/shell/requests.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zembra::shell {
namespace {

CommandCall call_with(std::string cmd, std::string_view args) {
    // Bad test JSON is reported as a failure but still yields a call carrying a null value, so the
    // reader under test runs on null instead of crashing.
    auto value = json_read_text(args, json_parse_value);
    EXPECT_TRUE(value) << args;
    return CommandCall{std::move(cmd), value ? std::move(*value) : JsonValue{}};
}

TEST(ScanRequestArg, ReadsDefaultsAndThePositionalForm) {
    auto empty = scan_request_arg(call_with("scan_selection", R"({"req":{}})"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->folders.empty());
    EXPECT_FALSE(empty->include_configs || empty->include_history || empty->reset_excluded);

    // In the array form the first element is the folders and the second `include_configs`;
    // elements left out default to false.
    auto positional = scan_request_arg(call_with("scan_selection", R"({"req":[[],true]})"));
    ASSERT_TRUE(positional);
    EXPECT_TRUE(positional->include_configs);
    EXPECT_FALSE(positional->include_history);

    auto full = scan_request_arg(call_with(
        "scan_selection",
        R"({"req":{"folders":["/a","/b"],"include_history":true,"excludes":["1"],"includes":["repo:/a"],"forgets":["/c"],"reset_excluded":true,"other":[1]}})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->folders, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_TRUE(full->include_history && full->reset_excluded);
    EXPECT_EQ(full->includes, std::vector<std::string>{"repo:/a"});
    EXPECT_EQ(full->forgets, std::vector<std::string>{"/c"});
}

TEST(StartBackupRequestArg, TellsANullCodeFromAnEmptyOneAndReadsBothModeForms) {
    auto none = start_backup_request_arg(
        call_with("start_backup", R"({"req":{"selection_id":"sel-1","mode":"new","code":null}})"));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->selection_id, "sel-1");
    EXPECT_EQ(none->mode, BackupMode::New);
    // A JSON null code reads as no code, while the empty string below reads as a present empty
    // code.
    EXPECT_FALSE(none->code);
    EXPECT_FALSE(none->force);

    auto empty = start_backup_request_arg(call_with(
        "start_backup", R"({"req":{"selection_id":"s","mode":{"update_with_code":null},"code":"","force":true}})"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->mode, BackupMode::UpdateWithCode);
    EXPECT_EQ(empty->code, std::string());
    EXPECT_TRUE(empty->force);

    // The array order is selection, mode, code; `force` is left out and defaults to false.
    auto positional = start_backup_request_arg(call_with("start_backup", R"({"req":["s","new",null]})"));
    ASSERT_TRUE(positional);
    EXPECT_FALSE(positional->code);
    EXPECT_FALSE(positional->force);
}

TEST(RestoreOptionsArg, ReadsDefaultsPoliciesAsTheyStandAndANullInstallSwitch) {
    auto empty = restore_options_arg(call_with("restore_preview", R"({"options":{}})"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->target_root, "");
    // An absent `on_conflict` is unset rather than an empty text, and the install switch is unset
    // too.
    EXPECT_FALSE(empty->on_conflict);
    EXPECT_TRUE(empty->item_policies.empty());
    EXPECT_FALSE(empty->install_extensions);

    auto set = restore_options_arg(call_with(
        "restore_apply",
        R"({"options":{"target_root":"/t","on_conflict":"overwrite","item_policies":{"configs/git":"skip"},"no_configs":true,"allow_redirect":true,"install_extensions":false}})"));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->on_conflict, "overwrite");  // checking the name is the plan's work
    EXPECT_EQ(set->item_policies.at("configs/git"), "skip");
    EXPECT_TRUE(set->no_configs && set->allow_redirect);
    EXPECT_FALSE(set->no_history);
    // An explicit false is kept as a set false, apart from the unset switch above.
    EXPECT_EQ(set->install_extensions, false);
}

}  // namespace
}  // namespace zembra::shell
