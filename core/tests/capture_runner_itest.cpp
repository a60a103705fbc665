/*
 * Runs run_capture_git on shell commands in place of git, checking that a timeout or a cancel ends
 * the background processes the command started and not only the command, and that the output cap
 * applies only to runs that succeed. Each test that starts a background sleeper records its pid in
 * a file and holds a KillAtEnd on that file.
 */
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/fake_clock.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "zembra/repo/capture_git.hpp"

using zembra::CaptureError;
using zembra::test::eventually_gone;
using zembra::test::FakeClock;
using zembra::test::KillAtEnd;
using zembra::test::outliving_sleep;
using zembra::test::read_pid;
using zembra::test::shell;

TEST(CaptureRunner, TimeoutStopsEverythingGitStarted) {
    zembra::test::TempDir dir;
    const auto pidfile = dir / "pid";
    KillAtEnd leftover(pidfile);
    // The limit passes once the descendant runs, however long the start took.
    FakeClock clock;
    std::thread advance([&] {
        read_pid(pidfile);
        clock.advance(std::chrono::hours(1));
    });
    // After the command come the time limit (1 here), the output cap in bytes, the cancel flag
    // (none) and the clock.
    auto run = zembra::run_capture_git(
        shell(fmt::format("{} & echo $! > '{}'; wait", outliving_sleep, pidfile.string())), 1, 1024, nullptr, clock);
    advance.join();
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().display(), "git: git timed out");
    // The backgrounded sleeper must have ended too, not just the shell that started it.
    EXPECT_TRUE(eventually_gone(read_pid(pidfile)));
}

TEST(CaptureRunner, ADescendantHoldingThePipeAfterGitExitsIsStopped) {
    zembra::test::TempDir dir;
    const auto pidfile = dir / "pid";
    const auto git_pid = dir / "git.pid";
    KillAtEnd leftover(pidfile);
    // The limit passes for the runner as soon as git has exited.
    zembra::test::JumpAfterExitClock clock(git_pid, std::chrono::hours(1));
    // The shell writes its own pid to git.pid and exits at once, but the backgrounded sleeper
    // still holds the output pipe, so the run keeps waiting until the clock jumps after that
    // shell's exit.
    auto run = zembra::run_capture_git(shell(fmt::format("{} & echo $! > '{}'; echo $$ > '{}'; echo done",
                                                         outliving_sleep, pidfile.string(), git_pid.string())),
                                       1, 1024, nullptr, clock);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().display(), "git: git timed out");
    EXPECT_TRUE(eventually_gone(read_pid(pidfile)));
}

TEST(CaptureRunner, CancelStopsEverythingGitStarted) {
    zembra::test::TempDir dir;
    const auto pidfile = dir / "pid";
    KillAtEnd leftover(pidfile);
    // The flag is shared with the canceller thread; other tests pass nullptr for no flag.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::thread canceller([&] {
        read_pid(pidfile);
        cancel->store(true);
    });
    // The limit never passes on a clock that stands still.
    FakeClock clock;
    auto run = zembra::run_capture_git(
        shell(fmt::format("{} & echo $! > '{}'; wait", outliving_sleep, pidfile.string())), 60, 1024, cancel, clock);
    canceller.join();
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, CaptureError::Kind::Cancelled);
    EXPECT_TRUE(eventually_gone(read_pid(pidfile)));

    // A flag already set stops the run before it starts.
    auto set = std::make_shared<std::atomic<bool>>(true);
    // The display is just cancelled, without the git prefix that exit and timeout errors carry.
    auto early = zembra::run_capture_git(shell(outliving_sleep), 60, 1024, set, clock);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().display(), "cancelled");
}

TEST(CaptureRunner, OutputCapAppliesOnlyToSuccessfulRuns) {
    // Output of exactly the cap is accepted, and stderr is kept apart from stdout.
    auto exact = zembra::run_capture_git(shell("head -c 100000 /dev/zero; echo oops >&2"), 60, 100000, nullptr);
    ASSERT_TRUE(exact) << exact.error().display();
    EXPECT_EQ(exact->out.size(), 100000u);
    EXPECT_EQ(exact->err, "oops\n");

    // One byte over the 100000-byte cap fails a run that exited with success.
    auto over = zembra::run_capture_git(shell("head -c 100001 /dev/zero"), 60, 100000, nullptr);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().display(), "git output is too large");

    // The 200000 bytes exceed a cap of 10, yet the nonzero exit is what gets reported, together
    // with the fatal line from stderr.
    auto failed =
        zembra::run_capture_git(shell("head -c 200000 /dev/zero; echo 'fatal: bad' >&2; exit 3"), 60, 10, nullptr);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "git: git exited with 3: fatal: bad");
}

TEST(CaptureRunner, ProgramThatCannotStart) {
    zembra::platform::Command c;
    c.program = "zembra-no-such-program";
    // A program that cannot be found is reported as a start failure, with the system's reason
    // after the prefix.
    auto run = zembra::run_capture_git(std::move(c), 60, 10, nullptr);
    ASSERT_FALSE(run);
    EXPECT_TRUE(run.error().display().starts_with("git: cannot run git: ")) << run.error().display();
}
