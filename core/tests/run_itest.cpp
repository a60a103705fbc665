/*
 * Integration tests for platform::run_child against real shell children. They check time limits on
 * an injected clock, output bounds, cancels, and a reader thread that fails to start. Children
 * that leave a descendant holding the pipes, or that close their pipes early, are covered too.
 * Descendants write their pid to a file so the test can wait for them to start. Each test also
 * checks that the descendant is gone afterwards, and KillAtEnd stops any survivor.
 */
#include "zembra/platform/run.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "support/fake_clock.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace zembra;
using Clock = std::chrono::steady_clock;
using platform::RunFailure;
using test::shell;

// Both outputs are bounded at 1024 bytes and keep their head past that bound; tests change the
// limit and bounds as needed.
platform::RunOptions options_with_limit(std::chrono::nanoseconds limit) {
    platform::RunOptions options;
    options.time_limit = limit;
    options.out = {1024, platform::OutputLimit::Past::KeepHead};
    options.err = {1024, platform::OutputLimit::Past::KeepHead};
    return options;
}

}  // namespace

TEST(RunChild, AReaderThreadThatCannotStartStopsTheChildAndTheOtherReader) {
    test::TempDir dir;
    const auto pidfile = dir / "pid";
    test::KillAtEnd leftover(pidfile);
    std::atomic<int> starts{0};
    std::atomic<bool> first_reader_ended{false};
    auto options = options_with_limit(std::chrono::seconds(60));
    // The first reader thread starts normally and records its end. The second start waits until
    // the child is running, then throws EAGAIN, so the failure happens with a live child and one
    // active reader.
    options.start_thread = [&](std::function<void()> body) {
        if (starts++ == 0) {
            return std::thread([&, body = std::move(body)] {
                body();
                first_reader_ended = true;
            });
        }
        test::read_pid(pidfile);  // the child runs by now
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    const auto start = Clock::now();
    auto run = platform::run_child(
        shell(fmt::format("echo $$ > '{}'; exec {}", pidfile.string(), test::outliving_sleep)), options);
    ASSERT_FALSE(run);
    // The failed thread start is reported as CannotStart with the thrown error code, after the
    // first reader has ended and the child is stopped.
    EXPECT_EQ(run.error().kind, RunFailure::Kind::CannotStart);
    EXPECT_EQ(run.error().error, std::errc::resource_unavailable_try_again);
    EXPECT_TRUE(first_reader_ended.load());
    // A stop that waited out the 60-second limit would fail this bound.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(test::eventually_gone(test::read_pid(pidfile)));
}

TEST(RunChild, TheTimeLimitIsMeasuredOnTheGivenClock) {
    test::FakeClock clock;
    auto options = options_with_limit(std::chrono::hours(1));
    options.clock = &clock;
    // The fake clock jumps past the one-hour limit after 100 ms, so a timeout well within 20 s of
    // real time shows the limit is read from options.clock.
    std::thread advance([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        clock.advance(std::chrono::hours(1));
    });
    const auto start = Clock::now();
    auto run = platform::run_child(shell("exec sleep 30"), options);
    advance.join();
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, RunFailure::Kind::TimedOut);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
}

TEST(RunChild, KeepsTheBoundOfEachOutputAndTellsAnOverflow) {
    auto options = options_with_limit(std::chrono::seconds(60));
    // stdout allows 100000 bytes and the child writes 100001, so it is marked overflowed; stderr
    // keeps only its first 3 bytes, so "oops\n" becomes "oop".
    options.out = {100000, platform::OutputLimit::Past::Overflow};
    options.err = {3, platform::OutputLimit::Past::KeepHead};
    auto run = platform::run_child(shell("head -c 100001 /dev/zero; echo oops >&2; exit 4"), options);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status.code, 4);
    EXPECT_TRUE(run->out.overflowed);
    EXPECT_TRUE(run->out.complete);
    EXPECT_EQ(run->err.bytes, "oop");
    EXPECT_FALSE(run->output_late);
}

namespace {

// A poll interval no test waits out: runs that end in time were woken by the exit itself.
constexpr auto never = std::chrono::hours(1);

}  // namespace

