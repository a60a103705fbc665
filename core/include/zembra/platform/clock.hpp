#pragma once

#include <chrono>
#include <cstdint>

namespace zembra::platform {

// The wall clock and the monotonic clock, behind one interface so that ages and expiry can be tested
// without sleeping. Implementations must be safe to call from any thread.
class Clock {
public:
    virtual ~Clock() = default;
    // Whole seconds since 1970-01-01T00:00:00Z (UTC, no leap seconds); negative before 1970.
    virtual std::int64_t unix_seconds() const = 0;
    // A point on a clock that never goes backwards; only differences between two readings mean anything.
    virtual std::chrono::steady_clock::time_point monotonic() const = 0;
};

// The operating system's clocks; lives for the whole process.
const Clock& system_clock();

}  // namespace zembra::platform
