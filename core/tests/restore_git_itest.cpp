// The restore's git runner against real child processes: input, output, exit, and stopping a whole tree.
#include "zembra/repo/restore_git.hpp"

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/fake_clock.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace zembra {
namespace {

using test::eventually_gone;
using test::outliving_sleep;
using test::read_pid;
using test::shell;

TEST(RestoreGitRunner, FeedsInputAndReportsTheExit) {
    auto run = run_git_with_timeout(shell("cat; echo warn >&2; exit 3"), std::string("abc\n"), std::chrono::seconds(60),
                                    nullptr);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->out, "abc\n");
    EXPECT_EQ(run->err, "warn\n");
    EXPECT_EQ(run->status, 3);
    EXPECT_FALSE(run->cancelled || run->timed_out || run->succeeded());
    EXPECT_EQ(git_failure_summary(*run), "warn");

    // Without input the child reads the null device: its end at once.
    auto empty = run_git_with_timeout(shell("cat"), std::nullopt, std::chrono::seconds(60), nullptr);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->succeeded());
    EXPECT_EQ(empty->out, "");

    // A child that never reads its input still ends the run; the writer does not hang on a full pipe.
    auto unread =
        run_git_with_timeout(shell("exit 0"), std::string(4 * 1024 * 1024, 'x'), std::chrono::seconds(60), nullptr);
    ASSERT_TRUE(unread);
    EXPECT_TRUE(unread->succeeded());
}

TEST(RestoreGitRunner, ErrorOutputIsCappedAndDecoded) {
    auto run = run_git_with_timeout(shell("head -c 300000 /dev/zero | tr '\\0' 'e' >&2; printf '\\377' >&2"),
                                    std::nullopt, std::chrono::seconds(60), nullptr);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->err.size(), 262144u);
    auto invalid = run_git_with_timeout(shell("printf 'a\\377b' >&2"), std::nullopt, std::chrono::seconds(60), nullptr);
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->err,
              "a\xEF\xBF\xBD"
              "b");
}

TEST(RestoreGitRunner, CancelAndTimeoutEndGitAndItsChildren) {
    struct Case {
        const char* name;
        bool cancel;
    };
    for (const Case c : {Case{"cancel", true}, Case{"timeout", false}}) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto pidfile = dir / "pid";
        test::KillAtEnd leftover(pidfile);
        // Once the descendant runs, the cancel is raised or the limit passes, however long the start took.
        test::FakeClock clock;
        auto flag = std::make_shared<std::atomic<bool>>(false);
        std::thread stopper([&] {
            read_pid(pidfile);
            if (c.cancel)
                flag->store(true);
            else
                clock.advance(std::chrono::seconds(1));
        });
        auto run =
            run_git_with_timeout(shell(fmt::format("{} & echo $! > '{}'; wait", outliving_sleep, pidfile.string())),
                                 std::nullopt, std::chrono::seconds(1), flag, clock);
        stopper.join();
        ASSERT_TRUE(run) << run.error();
        EXPECT_EQ(run->cancelled, c.cancel);
        EXPECT_EQ(run->timed_out, !c.cancel);
        // A killed git has no exit code.
        EXPECT_FALSE(run->status.has_value());
        EXPECT_EQ(git_failure_summary(*run), c.cancel ? "cancelled" : "timed out");
        EXPECT_TRUE(eventually_gone(read_pid(pidfile)));
    }
}

TEST(RestoreGitRunner, ADescendantHoldingThePipeIsStoppedAfterTheLimit) {
    test::TempDir dir;
    const auto pidfile = dir / "pid";
    const auto git_pid = dir / "git.pid";
    test::KillAtEnd leftover(pidfile);
    // The limit passes for the runner as soon as git has exited; the descendant holds the pipe far longer.
    test::JumpAfterExitClock clock(git_pid, std::chrono::seconds(5));
    auto run = run_git_with_timeout(shell(fmt::format("{} & echo $! > '{}'; echo $$ > '{}'; echo done", outliving_sleep,
                                                      pidfile.string(), git_pid.string())),
                                    std::nullopt, std::chrono::seconds(5), nullptr, clock);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status, 0);
    EXPECT_EQ(run->out, "done\n");
    EXPECT_TRUE(run->timed_out);
    EXPECT_FALSE(run->succeeded());
    EXPECT_TRUE(eventually_gone(read_pid(pidfile)));
}

TEST(RestoreGitRunner, ProgramThatCannotStart) {
    platform::Command c;
    c.program = "zembra-no-such-program";
    auto run = run_git_with_timeout(std::move(c), std::nullopt, std::chrono::seconds(5), nullptr);
    ASSERT_FALSE(run);
    EXPECT_TRUE(run.error().starts_with("cannot run git: ")) << run.error();
}

}  // namespace
}  // namespace zembra
