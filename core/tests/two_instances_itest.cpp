// Two program instances on one home folder, the second a real process (ZEMBRA_SECOND_INSTANCE): state.json keeps
// every change of both, and a code lock held by one is refused to the other.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include <fmt/format.h>

#include "support/temp_dir.hpp"
#include "zembra/pending/pending.hpp"
#include "zembra/state/state.hpp"

namespace zembra {
namespace {

using test::EnvVar;
using test::TempDir;

struct Outcome {
    int exit_code = -1;
    std::string out;
};

// Runs the second instance with args (already quoted) and waits for it.
Outcome run_second_instance(const std::string& args) {
    const std::string command = fmt::format("'{}' {}", ZEMBRA_SECOND_INSTANCE, args);
    Outcome outcome;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return outcome;
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe)) outcome.out += buffer.data();
    const int status = ::pclose(pipe);
    if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    return outcome;
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

class TwoInstances : public ::testing::Test {
protected:
    TempDir dir;
    EnvVar home{"ZEMBRA_HOME", (dir / "home").string()};

    void touch(const std::filesystem::path& path) { std::ofstream{path}; }
    bool wait_for(const std::filesystem::path& path) {
        for (int i = 0; i < 6000 && !std::filesystem::exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return std::filesystem::exists(path);
    }
};

TEST_F(TwoInstances, StateChangesOfBothAreAllKept) {
    constexpr int changes = 150;
    ASSERT_TRUE(save_state(State{}));
    const auto go = dir / "go";
    auto other = std::async(std::launch::async, [&] {
        return run_second_instance(fmt::format("modify {} other {}", changes, quoted(go)));
    });
    // Both start together, so their load-change-save cycles interleave.
    touch(go);
    for (int i = 0; i < changes; ++i) {
        auto ok = modify_state([&](State& state) {
            state.folders.push_back(fmt::format("/this/{}", i));
            return true;
        });
        ASSERT_TRUE(ok) << ok.error().display();
        // As the other instance pauses now and then, so that neither waits for the lock while the other runs all.
        if (i % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const Outcome outcome = other.get();
    ASSERT_EQ(outcome.exit_code, 0) << outcome.out;

    auto state = load_state();
    ASSERT_TRUE(state) << state.error().display();
    const std::set<std::string> folders(state->folders.begin(), state->folders.end());
    EXPECT_EQ(state->folders.size(), folders.size()) << "a change was applied twice";
    std::vector<std::string> lost;
    for (const std::string_view tag : {"this", "other"}) {
        for (int i = 0; i < changes; ++i) {
            const std::string folder = fmt::format("/{}/{}", tag, i);
            if (!folders.contains(folder)) lost.push_back(folder);
        }
    }
    EXPECT_TRUE(lost.empty()) << lost.size() << " changes lost, first " << lost.front();
}

constexpr std::string_view refusal =
    "another zembra run appears to be using this code. If no other run is active, wait two hours or delete the "
    "lock file in the pending folder and try again.";

TEST_F(TwoInstances, ACodeLockHeldByOneIsRefusedToTheOther) {
    const std::string id(32, 'a');
    {
        // This instance holds it: the other is refused and leaves the lock in place.
        auto lock = acquire_code_lock(id);
        ASSERT_TRUE(lock) << lock.error().display();
        const Outcome refused = run_second_instance("try-lock " + id);
        EXPECT_EQ(refused.exit_code, 3);
        EXPECT_EQ(refused.out, std::string(refusal) + "\n");
        EXPECT_TRUE(lock_is_ours(code_lock_path(id)));
    }
    EXPECT_EQ(run_second_instance("try-lock " + id).exit_code, 0) << "a released lock is free again";

    // The other instance holds it: this one is refused until it lets go.
    const auto ready = dir / "ready";
    const auto release = dir / "release";
    auto other = std::async(std::launch::async, [&] {
        return run_second_instance(fmt::format("lock {} {} {}", id, quoted(ready), quoted(release)));
    });
    ASSERT_TRUE(wait_for(ready));
    auto refused = acquire_code_lock(id);
    touch(release);
    const Outcome held = other.get();
    EXPECT_EQ(held.exit_code, 0) << held.out;
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), refusal);
    EXPECT_FALSE(std::filesystem::exists(code_lock_path(id))) << "the holder removes its lock on exit";
    EXPECT_TRUE(acquire_code_lock(id));
}

}  // namespace
}  // namespace zembra
