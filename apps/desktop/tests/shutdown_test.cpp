#include "zembra/shell/shutdown.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "fake_shell.hpp"
#include "support/temp_dir.hpp"
#include "zembra/home/home.hpp"
#include "zembra/pending/pending.hpp"
#include "zembra/shell/current_backup.hpp"

namespace zembra::shell {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

std::string our_lock_text() { return "pid " + std::to_string(getpid()) + " time 1\n"; }

// The page is told each close by its number with the shell's word on the job, and each answer of the window by the
// number of the close it ends.
TEST(CloseEvents, NameTheirCloseAndTheJobAtStake) {
    test::ShellFixture f;
    close_requested(f.shell, 1, close_stakes(*f.state));
    auto job = *begin_job(*f.state, "backup", std::nullopt);
    close_requested(f.shell, 2, close_stakes(*f.state));
    close_answered(f.shell, 2);
    const std::vector<std::pair<std::string, std::string>> sent = {
        {"app://close-requested", R"({"close":1,"job_running":false})"},
        {"app://close-requested", R"({"close":2,"job_running":true})"},
        {"app://close-answered", R"({"close":2})"},
    };
    EXPECT_EQ(f.shell.events(), sent);
    EXPECT_FALSE(job->cancel->load());  // the job goes on
}

constexpr const char* code = "ABCD-EFGH-JKMN-PQRS";

std::string code_payload(const char* job_id) {
    return std::string(R"({"job_id":")") + job_id + R"(","code":")" + code + "\"}";
}

std::string done_payload(const char* job_id, bool is_update) {
    return std::string(R"({"job_id":")") + job_id + R"(","summary":{"code":")" + code + R"(","is_update":)" +
           (is_update ? "true" : "false") + "}}";
}

// What a close puts at stake, by how far a backup got and whether its code was copied: the job while it runs, and
// the code of a new backup (or of an update that turned out to resume one) until a page or the window copied it.
TEST(CloseStakes, AskWhileAJobRunsOrACodeWouldGoThatNobodyCopied) {
    struct Case {
        const char* name;
        bool is_update;
        bool ended;                        // done (the job has left the slot)
        bool summary_is_update;            // what the done event says the backup became
        const char* copied_for = nullptr;  // the job id a copy was noted for
        bool must_ask;
        const char* kept;  // the code at stake ("" for none)
        std::string_view title;
    };
    const Case cases[] = {
        {"a new backup running", false, false, false, nullptr, true, code, "Quit while a job is running?"},
        {"a new backup running, its code copied", false, false, false, "job-1", true, code,
         "Quit while a job is running?"},
        {"a new backup done", false, true, false, nullptr, true, code, "Quit without copying the code?"},
        {"a new backup done, its code copied", false, true, false, "job-1", false, code, "Quit now?"},
        {"a new backup done, another job's code copied", false, true, false, "job-9", true, code,
         "Quit without copying the code?"},
        {"an update done", true, true, true, nullptr, false, "", "Quit now?"},
        {"an update running", true, false, false, nullptr, true, "", "Quit while a job is running?"},
        {"an update that resumed a new backup, done", true, true, false, nullptr, true, code,
         "Quit without copying the code?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ShellFixture f;
        auto job = *begin_job(*f.state, "backup", "job-1");
        begin_current_backup(*f.state, job, c.is_update);
        CurrentBackupEvents events(*f.state, f.shell, job->id);
        (void)events.emit("backup://code", code_payload("job-1"));
        if (c.ended) {
            (void)events.emit("backup://done", done_payload("job-1", c.summary_is_update));
            settle_current_backup(*f.state, *job, true);
            finish_job(*f.state, job);
        }
        if (c.copied_for) note_code_copied(*f.state, c.copied_for);
        const CloseStakes stakes = close_stakes(*f.state);
        EXPECT_EQ(stakes.must_ask(), c.must_ask);
        EXPECT_EQ(stakes.code.text(), c.kept);
        EXPECT_EQ(quit_question_text(stakes).title, c.title);
        EXPECT_EQ(quit_question_text(stakes).job_text.empty(), c.ended);
        EXPECT_EQ(quit_question_text(stakes).code_text.empty(), std::string_view(c.kept).empty());
        EXPECT_EQ(quit_question_text(stakes).quit_button, c.ended ? "Quit" : "Stop and quit");
    }
}

// The page's word that the code was copied is kept with the backup: a page loaded anew, or none, cannot make an
// uncopied code look copied, nor a copied one uncopied; a new backup's code starts out uncopied.
TEST(CloseStakes, ACopyIsKeptWithTheBackupItsCodeBelongsTo) {
    test::ShellFixture f;
    auto job = *begin_job(*f.state, "backup", "job-1");
    begin_current_backup(*f.state, job, false);
    CurrentBackupEvents events(*f.state, f.shell, job->id);
    (void)events.emit("backup://code", code_payload("job-1"));
    (void)events.emit("backup://done", done_payload("job-1", false));
    finish_job(*f.state, job);
    EXPECT_TRUE(close_stakes(*f.state).must_ask());
    EXPECT_EQ(f.call("code_copied", R"({"job_id":"job-1"})"), "ok:null");
    EXPECT_FALSE(close_stakes(*f.state).must_ask());
    EXPECT_NE(f.call("current_backup").find(R"("code_copied":true)"), std::string::npos);
    EXPECT_EQ(f.call("code_copied", "{}"),
              "err:invalid args `job_id` for command `code_copied`: command code_copied missing required key job_id");

    auto next = *begin_job(*f.state, "backup", "job-2");
    begin_current_backup(*f.state, next, false);
    CurrentBackupEvents next_events(*f.state, f.shell, next->id);
    (void)next_events.emit("backup://code", code_payload("job-2"));
    finish_job(*f.state, next);
    EXPECT_TRUE(close_stakes(*f.state).must_ask());
    EXPECT_NE(f.call("current_backup").find(R"("code_copied":false)"), std::string::npos);
}

// What shutdown leaves of a job's files, by how far the job got.
TEST(Shutdown, ReleasesOnlyTheJobFilesThatAreStillThisRunsToRemove) {
    struct Case {
        const char* name;
        bool upload_started;
        bool lock_lost;
        bool lock_names_other_run;
        bool lock_kept;
        bool blob_kept;
    };
    const Case cases[] = {
        {"before the upload", false, false, false, false, false},
        {"during the upload", true, false, false, false, true},
        {"after another run took the lock", false, true, false, true, true},
        {"lock file rewritten by another run", false, false, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zembra::test::TempDir dir;
        const auto lock = dir / "pending" / "id.lock";
        const auto blob = dir / "pending" / "id.blob";
        const auto work = dir / "staging" / ".zb-staging-1";
        zembra::test::write_file(lock, c.lock_names_other_run ? "pid 1 time 1\n" : our_lock_text());
        zembra::test::write_file(blob, "packed");
        zembra::test::write_file(work / "f", "staged");
        RunningJob job;
        job.lock_file.set(lock);
        job.blob_file.set(blob);
        job.work_dir.set(work);
        job.upload_started = c.upload_started;
        job.lock_lost = c.lock_lost;
        release_job_files(job);
        EXPECT_EQ(fs::exists(lock), c.lock_kept);
        EXPECT_EQ(fs::exists(blob), c.blob_kept);
        EXPECT_FALSE(fs::exists(work));  // a staging folder is removed whatever the lock says
        EXPECT_FALSE(job.lock_file.get());
    }
}

TEST(Shutdown, CancelsTheJobWaitsForItAndTidiesEverything) {
    zembra::test::TempDir home;
    zembra::test::EnvVar home_var("ZEMBRA_HOME", home.path().string());
    auto state = app_state_new();
    auto job = *begin_job(*state, "restore-open", std::nullopt);
    const auto work = home / "staging" / ".zb-staging-job";
    const auto session = home / "staging" / ".zb-staging-session";
    const auto repos = repos_work_dir();
    const auto extensions = pending_dir() / ("extensions-" + std::to_string(getpid()));
    const auto scan_repos = home / "scan-repos";
    for (const auto& p : {work, session, repos, extensions, scan_repos}) zembra::test::write_file(p / "f", "x");
    job->work_dir.set(work);
    state->restores.with([&](auto& m) { m.emplace("rs-1", RestoreSession(session, nullptr)); });
    state->selections.with([](auto& m) { m.emplace("sel-2", StoredSelection{}); });
    state->scan_staging.set(ScanStaging(scan_repos, extensions));

    std::thread runner([&] {
        while (!job->cancel->load()) std::this_thread::sleep_for(milliseconds(1));
        finish_job(*state, job);
    });
    // Waits enough for a busy machine to get to the job (a minute); it ends long before they run out.
    constexpr int attempts = 12000;
    int sleeps = 0;
    shutdown(*state, ShutdownWait{attempts, milliseconds(5), [&](milliseconds d) {
                                      ++sleeps;
                                      std::this_thread::sleep_for(d);
                                  }});
    runner.join();
    EXPECT_TRUE(job->finished.load());
    EXPECT_LT(sleeps, attempts);
    for (const auto& p : {work, session, repos, extensions, scan_repos}) EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_TRUE(state->restores.with([](auto& m) { return m.empty(); }));
    EXPECT_TRUE(state->selections.with([](auto& m) { return m.empty(); }));
    EXPECT_FALSE(state->scan_staging.with([](auto& pair) { return pair.has_value(); }));
}

TEST(Shutdown, GivesUpOnAJobThatIgnoresItsCancelAfter80Waits) {
    zembra::test::TempDir home;
    zembra::test::EnvVar home_var("ZEMBRA_HOME", home.path().string());
    auto state = app_state_new();
    auto job = *begin_job(*state, "backup", std::nullopt);
    const auto blob = home / "pending" / "id.blob";
    zembra::test::write_file(blob, "packed");
    job->blob_file.set(blob);
    std::vector<milliseconds> waits;
    shutdown(*state, ShutdownWait{80, milliseconds(100), [&](milliseconds d) { waits.push_back(d); }});
    EXPECT_EQ(waits, std::vector<milliseconds>(80, milliseconds(100)));  // at most 8 s on the main thread
    EXPECT_TRUE(job->cancel->load());
    EXPECT_FALSE(job->finished.load());
    EXPECT_FALSE(fs::exists(blob));  // released anyway: its upload had not started
}

TEST(Shutdown, WithoutAJobStillRemovesThisProcesssWorkFolders) {
    zembra::test::TempDir home;
    zembra::test::EnvVar home_var("ZEMBRA_HOME", home.path().string());
    const auto repos = repos_work_dir();
    const auto extensions = pending_dir() / ("extensions-" + std::to_string(getpid()));
    const auto other = pending_dir() / ("repos-" + std::to_string(getpid() + 1));
    for (const auto& p : {repos, extensions, other}) zembra::test::write_file(p / "f", "x");
    auto state = app_state_new();
    int sleeps = 0;
    shutdown(*state, ShutdownWait{80, milliseconds(100), [&](milliseconds) { ++sleeps; }});
    EXPECT_EQ(sleeps, 0);
    EXPECT_FALSE(fs::exists(repos));
    EXPECT_FALSE(fs::exists(extensions));
    EXPECT_TRUE(fs::exists(other));  // another process's folder is not ours
}

}  // namespace
}  // namespace zembra::shell
