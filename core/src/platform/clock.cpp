#include "zembra/platform/clock.hpp"

namespace zembra::platform {
namespace {

class SystemClock final : public Clock {
public:
    std::int64_t unix_seconds() const override {
        const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        return std::chrono::floor<std::chrono::seconds>(since_epoch).count();
    }
    std::chrono::steady_clock::time_point monotonic() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace zembra::platform
