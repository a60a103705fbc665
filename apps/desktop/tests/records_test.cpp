#include "zembra/shell/records.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fake_shell.hpp"
#include "zembra/shell/events.hpp"

namespace zembra::shell {
namespace {

// The golden texts are shared with the front end's tests (apps/desktop/web), which check them against its types.
// ZEMBRA_UPDATE_GOLDEN=1 rewrites them from the writers; review the difference before keeping it.
template <class T>
void expect_golden(const std::string& name, const T& record) {
    auto json = record_json(record);
    ASSERT_TRUE(json) << json.error().display();
    const auto path = std::filesystem::path(ZEMBRA_GOLDEN_DIR) / (name + ".json");
    if (std::getenv("ZEMBRA_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << *json << '\n';
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(*json + "\n", text.str()) << name;
}

ScanResult sample_scan_result() {
    return ScanResult{
        "sel-1",
        {ScanItem{"repo:/home/ana/src/app", "app", "repo", 2048, 12, false, {}, true, {"branch main, 2 commits ahead"}},
         ScanItem{"config:ssh", "SSH keys", "config", 3000, 3, true, {"holds private keys"}, false, {}}},
        ScanTotals{1, 12, 2048},
        {"a folder was not found: /home/ana/old"},
        HistoryInfo{true, 4096, false},
    };
}

RestoreReport sample_restore_report() {
    RestoreReport r;
    r.outcome = "done";
    r.counts = OutcomeCounts{600, 4, 1, 2, 3, 1, 1};
    r.aborted = std::nullopt;
    r.interrupted = false;
    r.created = {"folder:src/a.txt", "configs/ssh: 3 file(s) [SECRET]"};
    r.created_more = 100;
    r.backed_up = {PathNote{"/home/ana/.gitconfig", "/home/ana/.gitconfig.zembra-backup"}};
    r.skipped_existing = {"/home/ana/notes.md"};
    r.skipped_by_plan = {PathNote{"repos/app/x", "handled by the repository restore"}};
    r.failed = {PathNote{"/home/ana/locked", "permission denied"}};
    r.links_failed = {PathNote{"/home/ana/link", "links are not allowed here"}};
    r.warnings = {"SSH permissions not hardened: USERNAME is not set"};
    r.repos = {RepoReport{"app",
                          "restored",
                          "app: restored, main @ 1a2b3c4, 12 file(s)",
                          std::nullopt,
                          "run git status in the folder",
                          {RepoStep{"files", true, "12 file(s)"}},
                          {}}};
    r.repos_not_processed = 0;
    r.extensions = ExtensionsReport{
        true, std::nullopt, {"ms-python.python"}, {PathNote{"bad.ext", "not found"}}, false, false, false, {"html"},
        {}};
    r.not_installed_note = "Programs themselves are not installed by a restore.";
    r.list_cap = 500;
    return r;
}

RestorePreview sample_restore_preview() {
    RestorePreview p;
    p.target_root = "/home/ana/restored";
    p.target_exists = true;
    p.items = {PreviewItem{"configs/git", false, "/home/ana", PlanCounts{1, 0, 1, 0, 120}},
               PreviewItem{"folder:src", false, std::nullopt, PlanCounts{10, 2, 0, 1, 5000}}};
    p.totals = PlanCounts{11, 2, 1, 1, 5120};
    p.overwritten = {"/home/ana/.gitconfig"};
    p.skipped = {};
    p.list_cap = 200;
    p.redirected_items = {"configs/git"};
    p.needs_redirect_ack = true;
    p.conflicts = {ConflictInfo{"configs/git", 1, "/home/ana/.gitconfig", "backup"},
                   ConflictInfo{"folder:src", 0, std::nullopt, "skip"}};
    p.repos = ReposPreview{1, {"repos/app  ->  /home/ana/restored/app"}, false};
    p.extensions = ExtensionsPreview{{"ms-python.python"}, {"html"}, {}, true};
    p.warnings = {};
    return p;
}

TEST(Records, EveryAnswerRecordMatchesItsGoldenText) {
    expect_golden("RememberedFolder.list",
                  std::vector<RememberedFolder>{{"/home/ana/src", "2026-06-01T12:00:00Z", true},
                                                {"/mnt/gone", std::nullopt, false}});
    expect_golden("ScanResult", sample_scan_result());
    expect_golden("JobStarted", JobStarted{"job-2"});
    expect_golden("ResumeStatus",
                  ResumeStatus{true, {PendingUpload{"update", 3, 8, 83886080, "2026-06-01T12:00:00Z", true}}});
    expect_golden("DeleteResult", DeleteResult{true, "The backup was deleted from the server.", false});
    expect_golden("ExpiryInfo", ExpiryInfo{"Your backup expires in 10 days.", -3, "2026-01-12T12:00:00Z"});
    expect_golden("ExpiryInfo.empty", ExpiryInfo{});
    expect_golden("AppInfo", AppInfo{"0.1.0", "/home/ana/.config/zembra", "linux"});
    expect_golden("RestoreOpened",
                  RestoreOpened{"rs-3", "job-2",
                                RestoreSummary{{RestoreSummaryItem{"configs/ssh", "config", true, 3, 3000}},
                                               3,
                                               3000,
                                               "2026-06-01T12:00:00Z",
                                               "linux",
                                               "zembra 0.1.0",
                                               {"configs/ssh/known_hosts: not staged"}}});
    expect_golden("RestorePreview", sample_restore_preview());
}

TEST(Records, EveryEventPayloadMatchesItsGoldenText) {
    expect_golden("ProgressPayload", ProgressPayload{"job-2", "finalizing", 0, 0, "Comparing with the stored backup"});
    expect_golden("ErrorPayload", ErrorPayload{"job-2", "Cancelled.", true});
    expect_golden("CodePayload", CodePayload{"job-2", "ABCD-EFGH-JKMN-PQRS"});
    expect_golden("BackupDonePayload",
                  BackupDonePayload{"job-2", BackupSummary{"ABCD-EFGH-JKMN-PQRS",
                                                           1048576,
                                                           2,
                                                           {"folder:src", "configs/git"},
                                                           {},
                                                           "It expires after 180 days without use.",
                                                           false,
                                                           std::nullopt}});
    expect_golden("RestoreDonePayload", RestoreDonePayload{"job-5", "rs-3", sample_restore_report()});
}

TEST(Records, TextsAreEscapedByTheWireRules) {
    auto json = record_json(JobStarted{"tab\tline\nquote\"back\\\x01/\x7f caf\xc3\xa9"});
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, "{\"job_id\":\"tab\\tline\\nquote\\\"back\\\\\\u0001/\x7f caf\xc3\xa9\"}");
    EXPECT_FALSE(record_json(JobStarted{"\xff"}));  // not UTF-8: the writer's error, not a broken text
    EXPECT_EQ(*record_json(std::vector<RememberedFolder>{}), "[]");
}

TEST(Events, AreSentUnderCheckedNamesWithTheirPayloadText) {
    test::FakeShell shell;
    EXPECT_TRUE(emit_event(shell, event::backup_error, ErrorPayload{"job-1", "boom", false}));
    EXPECT_TRUE(emit_null_event(shell, event::close_requested));
    EXPECT_FALSE(emit_event(shell, "backup progress", JobStarted{"job-1"}));
    EXPECT_FALSE(emit_event(shell, "", JobStarted{"job-1"}));
    const std::vector<std::pair<std::string, std::string>> sent = {
        {"backup://error", R"({"job_id":"job-1","message":"boom","cancelled":false})"},
        {"app://close-requested", "null"},
    };
    EXPECT_EQ(shell.events(), sent);
    for (auto name : {event::backup_progress, event::backup_code, event::backup_done, event::backup_error,
                      event::restore_progress, event::restore_done, event::restore_error, event::close_requested}) {
        EXPECT_TRUE(valid_event_name(name)) << name;
    }
}

}  // namespace
}  // namespace zembra::shell
