#include "zembra/shell/current_backup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_shell.hpp"

namespace zembra::shell {
namespace {

constexpr const char* code_payload = R"({"job_id":"job-1","code":"ABCD-EFGH-JKMN-PQRS"})";
constexpr const char* progress_payload =
    R"({"job_id":"job-1","phase":"uploading","done_bytes":1,"total_bytes":2,"message":"Uploading"})";
constexpr const char* done_payload = R"({"job_id":"job-1","summary":{"code":"ABCD-EFGH-JKMN-PQRS"}})";
constexpr const char* error_payload = R"({"job_id":"job-1","message":"Stopped.","cancelled":true})";

// A backup job as start_backup begins it, reporting through the recorder.
struct BackupRun {
    explicit BackupRun(test::ShellFixture& f, bool is_update = false)
        : job(*begin_job(*f.state, "backup", "job-1")), events(*f.state, f.shell, job->id) {
        begin_current_backup(*f.state, job, is_update);
    }
    std::shared_ptr<RunningJob> job;
    CurrentBackupEvents events;
};

std::string record(test::ShellFixture& f) { return f.call("current_backup"); }

// The page asks after each event: it is told the last payload of each event of the job, and the event has reached
// the record before it reaches the page.
TEST(CurrentBackup, KeepsTheLastPayloadOfEachEventBeforeItIsSent) {
    test::ShellFixture f;
    EXPECT_EQ(record(f), "ok:null");
    BackupRun run(f);
    EXPECT_EQ(record(f),
              R"(ok:{"job_id":"job-1","is_update":false,"upload_started":false,"code_copied":false,"code":null,)"
              R"("progress":null,"stalled":null,"done":null,"error":null})");

    test::FakeShell page;
    CurrentBackupEvents events(*f.state, page, run.job->id);
    (void)events.emit("backup://code", code_payload);
    (void)events.emit("backup://progress", R"({"job_id":"job-1","phase":"packing"})");
    (void)events.emit("backup://progress", progress_payload);
    (void)events.emit("backup://stalled", R"({"job_id":"job-1","stalled":true})");
    (void)events.emit("app://close-requested", "null");  // not the job's
    run.job->upload_started.store(true);
    EXPECT_EQ(
        record(f),
        std::string(R"(ok:{"job_id":"job-1","is_update":false,"upload_started":true,"code_copied":false,"code":)") +
            code_payload + R"(,"progress":)" + progress_payload +
            R"(,"stalled":{"job_id":"job-1","stalled":true},"done":null,"error":null})");
    EXPECT_EQ(page.events().size(), 5U);  // every event still reaches the page
}

TEST(CurrentBackup, TheRecordHoldsEachEventBeforeThePageHearsIt) {
    test::ShellFixture f;
    BackupRun run(f);
    // A host that asks for the record as it sends: what a page loaded at that moment would be told.
    struct Asking final : ShellHandle {
        explicit Asking(AppState& s) : state(s) {}
        bool emit(std::string_view, std::string payload) override {
            held.push_back(current_backup_json(state).find(payload) != std::string::npos);
            return true;
        }
        void request_exit(int) override {}
        AppState& state;
        std::vector<bool> held;
    } page(*f.state);
    CurrentBackupEvents events(*f.state, page, run.job->id);
    const std::pair<const char*, const char*> sent[] = {
        {"backup://code", code_payload}, {"backup://progress", progress_payload}, {"backup://done", done_payload}};
    for (const auto& [event, payload] : sent) (void)events.emit(event, payload);
    EXPECT_EQ(page.held, (std::vector{true, true, true}));
}

// What is kept once the job ended: a code that restores a backup or resumes an upload, and nothing else.
TEST(CurrentBackup, KeepsAnEndedJobOnlyWhileItsCodeIsWorthKeeping) {
    struct Case {
        const char* name;
        bool done;
        bool upload_started;
        bool kept;
    };
    for (const Case& c : {Case{"done", true, true, true}, Case{"stopped during the upload", false, true, true},
                          Case{"failed or stopped before the upload", false, false, false}}) {
        SCOPED_TRACE(c.name);
        test::ShellFixture f;
        BackupRun run(f);
        (void)run.events.emit("backup://code", code_payload);
        (void)run.events.emit(c.done ? "backup://done" : "backup://error", c.done ? done_payload : error_payload);
        run.job->upload_started.store(c.upload_started);
        settle_current_backup(*f.state, *run.job, c.done);
        finish_job(*f.state, run.job);
        EXPECT_EQ(record(f) != "ok:null", c.kept);
    }
}

// The page lets the code go: only that job's record goes, and never while the job runs.
TEST(CurrentBackup, IsDroppedWhenThePageLetsItsEndedJobGo) {
    test::ShellFixture f;
    BackupRun run(f);
    (void)run.events.emit("backup://code", code_payload);
    EXPECT_EQ(f.call("drop_current_backup", R"({"job_id":"job-1"})"), "err:that backup is still running");
    (void)run.events.emit("backup://done", done_payload);
    settle_current_backup(*f.state, *run.job, true);
    finish_job(*f.state, run.job);
    EXPECT_EQ(f.call("drop_current_backup", R"({"job_id":"job-9"})"), "ok:null");
    EXPECT_NE(record(f), "ok:null");
    EXPECT_EQ(f.call("drop_current_backup", "{}"),
              "err:invalid args `job_id` for command `drop_current_backup`: command drop_current_backup missing "
              "required key job_id");
    EXPECT_EQ(f.call("drop_current_backup", R"({"job_id":"job-1"})"), "ok:null");
    EXPECT_EQ(record(f), "ok:null");
}

// A new backup takes the place of the last one's record; the last one's events no longer reach it.
TEST(CurrentBackup, ANewBackupReplacesTheLastOnesRecord) {
    test::ShellFixture f;
    BackupRun first(f);
    (void)first.events.emit("backup://code", code_payload);
    finish_job(*f.state, first.job);
    auto second = *begin_job(*f.state, "backup", "job-2");
    begin_current_backup(*f.state, second, true);
    (void)first.events.emit("backup://done", done_payload);
    EXPECT_EQ(record(f),
              R"(ok:{"job_id":"job-2","is_update":true,"upload_started":false,"code_copied":false,"code":null,)"
              R"("progress":null,"stalled":null,"done":null,"error":null})");
}

}  // namespace
}  // namespace zembra::shell
