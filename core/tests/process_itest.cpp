#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "zembra/platform/pipe_readers.hpp"
#include "zembra/platform/process.hpp"

using namespace zembra;
using platform::Command;
using platform::StdioMode;

namespace {

Command shell(std::string script) {
    Command command;
    command.program = "/bin/sh";
    command.arg("-c").arg(std::move(script));
    command.stdin_mode = StdioMode::Null;
    command.stdout_mode = StdioMode::Pipe;
    command.stderr_mode = StdioMode::Null;
    return command;
}

}  // namespace

TEST(Spawn, AppliesEnvironmentFolderAndStreams) {
    test::TempDir tmp;
    test::EnvVar inherited("ZEMBRA_TEST_INHERITED", "kept");
    test::EnvVar removed("ZEMBRA_TEST_REMOVED", "present");
    Command command = shell(
        "echo \"$ZEMBRA_TEST_INHERITED|${ZEMBRA_TEST_REMOVED-unset}|$ZEMBRA_TEST_SET|$(pwd)\"; "
        "cat; echo end");
    command.remove_env("ZEMBRA_TEST_REMOVED").set_env("ZEMBRA_TEST_SET", "first").set_env("ZEMBRA_TEST_SET", "last");
    command.cwd = tmp.path();
    auto child = platform::spawn(command);
    ASSERT_TRUE(child.has_value()) << child.error().message();
    std::string out = platform::read_pipe_all(child->take_stdout());
    EXPECT_EQ(out, "kept|unset|last|" + tmp.path().string() + "\nend\n");  // stdin reads as empty
    auto status = child->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->success());
}

TEST(Spawn, ReportsExitCodesSignalsAndMissingPrograms) {
    auto exited = platform::spawn(shell("exit 3"));
    ASSERT_TRUE(exited.has_value());
    auto status = exited->wait();
    EXPECT_EQ(status->code, 3);
    EXPECT_FALSE(status->signal);

    auto killed = platform::spawn(shell("kill -9 $$"));
    ASSERT_TRUE(killed.has_value());
    status = killed->wait();
    EXPECT_FALSE(status->code);
    EXPECT_EQ(status->signal, SIGKILL);

    Command missing;
    missing.program = "zembra-no-such-program";
    auto none = platform::spawn(missing);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), std::errc::no_such_file_or_directory);
}

TEST(Spawn, TryWaitDoesNotReapAndKillGroupReachesDescendants) {
    test::TempDir dir;
    const auto pidfile = dir / "pid";
    // The child starts a descendant that keeps the output pipe open, then prints the process groups.
    auto child =
        platform::spawn(shell(fmt::format("{} & echo $! > '{}'; echo \"$(cut -d' ' -f5 /proc/$$/stat) $$\"; wait",
                                          test::outliving_sleep, pidfile.string())));
    ASSERT_TRUE(child.has_value());
    auto pipe = child->take_stdout();
    std::string line;
    for (char c = 0; c != '\n' && ::read(pipe.get(), &c, 1) == 1;) line += c;
    int pgid = 0, pid = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %d", &pgid, &pid), 2) << line;
    EXPECT_EQ(pgid, pid);
    EXPECT_EQ(pid, child->id());

    platform::PipeThread reader([fd = std::make_shared<platform::UniqueFd>(std::move(pipe))] {
        return platform::read_pipe_all(std::move(*fd));
    });
    // Declared after the reader, so that a descendant left running is killed before the reader is joined.
    test::KillAtEnd leftover(pidfile);
    auto state = child->try_wait();
    ASSERT_TRUE(state.has_value());
    EXPECT_FALSE(state->has_value());
    child->kill_group();
    // The reader ends although a descendant held the pipe: the whole group is gone. Bounded: a descendant left
    // running holds the pipe far longer.
    ASSERT_TRUE(reader.wait_until(std::chrono::steady_clock::now() + std::chrono::minutes(1)));
    EXPECT_EQ(reader.join(), "");
    EXPECT_TRUE(test::eventually_gone(test::read_pid(pidfile)));
    // Ending takes a killed process a moment, longer on a busy machine: up to a minute here.
    for (int i = 0; i < 12000; ++i) {
        state = child->try_wait();
        if (state && *state) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(state && *state);
    EXPECT_EQ((*state)->signal, SIGKILL);
    EXPECT_EQ(::kill(child->id(), 0), 0);  // still a zombie, not reaped
    EXPECT_TRUE(child->wait().has_value());
}

TEST(Spawn, DroppedChildIsKilledWithItsGroupAndReaped) {
    test::TempDir dir;
    const auto pidfile = dir / "pid";
    test::KillAtEnd leftover(pidfile);
    pid_t pid = 0;
    {
        auto child =
            platform::spawn(shell(fmt::format("{} & echo $! > '{}'; wait", test::outliving_sleep, pidfile.string())));
        ASSERT_TRUE(child.has_value());
        pid = child->id();
        ASSERT_NE(test::read_pid(pidfile), 0);  // the descendant runs
    }
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_TRUE(test::eventually_gone(test::read_pid(pidfile)));
}
