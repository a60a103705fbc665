// A second program instance on the same home folder (ZEMBRA_HOME), for the tests that run two at once.
//   second_instance modify COUNT TAG GO   waits for the file GO, then adds the folders "/TAG/0".."/TAG/COUNT-1"
//                                         to state.json, one change at a time
//   second_instance lock ID READY RELEASE takes the code lock of ID, creates READY, holds the lock until the file
//                                         RELEASE exists
//   second_instance try-lock ID           tries the code lock of ID; on refusal prints the error and exits 3
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "zembra/pending/pending.hpp"
#include "zembra/state/state.hpp"

namespace {

using namespace zembra;

// Waits up to a minute for path to appear.
bool wait_for(const std::filesystem::path& path) {
    for (int i = 0; i < 6000; ++i) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int modify(int count, const std::string& tag, const std::filesystem::path& go) {
    if (!wait_for(go)) return 2;
    for (int i = 0; i < count; ++i) {
        auto ok = modify_state([&](State& state) {
            state.folders.push_back(fmt::format("/{}/{}", tag, i));
            return true;
        });
        if (!ok) {
            fmt::print(stderr, "{}\n", ok.error().display());
            return 1;
        }
        // Lets the other instance's retry find the lock free: without a pause, it can wait out this whole loop.
        if (i % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

int hold_lock(std::string_view id, const std::filesystem::path& ready, const std::filesystem::path& release) {
    auto lock = acquire_code_lock(id);
    if (!lock) {
        fmt::print(stderr, "{}\n", lock.error().display());
        return 1;
    }
    std::ofstream{ready};
    return wait_for(release) ? 0 : 2;
}

int try_lock(std::string_view id) {
    auto lock = acquire_code_lock(id);
    if (lock) return 0;
    fmt::print("{}\n", lock.error().display());
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "modify" && argc == 5) return modify(std::stoi(argv[2]), argv[3], argv[4]);
    if (mode == "lock" && argc == 5) return hold_lock(argv[2], argv[3], argv[4]);
    if (mode == "try-lock" && argc == 3) return try_lock(argv[2]);
    fmt::print(stderr, "usage: second_instance modify COUNT TAG GO | lock ID READY RELEASE | try-lock ID\n");
    return 64;
}
