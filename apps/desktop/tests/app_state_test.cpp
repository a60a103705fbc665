/*
 * Checks the shell's shared state: the single job slot and the id counter it shares with next_id,
 * lock ownership read from the pid in a lock file, the 100 ms progress throttle, and the folders
 * removed when a restore session or a scan staging pair is dropped.
 */
#include "zembra/shell/app_state.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"

namespace zembra::shell {
namespace {

using std::chrono::milliseconds;

TEST(JobSlot, SixteenStartersRacingForAFreeSlotLetExactlyOneIn) {
    auto state = app_state_new();
    constexpr int starters = 16;
    // The barrier releases all 16 threads together, so their begin_job calls truly race for the
    // empty slot.
    std::barrier start(starters);
    std::atomic<int> won{0};
    std::vector<std::string> refusals(starters);
    std::vector<std::thread> threads;
    for (int i = 0; i < starters; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            auto job = begin_job(*state, "backup", std::nullopt);
            if (job) {
                ++won;
            } else {
                refusals[static_cast<std::size_t>(i)] = job.error();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(won.load(), 1);
    int refused = 0;
    for (const auto& text : refusals) {
        if (text.empty()) continue;
        ++refused;
        EXPECT_EQ(text, "another job is already running (backup). Wait for it to finish or cancel it first.");
    }
    EXPECT_EQ(refused, starters - 1);
    // The winner spent number 1 and next_id then gets 2, which shows that the 15 refusals left the
    // counter untouched.
    EXPECT_EQ(state->current_job.get()->id, "job-1");  // refused starters spent no id number
    EXPECT_EQ(next_id(*state, "sel"), "sel-2");
}

TEST(JobSlot, RequestedIdsAreKeptFromOneTo64Bytes) {
    struct Case {
        std::optional<std::string> requested;
        std::string id;
    };
    // 64 bytes are kept and 65 are not, an empty request counts as none, and kept ids spend no
    // number. So the generated ids run 1, 2, 3 while "page-7" is kept.
    const std::vector<Case> cases = {
        {std::string(64, 'a'), std::string(64, 'a')},
        {std::string(65, 'a'), "job-1"},
        {std::string(), "job-2"},
        {std::nullopt, "job-3"},
        {"page-7", "page-7"},
    };
    auto state = app_state_new();
    for (const auto& c : cases) {
        auto job = begin_job(*state, "restore-open", c.requested);
        ASSERT_TRUE(job);
        EXPECT_EQ((*job)->id, c.id);
        EXPECT_EQ((*job)->kind, "restore-open");
        finish_job(*state, *job);
    }
}

// The counter runs sel-1 and job-2; the refused open spends nothing, and the kept "from-page"
// spends nothing either, so the next id is rs-3.
TEST(JobSlot, IdsShareOneCounterAndARefusedJobSpendsNone) {
    auto state = app_state_new();
    EXPECT_EQ(next_id(*state, "sel"), "sel-1");
    auto backup = begin_job(*state, "backup", std::nullopt);
    ASSERT_TRUE(backup);
    EXPECT_EQ((*backup)->id, "job-2");
    EXPECT_FALSE(begin_job(*state, "restore-open", std::nullopt));
    finish_job(*state, *backup);
    auto open = begin_job(*state, "restore-open", "from-page");
    ASSERT_TRUE(open);
    EXPECT_EQ(next_id(*state, "rs"), "rs-3");
}

TEST(JobSlot, FinishJobFreesOnlyTheSlotOfThatVeryJob) {
    auto state = app_state_new();
    auto first = *begin_job(*state, "backup", std::nullopt);
    finish_job(*state, first);
    auto second = *begin_job(*state, "delete", std::nullopt);
    // A second finish_job on a job no longer in the slot only sets that job's flag and leaves the
    // second job's slot alone.
    finish_job(*state, first);  // no longer in the slot: only its flag
    EXPECT_TRUE(first->finished.load());
    EXPECT_EQ(state->current_job.get(), second);
    EXPECT_FALSE(second->finished.load());
}

TEST(JobSlot, OwnsLockFollowsLockLostAndTheLockFile) {
    zembra::test::TempDir dir;
    RunningJob job;
    // The sequence is: no path recorded means owned; a missing file means not owned; our pid means
    // owned; another pid means not owned; and lock_lost overrides a matching pid.
    EXPECT_TRUE(owns_lock(job));  // no lock file recorded
    const auto lock = dir / "id.lock";
    job.lock_file.set(lock);
    EXPECT_FALSE(owns_lock(job));  // missing file
    zembra::test::write_file(lock, "pid " + std::to_string(getpid()) + " time 1\n");
    EXPECT_TRUE(owns_lock(job));
    zembra::test::write_file(lock, "pid " + std::to_string(getpid() + 1) + " time 1\n");
    EXPECT_FALSE(owns_lock(job));
    zembra::test::write_file(lock, "pid " + std::to_string(getpid()) + " time 1\n");
    job.lock_lost = true;
    EXPECT_FALSE(owns_lock(job));
}

// Trace: the first call passes; 99 ms fail; 100 ms pass; after 250 ms one call passes and the next
// fails, so missed intervals are not saved up.
TEST(ProgressThrottle, LetsOneEventThroughEvery100Milliseconds) {
    zembra::test::FakeClock clock;
    ProgressThrottle throttle(clock);
    EXPECT_TRUE(progress_due(throttle));
    clock.advance(milliseconds(99));
    EXPECT_FALSE(progress_due(throttle));
    clock.advance(milliseconds(1));
    EXPECT_TRUE(progress_due(throttle));
    clock.advance(milliseconds(250));
    EXPECT_TRUE(progress_due(throttle));
    EXPECT_FALSE(progress_due(throttle));
}

// Erasing the session removes its staging folder, while the test's own shared_ptr keeps the
// StagedBackup alive, as the weak_ptr shows.
TEST(RestoreSession, ReleasingRemovesTheStagingFolderWhileAnotherHolderKeepsTheBackup) {
    zembra::test::TempDir dir;
    const auto staging = dir / ".zb-staging-0123456789abcdef";
    zembra::test::write_file(staging / "item" / "f", "x");
    auto staged = std::make_shared<const StagedBackup>();
    std::weak_ptr<const StagedBackup> watch = staged;
    {
        auto state = app_state_new();
        state->restores.with([&](auto& sessions) { sessions.emplace("rs-1", RestoreSession(staging, staged)); });
        EXPECT_TRUE(std::filesystem::exists(staging));
        state->restores.with([](auto& sessions) { sessions.erase("rs-1"); });
    }
    EXPECT_FALSE(std::filesystem::exists(staging));
    EXPECT_FALSE(watch.expired());  // the preview's share stays
}

TEST(ScanStaging, DroppingThePairRemovesBothFolders) {
    zembra::test::TempDir dir;
    zembra::test::write_file(dir / "repos-1" / "a", "x");
    zembra::test::write_file(dir / "extensions-1" / "b", "x");
    { ScanStaging pair(dir / "repos-1", dir / "extensions-1"); }
    EXPECT_FALSE(std::filesystem::exists(dir / "repos-1"));
    EXPECT_FALSE(std::filesystem::exists(dir / "extensions-1"));
}

}  // namespace
}  // namespace zembra::shell
