/*
 * Pins the JSON wire form of the shell's answer records and event payloads. `expect_golden` writes
 * each record with `record_json` and compares it, byte for byte plus a trailing newline, with a
 * file named after the record in `ZEMBRA_GOLDEN_DIR`. The sample builders fill nested fields with
 * values that agree with one another. The last tests check the escaping rules and that
 * `emit_event` sends only under valid names, using `FakeShell` to see what was sent.
 */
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
    // `record_json` gives a result that is either the text or an error with a displayable message;
    // a writer error fails here before any file is touched.
    auto json = record_json(record);
    ASSERT_TRUE(json) << json.error().display();
    const auto path = std::filesystem::path(ZEMBRA_GOLDEN_DIR) / (name + ".json");
    // Any value of the variable, even "0", rewrites the file before it is read back, so the
    // comparison then passes by construction.
    if (std::getenv("ZEMBRA_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << *json << '\n';
    // Binary mode keeps line endings untranslated, so the comparison is exact on every platform.
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::stringstream text;
    text << in.rdbuf();
    // The appended newline matches the one written on update, so golden files end in a newline.
    EXPECT_EQ(*json + "\n", text.str()) << name;
}

// A folder whose name the display escapes: its key goes as it is, its name escaped.
ScanResult sample_scan_result() {
    // Fields are positional; the two items whose eighth field is true make up the totals: 4 + 12 =
    // 16 files and 1024 + 2048 = 3072 bytes, while the third item stays out.
    return ScanResult{
        "sel-1",
        {ScanItem{"folder:/home/ana/my\u00A0project",
                  "my\\u{A0}project",
                  "folder",
                  1024,
                  4,
                  false,
                  {},
                  true,
                  {"agent files: none", "skipped app (stored as a separate repo item)"}},
         ScanItem{"repo:/home/ana/my\u00A0project/app",
                  "app",
                  "repo",
                  2048,
                  12,
                  false,
                  {},
                  true,
                  {"repo: https://example.com/app.git, branch main, 1a2b3c4",
                   "2 changed/untracked files, 0 ignored; unpushed commits: yes"}},
         ScanItem{"config:ssh",
                  "SSH keys and config",
                  "config",
                  3000,
                  3,
                  true,
                  {"1 warnings (details not shown for secret items)"},
                  false,
                  {}}},
        ScanTotals{2, 16, 3072},
        {"a folder was not found: /home/ana/old"},
        HistoryInfo{true, 4096, false},
    };
}

// A second restore into a home folder that has changed since the first: every count equals what its list stands
// for (a secret item's line says how many entries it stands for), each file is in one list only (a replaced one
// among the replaced, not the created), and a repository folder moved aside is counted among the replaced with its
// backup name.
RestoreReport sample_restore_report() {
    RestoreReport r;
    r.outcome = "failed";
    // These numbers must stay in step with the lists below as the comment above describes;
    // changing a list without its count breaks that rule in the golden text.
    r.counts = OutcomeCounts{3, 7, 3, 1, 3, 1, 1};
    r.aborted = std::nullopt;
    r.interrupted = false;
    r.created = {"/home/ana/restored/notes/", "/home/ana/restored/notes/todo.txt",
                 "SSH keys and config [SECRET]: 1 entries"};
    r.created_more = 0;
    r.backed_up = {PathNote{"/home/ana/.bashrc", "/home/ana/.bashrc.bak-20260112-120000"},
                   PathNote{"/home/ana/restored/app", "/home/ana/restored/app.bak-20260112-120003"},
                   PathNote{"SSH keys and config [SECRET]: 1 entries", "SSH keys and config [SECRET]"}};
    r.skipped_existing = {"/home/ana/restored/notes/keep.md"};
    // One line stands for three entries, the same way the secret item's line in the created list
    // stands for one.
    r.skipped_by_plan = {PathNote{"Claude conversation history [SECRET]: 3 entries", "not restored: --no-history"}};
    r.failed = {PathNote{"/home/ana/restored/notes/locked.txt", "cannot move into place: Permission denied"}};
    r.links_failed = {PathNote{"/home/ana/restored/notes/latest", "unsafe link target; not created"}};
    r.warnings = {"SSH keys and config is restored to its real location: /home/ana/.ssh"};
    r.repos = {RepoReport{"app",
                          "restored",
                          "app: restored; branch main at 1a2b3c4; 12 file(s) overlaid, 0 deleted, 1 staged",
                          "/home/ana/restored/app.bak-20260112-120003",
                          std::nullopt,
                          {RepoStep{"clone", true, "cloned"}, RepoStep{"files", true, "12 file(s)"}},
                          {}}};
    r.repos_not_processed = 0;
    // Install nothing and say why, with a skipped kind listed.
    r.extensions = ExtensionsReport{false, "Extension installs were skipped because the restore had failures",
                                    {},    {},
                                    false, false,
                                    false, {"html"},
                                    {}};
    r.not_installed_note =
        "Not installed by zembra v1: project dependencies and tools (npm, pip, cargo, ...); reinstall them yourself.";
    r.list_cap = 500;
    return r;
}

// The preview of that restore: two repositories to rebuild, one of whose folders is moved aside first; the SSH
// and git sets go to their real locations outside the target folder.
RestorePreview sample_restore_preview() {
    RestorePreview p;
    p.target_root = "/home/ana/restored";
    p.target_exists = true;
    p.items = {PreviewItem{"Git configuration", false, "/home/ana", PlanCounts{0, 0, 1, 0, 120}},
               PreviewItem{"SSH keys and config", true, "/home/ana/.ssh", PlanCounts{0, 3, 0, 0, 0}},
               PreviewItem{"notes", false, std::nullopt, PlanCounts{10, 2, 0, 1, 5000}}};
    // Each total is the sum over the three items: 0 + 0 + 10 = 10, 0 + 3 + 2 = 5, 1 + 0 + 0 = 1, 0
    // + 0 + 1 = 1, 120 + 0 + 5000 = 5120.
    p.totals = PlanCounts{10, 5, 1, 1, 5120};
    p.overwritten = {"/home/ana/.gitconfig"};
    p.skipped = {"/home/ana/restored/notes/_invalid_/i3-a_b: not restorable on this system"};
    p.list_cap = 200;
    // These are the two items whose location lies outside the target root, and the preview asks
    // for an acknowledgement of that.
    p.redirected_items = {"Git configuration", "SSH keys and config"};
    p.needs_redirect_ack = true;
    p.conflicts = {ConflictInfo{"Git configuration", 1, "/home/ana/.gitconfig", "backup", "configs/git"},
                   ConflictInfo{"app", 1, "/home/ana/restored/app", "backup", "repos/app"}};
    // The lines describe two repositories, matching the leading count of 2; each indented line
    // belongs to the repository line above it.
    p.repos = ReposPreview{
        2,
        {"app  ->  /home/ana/restored/app", "  source: clone https://example.com/app.git (network)",
         "  branch main at 1a2b3c4", "  bundle: unpushed; commits will be applied from it",
         "  12 file(s) overlaid; 0 deleted; 1 staged",
         "  destination exists: will be renamed to app.bak-YYYYMMDD-HHMMSS (the date and time of the restore, UTC)",
         "tool  ->  /home/ana/restored/tool", "  source: init locally from bundle", "  branch main at 9f8e7d6",
         "  bundle: full; commits will be applied from it", "  1 file(s) overlaid; 0 deleted; 0 staged"},
        true,
        2,
        1};
    p.extensions = ExtensionsPreview{{"ms-python.python@2024.1.0"}, {"html"}, {}, true};
    p.warnings = {"Git configuration is restored to its real location: /home/ana",
                  "SSH keys and config is restored to its real location: /home/ana/.ssh"};
    return p;
}

// The ".list" and ".empty" suffixes give a vector and a default-built record files of their own,
// separate from the single filled record.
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
    // A default-built record pins how empty and absent fields are written.
    expect_golden("ExpiryInfo.empty", ExpiryInfo{});
    expect_golden("AppInfo", AppInfo{"0.1.0", "/home/ana/.config/zembra", "linux", "http://127.0.0.1:8787"});
    expect_golden(
        "RestoreOpened",
        RestoreOpened{
            "rs-3", "job-2",
            RestoreSummary{{RestoreSummaryItem{"my\\u{A0}project", "folder", false, 4, 1024, "my\u00A0project"},
                            RestoreSummaryItem{"app", "repo", false, 14, 2548, "repos/app"},
                            RestoreSummaryItem{"Git configuration", "config", false, 1, 120, "configs/git"},
                            RestoreSummaryItem{"SSH keys and config", "config", true, 3, 3000, "configs/ssh"}},
                           22,
                           6692,
                           "2026-06-01T12:00:00Z",
                           "linux",
                           "zembra 0.1.0",
                           {"notes/TODO.txt in my\\u{A0}project: case-insensitive collision "
                            "with \"notes/todo.txt\"",
                            "SSH keys and config [SECRET]: an entry was not staged"}}});
    expect_golden("RestorePreview", sample_restore_preview());
}

