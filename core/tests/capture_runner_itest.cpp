#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "zembra/repo/capture_git.hpp"

using zembra::CaptureError;
using Clock = std::chrono::steady_clock;
using zembra::test::eventually_gone;
using zembra::test::read_pid;
using zembra::test::shell;

TEST(CaptureRunner, TimeoutStopsEverythingGitStarted) {
    zembra::test::TempDir dir;
    const auto pidfile = dir / "pid";
    const auto start = Clock::now();
    auto run =
        zembra::run_capture_git(shell("sleep 30 & echo $! > '" + pidfile.string() + "'; wait"), 1, 1024, nullptr);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().display(), "git: git timed out");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(eventually_gone(read_pid(pidfile)));
}

TEST(CaptureRunner, ADescendantHoldingThePipeAfterGitExitsIsStopped) {
    zembra::test::TempDir dir;
    const auto pidfile = dir / "pid";
    const auto start = Clock::now();
    auto run =
        zembra::run_capture_git(shell("sleep 30 & echo $! > '" + pidfile.string() + "'; echo done"), 1, 1024, nullptr);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().display(), "git: git timed out");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(eventually_gone(read_pid(pidfile)));
}

TEST(CaptureRunner, CancelStopsEverythingGitStarted) {
    zembra::test::TempDir dir;
    const auto pidfile = dir / "pid";
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::thread canceller([&] {
        read_pid(pidfile);
        cancel->store(true);
    });
    const auto start = Clock::now();
    auto run =
        zembra::run_capture_git(shell("sleep 30 & echo $! > '" + pidfile.string() + "'; wait"), 60, 1024, cancel);
    canceller.join();
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, CaptureError::Kind::Cancelled);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(eventually_gone(read_pid(pidfile)));

    // A flag already set stops the run at the first poll.
    auto set = std::make_shared<std::atomic<bool>>(true);
    auto early = zembra::run_capture_git(shell("sleep 30"), 60, 1024, set);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().display(), "cancelled");
}

TEST(CaptureRunner, OutputCapAppliesOnlyToSuccessfulRuns) {
    auto exact = zembra::run_capture_git(shell("head -c 100000 /dev/zero; echo oops >&2"), 60, 100000, nullptr);
    ASSERT_TRUE(exact) << exact.error().display();
    EXPECT_EQ(exact->out.size(), 100000u);
    EXPECT_EQ(exact->err, "oops\n");

    auto over = zembra::run_capture_git(shell("head -c 100001 /dev/zero"), 60, 100000, nullptr);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().display(), "git output is too large");

    auto failed =
        zembra::run_capture_git(shell("head -c 200000 /dev/zero; echo 'fatal: bad' >&2; exit 3"), 60, 10, nullptr);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "git: git exited with 3: fatal: bad");
}

TEST(CaptureRunner, ProgramThatCannotStart) {
    zembra::platform::Command c;
    c.program = "zembra-no-such-program";
    auto run = zembra::run_capture_git(std::move(c), 60, 10, nullptr);
    ASSERT_FALSE(run);
    EXPECT_TRUE(run.error().display().starts_with("git: cannot run git: ")) << run.error().display();
}