TEST(RunChild, TheExitEndsTheWaitWhileADescendantStillHoldsThePipes) {
    test::TempDir dir;
    const auto pidfile = dir / "pid";
    test::KillAtEnd leftover(pidfile);
    // The limit and poll interval are both an hour, so an end within ten minutes shows the exit
    // itself woke the wait. The 1 ms grace for output stops the descendant, which still holds the
    // pipes.
    auto options = options_with_limit(never);
    options.poll_interval = never;
    options.output_grace = std::chrono::milliseconds(1);
    const auto start = Clock::now();
    auto run = platform::run_child(
        shell(fmt::format("{} & echo $! > '{}'; echo out; exit 3", test::outliving_sleep, pidfile.string())), options);
    ASSERT_TRUE(run);
    EXPECT_LT(Clock::now() - start, std::chrono::minutes(10));
    EXPECT_EQ(run->status.code, 3);
    // Written before the exit, so kept although the descendant was stopped with the group.
    EXPECT_EQ(run->out.bytes, "out\n");
    // Output was still open when the grace ran out, so the run is marked late although the child
    // exited.
    EXPECT_TRUE(run->output_late);
    EXPECT_TRUE(test::eventually_gone(test::read_pid(pidfile)));
}

TEST(RunChild, AChildThatClosedItsPipesIsStillWaitedForAndStopped) {
    test::TempDir dir;
    const auto pidfile = dir / "pid";
    test::KillAtEnd leftover(pidfile);
    // The child closes stdout and stderr before writing its pid, so the readers see their end
    // while the process keeps running.
    const auto script = fmt::format("exec >&- 2>&-; echo $$ > '{}'; exec {}", pidfile.string(), test::outliving_sleep);

    // The time limit ends it although nothing is left to read; it passes once the child runs.
    test::FakeClock clock;
    // The 200 ms limit can pass only when the fake clock is advanced, which happens after the pid
    // is written.
    auto limited = options_with_limit(std::chrono::milliseconds(200));
    limited.poll_interval = never;
    limited.clock = &clock;
    std::thread advance([&] {
        test::read_pid(pidfile);
        clock.advance(std::chrono::hours(1));
    });
    const auto start = Clock::now();
    auto run = platform::run_child(shell(script), limited);
    advance.join();
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, RunFailure::Kind::TimedOut);
    EXPECT_LT(Clock::now() - start, std::chrono::minutes(10));
    EXPECT_TRUE(test::eventually_gone(test::read_pid(pidfile)));

    // So does a cancel, seen at the next look.
    std::filesystem::remove(pidfile);
    auto cancelled = options_with_limit(never);
    // The cancel turns true once the child has written its pid, and is seen at the next check.
    cancelled.cancelled = [&] { return test::pid_written(pidfile); };
    run = platform::run_child(shell(script), cancelled);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, RunFailure::Kind::Cancelled);
    EXPECT_TRUE(test::eventually_gone(test::read_pid(pidfile)));
}

// A cancel already raised must be seen before spawning: had a start been tried, the missing
// program would have given CannotStart instead of Cancelled.
TEST(RunChild, ARunCancelledBeforeItStartsNeverStarts) {
    auto options = options_with_limit(never);
    options.cancelled = [] { return true; };
    // A program that cannot start shows whether a start was tried.
    platform::Command missing;
    missing.program = "/nonexistent/program";
    auto run = platform::run_child(missing, options);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, RunFailure::Kind::Cancelled);
}

// The shell waits on a sleeping descendant that holds both pipes, so neither the exit nor the end
// of output can finish the run; only the cancel does.
TEST(RunChild, ACancelStopsTheWholeGroupAndItsReaders) {
    test::TempDir dir;
    const auto pidfile = dir / "pid";
    test::KillAtEnd leftover(pidfile);
    std::atomic<bool> cancel{false};
    auto options = options_with_limit(never);
    options.cancelled = [&] { return cancel.load(); };
    // The child waits for a descendant that holds both pipes; the cancel must end both and the readers.
    std::thread canceller([&] {
        test::read_pid(pidfile);
        cancel = true;
    });
    auto run = platform::run_child(
        shell(fmt::format("{} & echo $! > '{}'; wait", test::outliving_sleep, pidfile.string())), options);
    canceller.join();
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, RunFailure::Kind::Cancelled);
    EXPECT_TRUE(test::eventually_gone(test::read_pid(pidfile)));
}