TEST(Records, EveryEventPayloadMatchesItsGoldenText) {
    expect_golden("ProgressPayload", ProgressPayload{"job-2", "finalizing", 0, 0, "Comparing with the stored backup"});
    expect_golden("StalledPayload", StalledPayload{"job-2", true});
    expect_golden("ErrorPayload", ErrorPayload{"job-2", "Cancelled.", true});
    expect_golden("CodePayload", CodePayload{"job-2", "ABCD-EFGH-JKMN-PQRS"});
    expect_golden("BackupDonePayload",
                  BackupDonePayload{"job-2", BackupSummary{"ABCD-EFGH-JKMN-PQRS",
                                                           1048576,
                                                           2,
                                                           {"my\\u{A0}project", "app"},
                                                           {},
                                                           "It expires after 180 days without use.",
                                                           false,
                                                           std::nullopt,
                                                           false}});
    expect_golden("RestoreDonePayload", RestoreDonePayload{"job-5", "rs-3", sample_restore_report()});
    expect_golden("CloseRequestedPayload", CloseRequestedPayload{4, true});
    expect_golden("CloseAnsweredPayload", CloseAnsweredPayload{4});
}

TEST(Records, TextsAreEscapedByTheWireRules) {
    auto json = record_json(JobStarted{"tab\tline\nquote\"back\\\x01/\x7f caf\xc3\xa9"});
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, "{\"job_id\":\"tab\\tline\\nquote\\\"back\\\\\\u0001/\x7f caf\xc3\xa9\"}");
    EXPECT_FALSE(record_json(JobStarted{"\xff"}));  // not UTF-8: the writer's error, not a broken text
    // An empty list is written as a bare JSON array.
    EXPECT_EQ(*record_json(std::vector<RememberedFolder>{}), "[]");
}

