#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "zembra/platform/clock.hpp"

namespace zembra::test {

// A clock that stands still until a test sets or advances it; advance() moves both clocks together.
class FakeClock final : public platform::Clock {
public:
    explicit FakeClock(std::int64_t unix_seconds = 0) { set_unix_seconds(unix_seconds); }

    std::int64_t unix_seconds() const override {
        return std::chrono::floor<std::chrono::seconds>(std::chrono::nanoseconds(wall_ns_.load())).count();
    }
    std::chrono::steady_clock::time_point monotonic() const override {
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(mono_ns_.load()));
    }

    // Moves only the wall clock, as a user changing the system time would.
    void set_unix_seconds(std::int64_t seconds) { wall_ns_.store(seconds * 1'000'000'000); }
    void advance(std::chrono::nanoseconds by) {
        wall_ns_ += by.count();
        mono_ns_ += by.count();
    }

private:
    std::atomic<std::int64_t> wall_ns_{0};
    std::atomic<std::int64_t> mono_ns_{0};
};

}  // namespace zembra::test