TEST(Events, AreSentUnderCheckedNamesWithTheirPayloadText) {
    test::FakeShell shell;
    EXPECT_TRUE(emit_event(shell, event::backup_error, ErrorPayload{"job-1", "boom", false}));
    EXPECT_TRUE(emit_event(shell, event::close_requested, CloseRequestedPayload{3, true}));
    // A name with a space and an empty name are refused and nothing is sent, which is why only two
    // events appear below.
    EXPECT_FALSE(emit_event(shell, "backup progress", JobStarted{"job-1"}));
    EXPECT_FALSE(emit_event(shell, "", JobStarted{"job-1"}));
    const std::vector<std::pair<std::string, std::string>> sent = {
        {"backup://error", R"({"job_id":"job-1","message":"boom","cancelled":false})"},
        {"app://close-requested", R"({"close":3,"job_running":true})"},
    };
    EXPECT_EQ(shell.events(), sent);
    // Every declared event constant must pass the same check that `emit_event` applies.
    for (auto name :
         {event::backup_progress, event::backup_code, event::backup_done, event::backup_error, event::restore_progress,
          event::restore_done, event::restore_error, event::close_requested, event::close_answered}) {
        EXPECT_TRUE(valid_event_name(name)) << name;
    }
}

}  // namespace
}  // namespace zembra::shell
